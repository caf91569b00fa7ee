/*
 * Turns the argument list into a KcopyOptions that the rest of the program can use without further
 * checks of form. One pass over the arguments stores each option's value and sets the plain words
 * aside; the checks that need several settings at once run after it, because options may come in
 * any order. Small helpers read counts, column lists and escaped terminators. The first problem
 * found ends the parse with one message, and the options may then be half filled, so a caller must
 * not use them after a false return.
 */
#include "tools/kcopy/kcopyoptions.h"

#include <charconv>

namespace kcopy {

namespace {

// The whole text must be the number: "10k" stops short of the end and is refused, as are an empty
// text, a leading blank or plus sign, and a value too large for 64 bits. The result may already
// have been written when this returns false, as with 0 where the lowest is 1.
bool parseCount(const std::string& text, int64_t low, int64_t& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && out >= low;
}

// Gives 0 to 15, or -1 for a character that is not a hexadecimal digit, so callers can test for a
// value below zero.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Cuts at commas and trims blanks around the names, but keeps empty names so that parseOptions can
// refuse them: "a, b,,c" gives a, b, an empty name and c. A comma inside a name cannot be
// expressed.
std::vector<std::string> splitColumns(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    // The test includes the position just past the end, so a trailing comma yields a last empty
    // name: for "a," the second round starts at 2, the size, and adds it. An empty list gives one
    // empty name in the same way.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        std::string name = list.substr(start, comma - start);
        while (!name.empty() && name.front() == ' ')
            name.erase(name.begin());
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        names.push_back(name);
        start = comma + 1;
    }
    return names;
}

} // namespace

bool decodeTerminator(const std::string& text, std::string& out) {
    out.clear();
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\') {
            out += text[k];
            continue;
        }
        // A backslash must have a character after it; one at the very end makes the terminator
        // invalid.
        if (++k == text.size())
            return false;
        switch (text[k]) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // Exactly two digits are needed. For \x41 the digits give 4 and 1, so the byte is 4 *
            // 16 + 1 = 65. The index then moves by two onto the last digit, and the loop's own
            // step moves past it.
            int high = k + 1 < text.size() ? hexDigit(text[k + 1]) : -1;
            int low = k + 2 < text.size() ? hexDigit(text[k + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            k += 2;
            break;
        }
        default: return false;
        }
    }
    // An empty terminator is refused because it could not mark the end of anything, and the
    // overlap test in parseOptions would find it inside every other terminator.
    return !out.empty();
}

