/*
 * Splits settings text into a vector of lines that keep their raw bytes, answers lookups by
 * scanning that vector, and writes the text back by joining the raw lines. A line refers to its
 * section heading by index, so a change to the vector must be followed by relink() before the next
 * lookup. Parsed names are stored trimmed, so lookups and edits trim the names they are given.
 * Lines an edit does not touch come back as they were read, apart from their line ends.
 */
#include "platform/win/inidocument.h"

#include "platform/win/codepage.h"

namespace vrnplat {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Position of the character c in text (never a trail byte), or npos.
size_t findChar(std::string_view text, char c) {
    const char* end = text.data() + text.size();
    const char* at = findSingleByteChar(text.data(), end, c);
    return at == end ? std::string_view::npos : static_cast<size_t>(at - text.data());
}

bool hasAny(std::string_view text, std::string_view bytes) {
    return text.find_first_of(bytes) != std::string_view::npos;
}

// The explicit length keeps the NUL in the set; a view made from the literal alone would stop
// before it.
constexpr std::string_view kLineBreaksAndNul("\r\n\0", 3);

// The minimum size of 2 keeps a lone quote character from counting as both its own opening and
// closing quote.
bool quotedAlike(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

// The text a value is stored as, so that reading gives back exactly `value`:
// blanks at either end or enclosing quotes would be lost, so such a value is
// written in double quotes.
std::string storedForm(std::string_view value) {
    // The value "a", quotes included, is stored as ""a"" because parse() strips exactly one pair.
    // A value such as "a with no closing quote is stored bare, since its ends differ.
    if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()) || quotedAlike(value)))
        return "\"" + std::string(value) + "\"";
    return std::string(value);
}

} // namespace

// True when the text ends in a lead byte without its trail byte, which would
// swallow the next byte (the ']' that closes a section heading).
bool endsInLoneLeadByte(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* last = p;
    // Steps by whole characters, because a trail byte can have the same value as a lead byte and
    // looking at the final byte alone would not tell them apart.
    while (p < end) {
        last = p;
        p = nextChar(p, end);
    }
    return !text.empty() && p - last == 1 && isLeadByte(static_cast<unsigned char>(*last));
}

bool isWritableSectionName(std::string_view name) {
    // A ']' that is the second half of a double-byte character is accepted, since parse() finds
    // the closing bracket with the same findChar().
    return !hasAny(name, kLineBreaksAndNul) && findChar(name, ']') == std::string_view::npos &&
           !endsInLoneLeadByte(trimmed(name));
}

bool isWritableKeyName(std::string_view name) {
    if (hasAny(name, kLineBreaksAndNul) || name.find('=') != std::string_view::npos)
        return false;
    // parse() trims a line before it looks at the first character, so a key of blanks followed by
    // ';' would read back as a comment. An empty key passes: "=v" parses as an entry with an empty
    // name.
    std::string_view start = trimmed(name);
    return start.empty() || (start.front() != '[' && start.front() != ';');
}

bool isWritableValue(std::string_view value) { return !hasAny(value, kLineBreaksAndNul); }

bool sameSettingName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && collateIgnoringCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    while (!text.empty()) {
        // Text ending in '\n' yields no extra empty line: "a\n" and "a" both give one line, and
        // text() writes "a\n" for either.
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        Line line;
        line.raw = raw;
        std::string_view body = trimmed(raw);
        if (!body.empty() && body.front() == '[') {
            size_t close = findChar(body, ']');
            // Without a ']' the line stays Other, so the entries below it still belong to the
            // preceding section. Anything after the bracket survives in raw alone.
            if (close != std::string_view::npos) {
                line.kind = Line::Section;
                line.name = trimmed(body.substr(1, close - 1));
            }
        } else if (!body.empty() && body.front() != ';') {
            // The first '=' splits the entry, so "a = b=c" is key a with value b=c.
            size_t equals = body.find('=');
            if (equals != std::string_view::npos) {
                line.kind = Line::Entry;
                line.name = trimmed(body.substr(0, equals));
                std::string_view value = trimmed(body.substr(equals + 1));
                // Blanks are trimmed before the quotes come off, so blanks inside the quotes
                // survive.
                if (quotedAlike(value))
                    value = value.substr(1, value.size() - 2);
                line.value = value;
            }
        }
        doc.lines_.push_back(std::move(line));
    }
    doc.relink();
    return doc;
}

// Recomputes the section fields from scratch. For the lines [A], x=1, [B] the indexes become 0, 0
// and 2: a heading belongs to its own section. Lines before the first heading get index 0 with
// inSection false, so inSection must be tested before the index is used.
void IniDocument::relink() {
    bool inSection = false;
    size_t section = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Section) {
            inSection = true;
            section = i;
        }
        lines_[i].inSection = inSection;
        lines_[i].section = section;
    }
}

std::string IniDocument::text() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.raw;
        out += '\n';
    }
    return out;
}

std::vector<std::string> IniDocument::sections() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind != Line::Section)
            continue;
        bool seen = false;
        // The first spelling is the one reported: [Main] followed later by [MAIN] gives just Main.
        for (const std::string& name : names)
            seen = seen || sameSettingName(name, line.name);
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

