// The command-line parser as the pure function it is: words in, one outcome
// out, compared exactly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "async_runtime/runtime.hpp"
#include "cli.hpp"
#include "statement_fixture.hpp"
#include "subcommands.hpp"
#include "web_orvik_engine/fleet.hpp"

namespace corvantis_hosting {
namespace {

// Hands the parser pointers into the words' own buffers, so a word with a zero byte inside would
// end there. No program name goes in front: the first word is already the subcommand or a
// top-level option, and an empty list stands for a command line without arguments.
ParseOutcome parse(const std::vector<std::string>& words) {
  std::vector<const char*> pointers;
  // Sized once for all the words, so the loop does not reallocate.
  pointers.reserve(words.size());
  for (const std::string& word : words) {
    pointers.push_back(word.c_str());
  }
  return parse_command_line(pointers);
}

// Puts brackets around each word so that a trace shows where words begin and end, empty ones
// included: "jail", "-n", "" gives [jail][-n][], and no words at all give an empty text.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += "[" + word + "]";
  }
  return text;
}

// Each case pairs words with the complete Cli they must give, defaults included, so a value that
// lands in the wrong field fails as well. A bare "jail", for instance, must come out with the name
// default_tenant_jail and a memory limit of 1024.
TEST(Parser, AcceptsEverySpellingOfAnOption) {
  struct Case {
    std::vector<std::string> words;
    Cli expected;
  };
  // Long options are not completed from a prefix: "--memory" is no option of jail, so it serves as
  // the name, while "--memory-mb" in that place is refused in the next test. In the same way "-5"
  // and "-x" are plain values where the subcommand has no such option.
  const Case cases[] = {
      {{}, Cli{}},
      {{"--"}, Cli{}},
      {{"status"}, Cli{command::Status{}}},
      {{"status", "--"}, Cli{command::Status{}}},
      {{"vhost"}, Cli{command::Vhost{}}},
      {{"vhost", "--domain", "a.example"}, Cli{command::Vhost{.domain = "a.example"}}},
      {{"vhost", "-r", "/srv"}, Cli{command::Vhost{.root = "/srv"}}},
      {{"vhost", "-d", "", "-r", "/x"}, Cli{command::Vhost{.domain = "", .root = "/x"}}},
      {{"vhost", "--domain=", "--root=/x"}, Cli{command::Vhost{.domain = "", .root = "/x"}}},
      {{"vhost", "-dfoo", "-r/x"}, Cli{command::Vhost{.domain = "foo", .root = "/x"}}},
      // A value of one character attached to its short option.
      {{"vhost", "-dx", "-r/y"}, Cli{command::Vhost{.domain = "x", .root = "/y"}}},
      {{"jail", "-m5"}, Cli{command::Jail{.name = "default_tenant_jail", .memory_mb = 5}}},
      {{"jail", "-nj", "-m0"}, Cli{command::Jail{.name = "j", .memory_mb = 0}}},
      // getopt's reading: the rest of the word is the value, "=" included.
      {{"vhost", "-d=foo"}, Cli{command::Vhost{.domain = "=foo"}}},
      {{"jail"}, Cli{command::Jail{.name = "default_tenant_jail", .memory_mb = 1024}}},
      {{"jail", "--memory-mb", "0"}, Cli{command::Jail{.name = "default_tenant_jail"}}},
      {{"jail", "-m", "+7", "--name=x y"}, Cli{command::Jail{.name = "x y", .memory_mb = 7}}},
      {{"jail", "-m18446744073709551615"},
       Cli{command::Jail{.name = "default_tenant_jail", .memory_mb = 18446744073709551615U}}},
      {{"jail", "--name", "--memory"}, Cli{command::Jail{.name = "--memory", .memory_mb = 1024}}},
      {{"jail", "-n", "-5"}, Cli{command::Jail{.name = "-5", .memory_mb = 1024}}},
      {{"worker"}, Cli{command::Worker{.route = "/api/v1/auth"}}},
      {{"worker", "--route="}, Cli{command::Worker{.route = ""}}},
      {{"deploy"}, Cli{command::Deploy{.domain = "app.velmora.cloud"}}},
      {{"deploy", "--domain="}, Cli{command::Deploy{.domain = ""}}},
      {{"deploy", "--domain=--help"}, Cli{command::Deploy{.domain = "--help"}}},
      {{"vhost", "--domain=--"}, Cli{command::Vhost{.domain = "--"}}},
      {{"deploy", "-d", "-x"}, Cli{command::Deploy{.domain = "-x"}}},
      {{"backup"}, Cli{command::Backup{.domain = "app.velmora.cloud"}}},
      {{"backup", "-d", "Shop.Example"}, Cli{command::Backup{.domain = "Shop.Example"}}},
      {{"mesh"}, Cli{command::Mesh{.region = "Asia-South"}}},
      {{"mesh", "--region=", "--"}, Cli{command::Mesh{.region = ""}}},
      {{"mesh", "-r", "eu-WEST"}, Cli{command::Mesh{.region = "eu-WEST"}}},
      {{"demo"}, Cli{command::Demo{}}},
      {{"mcp"}, Cli{command::Mcp{}}},
      {{"update"}, Cli{command::Update{}}},
      {{"update", "--from", "https://u.example/a.json"},
       Cli{command::Update{.from = "https://u.example/a.json"}}},
      {{"update", "-f", "./latest.json"}, Cli{command::Update{.from = "./latest.json"}}},
      {{"update", "-f-x"}, Cli{command::Update{.from = "-x"}}},
      {{"update", "--from="}, Cli{command::Update{.from = ""}}},
      // Flags take no value; a word that spells one is never --from's value.
      {{"update", "--check"}, Cli{command::Update{.check = true}}},
      {{"update", "-c", "--from", "x"}, Cli{command::Update{.from = "x", .check = true}}},
      {{"update", "--from=-c", "-c"}, Cli{command::Update{.from = "-c", .check = true}}},
      {{"update", "-r"}, Cli{command::Update{.rollback = true}}},
      {{"update", "--rollback"}, Cli{command::Update{.rollback = true}}},
  };
  for (const auto& c : cases) {
    // Adds the words to any failure in this turn of the loop; the cases share the same assertions,
    // so the position in the source would not tell them apart.
    SCOPED_TRACE(joined(c.words));
    const ParseOutcome outcome = parse(c.words);
    // Must stop the test here, because std::get on a variant that holds another alternative
    // throws.
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
    // Compared with == inside EXPECT_TRUE, so a mismatch reports just false and the trace has to
    // name the case.
    EXPECT_TRUE(std::get<Cli>(outcome) == c.expected);
  }
}

