/*
 * Checks how netrc text is turned into a login for a host, and how the file is found, opened and
 * judged. The parsing cases run from a text through parse_netrc to login_for and need neither a
 * file nor the environment. The other tests share a fixture that points NETRC into a scratch
 * folder, write a file there with chosen permissions and then call read_netrc or netrc_location.
 * They change environment variables of the whole process, so they must not run beside other
 * threads that use these. The fixture puts back NETRC only, which leaves HOME to the tests that
 * change it.
 */
#include "fetch/netrc.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "helpers.hpp"
#include "user_names.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

TEST(ParseNetrc, ReadsEntriesAsCurlDoes) {
  struct Case {
    std::string name;
    std::string text;
    std::string host;
    std::string user;
    bool use_default;
    std::optional<std::string> login;  // "user:password"
  };
  const Case cases[] = {
      {"one line", "machine updates.example login alice password s3cret", "updates.example", "",
       false, "alice:s3cret"},
      {"tokens across lines, CRLF",
       "machine\r\nupdates.example\r\n  login alice\r\n\tpassword s3cret\r\n", "updates.example",
       "", false, "alice:s3cret"},
      {"host names without regard to case", "machine Updates.Example login a password p",
       "updates.EXAMPLE", "", false, "a:p"},
      {"quoted tokens", R"(machine h login "al ice" password "s3 \"c\\r\et\n")", "h", "", false,
       "al ice:s3 \"c\\ret\n"},
      {"the first entry for the host", "machine h login a password 1 machine h login b password 2",
       "h", "", false, "a:1"},
      {"the URL's user chooses the entry",
       "machine h login a password 1 machine h login b password 2", "h", "b", false, "b:2"},
      {"a login that is not the URL's user", "machine h login a password 1", "h", "b", false,
       std::nullopt},
      {"another host", "machine other login a password 1", "h", "", false, std::nullopt},
      {"default, when allowed", "machine other login a password 1\ndefault login d password 9", "h",
       "", true, "d:9"},
      {"default, when not", "default login d password 9", "h", "", false, std::nullopt},
      // Entries in the file's order: a default entry first serves every host.
      {"a default entry before the machine's",
       "default login d password 9 machine h login a password 1", "h", "", true, "d:9"},
      {"a default entry before the machine's, when not allowed",
       "default login d password 9 machine h login a password 1", "h", "", false, "a:1"},
      {"account is skipped", "machine h account acct login a password p", "h", "", false, "a:p"},
      {"a macro's body is skipped up to the empty line",
       "macdef init\nmachine h login evil password x\nquit\n\nmachine h login a password p", "h",
       "", false, "a:p"},
      {"a macro with CRLF lines",
       "macdef init\r\nmachine h login evil password x\r\n\r\nmachine h login a password p", "h",
       "", false, "a:p"},
      {"a macro to the end of the file", "machine h login a password p\nmacdef m\nmachine h", "h",
       "", false, "a:p"},
      {"a macro's last line at the end of the file",
       "macdef init\nmachine h login evil password x\n", "h", "", false, std::nullopt},
      {"login before any machine", "login stray password x machine h login a password p", "h", "",
       false, "a:p"},
      {"empty", "", "h", "", true, std::nullopt},
      {"names compared across the whole alphabet", "machine EXAMPLE.BIZ login z password Z",
       "example.biz", "", false, "z:Z"},
      // Comments as curl 7.88 reads them: a "#" that begins a token ends
      // the line; one inside a token, quoted or not, is part of it.
      {"a commented-out line", "# machine h login carol password c0mment", "h", "", true,
       std::nullopt},
      {"a commented line between entries",
       "machine other login a password 1\n  #machine h login evil password x\n"
       "machine h login b password 2",
       "h", "", false, "b:2"},
      {"a comment after the login", "machine h login carol # password pw", "h", "", false,
       "carol:"},
      {"a comment after the password", "machine h login a password pw # trailing", "h", "", false,
       "a:pw"},
      {"a comment ends at its line", "machine h # login evil\nlogin a password p", "h", "", false,
       "a:p"},
      {"a # inside a token", "machine h login a password p#w", "h", "", false, "a:p#w"},
      {"a quoted token with a #", R"(machine h login a password "#p w")", "h", "", false, "a:#p w"},
      {"a quoted token with a # inside", R"(machine h login a password "p#w")", "h", "", false,
       "a:p#w"},
      // A password commented out takes the next word, as curl reads it, and
      // the next entry's login and password never replace a whole entry.
      {"a commented-out value",
       "machine h login alice password #oldpw\nmachine h2 login bob password bobpw\n", "h", "",
       false, "alice:machine"},
      {"a commented-out value, read for the next machine",
       "machine h login alice password #oldpw\nmachine h2 login bob password bobpw\n", "h2", "",
       false, "bob:bobpw"},
      {"a login twice before the password", "machine h login a login b password p", "h", "", false,
       "b:p"},
      {"a whole entry is not replaced", "machine h login a password p login b password q", "h", "",
       false, "a:p"},
      // Each checked against curl 7.88.1 (an Authorization header, or none).
      {"a password alone", "machine h password p", "h", "", false, ":p"},
      {"a login alone", "machine h login a", "h", "", false, "a:"},
      {"an entry with neither", "machine h", "h", "", false, std::nullopt},
      {"a default entry with neither", "default", "h", "", true, std::nullopt},
      {"a default entry with a login", "default login d", "h", "", true, "d:"},
      {"a partial entry and a whole default", "machine h login a\ndefault login d password 9", "h",
       "", true, "d:9"},
      {"keywords in capitals", "MACHINE h LOGIN a PASSWORD b", "h", "", false, "a:b"},
      {"keywords in mixed case", "Machine h Login a Password b", "h", "", false, "a:b"},
      {"a partial entry and a whole one", "machine h login a\nmachine h login c password d", "h",
       "", false, "c:d"},
      {"a password, then a whole entry", "machine h password b\nmachine h login a password c", "h",
       "", false, "a:c"},
      {"account is no keyword of curl's", "machine h login a account password b", "h", "", false,
       "a:b"},
      {"macdef inside an entry is a word passed over",
       "machine h login a macdef m\npassword b\n\npassword c", "h", "", false, "a:b"},
      {"a macro's name on the next line is its body",
       "macdef\nm machine h login a password b\n\nmachine h login c password d", "h", "", false,
       "c:d"},
      // A user in the URL.
      {"a password alone for the URL's user", "machine h password p", "h", "u", false, "u:p"},
      {"another login's password is never the URL user's", "machine h login x password y", "h", "u",
       false, std::nullopt},
      {"the URL user's own entry after another's",
       "machine h login x password y\nmachine h login u password z", "h", "u", false, "u:z"},
      {"the URL user's entry without a password", "machine h login u", "h", "u", false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdateResult<Netrc> netrc = parse_netrc(c.text);
    ASSERT_TRUE(netrc) << netrc.error().message();
    const std::optional<Login> login = netrc->login_for(c.host, c.user, c.use_default);
    // Joining both parts keeps an empty password apart from no login: "a:" is a login to be sent,
    // nullopt means none. With a URL user, a lone password is given to that user (u:p), but an
    // entry that has only the login yields nothing.
    EXPECT_EQ(login ? std::optional(login->user + ":" + login->password) : std::nullopt, c.login);
  }
  // A quoted token ends on its line, or the file is refused.
  for (const std::string_view text :
       {"machine h password \"s3cret", "machine h login \"a\nb\" password c",
        "machine h password \"s3cret\\"}) {
    SCOPED_TRACE(text);
    // The quote is left open by a line break, by the end of the text, and by a backslash with
    // nothing after it. The refusal comes from parsing, before any host is asked for, so one open
    // quote rejects the whole file.
    const UpdateResult<Netrc> open_quote = parse_netrc(text);
    ASSERT_FALSE(open_quote);
    EXPECT_EQ(open_quote.error().message(), "a quoted token in the netrc file never ends");
  }
}

// Gives each test its own folder and a NETRC that names a file not yet there. A test that wants
// the file calls write first.
class ReadNetrc : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = self_update_test::make_scratch_folder("corvantis-netrc");
    const char* named = std::getenv("NETRC");
    // Copied at once, because the pointer from getenv may no longer hold the old value after
    // setenv. No value means that NETRC was not set, which differs from set but empty.
    saved_ = named == nullptr ? std::nullopt : std::optional<std::string>(named);
    ::setenv("NETRC", (folder_ / "netrc").c_str(), 1);
  }
  void TearDown() override {
    // Runs after a failed assertion too, so a failing test does not leave later ones with a NETRC
    // inside a removed folder.
    if (saved_) {
      ::setenv("NETRC", saved_->c_str(), 1);
    } else {
      ::unsetenv("NETRC");
    }
    fs::remove_all(folder_);
  }
  void write(const std::string& text, fs::perms mode) {
    // The stream is a temporary, so the text is flushed and the file closed before the permissions
    // are set and before a test reads it.
    std::ofstream(folder_ / "netrc", std::ios::binary) << text;
    // Set explicitly, since the umask decides the mode of a new file and rewriting an existing one
    // keeps its old mode. The mode must let the owner write if the test calls write again.
    fs::permissions(folder_ / "netrc", mode);
  }
  // The same path that SetUp puts into NETRC, so it can be compared with the paths in refusals.
  [[nodiscard]] std::string path() const { return (folder_ / "netrc").string(); }

  fs::path folder_;
  std::optional<std::string> saved_;
};

