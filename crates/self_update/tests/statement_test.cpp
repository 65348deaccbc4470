// The signed statement's text form: what it reads, what it refuses, and
// that what the signing tool writes reads back the same.
#include "self_update/statement.hpp"

#include <gtest/gtest.h>

#include <string>

namespace self_update {
namespace {

// Feeds parse_statement small hand-written texts and compares either the fields it returns or the
// exact words of its refusal. The tests share one base text, built by statement() around the
// digest below. A case appends lines to that text, replaces one value in it, or is written out
// whole when a line has to be missing. The last test goes the other way, from a Statement through
// statement_text and back through the parser. No test depends on another having run.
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
  // The whole struct is compared, so notes_url has to come back as nullopt when the text has no
  // such line.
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
      "corvantis-hosting statement 1\nserial 7\nnotes_url https://u.example/n\nmirror a b\n"
      "expires 200\nissued 100\nsize 1000\nsha256 " +
      kDigest + "\nversion 0.2.0\nmirror c\nflavour standalone\nprogram corvantis-hosting\n");
  // The two mirror lines show that an unknown key may repeat, and that its value may hold a space,
  // without the known keys around it being disturbed.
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
    // A text that is wrongly accepted ends the whole test here, because there would be no error to
    // read below; the cases after it are then not run.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(Statement, NumbersAreDecimalWithinSixtyFourBits) {
  struct Case {
    std::string serial;
    bool read;
  };
  // The largest value is 2^64 - 1, and one more must be refused rather than wrap to 0. A lone 0 is
  // fine, but a leading zero is not. The trailing space in "7 " belongs to the value, so it is
  // refused as a number and not as a badly formed line.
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
    // 8 is the length of "serial 7"; the line feed after it stays, so only the value changes.
    text.replace(text.find("serial 7"), 8, "serial " + c.serial);
    const UpdateResult<Statement> read = parse_statement(text);
    // Not fatal, so one wrong row does not hide the others; the message is looked at only when the
    // text was refused.
    EXPECT_EQ(read.ok(), c.read);
    if (!read.ok()) {
      EXPECT_EQ(read.error().message(),
                "the serial of the statement is not a decimal number of 64 bits: " + c.serial);
    }
  }
  std::string backwards = statement();
  // 11 is the length of "expires 200". The new value is one second before issued, 100, the nearest
  // one that must fail; equal times are accepted, as the round trip below shows.
  backwards.replace(backwards.find("expires 200"), 11, "expires 99");
  const UpdateResult<Statement> read = parse_statement(backwards);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "the statement expires (99) before it was issued (100)");
}

TEST(Statement, TransferLinesRepeatInOrderAndEachIsFourCheckedFields) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // The value's four fields are encoding, base, size and digest. Unlike serial or version, the
  // transfer key may repeat, and the entries keep the order of their lines.
  const UpdateResult<Statement> read =
      parse_statement(statement("transfer zstd-patch " + a + " 73 " + b + "\ntransfer zstd - 300 " +
                                a + "\ntransfer brotli-9 - 280 " + b + "\n"));
  ASSERT_TRUE(read.ok()) << read.error().message();
  // Fatal, because the checks below index the entries 0 to 2.
  ASSERT_EQ(read->transfers.size(), 3U);
  EXPECT_EQ(
      read->transfers[0],
      (StatementTransfer{.encoding = "zstd-patch", .from_sha256 = a, .size = 73, .sha256 = b}));
  // A lone hyphen in the base field reads as an empty from_sha256.
  EXPECT_EQ(read->transfers[1],
            (StatementTransfer{.encoding = "zstd", .from_sha256 = {}, .size = 300, .sha256 = a}));
  // An encoding that a later program may know is kept, for the signature's
  // sake, and left to the chooser to pass over.
  EXPECT_EQ(read->transfers[2].encoding, "brotli-9");

  struct Case {
    std::string value;
    std::string why;
  };
  // The first three rows have the wrong number of fields or a doubled space; the rest have four
  // fields with one of them wrong. Whether a base is required depends on the encoding: zstd must
  // have none and zstd-patch must have one. The last digest is one digit short, 63 instead of 64.
  const Case cases[] = {
      {"zstd - 300", "is not an encoding, a base, a size and a digest, one space apart"},
      {"zstd - 300 " + a + " x",
       "is not an encoding, a base, a size and a digest, one space apart"},
      {"zstd  - 300 " + a, "is not an encoding, a base, a size and a digest, one space apart"},
      {"Zstd - 300 " + a, "names an encoding of other than lower-case letters, digits and hyphens"},
      {"zstd " + a + " 300 " + a, "names a base, which a compressed image has none of"},
      {"zstd-patch - 300 " + a, "names no base, which a patch needs"},
      {"zstd-patch " + std::string(64, 'A') + " 300 " + a,
       "names a base that is neither - nor 64 lower-case hexadecimal digits"},
      {"zstd - 300 " + a.substr(1), "has a digest that is not 64 lower-case hexadecimal digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const UpdateResult<Statement> refused =
        parse_statement(statement("transfer " + c.value + "\n"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "the transfer \"" + c.value + "\" of the statement " + c.why);
  }
  // Kept out of the table because a bad size has its own wording, which quotes the number alone
  // and not the whole transfer.
  const UpdateResult<Statement> size =
      parse_statement(statement("transfer zstd - 030 " + a + "\n"));
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.error().message(),
            "the size of a transfer of the statement is not a decimal number of 64 bits: 030");
}

TEST(Statement, WhatIsWrittenReadsBackTheSame) {
  // The first statement holds the limits: the largest serial, issued equal to expires, and neither
  // notes nor transfers. The second has a notes_url with a space in it, which must survive because
  // a value runs to the end of its line. Its upper-case sha256 must come back in the same case,
  // although a transfer's digests have to be lower-case. Its first transfer has no base, its
  // second has one and the largest size.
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
       .notes_url = "https://u.example/notes?a=b c",
       .transfers = {{.encoding = "zstd", .size = 9, .sha256 = std::string(64, '1')},
                     {.encoding = "zstd-patch",
                      .from_sha256 = std::string(64, '2'),
                      .size = 18446744073709551615U,
                      .sha256 = std::string(64, '3')}}},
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