// Builds the whole text of a usage error: the message, a blank line, the usage line, a blank line
// and the hint with one closing line feed. A new part in the real text has to be added here too,
// or all the cases below fail.
std::string usage(const std::string& line, const std::string& message) {
  return "error: " + message + "\n\nUsage: " + line + "\n\nFor more information, try '--help'.\n";
}

// The usage line shows how far parsing got: an unknown first word gets the top line, a bad option
// of jail gets jail's, and a bad word after "help" gets that of help. Where several things are
// wrong, the table also fixes which one is reported: "-x" followed by a word that is not UTF-8
// names the bad word and leaves out the unexpected option.
TEST(Parser, RejectsWithTheMessageAndTheUsageOfTheInnermostCommand) {
  // Also used for words after a leading "--", since "-- status" does not select the status
  // subcommand.
  const std::string top = "corvantis-hosting [OPTIONS] [SUBCOMMAND]";
  const std::string help = "corvantis-hosting help [OPTIONS] [SUBCOMMAND]";
  // Usage line of a subcommand that takes options alone: of("jail") gives "corvantis-hosting jail
  // [OPTIONS]".
  auto of = [](const std::string& name) { return "corvantis-hosting " + name + " [OPTIONS]"; };
  // Follows the quoted value in the memory limit errors. The bound is the largest 64-bit unsigned
  // value: 18446744073709551615 is accepted in the test above and one more is refused here. An
  // empty value, a minus sign, a leading space, a fraction and hexadecimal are refused with the
  // same words, while the leading plus of "+7" is accepted above.
  const std::string not_a_number =
      " is not an unsigned decimal integer of at most "
      "18446744073709551615";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // A separate word is refused as a value when it spells an option of the same subcommand: "jail
  // -n -m5" lacks its NAME. Attached values escape this rule, so "--domain=--help" is accepted
  // above. Short flags cannot be bundled: "-cr" is read as "-c" with the value "r". An empty value
  // still counts as given, which is why "--rollback --from=" is a conflict.
  const Case cases[] = {
      // Words after "--" are positional, and there are none.
      {{"--", "status"}, usage(top, "The following argument was not expected: status")},
      {{"--", "demo"}, usage(top, "The following argument was not expected: demo")},
      {{"--", "vhost", "-d", "a.example", "-r", "/srv"},
       usage(top, "The following arguments were not expected: vhost -d a.example -r /srv")},
      {{"status", "--", "--help"},
       usage(of("status"), "The following argument was not expected: --help")},
      {{"deploy", "--domain=", "x.example"},
       usage(of("deploy"), "The following argument was not expected: x.example")},
      // A following option or help flag is not taken as the value.
      {{"deploy", "-d", "--help"}, usage(of("deploy"), "--domain: 1 required DOMAIN missing")},
      {{"deploy", "--domain", "-h"}, usage(of("deploy"), "--domain: 1 required DOMAIN missing")},
      {{"vhost", "-d", "-r", "/x"}, usage(of("vhost"), "--domain: 1 required DOMAIN missing")},
      {{"vhost", "--root", "--domain=a"}, usage(of("vhost"), "--root: 1 required ROOT missing")},
      {{"jail", "-n", "-m", "5"}, usage(of("jail"), "--name: 1 required NAME missing")},
      {{"jail", "-n", "--name"}, usage(of("jail"), "--name: 1 required NAME missing")},
      {{"mesh", "-r"}, usage(of("mesh"), "--region: 1 required REGION missing")},
      {{"worker", "--route"}, usage(of("worker"), "--route: 1 required ROUTE missing")},
      {{"update", "-f"}, usage(of("update"), "--from: 1 required LOCATION missing")},
      {{"update", "--from", "--from=x"},
       usage(of("update"), "--from: 1 required LOCATION missing")},
      {{"update", "a.json"},
       usage(of("update"), "The following argument was not expected: a.json")},
      {{"update", "-f", "a", "-f", "b"}, usage(of("update"), "--from: given more than once")},
      {{"update", "--version"},
       usage(of("update"), "The following argument was not expected: --version")},
      {{"update", "--check="}, usage(of("update"), "--check: takes no value")},
      {{"update", "--check=yes"}, usage(of("update"), "--check: takes no value")},
      {{"update", "-cr"}, usage(of("update"), "--check: takes no value")},
      {{"update", "--check", "yes"},
       usage(of("update"), "The following argument was not expected: yes")},
      {{"update", "-c", "-c"}, usage(of("update"), "--check: given more than once")},
      {{"update", "--from", "-c"}, usage(of("update"), "--from: 1 required LOCATION missing")},
      {{"update", "--rollback", "--check"}, usage(of("update"), "--check excludes --rollback")},
      {{"update", "-r", "-f", "x"}, usage(of("update"), "--rollback excludes --from")},
      {{"update", "--rollback", "--from="}, usage(of("update"), "--rollback excludes --from")},
      // ... in any spelling of the option, and "--" is never a value.
      {{"jail", "-n", "-m5"}, usage(of("jail"), "--name: 1 required NAME missing")},
      {{"jail", "-n", "-m=5"}, usage(of("jail"), "--name: 1 required NAME missing")},
      {{"jail", "-n", "--memory-mb=5"}, usage(of("jail"), "--name: 1 required NAME missing")},
      {{"vhost", "-d", "-rx"}, usage(of("vhost"), "--domain: 1 required DOMAIN missing")},
      {{"mesh", "-r", "-rEU"}, usage(of("mesh"), "--region: 1 required REGION missing")},
      {{"vhost", "-d", "--", "-r", "y"}, usage(of("vhost"), "--domain: 1 required DOMAIN missing")},
      {{"mesh", "-r", "--"}, usage(of("mesh"), "--region: 1 required REGION missing")},
      // Echoed words show their control characters (C0, DEL, C1).
      {{"status", "\x1b[31mx"},
       usage(of("status"), "The following argument was not expected: \\x1b[31mx")},
      {{"status", "a\nb", "--x\x7f"},
       usage(of("status"), "The following arguments were not expected: a\\x0ab --x\\x7f")},
      {{"frob\xc2\x9b"
        "2J"},
       usage(top, "unrecognized subcommand 'frob\\x9b2J'")},
      {{"help", "\r"}, usage(help, "unrecognized subcommand '\\x0d'")},
      {{"jail", "-m", "1\xc2\x85"}, usage(of("jail"), "--memory-mb: '1\\x85'" + not_a_number)},
      {{"jail", "-n", "\x1b\xff"},
       usage(of("jail"), "invalid UTF-8 was detected in the argument '\\x1b\xEF\xBF\xBD'")},
      // Unexpected words are listed in the order typed.
      {{"status", "a", "b", "c"},
       usage(of("status"), "The following arguments were not expected: a b c")},
      {{"status", "--domain", "x"},
       usage(of("status"), "The following arguments were not expected: --domain x")},
      {{"jail", "--route", "/x"},
       usage(of("jail"), "The following arguments were not expected: --route /x")},
      {{"vhost", "-d", "a", "-d", "b"}, usage(of("vhost"), "--domain: given more than once")},
      {{"vhost", "-d", "a", "--domain=b"}, usage(of("vhost"), "--domain: given more than once")},
      {{"status", "mesh"}, usage(of("status"), "The following argument was not expected: mesh")},
      {{"status", "-"}, usage(of("status"), "The following argument was not expected: -")},
      // Unknown subcommands and options, help flags after them included.
      {{"frobnicate"}, usage(top, "unrecognized subcommand 'frobnicate'")},
      {{"frobnicate", "--help"}, usage(top, "unrecognized subcommand 'frobnicate'")},
      {{"--version"}, usage(top, "The following argument was not expected: --version")},
      {{"-V"}, usage(top, "The following argument was not expected: -V")},
      {{"help", "bogus"}, usage(help, "unrecognized subcommand 'bogus'")},
      {{"help", "jail", "mesh"}, usage(help, "The following argument was not expected: mesh")},
      {{"help", "--bogus"}, usage(help, "The following argument was not expected: --bogus")},
      {{"help", "-z", "jail", "mesh"},
       usage(help, "The following arguments were not expected: -z mesh")},
      {{"help", "jail", "-z", "mesh"},
       usage(help, "The following arguments were not expected: -z mesh")},
      {{"-x", "-y"}, usage(top, "The following arguments were not expected: -x -y")},
      {{"-x", "status"}, usage(top, "The following argument was not expected: -x")},
      {{"-x", "--", "status"}, usage(top, "The following arguments were not expected: -x status")},
      {{"-x", "\xFF"}, usage(top, "invalid UTF-8 was detected in the argument '\xEF\xBF\xBD'")},
      // Numbers of the memory limit.
      {{"jail", "-m", "-5"}, usage(of("jail"), "--memory-mb: '-5'" + not_a_number)},
      {{"jail", "--memory-mb="}, usage(of("jail"), "--memory-mb: ''" + not_a_number)},
      {{"jail", "-m", "18446744073709551616"},
       usage(of("jail"), "--memory-mb: '18446744073709551616'" + not_a_number)},
      {{"jail", "-m", "0x10"}, usage(of("jail"), "--memory-mb: '0x10'" + not_a_number)},
      {{"jail", "-m", " 7"}, usage(of("jail"), "--memory-mb: ' 7'" + not_a_number)},
      {{"jail", "-m", "1.5"}, usage(of("jail"), "--memory-mb: '1.5'" + not_a_number)},
      // Words that are not UTF-8, at the level where they stand.
      {{"\xFF"}, usage(top, "invalid UTF-8 was detected in the argument '\xEF\xBF\xBD'")},
      {{"jail", "-n", "caf\xE9"},
       usage(of("jail"), "invalid UTF-8 was detected in the argument 'caf\xEF\xBF\xBD'")},
      {{"backup", "-dcaf\xE9"},
       usage(of("backup"), "invalid UTF-8 was detected in the argument '-dcaf\xEF\xBF\xBD'")},
      {{"--", "\xC0"}, usage(top, "invalid UTF-8 was detected in the argument '\xEF\xBF\xBD'")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const ParseOutcome outcome = parse(c.words);
    // Neither a Cli nor a HelpRequest will do, and the test stops here because the std::get below
    // needs the error.
    ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
    // The whole text is compared, so wording, spacing and escapes all count. An escape byte typed
    // in a word, for example, must come back as the four visible characters \x1b and not as the
    // byte itself.
    EXPECT_EQ(std::get<UsageError>(outcome).text, c.error);
  }
}

// A help flag outranks other mistakes, but it has to be read as a flag first. By the table above,
// "--help" after "--" is an unexpected word, and straight after "-d" it leaves that option without
// its value. An unknown subcommand before it also wins, as in "frobnicate --help".
TEST(Parser, AHelpFlagShowsTheHelpOfTheCommandItFollows) {
  // Returns the help text, or an empty text after recording a failure. It uses EXPECT because
  // ASSERT returns without a value, which does not compile in a function that returns a string.
  auto help_text = [](const std::vector<std::string>& words) {
    const ParseOutcome outcome = parse(words);
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(outcome)) << joined(words);
    // Asks again because EXPECT lets the code run on: without the check, std::get would throw on a
    // wrong outcome.
    return std::holds_alternative<HelpRequest>(outcome) ? std::get<HelpRequest>(outcome).text
                                                        : std::string();
  };
  // Serves as the reference for the other spellings below, which are compared with it in full.
  const std::string top = help_text({"--help"});
  // Pins just the first two lines of the top help; the rest may change without failing here as
  // long as the spellings agree with each other.
  EXPECT_TRUE(top.starts_with(
      "Corvantis Web Hosting OS & VPS Fleet Platform (10-in-1, cPanel & Vercel Killer) - Tarnwick\n"
      "Usage: corvantis-hosting [OPTIONS] [SUBCOMMAND]\n"));
  // The flag wins when it comes first, whatever follows: "--help frobnicate" shows the top help
  // although that subcommand does not exist. An unexpected option before the flag, as in "-x -h",
  // does not hide it either.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"-h"}, {"help"}, {"-h", "status"}, {"--help", "frobnicate"}, {"-x", "-h"}}) {
    EXPECT_EQ(help_text(words), top) << joined(words);
  }

  const std::string jail = help_text({"jail", "--help"});
  // Pinned in full, unlike the top help, so a renamed option, another default or a changed column
  // width fails here. The defaults shown must stay equal to the values that a bare "jail" gives in
  // the first test.
  EXPECT_EQ(jail,
            "Inspect or create Linux cgroups v2 resource isolation jail\n"
            "Usage: corvantis-hosting jail [OPTIONS]\n\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n\n"
            "Jail:\n"
            "  -n,--name NAME [default: default_tenant_jail]\n"
            "  -m,--memory-mb MEMORY_MB [default: 1024]\n\n");
  // Whatever else is wrong among the subcommand's words.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"help", "jail"},
                                             {"jail", "-h", "--bogus"},
                                             {"jail", "-n", "x", "-h"},
                                             {"-x", "jail", "-h"},
                                             {"jail", "-m", "x", "--help"},
                                             {"jail", "-n", "-m", "5", "-h"},
                                             {"jail", "caf\xE9", "-h"},
                                             {"jail", "stray", "--bogus", "--help"}}) {
    // Without the help flag several of these are errors: "-m x" is not a number, "caf\xE9" is not
    // UTF-8 and "stray" is unexpected. In "-n -m 5 -h" the name is missing, yet parsing still gets
    // as far as the flag.
    EXPECT_EQ(help_text(words), jail) << joined(words);
  }
  // The repeated "-d" is refused in the table above, but with a help flag after it the result is
  // the plain vhost help.
  EXPECT_EQ(help_text({"vhost", "-d", "a", "-d", "b", "-h"}), help_text({"vhost", "--help"}));
  // The subcommand help has a help text of its own: "help --help" describes help itself, while a
  // bare "help" gives the top text.
  EXPECT_TRUE(help_text({"help", "--help"})
                  .starts_with("Print this message or the help of the given subcommand(s)\n"
                               "Usage: corvantis-hosting help [OPTIONS] [SUBCOMMAND]\n"));
  // Naming help as its own subject and giving it the flag must lead to the same text.
  EXPECT_EQ(help_text({"help", "help"}), help_text({"help", "-h"}));
}