TEST_F(ReadNetrc, TakesThePrivateFileThatNetrcNames) {
  EXPECT_TRUE(read_netrc()->text.empty());  // no file: no entries
  // NETRC names a file: one that cannot be opened stops the update.
  ::setenv("NETRC", (folder_ / "netrc" / "inside-a-file").c_str(), 1);
  // Makes "netrc" a regular file, so the path below it fails because a parent is no folder. That
  // is an error, whereas the plain missing file above counted as an empty netrc.
  write("", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_netrc().error().message(),
            "Cannot read the netrc file " + (folder_ / "netrc" / "inside-a-file").string());
  // $HOME/.netrc that cannot be reached is no netrc, as with curl (here a
  // HOME that is a file; a home this user may not search is the same).
  const std::string home = std::getenv("HOME") == nullptr ? "" : std::getenv("HOME");
  ::unsetenv("NETRC");
  ::setenv("HOME", path().c_str(), 1);
  // The result is kept and checked only after HOME has been set again, because a failed ASSERT
  // leaves the test at once and would leave HOME pointing at the file.
  const UpdateResult<Netrc> unreachable = read_netrc();
  ::setenv("HOME", home.c_str(), 1);
  ASSERT_TRUE(unreachable) << unreachable.error().message();
  EXPECT_TRUE(unreachable->text.empty());
  ::setenv("NETRC", path().c_str(), 1);
  write("machine h login a password p\n", fs::perms::owner_read | fs::perms::owner_write);
  const UpdateResult<Netrc> netrc = read_netrc();
  ASSERT_TRUE(netrc) << netrc.error().message();
  EXPECT_EQ(netrc->login_for("h", "", false)->password, "p");
}

