/*
 * Checks that padding counts code points and that a console writes whole lines to its file
 * descriptor, read back through a temporary file, with a failed write surfacing as FatalError.
 */
#include "console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace corvantis_hosting {
namespace {

TEST(PadRight, CountsCodePointsNotBytesOrDisplayWidth) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", "abc  "},
      {"abcde", "abcde"},
      {"abcdefg", "abcdefg"},  // never cut
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9  "},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC   "},  // wide characters count once
      {"", "     "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pad_right(c.text, 5), c.expected);
  }
}

TEST(Console, WritesEachLineWithItsLineFeed) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Console console(fileno(file), "the file");
  console.line("first");
  console.print("{} and {}", "second", 2);
  console.line("");

  std::string written(64, '\0');
  // pread at offset 0 reads from the start wherever the writes left the file position; the resize
  // then drops the zero bytes that were not filled.
  const ssize_t size = ::pread(fileno(file), written.data(), written.size(), 0);
  written.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(written, "first\nsecond and 2\n\n");
  std::fclose(file);
}

TEST(Console, AFailedWriteIsFatal) {
  // No descriptor is ever -1, so the write fails without touching a real stream.
  Console closed(-1, "a closed stream");
  EXPECT_THROW(closed.line("lost"), FatalError);
}

}  // namespace
}  // namespace corvantis_hosting
