// A temporary folder for one test, removed afterwards, with helpers to read
// and write whole files in it.
#ifndef KES_PLATFORM_WIN_TESTS_TEMPFOLDER_H
#define KES_PLATFORM_WIN_TESTS_TEMPFOLDER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Paths from path() and file() are good only while this object lives.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp() overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vrnplat-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            ADD_FAILURE() << "cannot make a temporary folder";
        path_ = pattern;
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // A missing file reads as an empty string, just like an empty one.
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file when write() returns.
    static void write(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

private:
    std::filesystem::path path_;
};

#endif
