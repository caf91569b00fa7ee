/*
 * Checks that error numbers become readable texts with the help of a sectioned message file, and
 * that a locale file's path is worked out from a base directory. Tests that need a file write it
 * to a temporary directory that is removed when they end. A message set is opened first, texts are
 * built from it, and it is shut last; a missing file still gives a usable set.
 */
#include "platform/common/comerrmsg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const ComErrSections sections = {"tdefaults", "tlayer", "torigin", "tmessages"};

struct LocFile {
    std::string folder;
    std::string path;

    explicit LocFile(const std::string& text)
    {
        // mkdtemp writes the name it chose over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/comerrmsg-XXXXXX";
        folder = mkdtemp(pattern);
        path = folder + "/test.loc";
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    ~LocFile()
    {
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }
};

// Message 4 uses its parameters in the order 1, 3, 2 and ends in \r\n, which the expected text
// does not have. Message 9 names a seventh parameter and an unknown %q. Section [other] is not
// among the four given names, so its entry 5 must not answer for number 5.
const char* const testFile =
    "; test messages\n"
    "[tlayer]\n"
    "1 = test layer\n"
    "[torigin]\n"
    "2 = user error\n"
    "[tmessages]\n"
    "4 = %1!: the value %3! of argument %2! is out of range (100%%).\r\n"
    "9 = %1!: keeps a %7! beyond the parameters and a %q\n"
    "[other]\n"
    "5 = not ours\n"
    "[tdefaults]\n"
    "origin = some origin\n";

std::string build(const ComErrSet* set, uint32_t number, std::initializer_list<const char*> params)
{
    char text[COM_ERRMSG_SIZE];
    // Starting at -1 makes a call that does not set the length fail the comparison below, which
    // also requires that the terminating null is not counted.
    int32_t length = -1;
    EXPECT_EQ(com_build_errmsg(set, number, params.begin(), static_cast<int32_t>(params.size()),
                               text, &length), 1);
    EXPECT_EQ(length, static_cast<int32_t>(std::string(text).size()));
    return text;
}

TEST(ComErrMsg, BuildsLayerOriginAndMessageWithParameters)
{
    LocFile file(testFile);
    ComErrSet* set = nullptr;
    ASSERT_EQ(com_err_init(file.path.c_str(), &sections, &set), 1);
    EXPECT_EQ(build(set, COM_ERRNUM(1, 2, 1, 4), {"blk_bind()", "colnum", "42"}),
              "test layer: user error: blk_bind(): the value 42 of argument colnum is out of "
              "range (100%).");
    EXPECT_EQ(build(set, COM_ERRNUM(1, 2, 1, 9), {"f()"}),
              "test layer: user error: f(): keeps a  beyond the parameters and a %q");
    // An origin without entry takes the default; a number without entry and
    // without a default message gets the built-in form.
    EXPECT_EQ(build(set, COM_ERRNUM(1, 7, 2, 5), {"x()", "12"}),
              "test layer: some origin: error 1/7/2/5: x(), 12");
    com_err_shut(set);
}

TEST(ComErrMsg, MissingFileStillBuildsAndLongTextsAreCut)
{
    ComErrSet* set = nullptr;
    // Answer 2 means that the set was made without its file. It must still be shut.
    ASSERT_EQ(com_err_init("/nonexistent/none.loc", &sections, &set), 2);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(build(set, COM_ERRNUM(3, 1, 0, 22), {"blk_init()", "bulk copy"}),
              "error 3/1/0/22: blk_init(), bulk copy");
    std::string longParam(3000, 'x');
    std::string text = build(set, COM_ERRNUM(1, 1, 1, 1), {longParam.c_str()});
    EXPECT_EQ(text.size(), static_cast<size_t>(COM_ERRMSG_SIZE - 1));
    // The prefix "error 1/1/1/1: " has 15 characters, so the sixteenth is the first of the
    // parameter.
    EXPECT_EQ(text.substr(0, 16), "error 1/1/1/1: x");
    com_err_shut(set);
    EXPECT_EQ(com_err_init("/x", nullptr, &set), 0);
}

TEST(ComErrMsg, LocaleFileUnderTheBaseDirectory)
{
    LocFile file(testFile);
    std::string base = file.folder;
    std::string french = base + "/locales/french/iso_1";
    // Only the french file is created. The us_english paths expected below have no file behind
    // them, so the fallback answers 1 without one.
    ASSERT_EQ(std::system(("mkdir -p " + french + " && cp " + file.path + " " + french +
                           "/test.loc").c_str()), 0);
    ::setenv("VARNEL", base.c_str(), 1);
    char path[512];
    ASSERT_EQ(com_locale_file("test.loc", "french", "iso_1", path, sizeof path), 1);
    EXPECT_EQ(std::string(path), french + "/test.loc");
    ASSERT_EQ(com_locale_file("test.loc", "german", "iso_1", path, sizeof path), 1);
    EXPECT_EQ(std::string(path), base + "/locales/us_english/iso_1/test.loc");
    ASSERT_EQ(com_locale_file("test.loc", "../../etc", "iso_1", path, sizeof path), 1);
    EXPECT_EQ(std::string(path), base + "/locales/us_english/iso_1/test.loc")
        << "a language that is not a plain name is not used";
    EXPECT_EQ(com_locale_file("test.loc", nullptr, nullptr, path, 8), 0) << "does not fit";
    ::unsetenv("VARNEL");
    // The tree has to go before the destructor of file runs, because rmdir removes only an empty
    // directory.
    ASSERT_EQ(std::system(("rm -rf " + base + "/locales").c_str()), 0);
}

} // namespace
