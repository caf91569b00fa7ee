// The localisation files as a reader of them sees them: sections by driver
// name, lines `number = "text"`, "%1" where the system's error goes; and the
// locale map of locales.dat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "transport/tests/ipdtestutil.h"

using namespace ipdtest;

namespace {

std::string baseDir() {
    const char* build = std::getenv("KES_BUILD_DIR");
    return build ? build : ".";
}

std::string lowered(std::string s) {
    // ASCII letters are changed by hand, so the result does not depend on the locale the program
    // runs in.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string& s, const char* chars = " \t\r") {
    const size_t b = s.find_first_not_of(chars);
    // Text made up wholly of the given characters, or empty, gives "". Past this check
    // find_last_not_of must find something: for "  x \r" both positions are 2 and the length is 1.
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// Lines of the section `section` (compared without regard to case), with
// comments and blank lines dropped.
std::vector<std::string> sectionLines(const std::string& path, const std::string& section) {
    std::ifstream in(path);
    // A file that cannot be opened is recorded as a failure here, and the caller gets an empty
    // list.
    EXPECT_TRUE(in) << path;
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Trimming also takes off a carriage return, so files with Windows line ends read the
        // same.
        line = trimmed(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // For "[NT]" the bracket is at 3, which leaves the two characters "NT". The comparison
            // is by prefix, so a header may go on after the section's name; a header that does not
            // match ends the section.
            inside = lowered(line.substr(1, line.find(']') - 1)).rfind(lowered(section), 0) == 0;
            continue;
        }
        if (inside)
            lines.push_back(line);
    }
    return lines;
}

TEST(LocalisationFiles, EveryDriverCodeHasATextWithTheSystemError) {
    // The socket driver has no text for 1, 6, 7, 8 and 11, while the pipe driver has all of 1 to
    // 16.
    const std::set<int> socketCodes = {2, 3, 4, 5, 9, 10, 12, 13, 14, 15, 16};
    std::set<int> pipeCodes;
    for (int code = 1; code <= 16; ++code)
        pipeCodes.insert(code);
    for (auto& [name, codes] : std::map<std::string, std::set<int>>{{"npsock32", socketCodes},
                                                                    {"nppipe32", pipeCodes}}) {
        // The file name is what the driver itself reports.
        char file[32] = {};
        ASSERT_EQ(driver(name).property(nullptr, nullptr, IPD_PROP_LOCALE_FILE, file, sizeof file,
                                        nullptr, nullptr),
                  0);
        const std::string path = baseDir() + "/locales/us_english/iso_1/" + file;
        std::map<int, std::string> texts;
        for (const std::string& line : sectionLines(path, name)) {
            // In `3 = "text %1"` the number ends at position 1; blanks, tabs, equals signs and
            // commas are then trimmed off around the quoted text.
            const size_t split = line.find_first_of(" \t=,");
            const int number = std::atoi(line.substr(0, split).c_str());
            const std::string text = trimmed(line.substr(split), " \t=,");
            // Two characters are the least a quoted text can have; a shorter one would make size()
            // - 2 wrap around below.
            ASSERT_GE(text.size(), 2u) << line;
            EXPECT_EQ(text.front(), '"') << line;
            EXPECT_EQ(text.back(), '"') << line;
            texts[number] = text.substr(1, text.size() - 2);
        }
        std::set<int> present;
        for (auto& [number, text] : texts) {
            present.insert(number);
            EXPECT_NE(text.find("%1"), std::string::npos) << name << " " << number;
        }
        // The sets must be equal, so a surplus number in the file fails just as a missing one
        // does.
        EXPECT_EQ(present, codes) << name;
    }
}

TEST(LocalisationFiles, CommonLocaleNamesMapToUsEnglish) {
    std::map<std::string, std::string> map;
    for (const std::string& line : sectionLines(baseDir() + "/locales/locales.dat", "NT")) {
        const size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        EXPECT_EQ(trimmed(line.substr(0, eq)), "locale");
        std::string rest = line.substr(eq + 1), fields[3];
        // "C, us_english, iso_1" gives the three fields in turn. When no comma is left, `rest`
        // becomes empty and so do the fields still to come.
        for (int i = 0; i < 3; ++i) {
            const size_t comma = rest.find(',');
            fields[i] = trimmed(rest.substr(0, comma));
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }
        map[fields[0]] = fields[1] + "/" + fields[2];
    }
    // A name the file lacks gives an empty string from map[], which fails the comparison and names
    // the locale.
    for (const char* name : {"C", "POSIX", "en_US"})
        EXPECT_EQ(map[name], "us_english/iso_1") << name;
    // Both spellings are looked up because this map compares names exactly, case and hyphen
    // included.
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"})
        EXPECT_EQ(map[name], "us_english/utf8") << name;
}

} // namespace
