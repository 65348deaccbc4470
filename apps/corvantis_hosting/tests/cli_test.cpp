// The program's console behaviour, checked by running the built binary and
// comparing exact bytes and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "process.hpp"
#include "self_update/elf_note.hpp"
#include "web_orvik_engine/sha256.hpp"

namespace {

using corvantis_test::ProcessOptions;
using corvantis_test::ProcessResult;

// The program under test: the build's own, or another build of it named by
// CORVANTIS_HOSTING_UNDER_TEST (for example the static release program).
std::string program() {
  // The pointer is null only when the variable is unset; one set to the empty text counts as given
  // and yields an empty program path.
  const char* other = std::getenv("CORVANTIS_HOSTING_UNDER_TEST");
  return other != nullptr ? other : CORVANTIS_HOSTING_BINARY;
}

// Takes the words by value because the program's path is put in front of them: a case's own list
// stays as it was, and its first word can still label a trace. {"jail", "-m", "7"} becomes
// {program(), "jail", "-m", "7"}.
ProcessResult run(std::vector<std::string> words, const ProcessOptions& options = {}) {
  words.insert(words.begin(), program());
  return corvantis_test::run_process(words, options);
}

// Splits at line feeds and drops them: "a\n\nb\n" gives "a", "" and "b". A final line feed adds no
// empty line, so "b" and "b\n" split alike; a test that cares about the last byte must check it
// apart.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // On a last line without a line feed, end is npos and the count far exceeds what is left;
    // substr cuts it to the end of the text.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Parentheses, not braces: {80, '='} would be read as a list of two characters and give "P="
// instead of 80 equals signs.
const std::string kRule(80, '=');

// Uses EXPECT throughout, so that one failing run shows its output, its error text and its status
// together. Success includes an empty standard error, so a stray warning fails the test too.
void expect_success(const ProcessResult& result, const std::string& expected_out) {
  EXPECT_EQ(result.out, expected_out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

// The program says what it is in an ELF note that outlives --gc-sections
// (the release program) and strip, as the updater of another copy reads it.
TEST(Program, CarriesItsIdentityNoteThroughStrip) {
  // A folder of its own: two test runs at once must not strip into one file.
  const std::filesystem::path folder = self_update_test::make_scratch_folder("corvantis-strip");
  const std::string stripped = folder / "corvantis-hosting";
  // With -o, strip writes a copy and leaves the program under test as it is for the other tests.
  const ProcessResult strip =
      corvantis_test::run_process({"/usr/bin/strip", "-o", stripped, program()});
  ASSERT_EQ(strip.exit_status, 0) << strip.err;
  // Three texts, each ended by a NUL.
  const std::string identity =
      std::string("corvantis-hosting") + '\0' + "0.1.0" + '\0' + "standalone" + '\0';
  // The unstripped file comes first, so the trace tells a note that was missing from the start
  // from one that strip removed.
  for (const std::string& file : {program(), stripped}) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being parsed as the
    // declaration of a function named image.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto found = self_update::find_elf_note(image, "Corvantis", 1);
    // The result has two layers, checked in turn: the search itself can fail with an error, and a
    // search that succeeds can still hold no note.
    ASSERT_TRUE(found) << found.error().message();
    const std::optional<std::string_view>& note = *found;
    ASSERT_TRUE(note.has_value());
    // Compares all 35 bytes, 17 + 5 + 10 of text and three NULs. The expected text appends each
    // '\0' as a character, because a single literal with NULs inside would be cut at the first one
    // when converted to a string.
    EXPECT_EQ(*note, identity);
  }
  std::filesystem::remove_all(folder);
}

// Running without a subcommand counts as success, with the hint on standard output; it is not a
// usage error with status 2.
TEST(Program, BareInvocationPrintsTheHint) {
  expect_success(run({}),
                 "Corvantis Web Hosting OS & VPS Fleet Platform (10-in-1)\n"
                 "Run with --help for command listing or execute 'corvantis-hosting demo' for live "
                 "tests.\n");
}

// The one seeded host, app.velmora.cloud, is also what vhost lists and what deploy takes as its
// default domain in the tests below, so a change of the seed or of that default touches several
// expectations.
TEST(Program, StatusReportsTheSeededFleet) {
  expect_success(run({"status"}),
                 kRule + "\n" +
                     "   CORVANTIS WEB HOSTING OS & VPS FLEET PLATFORM (10-IN-1)\n"
                     "   Autonomous Server Management | Zero Cloud Infrastructure Overhead\n" +
                     kRule + "\n" +
                     "  Infrastructure Status   : ONLINE (Active Corvantis Node)\n"
                     "  Active Virtual Hosts    : 1\n"
                     "  Active Anycast Edges    : 3\n" +
                     std::string(80, '-') + "\n" +
                     "  [VHOST ACTIVE] Domain: app.velmora.cloud              Root: "
                     "/var/www/app_velmora_cloud\n" +
                     kRule + "\n");
}

TEST(Program, McpAnnouncesAndExitsWhateverStandardInputDoes) {
  const std::string ready =
      R"({"jsonrpc":"2.0","method":"corvantis.hosting.ready","params":{"status":"online"}})"
      "\n";
  ProcessOptions open_input;
  // With its input held open, a program that read until end of file would hang here. The timeout
  // of ten seconds turns such a hang into a failed check instead of a stuck test run.
  open_input.keep_input_open = true;
  open_input.timeout = std::chrono::seconds(10);
  const ProcessResult waiting = run({"mcp"}, open_input);
  EXPECT_FALSE(waiting.timed_out);
  expect_success(waiting, ready);

  ProcessOptions with_input;
  with_input.input = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                     "\n";
  // The ping request gets no reply: the expected output is still the ready line alone, the same as
  // without any input.
  expect_success(run({"mcp"}, with_input), ready);
  expect_success(run({"mcp"}), ready);
}

TEST(Program, HelpGoesToStandardOutput) {
  const std::string top =
      "Corvantis Web Hosting OS & VPS Fleet Platform (10-in-1, cPanel & Vercel Killer) - "
      "Tarnwick\n"
      "Usage: corvantis-hosting [OPTIONS] [SUBCOMMAND]\n"
      "\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "\n"
      "Subcommands:\n"
      "  status                      Display hosting fleet telemetry, active virtual hosts, and "
      "resource quotas\n"
      "  vhost                       Register or list virtual hosts on the multi-tenant VPS\n"
      "  jail                        Inspect or create Linux cgroups v2 resource isolation jail\n"
      "  worker                      Execute sub-50us WebAssembly micro-edge serverless "
      "invocation\n"
      "  deploy                      Flip blue/green production deployment slot with zero "
      "downtime\n"
      "  backup                      Create 2-second zstd encrypted hot-snapshot backup\n"
      "  mesh                        Query lowest-latency edge node in the Anycast mesh\n"
      "  demo                        Run comprehensive human-verifiable demonstration across all "
      "10 hosting sub-engines\n"
      "  mcp                         Launch Stdio JSON-RPC 2.0 AI MCP Bridge\n"
      "  update                      Download, verify and install the newer release that an "
      "announcement names\n"
      "  help                        Print this message or the help of the given subcommand(s)\n";
  // The last entry fixes a precedence: -h before a subcommand gives the top-level help, while the
  // same option after it gives the subcommand's own, as the subcommand help test expects.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"-h", "status"}}) {
    // Only the first word is shown, so a failure labelled -h can belong to the bare option or to
    // `-h status`.
    SCOPED_TRACE(words.front());
    expect_success(run(words), top);
  }
}

// The README's usage block is the program's help, byte for byte: a new
// subcommand edits the README as it edits the manual's prose.
TEST(Program, TheReadmeShowsTheHelpAsItIs) {
  // Reads the README of the source tree whose path was compiled into the test, so the test needs
  // that tree to be present when it runs.
  const std::string readme =
      self_update_test::read_file(std::string(CORVANTIS_SOURCE_DIR) + "/README.md");
  const std::string opening = "## Usage\n\n```\n";
  const std::size_t start = readme.find(opening);
  // Stops the test here because going on would search from a wrong place: npos plus the 14
  // characters of the opening wraps round to 13.
  ASSERT_NE(start, std::string::npos) << "README.md has no usage block";
  const std::size_t from = start + opening.size();
  const std::size_t end = readme.find("```", from);
  ASSERT_NE(end, std::string::npos);
  // The block runs from just after the opening fence's line to the closing fence, so it keeps the
  // line feed before that fence. This is the one that ends the program's help.
  expect_success(run({"--help"}), readme.substr(from, end - from));
}

TEST(Program, SubcommandHelpShowsEveryOptionWithItsDefault) {
  struct Case {
    std::string subcommand;
    std::string about;
    std::string options;  // the subcommand's own group, heading included
  };
  // The update entry names version 0.1.0 and the standalone flavour, the same texts that the
  // identity note test expects; a change of either has to reach both tests.
  const Case cases[] = {
      {"status", "Display hosting fleet telemetry, active virtual hosts, and resource quotas", ""},
      {"vhost", "Register or list virtual hosts on the multi-tenant VPS",
       "Vhost:\n  -d,--domain DOMAIN\n  -r,--root ROOT\n"},
      {"jail", "Inspect or create Linux cgroups v2 resource isolation jail",
       "Jail:\n  -n,--name NAME [default: default_tenant_jail]\n"
       "  -m,--memory-mb MEMORY_MB [default: 1024]\n"},
      {"worker", "Execute sub-50us WebAssembly micro-edge serverless invocation",
       "Worker:\n  -r,--route ROUTE [default: /api/v1/auth]\n"},
      {"deploy", "Flip blue/green production deployment slot with zero downtime",
       "Deploy:\n  -d,--domain DOMAIN [default: app.velmora.cloud]\n"},
      {"backup", "Create 2-second zstd encrypted hot-snapshot backup",
       "Backup:\n  -d,--domain DOMAIN [default: app.velmora.cloud]\n"},
      {"mesh", "Query lowest-latency edge node in the Anycast mesh",
       "Mesh:\n  -r,--region REGION [default: Asia-South]\n"},
      {"update", "Download, verify and install the newer release that an announcement names",
       // Only update's help describes its options, wrapped to 80 columns,
       // and names this very build.
       "Update:\n"
       "  -f,--from LOCATION          Where the update announcement is read: an https://\n"
       "                              URL, a loopback http:// URL or a file; without it,\n"
       "                              the announcement URL this build was made with\n"
       "  -c,--check                  Only say whether a newer version is announced,\n"
       "                              downloading nothing: exit status 0 when up to\n"
       "                              date, 100 when there is one\n"
       "  -r,--rollback               Put the previous program (the .old backup) back in\n"
       "                              place, and stay at that version until a newer one\n"
       "                              than the replaced is announced\n"
       "  -j,--json                   Print the outcome as one JSON object on standard\n"
       "                              output, and every other line on standard error\n"
       "  -e,--allow-expired          Believe an announcement whose signed statement has\n"
       "                              expired, for this run only (a server known to be\n"
       "                              stale); every other check stays\n"
       "\n"
       "This program is corvantis-hosting 0.1.0 (standalone).\n"
       "A standalone program keeps the previous one beside it, with .old after its name,\n"
       "until the next update.\n"
       "Exit status: 0 when the program was replaced, is up to date, stays at a version\n"
       "after a rollback or was rolled back; 100 when --check finds a newer version; 1\n"
       "when the update, check or rollback did not take place (nothing was changed), or\n"
       "a package manager updates this program.\n"
       "An update or a check believes only an announcement whose signed statement is by\n"
       "a key this program trusts, agrees with it, is not older than one seen before and\n"
       "has not expired.\n"
       "See man corvantis-hosting for the announcement, the checks, the time limits and\n"
       "the JSON.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subcommand);
    // A subcommand without options of its own, such as status, ends after the -h line. For the
    // others a blank line and the group follow, so mesh ends in "exit\n\nMesh:\n  -r,--region
    // REGION [default: Asia-South]\n".
    const std::string expected =
        c.about + "\nUsage: corvantis-hosting " + c.subcommand +
        " [OPTIONS]\n\nOptions:\n  -h,--help                   Print this help message and "
        "exit\n" +
        (c.options.empty() ? "" : "\n" + c.options);
    expect_success(run({c.subcommand, "--help"}), expected);
    // Both spellings must give the same bytes, so `help mesh` and `mesh --help` share one expected
    // text.
    expect_success(run({"help", c.subcommand}), expected);
  }
}

// Exact bytes of a few usage errors through the program, for the streams and
// the exit status; the parser's own tests hold the whole table.
TEST(Program, UsageErrorsGoToStandardErrorWithStatusTwo) {
  // Builds the frame that these errors share: the message, then the usage line of the command that
  // was being parsed, then the pointer to --help, with blank lines between them and a line feed at
  // the end.
  auto usage = [](const std::string& line, const std::string& message) {
    return "error: " + message + "\n\nUsage: " + line + "\n\nFor more information, try '--help'.\n";
  };
  // Errors met before a subcommand is recognized show this line; later ones show the subcommand's
  // own. That is why `frobnicate --help` is reported against the top level, and as an error
  // although it asks for help.
  const std::string top = "corvantis-hosting [OPTIONS] [SUBCOMMAND]";
  struct Case {
    std::vector<std::string> words;
    // Unprintable argument bytes are not echoed as they came: 0xFF is shown as U+FFFD (EF BF BD),
    // while the escape character and U+009B appear as the visible texts \x1b and \x9b, so that a
    // terminal prints the sequence instead of obeying it.
    std::string err;
  };
  // Several cases fix where a value ends. "--domain=" already carries an empty value, so x.example
  // after it is a surplus word. A word that looks like an option is not taken as a value: `-d
  // --help` and `-n -m5` both report a missing one, and so does `-d --`. After a leading "--",
  // status is a plain word and no longer a subcommand.
  const Case cases[] = {
      {{"--", "status"}, usage(top, "The following argument was not expected: status")},
      {{"deploy", "--domain=", "x.example"},
       usage("corvantis-hosting deploy [OPTIONS]",
             "The following argument was not expected: x.example")},
      {{"deploy", "-d", "--help"},
       usage("corvantis-hosting deploy [OPTIONS]", "--domain: 1 required DOMAIN missing")},
      {{"status", "a", "b", "c"},
       usage("corvantis-hosting status [OPTIONS]",
             "The following arguments were not expected: a b c")},
      {{"frobnicate", "--help"}, usage(top, "unrecognized subcommand 'frobnicate'")},
      {{"--version"}, usage(top, "The following argument was not expected: --version")},
      {{"jail", "-n", "\xFF"},
       usage("corvantis-hosting jail [OPTIONS]",
             "invalid UTF-8 was detected in the argument '\xEF\xBF\xBD'")},
      {{"jail", "-n", "-m5"},
       usage("corvantis-hosting jail [OPTIONS]", "--name: 1 required NAME missing")},
      {{"vhost", "-d", "--", "-r", "y"},
       usage("corvantis-hosting vhost [OPTIONS]", "--domain: 1 required DOMAIN missing")},
      {{"status", "\x1b[31mx\xc2\x9b"},
       usage("corvantis-hosting status [OPTIONS]",
             "The following argument was not expected: \\x1b[31mx\\x9b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    const ProcessResult result = run(c.words);
    EXPECT_EQ(result.exit_status, 2);
    // A usage error leaves standard output empty, so a script that reads it does not mistake the
    // message for a result.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(Program, EmptyValuesAreTextsLikeAnyOther) {
  expect_success(run({"deploy", "--domain="}),
                 "[SUCCESS] Blue/Green Traffic Flip for '' -> Active Slot: GREEN\n");
  // An empty domain still counts as given. Whether vhost registers or lists depends on the options
  // being present, not on their having text.
  expect_success(run({"vhost", "--domain=", "--root=/x"}),
                 "[SUCCESS] Virtual Host '' successfully registered.\n");
  // The empty value arrives here as a word of its own, not after an equals sign, and must have the
  // same effect as "--domain=" above.
  expect_success(run({"vhost", "-d", "", "-r", "/x"}),
                 "[SUCCESS] Virtual Host '' successfully registered.\n");
  expect_success(run({"jail", "--name="}),
                 "[SUCCESS] Linux cgroups v2 Jail '' configured with 1024 MB hard memory limit.\n");
  // The hash equals the one expected for the route /say "hi" in a later test, so the expected
  // payload does not vary with the route.
  expect_success(
      run({"worker", "--route="}),
      "[SUCCESS] Wasm Edge Worker Executed at route '' in 18 us.\n"
      "Payload Output: "
      R"({"status":"wasm_ok","output_hash":"762bc7b481bb344bba16c1f8feb4fae9f97ca8af55bc4b2046a70bd5f78f2445"})"
      "\n");
}

TEST(Program, MemoryLimitAcceptsOnlyPlainDecimalNumbers) {
  // Each pair holds the word and the number that is printed. A leading zero does not mean octal
  // (010 is ten), one plus sign is allowed, and the last entry is the largest 64-bit value, 2^64 -
  // 1.
  const std::pair<std::string, std::string> accepted[] = {
      {"0", "0"},
      {"010", "10"},
      {"+7", "7"},
      {"1024", "1024"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [word, shown] : accepted) {
    SCOPED_TRACE(word);
    expect_success(run({"jail", "-m", word}),
                   "[SUCCESS] Linux cgroups v2 Jail 'default_tenant_jail' configured with " +
                       shown + " MB hard memory limit.\n");
  }
  // Combines the joined spelling with a sign and redundant zeros: "+00" is read as 0. The space
  // inside the name is kept, since the shell's word splitting has no part in this call.
  expect_success(run({"jail", "--memory-mb=+00", "--name", "x y"}),
                 "[SUCCESS] Linux cgroups v2 Jail 'x y' configured with 0 MB hard memory limit.\n");

  // 18446744073709551616 is one above the largest accepted value and must be refused, not wrapped
  // to 0. The final entry is the Arabic-Indic digit three: valid UTF-8 and a digit in Unicode, yet
  // not an ASCII decimal digit.
  for (const char* word : {"", "-5", "18446744073709551616", "0x10", " 7", "7 ", "1.5", "++7",
                           "1,000", "+", "\xD9\xA3"}) {
    SCOPED_TRACE(word);
    const ProcessResult result = run({"jail", "--memory-mb", word});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    // Looks only for the error mark, so a refusal passes whichever check of the parser produced it
    // and however it is worded.
    EXPECT_NE(result.err.find("error: "), std::string::npos);
  }
}

TEST(Program, VhostListsOrRegisters) {
  const std::string listing = "Active Virtual Hosts:\n - app.velmora.cloud\n";
  expect_success(run({"vhost"}), listing);
  // One option alone registers nothing and is no error either: the listing comes back unchanged,
  // without shop.example. The next line shows the same for a root without a domain.
  expect_success(run({"vhost", "--domain", "shop.example"}), listing);
  expect_success(run({"vhost", "-r", "/srv/www"}), listing);
  // With both options the host is registered. A domain that differs from the seeded one only in
  // case is accepted, and it is printed as typed.
  expect_success(run({"vhost", "-d", "APP.Velmora.Cloud", "-r", "/srv/app"}),
                 "[SUCCESS] Virtual Host 'APP.Velmora.Cloud' successfully registered.\n");
}

TEST(Program, WorkerJailDeployAndMeshReports) {
  // The quotes in the route appear unescaped, because the line that shows them is plain text; only
  // the payload on the next line is JSON, and it does not contain the route.
  expect_success(
      run({"worker", "-r", "/say \"hi\""}),
      "[SUCCESS] Wasm Edge Worker Executed at route '/say \"hi\"' in 18 us.\n"
      "Payload Output: "
      R"({"status":"wasm_ok","output_hash":"762bc7b481bb344bba16c1f8feb4fae9f97ca8af55bc4b2046a70bd5f78f2445"})"
      "\n");
  expect_success(
      run({"deploy"}),
      "[SUCCESS] Blue/Green Traffic Flip for 'app.velmora.cloud' -> Active Slot: GREEN\n");
  expect_success(run({"deploy", "-d", "Shop.Example"}),
                 "[SUCCESS] Blue/Green Traffic Flip for 'Shop.Example' -> Active Slot: GREEN\n");

  struct MeshCase {
    std::string region;
    std::string node;
  };
  // The region need not equal a node's location: EU-West is answered by the node in EU-Central.
  // Asia-South has to stay the first entry, because the check after the loop uses cases[0] for the
  // default region.
  const MeshCase cases[] = {
      {"Asia-South",
       "  Node ID       : edge-in-bom-01\n  Location      : Asia-South (Mumbai)\n"
       "  Public IP     : 103.21.244.12\n  Ping Latency  : 1.40 ms\n"},
      {"EU-West",
       "  Node ID       : edge-eu-fra-01\n  Location      : EU-Central (Frankfurt)\n"
       "  Public IP     : 185.190.140.55\n  Ping Latency  : 22.10 ms\n"},
      {"US-East",
       "  Node ID       : edge-us-iad-01\n  Location      : US-East (Virginia)\n"
       "  Public IP     : 198.51.100.89\n  Ping Latency  : 45.30 ms\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    expect_success(run({"mesh", "--region", c.region}),
                   "[ANYCAST ROUTE] Optimal Node for Region '" + c.region + "':\n" + c.node);
  }
  // Without --region the default, Asia-South, must appear in the heading as well as decide the
  // node.
  expect_success(run({"mesh"}),
                 "[ANYCAST ROUTE] Optimal Node for Region 'Asia-South':\n" + cases[0].node);
}

// Non-ASCII regions and domains go through ICU's case mapping in the
// program as shipped: the root mapping keeps İ's dot ("i̇n" holds no "in"),
// and Greek capitals with a final sigma fold without a failure.
TEST(Program, LowerCasesNonAsciiTextWithTheRootMapping) {
  const std::string mumbai =
      "  Node ID       : edge-in-bom-01\n  Location      : Asia-South (Mumbai)\n"
      "  Public IP     : 103.21.244.12\n  Ping Latency  : 1.40 ms\n";
  const std::string frankfurt =
      "  Node ID       : edge-eu-fra-01\n  Location      : EU-Central (Frankfurt)\n"
      "  Public IP     : 185.190.140.55\n  Ping Latency  : 22.10 ms\n";
  const std::string virginia =
      "  Node ID       : edge-us-iad-01\n  Location      : US-East (Virginia)\n"
      "  Public IP     : 198.51.100.89\n  Ping Latency  : 45.30 ms\n";
  // The words around or before the region name must not hinder the match: ÉCOLE ASIA still finds
  // Mumbai, and ideographic spaces (U+3000) around EU still leave Frankfurt. For İN, a Turkish
  // mapping would give a plain "in", whereas the root mapping puts a combining dot between the two
  // letters.
  const std::pair<std::string, std::string> cases[] = {
      {"ÉCOLE ASIA", mumbai},
      {"ΣΟΦΙΑΣ EU", frankfurt},
      {"\u3000EU\u3000", frankfurt},
      {"İN", virginia},
  };
  for (const auto& [region, node] : cases) {
    SCOPED_TRACE(region);
    std::string expected = "[ANYCAST ROUTE] Optimal Node for Region '";
    expected.append(region).append("':\n").append(node);
    expect_success(run({"mesh", "--region", region}), expected);
  }
  // Lower-casing turns the final capital sigma of ΣΑΣ into a different letter from the first. The
  // output must still show the domain as typed, so a mapped form must not leak into the message.
  expect_success(run({"deploy", "-d", "ΣΑΣ.ΕΛ"}),
                 "[SUCCESS] Blue/Green Traffic Flip for 'ΣΑΣ.ΕΛ' -> Active Slot: GREEN\n");
}

// The snapshot's figures depend on the time of the run; they are checked by
// rebuilding the manifest from the printed identifier (its timestamp may lag
// the identifier's by one second).
void expect_snapshot_hash(const std::string& domain, const std::string& paths,
                          const std::string& snapshot_id, const std::string& hash) {
  // The identifier carries the domain with underscores for dots and its case kept:
  // Shop.Example.Com gives the prefix snap_Shop_Example_Com_. The manifest further down uses the
  // domain unchanged.
  std::string domain_key = domain;
  std::replace(domain_key.begin(), domain_key.end(), '.', '_');
  const std::string prefix = "snap_" + domain_key + "_";
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix. A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(snapshot_id.rfind(prefix, 0), 0U) << snapshot_id;
  // What follows the prefix is the time in seconds. If no number stands there, stoll throws, and
  // the test fails by that exception.
  const long long created_at = std::stoll(snapshot_id.substr(prefix.size()));
  const std::string manifest = "DOMAIN=" + domain + "&PATHS=" + paths + "&TIMESTAMP=";
  // For an identifier that ends in 1000, the digests for 1000 and for 999 pass and any other time
  // fails. Without the second one, a run that crosses a second boundary between the two readings
  // of the clock would fail now and then.
  EXPECT_TRUE(hash == web_orvik_engine::sha256_hex(manifest + std::to_string(created_at)) ||
              hash == web_orvik_engine::sha256_hex(manifest + std::to_string(created_at - 1)))
      << hash;
}

TEST(Program, BackupReportsTheSnapshot) {
  const ProcessResult result = run({"backup", "-d", "Shop.Example.Com"});
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = lines_of(result.out);
  // Has to stop the test on a mismatch, since the lines are read by index from here on.
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], "[SUCCESS] 2-Second Hot-Snapshot Created for 'Shop.Example.Com'.");
  ASSERT_EQ(lines[1].rfind("  Snapshot ID   : ", 0), 0U);
  ASSERT_EQ(lines[2].rfind("  SHA-256 Hash  : ", 0), 0U);
  // Both labels are 18 characters long, padding included, so substr(18) leaves the bare value. The
  // paths must be the ones that the backup command itself puts into its manifest.
  expect_snapshot_hash("Shop.Example.Com", "html;assets", lines[1].substr(18), lines[2].substr(18));
  // 62 is also the length of the manifest rebuilt above: 7 for "DOMAIN=", 16 for the domain, 7 for
  // "&PATHS=", 11 for the paths, 11 for "&TIMESTAMP=" and 10 for the digits of the time.
  EXPECT_EQ(lines[3], "  Payload Size  : 62 bytes (Compressed with zstandard)");
}

TEST(Program, DemoPrintsTheVerificationReport) {
  const ProcessResult result = run({"demo"});
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = lines_of(result.out);
  // The exact count makes the indexing below valid and catches surplus lines at the end, which the
  // loop would not see because it runs over the expected lines only.
  ASSERT_EQ(lines.size(), 43U);

  const std::string snapshot_line_prefix = "    Snapshot Hash: ";
  // The entry "(snapshot hash)" only holds place 21 and is not compared. A line added or removed
  // before it moves that place, so the index in the loop and the one used for the digest must
  // change with it.
  const std::vector<std::string> expected = {
      "",
      kRule,
      "   CORVANTIS WEB HOSTING OS & VPS FLEET PLATFORM -- LIVE HUMAN VERIFICATION",
      "   Validating 10 Integrated Sub-Engines | Slays cPanel, Plesk, Vercel & Cloudways",
      kRule,
      "",
      "--> [SUB-ENGINE 1/10] LD2: B2B White-Label Web Hosting Engine",
      "    [PASSED] White-label tenant 'Zozi Daduva Rezozuv' created with 50 GB disk quota.",
      "",
      "--> [SUB-ENGINE 2/10] LD3: Multi-Domain Virtual Host Manager for Single $5 VPS",
      "    [PASSED] Multi-domain routing active across 2 domains in zero-overhead table.",
      "",
      "--> [SUB-ENGINE 3/10] RL13: Containerless Multi-User Linux Namespace & cgroups v2 Jail",
      "    [PASSED] Linux cgroups v2 sandbox enforced: 512MB RAM cap, 128 max PIDs.",
      "",
      "--> [SUB-ENGINE 4/10] RL5: Sub-50us WebAssembly (Wasmtime) Micro-Edge Worker Core",
      "    [PASSED] Wasm invocation finished in 18 microseconds (<50us SLA verified!).",
      R"(    Result: {"status":"wasm_ok","output_hash":"23eb95bc752bf00af36af7de49e915bda083f6649e46c9fe1d1daf74b2dcb61c"})",
      "",
      "--> [SUB-ENGINE 5/10] LD4: 2-Second Website & Database Hot-Snapshot Backup Vault",
      "    [PASSED] Hot-snapshot created in 0.08s without process freezing.",
      "(snapshot hash)",
      "",
      "--> [SUB-ENGINE 6/10] RL11: Edge Content Staging & Instant Blue/Green Rollback",
      "    [PASSED] Instant zero-downtime traffic flip to 'GREEN' slot completed in <1ms.",
      "",
      "--> [SUB-ENGINE 7/10] RL8: Multi-Tenant SaaS White-Label Custom Domain Gateway",
      std::string("    [PASSED] Custom domain 'shop.client-alpha.com' mapped with "
                  "auto-provisioned TLS: ") +
          "b6a0b9ffbc4d5f0b50db5faa015d4f61565979f411dda68f4d52e674a9a9e5ef",
      "",
      "--> [SUB-ENGINE 8/10] RL1: Corvantis Multi-Edge Anycast Mesh & BGP Failover",
      "    [PASSED] Anycast routing resolved client request to: edge-in-bom-01 (Latency: 1.40ms)",
      "",
      "--> [SUB-ENGINE 9/10] RL10: Live Asset Bundler & Tree-Shaking Compiler",
      "    [PASSED] Asset 'bundle.js' bundled: 88 bytes -> 38 bytes (Compression: 55.0%)",
      "",
      "--> [SUB-ENGINE 10/10] LD5: Corvantis Global Edge Cloud Operating Infrastructure",
      std::string("    [PASSED] Edge Cluster Heartbeat: ") +
          "Corvantis Hosting Fleet: 2 Tenants, 2 VHosts, 2 cgroups Jails, 1 Wasm Workers, 3 "
          "Anycast Nodes",
      "",
      kRule,
      "   ALL 10 SUB-ENGINES VERIFIED 100% OPERATIONAL (Zero Failures)",
      "   Corvantis Web Hosting OS is Certified Production Ready",
      kRule,
      "",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i == 21) {
      ASSERT_EQ(lines[i].rfind(snapshot_line_prefix, 0), 0U) << lines[i];
      continue;
    }
    // Goes on after a difference, so that one run shows all lines that differ, numbered from 1 as
    // an editor counts them.
    EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
  }
  // lines_of gives the same result with or without a final line feed, so the last byte is checked
  // here on its own.
  EXPECT_EQ(result.out.back(), '\n');

  // The demonstration's snapshot is not printed with its identifier; its
  // digest must still be that of a manifest from around the run.
  const std::string hash = lines[21].substr(snapshot_line_prefix.size());
  // Read after the program has ended, so the snapshot's time normally lies at or before it.
  const std::time_t now = std::time(nullptr);
  bool matched = false;
  // Tries 122 seconds, from 120 before now to one after it, and stops at the first match. The long
  // stretch backwards leaves room for a slow run; the digest cannot be inverted, so trying the
  // times is the way to find the one used.
  for (std::time_t t = now - 120; t <= now + 1 && !matched; ++t) {
    matched = hash == web_orvik_engine::sha256_hex(
                          "DOMAIN=client-alpha.com&PATHS=wp-config.php;database.sql&TIMESTAMP=" +
                          std::to_string(t));
  }
  EXPECT_TRUE(matched) << hash;
}

TEST(Program, FailedWritesAreFatalButAClosedPipeIsQuiet) {
  ProcessOptions full;
  // Writes to /dev/full fail with "no space left on device", which stands in for a full disk
  // without filling one.
  full.stdout_path = "/dev/full";
  const ProcessResult on_full = run({"demo"}, full);
  EXPECT_EQ(on_full.exit_status, 101);
  EXPECT_EQ(on_full.err,
            "Fatal error: failed writing to standard output: No space left on device\n");

  // Help takes the same path as any other output: when it cannot be written, the status is 101 and
  // not the 0 of a help request.
  const ProcessResult help_on_full = run({"--help"}, full);
  EXPECT_EQ(help_on_full.exit_status, 101);

  ProcessOptions closed_stdout;
  // Here descriptor 1 does not exist at all, so the write fails with another system error. The
  // status stays 101 and only the reason in the message changes.
  closed_stdout.close_stdout = true;
  const ProcessResult on_closed = run({"status"}, closed_stdout);
  EXPECT_EQ(on_closed.exit_status, 101);
  EXPECT_EQ(on_closed.err, "Fatal error: failed writing to standard output: Bad file descriptor\n");

  // A reader that has gone away: the run ends by SIGPIPE, printing nothing.
  ProcessOptions closed;
  closed.stdout_reader_gone = true;
  const ProcessResult piped = run({"status"}, closed);
  // The status subcommand leaves SIGPIPE at its default action, so the signal ends the process
  // before it could report a failed write. Code that runs under a SigpipeIgnored sees an error
  // from the write instead.
  EXPECT_EQ(piped.signal, SIGPIPE);
  EXPECT_EQ(piped.err, "");
}

// A non-blocking pipe that fills up before its reader starts: the program
// waits for room and every line arrives whole.
TEST(Program, WaitsForANonBlockingStandardOutput) {
  // Linux limits one argument to 32 pages, 131072 bytes with pages of 4096, and the closing NUL
  // takes one of them. The resulting line is about twice the usual pipe capacity of 65536 bytes,
  // so it cannot fit before the reader starts.
  const std::string domain(131071, 'a');  // the longest word Linux passes
  ProcessOptions slow_reader;
  // During these 300 ms the full pipe refuses further bytes. A program that took this for a failed
  // write would end with 101 or cut the line short.
  slow_reader.nonblocking_stdout_reader_delay = std::chrono::milliseconds(300);
  expect_success(run({"vhost", "--domain", domain, "--root", "/x"}, slow_reader),
                 "[SUCCESS] Virtual Host '" + domain + "' successfully registered.\n");
}

// Standard error that cannot be written changes no status: a usage error
// stays 2, and a run with nothing to report there is not disturbed.
TEST(Program, AFullStandardErrorKeepsTheStatus) {
  ProcessOptions full_err;
  full_err.stderr_path = "/dev/full";
  const ProcessResult usage = run({"frobnicate"}, full_err);
  EXPECT_EQ(usage.exit_status, 2);
  EXPECT_EQ(usage.out, "");
  // Nothing is due on standard error in this run, so its being full must go unnoticed: the ready
  // line and status 0 are the same as with a working one.
  expect_success(
      run({"mcp"}, full_err),
      R"({"jsonrpc":"2.0","method":"corvantis.hosting.ready","params":{"status":"online"}})"
      "\n");

  // Starts from the options with the full standard error, so both streams fail. The message about
  // standard output is lost, but the status must still tell of the failure.
  ProcessOptions both_full = full_err;
  both_full.stdout_path = "/dev/full";
  EXPECT_EQ(run({"status"}, both_full).exit_status, 101);
}

// Each line reaches standard output in one write of its own, line feed
// included, so that lines of several writers never interleave mid-line.
TEST(Program, EachLineIsOneWrite) {
  ProcessOptions packets;
  packets.record_stdout_writes = true;
  // The last entry is the bare invocation, an empty list. The trace below therefore tests for
  // emptiness first, since front() on an empty vector is undefined.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"status"}, {"demo"}, {"--help"}, {}}) {
    SCOPED_TRACE(words.empty() ? "(bare)" : words.front());
    const ProcessResult result = run(words, packets);
    ASSERT_EQ(result.exit_status, 0);
    const std::vector<std::string> lines = lines_of(result.out);
    // A line split over two writes, or two lines joined in one, changes this count. The equal
    // sizes also make it valid to index both lists together in the loop.
    ASSERT_EQ(result.out_writes.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // lines_of removed the line feed, so it is put back here: the feed must travel in the same
      // write as its line, the last line included.
      EXPECT_EQ(result.out_writes[i], lines[i] + "\n");
    }
  }
}

}  // namespace