// The netrc is looked for where curl looks: NETRC, else HOME, else the home
// that the password file gives this user.
TEST_F(ReadNetrc, IsLookedForWhereCurlLooks) {
  const passwd* entry = ::getpwuid(::geteuid());
  // Without a home in the password file there is nothing to compare the last fallback with. The
  // skip comes before HOME is touched, so nothing has to be put back.
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
    GTEST_SKIP() << "this user has no home in the password file";
  }
  EXPECT_EQ(home_directory(::geteuid()), entry->pw_dir);
  // A user id that the password file does not list gives an empty string, not an error. The test
  // relies on this very high id having no entry.
  EXPECT_EQ(home_directory(static_cast<uid_t>(-2)), "");
  const char* home = std::getenv("HOME");
  const std::optional<std::string> saved_home =
      home == nullptr ? std::nullopt : std::optional<std::string>(home);
  // Looks at the environment anew at each call and joins both fields into one string, so each
  // check below also covers whether NETRC chose the path.
  const auto location = [] {
    const NetrcLocation found = netrc_location();
    return found.path + (found.named_by_netrc ? " (NETRC)" : "");
  };
  // The steps take away one source at a time: NETRC wins while it is set, then HOME, then the
  // password file.
  EXPECT_EQ(location(), path() + " (NETRC)");
  ::unsetenv("NETRC");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(location(), "/home/someone/.netrc");
  ::unsetenv("HOME");
  EXPECT_EQ(location(), std::string(entry->pw_dir) + "/.netrc");
  ::setenv("HOME", "", 1);
  // An empty HOME is treated like a missing one. Taken literally it would give "/.netrc", a file
  // in the root folder.
  EXPECT_EQ(location(), std::string(entry->pw_dir) + "/.netrc");
  // The checks since HOME was saved are all EXPECTs, which carry on after a failure, so this part
  // is reached in any case. An ASSERT among them could skip it.
  if (saved_home) {
    ::setenv("HOME", saved_home->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST_F(ReadNetrc, MarksWhatOthersMayReadAndRefusesWhatIsNoFileOrTooLarge) {
  // Read, so that a caller can tell the hosts it has an entry for, but
  // marked: none of its entries may be used.
  for (const fs::perms mode : {fs::perms(0640), fs::perms(0604), fs::perms(0660)}) {
    // The three modes let the group read, others read, and the group read and write. Each keeps
    // the owner's write permission, which the next round needs to rewrite the file.
    write("machine h login a password p\n", mode);
    const UpdateResult<Netrc> shared = read_netrc();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->unsafe,
              "The netrc file " + path() + " may be used by its group or by others");
    // The login is still handed out, so login_for does not guard against a shared file: a caller
    // has to look at the mark before using what it returns.
    EXPECT_EQ(shared->login_for("h", "", false)->password, "p");
  }
  write("machine h login a password p\n", fs::perms(0600));
  // The same text with mode 0600 carries no mark, so the mark comes from the permissions and not
  // from the content.
  EXPECT_EQ(read_netrc()->unsafe, "");

  // One byte over the limit, and only spaces, so that the size is the one thing to object to: the
  // text holds no token that parsing could refuse, and the mode is private.
  write(std::string(kMaxNetrcBytes + 1, ' '), fs::perms(0600));
  EXPECT_EQ(read_netrc().error().message(), "The netrc file " + path() + " is larger than 64 KiB");

  // A FIFO without a writer is refused at once, never waited on.
  fs::remove(folder_ / "netrc");
  // The earlier file had to be removed, as mkfifo fails on a name that exists. The mode is private
  // here too, so the refusal can only be about the kind of file.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears. The read runs on its own
  // thread so that this one can notice a hang. The 30 seconds are an upper bound, and a prompt
  // refusal ends the wait at once.
  auto reading = std::async(std::launch::async, [] { return read_netrc(); });
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "read_netrc waits on a FIFO";
  EXPECT_EQ(reading.get().error().message(), "The netrc file " + path() + " is not a regular file");
}

}  // namespace
}  // namespace self_update
