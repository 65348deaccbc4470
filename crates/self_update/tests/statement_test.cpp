// The signed statement's text form: what it reads, what it refuses, and
// that what the signing tool writes reads back the same.
#include "self_update/statement.hpp"

#include <gtest/gtest.h>

#include <string>

namespace self_update {
namespace {

const std::string kDigest(64, 'a');

// A whole statement with `extra` lines after its known ones.
std::string statement(const std::string& extra = "") {
  return "corvantis-hosting statement 1\nprogram corvantis-hosting\nflavour standalone\n"
         "version 0.2.0\nsha256 " +
         kDigest + "\nsize 1000\nserial 7\nissued 100\nexpires 200\n" + extra;
}

TEST(Statement, ReadsEveryKeyInAnyOrderAndPassesOverUnknownOnes) {
  const UpdateResult<Statement> read = parse_statement(statement());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, (Statement{.program = "corvantis-hosting",
                              .flavour = "standalone",
                              .version = "0.2.0",
                              .sha256 = kDigest,
                              .size = 1000,
                              .serial = 7,
                              .issued = 100,
                              .expires = 200,
                              .notes_url = std::nullopt}));

  // Another order, notes, and lines of keys that a later version adds.
  const UpdateResult<Statement> reordered = parse_statement(
      "corvantis-hosting statement 1\nserial 7\nnotes_url https://u.example/n\ntransfer zstd - "
      "12 ab\nexpires 200\nissued 100\nsize 1000\nsha256 " +
      kDigest +
      "\nversion 0.2.0\ntransfer zstd-patch cd 3 ef\nflavour standalone\nprogram "
      "corvantis-hosting\n");
  ASSERT_TRUE(reordered.ok()) << reordered.error().message();
  EXPECT_EQ(reordered->notes_url, "https://u.example/n");
  EXPECT_EQ(reordered->serial, 7U);
  EXPECT_EQ(reordered->version, "0.2.0");
}

TEST(Statement, RefusesWhatIsMalformedMissingOrTwice) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string head = "corvantis-hosting statement 1\n";
  const Case cases[] = {
      {"", "the statement is empty"},
      {"corvantis-hosting statement 2\n",
       "the statement does not begin with the line \"corvantis-hosting statement 1\""},
      {"corvantis-hosting statement 1", "line 1 of the statement is not ended by a line feed"},
      {statement().substr(0, statement().size() - 1),
       "line 9 of the statement is not ended by a line feed"},
      {statement("serial\n"),
       "line 10 of the statement is not a key, one space and a value: serial"},
      {statement("serial \n"),
       "line 10 of the statement is not a key, one space and a value: serial "},
      {statement(" serial 8\n"),
       "line 10 of the statement is not a key, one space and a value:  serial 8"},
      {statement("Serial 8\n"),
       "line 10 of the statement is not a key, one space and a value: Serial 8"},
      {statement("\n"), "line 10 of the statement is not a key, one space and a value: "},
      // A carriage return is no part of a line feed's line.
      {head + "program corvantis-hosting\r\n",
       "line 2 of the statement holds a control character: program corvantis-hosting\\x0d"},
      {statement("note a\x1b[2Jb\n"),
       "line 10 of the statement holds a control character: note a\\x1b[2Jb"},
      // A known key twice, even with the same value; an unknown one may repeat.
      {statement("serial 7\n"), "the statement names serial twice (line 10)"},
      {statement("version 0.3.0\n"), "the statement names version twice (line 10)"},
      {head + "program corvantis-hosting\n", "the statement has no line for flavour"},
      {head + "program p\nflavour f\nversion 1\nsha256 " + kDigest +
           "\nsize 1\nserial 1\nissued 1\n",
       "the statement has no line for expires"},
      {head + "program p\nflavour f\nversion 1\nsha256 00\nsize 1\nserial 1\nissued 1\nexpires 2\n",
       "the sha256 of the statement is not 64 hexadecimal digits: 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const UpdateResult<Statement> read = parse_statement(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(Statement, NumbersAreDecimalWithinSixtyFourBits) {
  struct Case {
    std::string serial;
    bool read;
  };
  const Case cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"07", false},
      {"+7", false},
      {"-7", false},
      {"7 ", false},
      {"0x7", false},
      {"7e3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    std::string text = statement();
    text.replace(text.find("serial 7"), 8, "serial " + c.serial);
    const UpdateResult<Statement> read = parse_statement(text);
    EXPECT_EQ(read.ok(), c.read);
    if (!read.ok()) {
      EXPECT_EQ(read.error().message(),
                "the serial of the statement is not a decimal number of 64 bits: " + c.serial);
    }
  }
  std::string backwards = statement();
  backwards.replace(backwards.find("expires 200"), 11, "expires 99");
  const UpdateResult<Statement> read = parse_statement(backwards);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "the statement expires (99) before it was issued (100)");
}

TEST(Statement, WhatIsWrittenReadsBackTheSame) {
  const Statement statements[] = {
      {.program = "corvantis-hosting",
       .flavour = "standalone",
       .version = "0.2.0",
       .sha256 = kDigest,
       .size = 1,
       .serial = 18446744073709551615U,
       .issued = 0,
       .expires = 0,
       .notes_url = std::nullopt},
      {.program = "p",
       .flavour = "f",
       .version = "1.2.3",
       .sha256 = std::string(64, 'F'),
       .size = 157286400,
       .serial = 2,
       .issued = 1799000000,
       .expires = 1801592000,
       .notes_url = "https://u.example/notes?a=b c"},
  };
  for (const Statement& written : statements) {
    SCOPED_TRACE(written.program);
    const std::string text = statement_text(written);
    EXPECT_TRUE(text.starts_with("corvantis-hosting statement 1\n"));
    const UpdateResult<Statement> read = parse_statement(text);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, written);
  }
}

}  // namespace
}  // namespace self_update
