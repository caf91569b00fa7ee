/*
 * Exercises reading and writing ini files through profileGetString and profileWriteString on a
 * real file. Each test starts from the same sample, which mixes letter cases, repeats a section
 * and holds a quoted value, an empty value and a line without '='. Reads are checked by buffer
 * contents and returned count, since lists contain zeros at which a C string comparison would
 * stop. Writes are checked against the file's whole text, which shows that untouched lines keep
 * their spelling and place.
 */
#include "platform/win/profile.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/inidocument.h"
#include "platform/win/tests/tempfolder.h"

namespace {

using vrnplat::profileGetString;
using vrnplat::profileWriteString;
using vrnplat::SettingsStatus;

const char* kSample =
    "; servers of this machine\n"
    "[Alpha]\n"
    "QUERY = npsock32,localhost,5000\n"
    "master=npsock32,localhost,5001\n"
    "\n"
    "[beta]\n"
    "Quoted=\"  padded  \"\n"
    "empty=\n"
    "not an entry\n"
    "[ALPHA]\n"
    "query=second occurrence loses\n";

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { TempFolder::write(file, kSample); }
    // The buffer starts out full of '#', so a check can see where writing stopped. The result is
    // cut by size, not at a terminator, and so keeps the zeros between list names.
    std::string get(const char* section, const char* key, const char* fallback, size_t size,
                    size_t* count = nullptr) {
        std::string buffer(size + 4, '#');
        size_t n = profileGetString(section, key, fallback, buffer.data(), size, file);
        if (count != nullptr)
            *count = n;
        return buffer.substr(0, size);
    }

    TempFolder folder;
    // Declared after folder because members are initialised in declaration order and this one
    // calls folder.file.
    std::string file = folder.file("sql.ini");
};

// An entry that is present but empty gives empty text, not the default, while a line without '='
// is no entry at all. The default loses its trailing blanks; a quoted value loses its quotes but
// keeps the blanks inside. A null default counts as empty.
TEST_F(ProfileTest, ValuesIgnoreCaseAndMissingOnesTakeTheDefault) {
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        std::string value;
    } cases[] = {
        {"alpha", "query", "x", "npsock32,localhost,5000"},
        {"ALPHA", "Master", "x", "npsock32,localhost,5001"},
        {"Beta", "quoted", "x", "  padded  "},
        {"beta", "empty", "x", ""},
        {"beta", "not an entry", "fallback", "fallback"},
        {"beta", "missing", "trimmed   ", "trimmed"},
        {"gamma", "QUERY", nullptr, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        size_t n = profileGetString(c.section, c.key, c.fallback, buffer, sizeof buffer, file);
        EXPECT_EQ(std::string(buffer), c.value) << c.section << "/" << c.key;
        EXPECT_EQ(n, c.value.size());
    }
    char buffer[8];
    EXPECT_EQ(profileGetString("alpha", "query", "", buffer, sizeof buffer, folder.file("none.ini")), 0u);
}

TEST_F(ProfileTest, ValuesAndListsAreCutToTheBuffer) {
    size_t n = 0;
    EXPECT_EQ(get("alpha", "query", "", 9, &n), std::string("npsock32\0", 9));
    EXPECT_EQ(n, 8u);

    // Sections each once, in file order, two zeros at the end.
    EXPECT_EQ(get(nullptr, nullptr, "", 32, &n).substr(0, 13), std::string("Alpha\0beta\0\0", 12) + "#");
    // 5 + 1 + 4 + 1 = 11: each name counts with its own zero, but the closing zero does not.
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(get("ALPHA", nullptr, "", 32, &n).substr(0, 14), std::string("QUERY\0master\0\0", 14));
    EXPECT_EQ(n, 13u);
    // Exactly the list's size fits; one byte less cuts the last name.
    EXPECT_EQ(get(nullptr, nullptr, "", 12, &n), std::string("Alpha\0beta\0\0", 12));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(get(nullptr, nullptr, "", 11, &n), std::string("Alpha\0bet\0\0", 11));
    // The cut list is Alpha, its zero and bet, 5 + 1 + 3 = 9, and two zeros fill up the 11 bytes.
    // The count is then size minus 2, where the full list in 12 bytes gave size minus 1.
    EXPECT_EQ(n, 9u);
    // When names are listed, a missing section gives an empty list and the default is not used.
    EXPECT_EQ(get("gamma", nullptr, "default", 8, &n).substr(0, 2), std::string("\0\0", 2));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(get(nullptr, nullptr, "", 1, &n), std::string("\0", 1));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(get("alpha", "query", "", 0, &n), "");
    EXPECT_EQ(n, 0u);
}