bool parseOptions(const std::vector<std::string>& args, KcopyOptions& out, std::string& error) {
    std::vector<std::string> positional;
    bool fieldGiven = false;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        // Takes the next argument whatever it looks like, even one that starts with a dash, and
        // moves the loop's index so that it is not read again as an option. With "-n -q" the NULL
        // text becomes "-q".
        auto value = [&](std::string& into) {
            if (k + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++k];
            return true;
        };
        auto count = [&](int64_t low, int64_t& into) {
            std::string text;
            if (!value(text))
                return false;
            if (!parseCount(text, low, into)) {
                error = a + " takes a whole number of at least " + std::to_string(low) +
                        ", not \"" + text + "\"";
                return false;
            }
            return true;
        };
        // Decodes the escapes at once, so the options hold the real bytes and the later
        // comparisons work on those, not on what was typed.
        auto terminator = [&](std::string& into) {
            std::string text;
            if (!value(text))
                return false;
            if (!decodeTerminator(text, into)) {
                error = a + ": \"" + text + "\" is not a terminator (empty, or a bad \\ escape)";
                return false;
            }
            return true;
        };
        bool ok = true;
        // Help ends the parse at once, with success and without the later checks, so "kcopy
        // --help" needs no direction or file. Callers must look at the help flag before they use
        // anything else.
        if (a == "-h" || a == "--help") {
            out.help = true;
            return true;
        } else if (a == "-S" || a == "--server") {
            ok = value(out.server);
        } else if (a == "-U" || a == "--user") {
            ok = value(out.user);
        } else if (a == "-A" || a == "--address-file") {
            ok = value(out.addressFile);
        } else if (a == "--password-file") {
            ok = value(out.passwordFile);
        } else if (a == "-P" || a == "--password") {
            ok = value(out.password);
            // Kept apart from the text so that an empty password given with -P still counts as
            // given, and findPassword looks no further.
            out.passwordGiven = true;
        } else if (a == "-f" || a == "--format") {
            std::string form;
            ok = value(form);
            if (ok && form == "text")
                out.form = FileForm::text;
            else if (ok && form == "csv")
                out.form = FileForm::csv;
            else if (ok && form == "binary")
                out.form = FileForm::binary;
            else if (ok) {
                error = "--format is text, csv or binary, not \"" + form + "\"";
                return false;
            }
        } else if (a == "-t" || a == "--field-terminator") {
            ok = terminator(out.fieldTerminator);
            // Remembered because the default depends on the file's form, and --format may come
            // after this option.
            fieldGiven = true;
        } else if (a == "-r" || a == "--row-terminator") {
            ok = terminator(out.rowTerminator);
        } else if (a == "--header") {
            out.header = true;
        } else if (a == "-c" || a == "--columns") {
            std::string list;
            ok = value(list);
            if (ok) {
                // A later --columns replaces the earlier list and does not add to it.
                out.columns = splitColumns(list);
                for (const std::string& name : out.columns)
                    if (name.empty()) {
                        error = "--columns has an empty name in \"" + list + "\"";
                        return false;
                    }
            }
        } else if (a == "-n" || a == "--null") {
            ok = value(out.nullText);
        } else if (a == "-C" || a == "--charset") {
            ok = value(out.fileCharset);
        } else if (a == "-J" || a == "--server-charset") {
            ok = value(out.serverCharset);
        } else if (a == "-b" || a == "--batch-size") {
            ok = count(1, out.batchSize);
        } else if (a == "-F" || a == "--first") {
            ok = count(1, out.firstRow);
        } else if (a == "-L" || a == "--last") {
            ok = count(1, out.lastRow);
        } else if (a == "-m" || a == "--max-errors") {
            // Zero is allowed here, unlike for the other counts: the load then stops at the first
            // rejected row.
            ok = count(0, out.maxErrors);
        } else if (a == "-e" || a == "--error-file") {
            ok = value(out.errorFile);
        } else if (a == "-E" || a == "--keep-identity") {
            out.keepIdentity = true;
        } else if (a == "-q" || a == "--quiet") {
            out.quiet = true;
        } else if (a == "--query") {
            ok = value(out.query);
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else {
            // A lone "-" also lands here, since the test for options wants more than one
            // character; it is the name for standard input or output. A file whose name starts
            // with a dash has to be written with a path, as in ./-data.
            positional.push_back(a);
        }
        if (!ok)
            return false;
    }

    if (positional.empty()) {
        error = "say load or unload";
        return false;
    }
    if (positional[0] == "load")
        out.direction = Direction::load;
    else if (positional[0] == "unload")
        out.direction = Direction::unload;
    else {
        error = "the first word is load or unload, not \"" + positional[0] + "\"";
        return false;
    }
    bool byQuery = !out.query.empty();
    if (byQuery && out.direction == Direction::load) {
        error = "--query is for unload";
        return false;
    }
    // The count includes the direction word: "unload --query Q out.txt" leaves two words, because
    // Q was taken as the option's value, while "load t in.txt" leaves three.
    size_t want = byQuery ? 2 : 3;
    if (positional.size() != want) {
        error = byQuery ? "unload --query takes one FILE" : "give a TABLE and a FILE";
        return false;
    }
    if (!byQuery)
        out.table = positional[1];
    // The file is the last word in both shapes of the command.
    out.file = positional.back();
    if (!fieldGiven)
        out.fieldTerminator = out.form == FileForm::csv ? "," : "\t";
    // A last row of 0 can come only from the default, as --last takes at least 1, and it means no
    // limit.
    if (out.lastRow != 0 && out.lastRow < out.firstRow) {
        error = "--last comes before --first";
        return false;
    }
    // The binary form does not use these terminators. For the others, neither may contain the
    // other, which also rules out equal ones: with a tab between fields and a tab plus newline
    // after rows, the end of a row would first look like the end of a field.
    if (out.form != FileForm::binary) {
        if (out.rowTerminator.find(out.fieldTerminator) != std::string::npos ||
            out.fieldTerminator.find(out.rowTerminator) != std::string::npos) {
            error = "the field and row terminators must differ and not hold each other";
            return false;
        }
        // In CSV the quote opens and closes a field, so a terminator that holds one could not be
        // told from quoting.
        if (out.form == FileForm::csv && (out.fieldTerminator.find('"') != std::string::npos ||
                                          out.rowTerminator.find('"') != std::string::npos)) {
            error = "a CSV terminator cannot hold the quote \"";
            return false;
        }
    }
    return true;
}