// The table drives the parser and the dispatch: each row must build its own
// alternative and its handler must take it.
TEST(SubcommandTable, EachRowBuildsAndHandlesItsOwnCommand) {
  // `update` reads an announcement of the running version: nothing to fetch.
  // Its serial is recorded beside this test program, which runs it.
  const std::string announcement =
      ::testing::TempDir() + "/up-to-date-" + std::to_string(::getpid()) + ".json";
  {
    std::FILE* file = std::fopen(announcement.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(self_update_test::with_statement(
                   R"({"version_available": "0.1.0", "download_url": "https://u.example/app",)"
                   R"( "sha256": ")" +
                   std::string(64, '0') + R"("})")
                   .c_str(),
               file);
    std::fclose(file);
  }
  const std::map<std::string, std::vector<std::string>> arguments = {
      {"update", {"--from", announcement}}};

  const auto rows = subcommands();
  ASSERT_EQ(rows.size(), std::variant_size_v<FleetCommand>);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SubcommandSpec& row = rows[i];
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(find_subcommand(row.name), &row);

    std::vector<std::string> words = {std::string(row.name)};
    if (const auto extra = arguments.find(words.front()); extra != arguments.end()) {
      words.insert(words.end(), extra->second.begin(), extra->second.end());
    }
    const ParseOutcome outcome = parse(words);
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
    const FleetCommand& command = *std::get<Cli>(outcome).command;
    EXPECT_EQ(command.index(), i);
    EXPECT_EQ(&subcommand_of(command), &row);

    // Short and long names are unique within a subcommand.
    for (std::size_t a = 0; a < row.options().size(); ++a) {
      for (std::size_t b = a + 1; b < row.options().size(); ++b) {
        EXPECT_NE(row.options()[a].short_name, row.options()[b].short_name);
        EXPECT_NE(row.options()[a].long_name, row.options()[b].long_name);
      }
      EXPECT_NE(row.options()[a].short_name, 'h');
    }

    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Console out(fileno(sink), "the sink");
    web_orvik_engine::HostingFleet fleet = web_orvik_engine::new_fleet();
    web_orvik_engine::seed_fleet(fleet);
    async_runtime::Runtime runtime;
    EXPECT_TRUE(row.handle(fleet, command, out, runtime).ok());
    EXPECT_GT(::lseek(fileno(sink), 0, SEEK_END), 0) << "printed nothing";
    std::fclose(sink);
  }
  std::remove(announcement.c_str());
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  std::filesystem::remove(self.parent_path() / ("." + self.filename().string() + ".trust"));
}

}  // namespace
}  // namespace corvantis_hosting