TEST_F(ProfileTest, WritesDeletesAndKeepsTheRestOfTheFile) {
    EXPECT_EQ(profileWriteString("BETA", "EMPTY", "now set", file), SettingsStatus::Ok);
    // The new entry goes in after the section's last entry, empty=, and ahead of the line that is
    // no entry.
    EXPECT_EQ(profileWriteString("beta", "added", " spaced ", file), SettingsStatus::Ok);
    EXPECT_EQ(profileWriteString("Gamma", "QUERY", "npsock32,h,1", file), SettingsStatus::Ok);
    // A null value deletes the entry; when there is none to delete, the call still reports Ok.
    EXPECT_EQ(profileWriteString("alpha", "master", nullptr, file), SettingsStatus::Ok);
    EXPECT_EQ(profileWriteString("alpha", "nothing here", nullptr, file), SettingsStatus::Ok);
    EXPECT_EQ(TempFolder::read(file),
              "; servers of this machine\n"
              "[Alpha]\n"
              "QUERY = npsock32,localhost,5000\n"
              "\n"
              "[beta]\n"
              "Quoted=\"  padded  \"\n"
              "empty=now set\n"
              "added=\" spaced \"\n" // quoted so the blanks survive
              "not an entry\n"
              "[ALPHA]\n"
              "query=second occurrence loses\n"
              "\n"
              "[Gamma]\n"
              "QUERY=npsock32,h,1\n");
    char buffer[32];
    profileGetString("beta", "ADDED", "", buffer, sizeof buffer, file);
    EXPECT_STREQ(buffer, " spaced ");

    // A null key deletes every section of the name with all its lines.
    EXPECT_EQ(profileWriteString("alpha", nullptr, nullptr, file), SettingsStatus::Ok);
    EXPECT_EQ(profileGetString("alpha", "query", "gone", buffer, sizeof buffer, file), 4u);
    EXPECT_EQ(TempFolder::read(file).find("occurrence"), std::string::npos);

    // A new file (and folder) is made on the first write, not on a deletion.
    std::string fresh = folder.file("sub/dir/new.ini");
    EXPECT_EQ(profileWriteString("s", "k", nullptr, fresh), SettingsStatus::Ok);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(profileWriteString("s", "k", "v", fresh), SettingsStatus::Ok);
    EXPECT_EQ(TempFolder::read(fresh), "[s]\nk=v\n");
}

// These texts would change the file's structure: a line break starts a new line, ']' ends a
// section name early, '=' moves the split between key and value, and a leading '[' or ';' turns an
// entry into a header or a comment. A section name with a line break is refused for deletion too.
TEST_F(ProfileTest, InjectionIsRefusedAndTheFileLeftUnchanged) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"dsn", "TranslationDLL", "x\nTranslationDLL=evil.so"},
        {"dsn", "Server", "x\rOther=1"},
        {"dsn]\n[other", "k", "v"},
        {"dsn]", "k", "v"},
        {"line\nbreak", nullptr, nullptr},
        {"dsn", "key=value", "v"},
        {"dsn", "two\nlines", "v"},
        {"dsn", "[section]", "v"},
        {"dsn", " ;comment", "v"},
        {nullptr, "k", "v"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profileWriteString(c.section, c.key, c.value, file), SettingsStatus::Refused)
            << (c.section ? c.section : "(null)") << " " << (c.key ? c.key : "(null)");
    EXPECT_EQ(TempFolder::read(file), kSample);
    // The explicit length 3 keeps the zero inside the string; built from the bare literal, it
    // would end after the a.
    std::string value("a\0b", 3);
    EXPECT_FALSE(vrnplat::isWritableValue(value));
}

} // namespace
