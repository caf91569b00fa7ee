/*
 * Exercises the bos calls on a POSIX system against real files, processes and environment
 * variables. Tests that expect a reported error, or the absence of one, open an ErrorScope first
 * and read the number and text of the last error from it. Those that touch the disk work inside a
 * TempFolder, which deletes its tree at scope end. Code page, PATH and working folder belong to
 * the whole process, so the tests that change them put them back before they finish.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/win/codepage.h"
#include "support/bos.h"
#include "support/tests/errorscope.h"

namespace {

namespace fs = std::filesystem;

// Builds from the counted length, so a zero byte inside the text survives; a null text is valid
// only with length 0.
std::string str(const NxString& s) { return std::string(s.text ? s.text : "", s.length); }

class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "bostestXXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

struct Parts {
    std::string folder, name, extension;
    NxStatus status;
};

// bosParseName works in the caller's buffer: it splits off the name and leaves the folder there,
// so the path is copied first. The folder is read back through c_str(), which stops at the
// terminator the call wrote, while the string's own length stays that of the full path. The arrays
// hold 128 and 3 bytes plus a terminator.
Parts parse(const std::string& path, uint16_t report = 0) {
    std::string buffer = path;
    buffer.push_back('\0');
    char name[129];
    char extension[4];
    NxStatus status = bosParseName(buffer.data(), name, extension, report);
    return {buffer.c_str(), name, extension, status};
}

TEST(Bos, ParseName) {
    ErrorScope errors;
    // Both slash and backslash end the folder. The name stops at the first dot after it, and the
    // extension is at most the next three bytes, whatever they are: "libodsrv32.so.1" gives
    // "libodsrv32" and "so.", with the second dot included.
    const struct {
        const char* path;
        const char* folder;
        const char* name;
        const char* extension;
    } cases[] = {
        {"/usr/lib/libodsrv32.so.1", "/usr/lib/", "libodsrv32", "so."},
        {"C:\\WIN\\DRIVER.DLL", "C:\\WIN\\", "DRIVER", "DLL"},
        {"plain", "", "plain", ""},
        {"dir/FILE.LONGEXT", "dir/", "FILE", "LON"},
        {"a:b.txt", "", "a:b", "txt"}, // no drive letters on this system
        {"", "", "", ""},
        {"/", "/", "", ""},
        {"dir/", "dir/", "", ""},
    };
    for (const auto& c : cases) {
        Parts p = parse(c.path);
        EXPECT_EQ(p.status, NX_OK) << c.path;
        EXPECT_EQ(p.folder, c.folder) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.extension, c.extension) << c.path;
    }
    // Exactly 128 bytes still fit, even with reporting on; the extension does not count towards
    // that limit.
    EXPECT_EQ(parse(std::string(128, 'n') + ".x", 1).status, NX_OK);
    // One byte too many is cut to 128 either way. The report argument only decides whether the cut
    // stays silent with NX_OK or gives NX_ERROR and message 1524.
    Parts quiet = parse("d/" + std::string(129, 'n'), 0);
    EXPECT_EQ(quiet.status, NX_OK);
    EXPECT_EQ(quiet.name, std::string(128, 'n'));
    EXPECT_EQ(errors.list.count, 0u);
    Parts loud = parse("d/" + std::string(129, 'n'), 1);
    EXPECT_EQ(loud.status, NX_ERROR);
    EXPECT_EQ(loud.name, std::string(128, 'n'));
    EXPECT_EQ(errors.lastNumber(), 1524);
}

TEST(Bos, ParseNameStepsOverTrailBytes) {
    vrnplat::selectCodePage(vrnplat::CodePage::DoubleByte);
    // 0x5c is the backslash, but here it is the trail byte of 0x83. A bytewise scan would take it
    // for a separator and return the folder "d/\x83\x5c" with the name "x".
    Parts p = parse("d/\x83\x5c" "x.t");
    // The code page is shared by the process, so it goes back to single-byte before anything else
    // runs; the parts are already copied out.
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
    EXPECT_EQ(p.folder, "d/");
    EXPECT_EQ(p.name, "\x83\x5c" "x");
}

TEST(Bos, OwnModuleAndLibraries) {
    ErrorScope errors;
    NxString own;
    ASSERT_EQ(bosModuleFileName(&own), NX_OK);
    EXPECT_NE(str(own).find("/libodsupp32.so"), std::string::npos) << str(own);
    EXPECT_TRUE(fs::exists(str(own)));

    // The name is extended in place, so the array needs room for the suffix: 8 letters, "10" and a
    // terminator take 11 of the 16 bytes.
    char name[16] = "BOSPROBE";
    bosdllname(name);
    EXPECT_STREQ(name, "BOSPROBE10");

    // With 0 the name is used as given and nothing is found; with 1 it is turned into the
    // decorated file name, here libbosprobe10.so.
    EXPECT_EQ(bosLoadLibrary("BOSPROBE", 0), nullptr);
    vrnplat::Module* probe = bosLoadLibrary("BOSPROBE", 1);
    ASSERT_NE(probe, nullptr);
    auto answer = reinterpret_cast<int (*)()>(vrnplat::findFunction(probe, "bosProbeAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_NE(vrnplat::modulePath(probe).find("/libbosprobe10.so"), std::string::npos);
    bosFreeLibrary(probe);
    EXPECT_EQ(bosLoadLibrary("NOSUCHLIB", 1), nullptr);
    // Failed loads answer only with a null pointer; neither of the two above left an entry in the
    // error list.
    EXPECT_EQ(errors.list.count, 0u);
}

TEST(Bos, Environment) {
    ::setenv("BOS_TEST_SETTING", "value", 1);
    ::setenv("BOS_TEST_EMPTY", "", 1);
    EXPECT_STREQ(bosGetEnv("BOS_TEST_SETTING"), "value");
    // A variable set to the empty text is answered like one that is not set.
    EXPECT_EQ(bosGetEnv("BOS_TEST_EMPTY"), nullptr);
    EXPECT_EQ(bosGetEnv("BOS_TEST_UNSET_SETTING"), nullptr);
    // Each thread has its own value buffer.
    const char* mine = bosGetEnv("BOS_TEST_SETTING");
    ::setenv("BOS_TEST_OTHER", "other", 1);
    // Joining at once guarantees that the other thread's call has finished before `mine` is
    // checked, so a buffer shared between threads would show "other" there.
    std::thread([] { EXPECT_STREQ(bosGetEnv("BOS_TEST_OTHER"), "other"); }).join();
    EXPECT_STREQ(mine, "value");
    ::setenv("BOS_TEST_LONG", std::string(700, 'x').c_str(), 1);
    // A value too long for the buffer gives null, not a truncated text, and the next call works
    // normally.
    EXPECT_EQ(bosGetEnv("BOS_TEST_LONG"), nullptr);
    EXPECT_EQ(std::strlen(bosGetEnv("BOS_TEST_SETTING")), 5u);
}

TEST(Bos, DateAndFileStamp) {
    ErrorScope errors;
    TempFolder tmp;
    std::string path = tmp.file("stamp");
    { FILE* f = std::fopen(path.c_str(), "w"); std::fputs("12345", f); std::fclose(f); }
    // Noon UTC falls on the same date in zones from 12 hours behind to just under 12 hours ahead,
    // so the expected date does not hinge on the machine's zone there.
    struct timespec times[2] = {{852811200, 0}, {852811200, 0}}; // 9 January 1997 12:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // Ten characters of MM/DD/YYYY and the terminator fill the array exactly.
    char date[11] = "unchanged";
    uint32_t size = 7;
    ASSERT_EQ(bosFileDateSize(path.c_str(), date, &size), NX_OK);
    EXPECT_STREQ(date, "01/09/1997");
    EXPECT_EQ(size, 5u);
    char untouched[11] = "same";
    // On failure neither output is written: the date keeps "same" and size keeps the 5 from the
    // call before. No error is recorded either, so the caller has only the status to go by.
    EXPECT_EQ(bosFileDateSize(tmp.file("missing").c_str(), untouched, &size), NX_ERROR);
    EXPECT_STREQ(untouched, "same");
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(errors.list.count, 0u);

    os_time now{};
    bosdate(&now);
    EXPECT_GE(now.year, 2024);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
    EXPECT_LT(now.millisecond, 1000);
}

TEST(Bos, FileOperations) {
    ErrorScope errors;
    TempFolder tmp;
    std::string path = tmp.file("data");
    BosFile f = 0;
    ASSERT_EQ(bosFileOpen(path.c_str(), BOS_CREATE, &f), NX_OK);
    EXPECT_NE(f, 0u);
    // A handle is the descriptor plus one, which leaves 0 free to mean "no file". Descriptors must
    // also be close-on-exec, so that started programs do not inherit them.
    EXPECT_TRUE(::fcntl(static_cast<int>(f) - 1, F_GETFD) & FD_CLOEXEC);
    // An offset of -1 continues at the current position, while 0 or more is an absolute offset.
    // The second write therefore replaces the "h" and the file stays at 11 bytes, "Jello world".
    ASSERT_EQ(bosFileWrite(f, -1, "hello world", 11), NX_OK);
    ASSERT_EQ(bosFileWrite(f, 0, "J", 1), NX_OK);
    EXPECT_EQ(bosFileSeek(f, 0, BOS_SEEK_END), 11);
    EXPECT_EQ(bosFileSeek(f, 6, BOS_SEEK_SET), 6);
    char buffer[32] = {};
    uint32_t count = 0;
    // Asking for 32 bytes with 5 left is no error; the count tells how much arrived, and nothing
    // terminates the buffer.
    ASSERT_EQ(bosFileRead(f, -1, buffer, sizeof buffer, &count), NX_OK);
    EXPECT_EQ(std::string(buffer, count), "world");
    ASSERT_EQ(bosFileRead(f, 0, buffer, 5, &count), NX_OK);
    EXPECT_EQ(std::string(buffer, count), "Jello");
    // Sets the size, here cutting "Jello world" to "Jel".
    ASSERT_EQ(bosFileSize(f, 3), NX_OK);
    EXPECT_EQ(bosFileSeek(f, 0, BOS_SEEK_END), 3);
    bosflush(f);
    ASSERT_EQ(bosFileClose(f), NX_OK);
    // Handle 0 is accepted and reported as success, so cleanup code may close a file that was
    // never opened.
    EXPECT_EQ(bosFileClose(0), NX_OK);
    EXPECT_EQ(bosFileSize(0, 1), NX_OK);

    EXPECT_EQ(bosexist(path.c_str()), 1);
    // bosexist answers 1 for the file but 0 for a folder, whereas bosfattr tells the two apart: 1
    // file, 2 folder, 0 nothing there.
    EXPECT_EQ(bosexist(tmp.path.c_str()), 0);
    EXPECT_EQ(bosfattr(path.c_str()), 1);
    EXPECT_EQ(bosfattr(tmp.path.c_str()), 2);
    EXPECT_EQ(bosfattr(".."), 2);
    EXPECT_EQ(bosfattr(tmp.file("none").c_str()), 0);

    // Read only: writing fails with the handle message.
    ASSERT_EQ(bosFileOpen(path.c_str(), 0, &f), NX_OK);
    EXPECT_EQ(bosFileWrite(f, -1, "x", 1), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 1507);
    bosFileClose(f);

    std::string moved = tmp.file("moved");
    ASSERT_EQ(bosrname(path.c_str(), moved.c_str()), NX_OK);
    EXPECT_EQ(bosexist(path.c_str()), 0);
    // The first rename took the source away, so repeating it must fail, and the message names both
    // paths.
    EXPECT_EQ(bosrname(path.c_str(), moved.c_str()), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 30042);
    EXPECT_EQ(errors.lastText(), "Cannot rename '" + path + "' to '" + moved + "'.");
    ASSERT_EQ(bosFileDelete(moved.c_str()), NX_OK);
    EXPECT_EQ(bosFileDelete(moved.c_str()), NX_OK); // already gone
    EXPECT_EQ(bosFileDelete(tmp.path.c_str()), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 1502);

    EXPECT_EQ(bosFileOpen(tmp.file("none").c_str(), BOS_READ_WRITE, &f), NX_ERROR);
    // f still held the number of the handle closed earlier; a failed open resets it to 0, so a
    // stale handle cannot be used by mistake.
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(errors.lastText(), "Cannot open file '" + tmp.file("none") + "'.");
    // Failing to create, here for want of the parent folder, has its own number, 1501.
    EXPECT_EQ(bosFileOpen(tmp.file("no/such").c_str(), BOS_CREATE, &f), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 1501);
    // 300 bytes exceed the 255 that common file systems allow for one path component, so the
    // system's own refusal is mapped to 1524.
    EXPECT_EQ(bosFileOpen(tmp.file(std::string(300, 'n')).c_str(), 0, &f), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 1524);
}

TEST(Bos, TemporaryExclusiveAndPathModes) {
    ErrorScope errors;
    TempFolder tmp;
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    NxString name;
    BosFile f = 0;
    // In this overload the name is an output: the call invents it, inside the folder TMPDIR names,
    // and creates the file for its owner alone.
    ASSERT_EQ(bosFileOpen(&name, BOS_TEMPORARY | BOS_READ_WRITE, &f), NX_OK);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(fs::path(str(name)).parent_path(), fs::path(tmp.path));
    EXPECT_EQ(fs::path(str(name)).filename().string().substr(0, 2), "nx");
    struct stat st;
    ASSERT_EQ(::stat(name.cString(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(bosFileWrite(f, -1, "abc", 3), NX_OK);
    bosFileClose(f);

    BosFile first = 0, second = 0;
    ASSERT_EQ(bosFileOpen(name.cString(), BOS_EXCLUSIVE | BOS_READ_WRITE, &first), NX_OK);
    EXPECT_EQ(bosFileOpen(name.cString(), BOS_EXCLUSIVE, &second), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 30040);
    // Creating over a file another handle holds exclusively leaves it whole.
    EXPECT_EQ(bosFileOpen(name.cString(), BOS_EXCLUSIVE | BOS_CREATE, &second), NX_ERROR);
    // The three bytes "abc" are the witness: emptying the file has to wait until exclusive access
    // is won. Once the first handle is closed, the same flags do empty it.
    EXPECT_EQ(fs::file_size(str(name)), 3u);
    bosFileClose(first);
    ASSERT_EQ(bosFileOpen(name.cString(), BOS_EXCLUSIVE | BOS_CREATE, &second), NX_OK);
    EXPECT_EQ(fs::file_size(str(name)), 0u);
    bosFileClose(second);

    // A plain name found through PATH.
    std::string program = tmp.file("findme.txt");
    { FILE* out = std::fopen(program.c_str(), "w"); std::fputs("x", out); std::fclose(out); }
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", ("/nonexistent:" + tmp.path).c_str(), 1);
    // Without BOS_SEARCH_PATH a plain name is not looked up along PATH. With it, the search must
    // also get past the first entry, a folder that does not exist.
    EXPECT_EQ(bosFileOpen("findme.txt", 0, &f), NX_ERROR);
    EXPECT_EQ(bosFileOpen("findme.txt", BOS_SEARCH_PATH, &f), NX_OK);
    ::setenv("PATH", oldPath.c_str(), 1);
    bosFileClose(f);

    // A 255-byte folder and a long name: no fixed path buffer in the way.
    std::string deep = tmp.file(std::string(255, 'd'));
    ASSERT_TRUE(fs::create_directory(deep));
    NxString full;
    ASSERT_EQ(bospath(&full, deep.c_str(), std::string(200, 'f').c_str(), "dat"), NX_OK);
    EXPECT_EQ(str(full), deep + "/" + std::string(200, 'f') + ".dat");
    ASSERT_EQ(bosFileOpen(full.cString(), BOS_CREATE, &f), NX_OK);
    bosFileClose(f);
    EXPECT_EQ(bosexist(full.cString()), 1);
}

TEST(Bos, RegionLocks) {
    ErrorScope errors;
    TempFolder tmp;
    std::string path = tmp.file("locked");
    BosFile a = 0, b = 0;
    ASSERT_EQ(bosFileOpen(path.c_str(), BOS_CREATE, &a), NX_OK);
    ASSERT_EQ(bosFileOpen(path.c_str(), BOS_READ_WRITE, &b), NX_OK);
    // The second argument is 0 to lock and 1 to unlock, followed by offset and length. This covers
    // bytes 10 to 14, so byte 12 conflicts and a lock starting at 15 does not.
    ASSERT_EQ(bosRegionLock(a, 0, 10, 5), NX_OK);
    // Two handles of one process conflict.
    EXPECT_EQ(bosRegionLock(b, 0, 12, 1), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 1512);
    EXPECT_EQ(errors.lastText(), "Whole or part of the region has already been locked.");
    EXPECT_EQ(bosRegionLock(b, 0, 15, 5), NX_OK); // next to it

    // Another process sees both locks.
    pid_t child = ::fork();
    // The child gets its own error list and reports through its exit code, where each number names
    // the step that failed. Byte 11 lies in the lock of a, byte 16 in that of b, and bytes 0 to 9
    // end just before both. It leaves by _exit, since a normal return would run the TempFolder
    // destructor and delete the folder the parent still uses.
    if (child == 0) {
        NxErrorList list;
        NxErrorKeeper::setErrorList(&list);
        BosFile c = 0;
        int code = 0;
        if (bosFileOpen(path.c_str(), BOS_READ_WRITE, &c) != NX_OK)
            code = 10;
        else if (bosRegionLock(c, 0, 11, 1) != NX_ERROR || NxErrorKeeper::getLastErrorNumber() != 1512)
            code = 11;
        else if (bosRegionLock(c, 0, 16, 1) != NX_ERROR)
            code = 12;
        else if (bosRegionLock(c, 0, 0, 10) != NX_OK)
            code = 13;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Closing one handle keeps the locks of the other.
    BosFile c = 0;
    // Traditional POSIX record locks belong to the process, and closing any descriptor of the file
    // drops them all. Opening and closing a third handle proves that these locks do not behave so.
    ASSERT_EQ(bosFileOpen(path.c_str(), BOS_READ_WRITE, &c), NX_OK);
    bosFileClose(c);
    EXPECT_EQ(bosRegionLock(b, 0, 10, 1), NX_ERROR);
    // Releasing needs the same range that was locked; after it, b can take byte 10, which it was
    // refused a moment ago.
    ASSERT_EQ(bosRegionLock(a, 1, 10, 5), NX_OK);
    EXPECT_EQ(bosRegionLock(b, 0, 10, 1), NX_OK);
    bosFileClose(a);
    bosFileClose(b);
}

TEST(Bos, ErrorMapping) {
    const struct {
        int number;
        uint16_t message;
        const char* text;
    } cases[] = {
        {ENOENT, 1509, "File not found 'f'."},
        {ENOTDIR, 1509, "File not found 'f'."},
        {EBADF, 1507, "Invalid file handle."},
        {ENOMEM, 1503, "Not enough memory for this command."},
        {EACCES, 1508, "Access to file denied 'f'."},
        {EPERM, 1508, "Access to file denied 'f'."},
        {EMFILE, 30045, "The maximum number of files are already open."},
        {EDEADLK, 1512, "Whole or part of the region has already been locked."},
        {ENAMETOOLONG, 1524, "File name is too long: 'f'."},
        {ENOSPC, 1506, "Insufficient disk space."},
        {EIO, 30041, "Error on input or output to a file."},
    };
    for (const auto& c : cases) {
        // A fresh scope for each case keeps the count at exactly one error.
        ErrorScope errors;
        EXPECT_EQ(bosOsError(c.number, "f"), NX_ERROR);
        EXPECT_EQ(errors.list.count, 1u);
        EXPECT_EQ(errors.lastNumber(), c.message) << c.number;
        EXPECT_EQ(errors.lastText(), c.text) << c.number;
    }
    ErrorScope errors;
    uint32_t count = 0;
    char byte;
    // No file is open under this number, so the system's EBADF comes back as the invalid handle
    // message.
    EXPECT_EQ(bosFileRead(9999, -1, &byte, 1, &count), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 1507);
}

TEST(Bos, FoldersAndSearches) {
    ErrorScope errors;
    TempFolder tmp;
    NxString before;
    // Kept for the last line of the test, which must leave the temporary folder before the
    // destructor removes it.
    ASSERT_EQ(bosgtcwd(&before, 0), NX_OK);
    ASSERT_EQ(bosstcwd(tmp.path.c_str()), NX_OK);
    fs::create_directory(tmp.file("sub"));
    for (const char* n : {"a.txt", "b.txt", "c.dat"})
        std::fclose(std::fopen(tmp.file(n).c_str(), "w"));

    NxString cwd;
    ASSERT_EQ(bosgtcwd(&cwd, 1), NX_OK);
    // The system reports the working folder with symbolic links resolved, so the expected path is
    // made canonical too. The argument 1 asks for the closing slash.
    EXPECT_EQ(str(cwd), fs::canonical(tmp.path).string() + "/");

    NxString p;
    // Neither x nor y exists, so the path has to be resolved as text: "x/.." cancels out and "."
    // disappears. bosmpath then reverses the step by taking the working folder off again.
    p.initialize("x/../y/./z.txt");
    ASSERT_EQ(bosfpath(&p), NX_OK);
    EXPECT_EQ(str(p), fs::canonical(tmp.path).string() + "/y/z.txt");
    ASSERT_EQ(bosmpath(&p), NX_OK);
    EXPECT_EQ(str(p), "y/z.txt");
    NxString q;
    // A trailing dot means "no extension": the dot is dropped and "ext" is not added. An absolute
    // name, as in the next call, overrides the folder.
    ASSERT_EQ(bospath(&q, "/d", "name.", "ext"), NX_OK);
    EXPECT_EQ(str(q), "/d/name");
    ASSERT_EQ(bospath(&q, "/d", "/abs/Name", "Ext"), NX_OK);
    EXPECT_EQ(str(q), "/abs/Name.Ext");

    std::vector<std::string> found;
    // A null cursor starts a search, and the call sets it back to null when the search is over. A
    // call may succeed with an empty result, hence the length check before storing.
    BosSearch* cursor = nullptr;
    NxString result;
    do {
        ASSERT_EQ(bosFindFiles(&cursor, (tmp.path + "/*.txt").c_str(), &result), NX_OK);
        if (result.length)
            found.push_back(str(result));
    } while (cursor);
    // Directory order is not defined, so the names are sorted before comparing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a.txt", "b.txt"}));

    found.clear();
    // The cursor is null again after the first loop and can start another kind of search. This one
    // lists folders of the working folder: ".." is included, "." and the three files are not.
    do {
        ASSERT_EQ(bosGetDirectoryNames(&cursor, &result), NX_OK);
        if (result.length)
            found.push_back(str(result));
    } while (cursor);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"..", "sub"}));

    ASSERT_EQ(bosGetFileSystems(&cursor, &result), NX_OK);
    EXPECT_EQ(result.length, 0u);
    EXPECT_EQ(cursor, nullptr);

    EXPECT_EQ(bosstcwd(tmp.file("none").c_str()), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 1504);
    ASSERT_EQ(bosstcwd(before.cString()), NX_OK);
}

TEST(Bos, Lines) {
    // Covers each rule once: a line starting with a semicolon is skipped, CR LF and LF both end a
    // line, a line feed inside quotes belongs to the line, an empty line is returned with length
    // 0, and byte 0x1a ends the text.
    const char text[] = ";comment\r\nfirst\r\n'a\nb' c\n\nlast\x1aignored";
    uint32_t position = 0;
    char buffer[16];
    int32_t length = 0;
    std::vector<std::string> lines;
    for (;;) {
        bosgetbl(text, &position, buffer, sizeof buffer, &length);
        if (length < 0)
            break;
        lines.emplace_back(buffer, static_cast<size_t>(length));
    }
    EXPECT_EQ(length, -1);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "'a\nb' c", "", "last"}));
    position = 0;
    char tiny[4];
    // Eleven characters do not fit in 4 bytes. The length -2 tells this apart from -1 for the end,
    // and the position stays put so that the caller can retry with a larger buffer.
    bosgetbl("longer line", &position, tiny, sizeof tiny, &length);
    EXPECT_EQ(length, -2);
    EXPECT_EQ(position, 0u);
}

TEST(Bos, Miscellany) {
    uint32_t id = 0;
    bostskid(&id);
    // The task id is that of the process, not of the calling thread.
    EXPECT_EQ(id, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(bosftest(), 1);
    EXPECT_EQ(bosabort(), 0);
}

} // namespace
