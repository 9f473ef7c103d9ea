// SPDX-License-Identifier: MIT
// The settings file and the decimal fields it is made of.
#include "settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks how a decimal number is read from a counted run of bytes, and how the settings file is
// split into a port and a baud by byte position. The number tables call decimal_field directly.
// The file tests go through a fixture that gives each test its own scratch folder, writes the
// bytes of a case there and hands the path to read_config.
struct field_case {
  std::string text;
  int value;
};

TEST(DecimalField, ParsesLikeStrtolClampedToInt) {
  const field_case cases[] = {
      {"57600", 57600},
      {"  \t\r\n42", 42},
      {"+7", 7},
      {"-1", -1},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+ 3", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"4294967298", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
      {"99999999999999999999999", INT_MAX},
      {std::string("1\0"
                   "2",
                   3),
       1},
  };
  for (const field_case &c : cases) {
    // The length goes in apart from the text, so the case of 1, NUL, 2 hands over three bytes and
    // still reads as 1.
    EXPECT_EQ(decimal_field(c.text.data(), c.text.size()), c.value) << '"' << c.text << '"';
  }
}

TEST(DecimalField, ReadsNoFurtherThanItsLength) {
  EXPECT_EQ(decimal_field("123456", 2), 12);
  // The two blanks use up the length, so the 9 is out of reach and the field counts as having no
  // digits.
  EXPECT_EQ(decimal_field("  9", 2), 0);
}

// Runs read_config on a file in a scratch folder holding content (or on
// no file at all when content is null).
class ReadConfig : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/tollenbrix-config-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    path_ = dir_ + "/config.ini";
  }
  void TearDown() override {
    remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  settings load(const std::string *content) {
    // An earlier case of the same test may have left its file, and a null content must find none.
    remove(path_.c_str());
    if (content != nullptr) {
      FILE *f = fopen(path_.c_str(), "wb");
      EXPECT_NE(f, nullptr);
      if (f == nullptr) return settings{-99, -99};
      EXPECT_EQ(fwrite(content->data(), 1, content->size(), f), content->size());
      fclose(f);
    }
    return read_config(path_.c_str());
  }
  std::string dir_, path_;
};

struct config_case {
  const char *name;
  std::string content;
  int port;
  int baud;
};

// The port comes from the first two bytes, the baud from the next eight. With "10", CR, LF,
// "1000000" the line break takes two of the eight, so the baud reads 100000.
TEST_F(ReadConfig, FieldsAtFixedBytes) {
  const config_case cases[] = {
      {"first port", "0\n57600", 0, 57600},
      {"space separator", "3 115200", 3, 115200},
      {"two-digit index with CR LF", "10\r\n57600", 10, 57600},
      {"line break eats the baud field", "10\r\n1000000", 10, 100000},
      {"two-digit index, no separator", "151000000", 15, 1000000},
      {"single byte", "4", 4, 0},
      {"index without digits", "x\n9600", 0, 9600},
      {"baud without digits", "1\nfast", 1, 0},
      {"bytes past the tenth unread", "0\n12345678999", 0, 12345678},
      {"negative index", "-157600", -1, 57600},
      {"empty file", "", 0, 0},
      {"NUL in the baud field",
       std::string("2\n96\0"
                   "00",
                   7),
       2, 96},
  };
  for (const config_case &c : cases) {
    settings got = load(&c.content);
    EXPECT_EQ(got.port, c.port) << c.name;
    EXPECT_EQ(got.baud, c.baud) << c.name;
  }
}

// A missing file is not an empty one: the baud is 57600 here but 0 there.
TEST_F(ReadConfig, WithoutTheFileTheDefaults) {
  settings got = load(nullptr);
  EXPECT_EQ(got.port, 0);
  EXPECT_EQ(got.baud, 57600);
}

} // namespace