bool IniDocument::hasSection(std::string_view sectionGiven) const {
    const std::string_view section = trimmed(sectionGiven);
    for (const Line& line : lines_)
        if (line.kind == Line::Section && sameSettingName(line.name, section))
            return true;
    return false;
}

std::vector<std::string> IniDocument::keys(std::string_view sectionGiven) const {
    const std::string_view section = trimmed(sectionGiven);
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        // Matches by heading name, not by heading line, so a section split over two headings of
        // the same name lists the keys of both.
        if (line.kind != Line::Entry || !line.inSection ||
            !sameSettingName(lines_[line.section].name, section))
            continue;
        bool seen = false;
        for (const std::string& name : names)
            seen = seen || sameSettingName(name, line.name);
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

std::optional<std::string> IniDocument::value(std::string_view sectionGiven, std::string_view keyGiven) const {
    const std::string_view section = trimmed(sectionGiven);
    const std::string_view key = trimmed(keyGiven);
    // The scan goes on into later sections of the same name when the first lacks the key. A key
    // present with nothing after '=' gives an empty string, not nullopt.
    for (const Line& line : lines_)
        if (line.kind == Line::Entry && line.inSection &&
            sameSettingName(lines_[line.section].name, section) && sameSettingName(line.name, key))
            return line.value;
    return std::nullopt;
}

bool IniDocument::set(std::string_view sectionGiven, std::string_view keyGiven, std::string_view value) {
    const std::string_view section = trimmed(sectionGiven);
    const std::string_view key = trimmed(keyGiven);
    Line entry;
    entry.kind = Line::Entry;
    entry.name = trimmed(key);
    entry.value = value;
    entry.raw = entry.name + "=" + storedForm(value);
    for (Line& line : lines_) {
        if (line.kind == Line::Entry && line.inSection &&
            sameSettingName(lines_[line.section].name, section) && sameSettingName(line.name, key)) {
            // The name keeps the spelling it was first written with.
            entry.name = line.name;
            entry.raw = entry.name + "=" + storedForm(value);
            // Raw text is compared, so setting 1 on a line written as "a = 1" counts as a change
            // and turns it into "a=1".
            if (line.raw == entry.raw)
                return false;
            // The new line carries default section fields, which relink() must fill in again.
            line = std::move(entry);
            relink();
            return true;
        }
    }
    // Does nothing when the section exists; either way a matching heading is now present, which is
    // why the search loop below needs no bounds check.
    addSection(section);
    // After the last entry of the first section of that name, so blank lines
    // and comments that end the section stay below it.
    size_t heading = 0;
    while (lines_[heading].kind != Line::Section || !sameSettingName(lines_[heading].name, section))
        ++heading;
    // For [A], x=1, a blank line, [B], insertAt moves from 1 to 2 and the entry lands above the
    // blank line. In a section without entries it goes directly below the heading.
    size_t insertAt = heading + 1;
    for (size_t i = heading + 1; i < lines_.size() && lines_[i].kind != Line::Section; ++i)
        if (lines_[i].kind == Line::Entry)
            insertAt = i + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
    relink();
    return true;
}

bool IniDocument::addSection(std::string_view sectionGiven) {
    const std::string_view section = trimmed(sectionGiven);
    if (hasSection(section))
        return false;
    // Separates the new heading from the text above with one blank line, unless the document is
    // empty or already ends in one.
    if (!lines_.empty() && !trimmed(lines_.back().raw).empty())
        lines_.push_back(Line{});
    Line heading;
    heading.kind = Line::Section;
    heading.name = trimmed(section);
    heading.raw = "[" + heading.name + "]";
    lines_.push_back(std::move(heading));
    relink();
    return true;
}

template <typename Drop>
bool IniDocument::removeLines(Drop drop) {
    // Two passes are needed: drop() reads the heading's name through lines_, and moving lines out
    // while still testing would leave later lines comparing against a moved-from heading.
    std::vector<bool> dropped(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i)
        dropped[i] = drop(lines_[i]);
    std::vector<Line> kept;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (!dropped[i])
            kept.push_back(std::move(lines_[i]));
    bool changed = kept.size() != lines_.size();
    lines_ = std::move(kept);
    relink();
    return changed;
}

bool IniDocument::removeKey(std::string_view sectionGiven, std::string_view keyGiven) {
    const std::string_view section = trimmed(sectionGiven);
    const std::string_view key = trimmed(keyGiven);
    // Removes duplicates of the key too, whereas set() replaces just the first; otherwise a later
    // duplicate would become the key's value.
    return removeLines([&](const Line& line) {
        return line.kind == Line::Entry && line.inSection &&
               sameSettingName(lines_[line.section].name, section) && sameSettingName(line.name, key);
    });
}

bool IniDocument::removeSection(std::string_view sectionGiven) {
    const std::string_view section = trimmed(sectionGiven);
    return removeLines([&](const Line& line) {
        // The heading goes as well, because relink() marks it as inside its own section, and so do
        // the section's comments and blank lines.
        return line.inSection && sameSettingName(lines_[line.section].name, section);
    });
}

} // namespace vrnplat
