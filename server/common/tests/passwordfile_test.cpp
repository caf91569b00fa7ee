// The password a --password-file gives: its first line, whatever line end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "server/common/passwordfile.h"

namespace {

TEST(PasswordFile, TheFirstLineWithoutItsLineEnd) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/kespwXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the name is kept; the cases reopen the file by path.
  close(fd);
  struct Case {
    std::string content;
    bool read;
    std::string password;
  };
  const Case cases[] = {
      {"s3cret\n", true, "s3cret"},
      {"s3cret", true, "s3cret"},
      {"s3cret\r\n", true, "s3cret"},
      {"with space \nsecond line\n", true, "with space "},
      {"\nsecond line\n", true, ""},
      {"", false, ""},
  };
  for (const Case& k : cases) {
    // Mode "wb" truncates, so no bytes of the previous case remain.
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(k.content.data(), 1, k.content.size(), f);
    std::fclose(f);
    std::string got = "unchanged";
    EXPECT_EQ(kes::readPasswordFile(path, got), k.read) << k.content;
    // A failed read promises nothing about got: getline clears it even when the file is empty.
    if (k.read) {
      EXPECT_EQ(got, k.password) << k.content;
    }
  }
  // Now the open itself fails, not the getline.
  unlink(path);
  std::string got;
  EXPECT_FALSE(kes::readPasswordFile(path, got)) << "a missing file";
}

}  // namespace
