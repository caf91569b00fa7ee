// Build step: turns a text file of numbered messages into C++ source holding a
// vrnplat::StringTable, so that a library carries its texts inside itself.
//
//   vrnstrtab <messages.txt> <out.h> <out.cpp> <function name>
//
// The text file holds one message a line: a decimal number (0-4294967295),
// blanks, then the text to the end of the line. Blank lines and lines whose
// first non-blank byte is '#' are skipped. In the text, \n, \r, \t, \\ and \xHH
// stand for the bytes they name (so a text can hold what a line cannot), and a
// number alone on its line is an empty text. Each number appears once.
//
// The output declares and defines `const vrnplat::StringTable& <name>()`.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Message {
    uint32_t number;
    std::string text;
    int line;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string& raw, std::string& out, std::string& why) {
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == raw.size()) {
            why = "a backslash ends the line";
            return false;
        }
        switch (raw[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            int high = i + 1 < raw.size() ? hexDigit(raw[i + 1]) : -1;
            int low = i + 2 < raw.size() ? hexDigit(raw[i + 2]) : -1;
            if (high < 0 || low < 0 || (high == 0 && low == 0)) {
                why = "\\x needs two hex digits naming a byte other than 0";
                return false;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            why = std::string("unknown escape \\") + raw[i];
            return false;
        }
    }
    return true;
}

// A C++ string literal for any bytes: printable ASCII as is, the rest as
// three-digit octal escapes (which never run into a following digit).
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "\"";
}

bool writeIfChanged(const std::string& path, const std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == content)
            return true; // keep the time stamp: nothing needs rebuilding
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

bool validName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z');
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || !validName(argv[4])) {
        std::fprintf(stderr, "usage: %s messages.txt out.h out.cpp functionName\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1];
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", source.c_str());
        return 1;
    }

    std::vector<Message> messages;
    std::string line;
    int lineNumber = 0;
    bool failed = false;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t start = 0;
        while (start < line.size() && isBlank(line[start]))
            ++start;
        if (start == line.size() || line[start] == '#')
            continue;
        uint32_t number = 0;
        const char* first = line.data() + start;
        const char* last = line.data() + line.size();
        auto [after, error] = std::from_chars(first, last, number);
        std::string why;
        std::string text;
        if (error != std::errc() || (after != last && !isBlank(*after))) {
            why = "a line must start with a message number";
        } else {
            while (after != last && isBlank(*after))
                ++after;
            unescape(std::string(after, last), text, why);
        }
        if (!why.empty()) {
            std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), lineNumber, why.c_str());
            failed = true;
            continue;
        }
        messages.push_back({number, std::move(text), lineNumber});
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return a.number < b.number; });
    for (size_t i = 1; i < messages.size(); ++i) {
        if (messages[i].number == messages[i - 1].number) {
            std::fprintf(stderr, "%s:%d: message %u is already given on line %d\n",
                         source.c_str(), messages[i].line, messages[i].number,
                         messages[i - 1].line);
            failed = true;
        }
    }
    if (failed)
        return 1;

    const std::string name = argv[4];
    std::string header = "// Generated from " + source + " by vrnstrtab; do not edit.\n"
                         "#pragma once\n"
                         "#include \"platform/win/stringtable.h\"\n\n"
                         "const vrnplat::StringTable& " + name + "();\n";
    std::string body = "// Generated from " + source + " by vrnstrtab; do not edit.\n"
                       "#include \"platform/win/stringtable.h\"\n\n"
                       "namespace {\n";
    if (messages.empty()) {
        body += "constexpr const vrnplat::StringEntry* entries = nullptr;\n"
                "constexpr size_t entryCount = 0;\n";
    } else {
        body += "constexpr vrnplat::StringEntry entries[] = {\n";
        for (const Message& m : messages)
            body += "    {" + std::to_string(m.number) + "u, " + std::to_string(m.text.size()) +
                    "u, " + literal(m.text) + "},\n";
        body += "};\nconstexpr size_t entryCount = sizeof entries / sizeof entries[0];\n";
    }
    body += "} // namespace\n\n"
            "const vrnplat::StringTable& " + name + "() {\n"
            "    static const vrnplat::StringTable table{entries, entryCount};\n"
            "    return table;\n"
            "}\n";
    if (!writeIfChanged(argv[2], header) || !writeIfChanged(argv[3], body)) {
        std::fprintf(stderr, "cannot write the generated files\n");
        return 1;
    }
    return 0;
}