// The defaults named in this text repeat the initial values in KcopyOptions and the terminators
// chosen in parseOptions, and the exit statuses repeat what the load returns; a change there needs
// the same change here.
const char* usageText() {
    return "usage: kcopy load TABLE FILE [options]\n"
           "       kcopy unload TABLE FILE [options]\n"
           "       kcopy unload --query \"select ...\" FILE [options]\n"
           "\n"
           "FILE is - for standard input or output.\n"
           "Logging on (the password comes from --password-file, else KCOPY_PASSWORD,\n"
           "else a prompt on the terminal):\n"
           "  -S, --server NAME          the server entry of the address file (default: the\n"
           "                             default server)\n"
           "  -U, --user LOGIN           the login (default sa)\n"
           "  -A, --address-file FILE    the address file (default: the base directory's\n"
           "                             ini/sql.ini)\n"
           "      --password-file FILE   the password is the file's first line\n"
           "  -P, --password TEXT        the password on the command line, where others may\n"
           "                             see it: only when you must\n"
           "The file:\n"
           "  -f, --format FORM          text (default: delimited), csv (quoted as RFC 4180)\n"
           "                             or binary (kcopy's own, lossless)\n"
           "  -t, --field-terminator T   between fields (default: tab; csv: comma)\n"
           "  -r, --row-terminator T     after each row (default: \\n; csv also reads \\r\\n)\n"
           "                             (escapes: \\t \\n \\r \\\\ \\xHH)\n"
           "      --header               the first line names the columns (unload writes it,\n"
           "                             load skips it)\n"
           "  -c, --columns A,B,...      the table's columns in the file's field order\n"
           "                             (default: all of them, in table order)\n"
           "  -n, --null TEXT            the field that stands for NULL (default: empty)\n"
           "  -C, --charset NAME         the file's character set (default utf8)\n"
           "  -J, --server-charset NAME  the connection's character set (default utf8)\n"
           "Loading:\n"
           "  -b, --batch-size N         rows per batch, each one transaction (default 10000)\n"
           "  -F, --first N              the first data row to load (default 1)\n"
           "  -L, --last N               the last data row to load (default: the last)\n"
           "  -m, --max-errors N         stop when more than N rows are rejected (default 10)\n"
           "  -e, --error-file FILE      receives each rejected row with its line and reason\n"
           "  -E, --keep-identity        load the identity column's values from the file\n"
           "Both:\n"
           "  -q, --quiet                no progress line and no summary\n"
           "  -h, --help                 this text\n"
           "\n"
           "Exit status: 0 every row copied, 1 some rows rejected, 2 failure.\n";
}

} // namespace kcopy
