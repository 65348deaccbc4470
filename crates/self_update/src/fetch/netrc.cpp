#include "fetch/netrc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "os_error.hpp"
#include "result_and_text/text.hpp"
#include "user_names.hpp"

namespace self_update {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_keyword(std::string_view token, std::string_view keyword) {
  return result_and_text::ascii_lower_case(token) == keyword;
}

// The netrc text read as curl 7.88 reads it: line by line, each line's
// tokens separated by white space, a token in double quotes taking spaces
// and the escapes \n, \r, \t (any other escaped character stands for
// itself) and ending on its own line; a "#" that begins a token comments out
// the rest of the line (one inside a token, quoted or not, is part of it);
// after a "macdef" outside an entry, the lines up to the next empty one are
// a macro's body, which is skipped.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  // The next token, nullopt at the end of the text; an error for a quoted
  // token that does not end on its line.
  UpdateResult<std::optional<std::string>> next() {
    while (true) {
      if (line_.empty()) {
        if (!next_line()) {
          return std::optional<std::string>();
        }
        continue;
      }
      while (!line_.empty() && is_space(line_.front())) {
        line_.remove_prefix(1);
      }
      if (line_.empty() || line_.front() == '#') {
        line_ = {};
        continue;
      }
      if (line_.front() != '"') {
        std::size_t end = 0;
        while (end < line_.size() && !is_space(line_[end])) {
          ++end;
        }
        std::string token(line_.substr(0, end));
        line_.remove_prefix(end);
        return std::optional<std::string>(std::move(token));
      }
      std::string token;
      for (std::size_t i = 1; i < line_.size(); ++i) {
        char c = line_[i];
        if (c == '"') {
          line_.remove_prefix(i + 1);
          return std::optional<std::string>(std::move(token));
        }
        if (c == '\\' && i + 1 < line_.size()) {
          c = line_[++i];
          c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        } else if (c == '\\') {
          break;
        }
        token += c;
      }
      return UpdateError("a quoted token in the netrc file never ends");
    }
  }

  // Skips a macro's body: the rest of the line that opened it, then every
  // line up to and including the next empty one.
  void skip_macro() {
    line_ = {};
    while (next_line()) {
      if (line_.empty()) {
        return;
      }
    }
    line_ = {};  // a body that runs to the end of the text
  }

 private:
  // The next line without its line feed (and a carriage return before it);
  // false at the end of the text.
  bool next_line() {
    if (rest_.empty()) {
      return false;
    }
    const std::size_t end = rest_.find('\n');
    line_ = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (line_.ends_with('\r')) {
      line_.remove_suffix(1);
    }
    return true;
  }

  std::string_view rest_;
  std::string_view line_;
};

}  // namespace

UpdateResult<std::optional<Login>> Netrc::lookup(std::string_view host, std::string_view user,
                                                 bool use_default) const {
  enum class State { kNothing, kMachineName, kEntry };
  enum class Value { kNone, kLogin, kPassword };
  State state = State::kNothing;
  Value awaited = Value::kNone;
  bool found = false;  // an entry for the host, or a default one
  std::optional<std::string> login;
  std::optional<std::string> password;
  // With a user in the URL, an entry speaks for it when its login is that
  // user, or when it names no login.
  bool ours = true;
  const auto next_entry = [&](State next) {
    state = next;
    awaited = Value::kNone;
    login.reset();
    password.reset();
    ours = true;
  };
  const std::string name = result_and_text::ascii_lower_case(host);
  Scanner scanner(text);
  while (true) {
    UpdateResult<std::optional<std::string>> token = scanner.next();
    if (!token) {
      return token.error();
    }
    if (!*token) {
      break;
    }
    const std::string& word = **token;
    switch (state) {
      case State::kNothing:
        if (is_keyword(word, "macdef")) {
          scanner.skip_macro();
        } else if (is_keyword(word, "machine")) {
          state = State::kMachineName;
        } else if (is_keyword(word, "default") && use_default) {
          next_entry(State::kEntry);
          found = true;
        }
        break;
      case State::kMachineName:
        if (result_and_text::ascii_lower_case(word) == name) {
          state = State::kEntry;
          found = true;
        } else {
          state = State::kNothing;
        }
        break;
      case State::kEntry:
        if (awaited == Value::kLogin) {
          if (user.empty()) {
            login = word;
          } else {
            ours = word == user;
          }
          awaited = Value::kNone;
        } else if (awaited == Value::kPassword) {
          // Never another login's password for the URL's user.
          if (ours) {
            password = word;
          }
          awaited = Value::kNone;
        } else if (is_keyword(word, "login")) {
          awaited = Value::kLogin;
        } else if (is_keyword(word, "password")) {
          awaited = Value::kPassword;
        } else if (is_keyword(word, "machine")) {
          next_entry(State::kMachineName);
        } else if (is_keyword(word, "default")) {
          next_entry(use_default ? State::kEntry : State::kNothing);
        }
        // As curl, the first entry with both stops the search.
        if (password && (login || !user.empty()) && ours) {
          return std::optional<Login>(
              Login{.user = login ? *login : std::string(user), .password = *password});
        }
        break;
    }
  }
  // Neither a login nor a password: no credentials at all, rather than an
  // empty pair.
  if (!found || (!password && !login)) {
    return std::optional<Login>();
  }
  return std::optional<Login>(
      Login{.user = login ? *login : std::string(user), .password = password.value_or("")});
}

std::optional<Login> Netrc::login_for(std::string_view host, std::string_view user,
                                      bool use_default) const {
  UpdateResult<std::optional<Login>> found = lookup(host, user, use_default);
  return found ? *found : std::nullopt;
}

UpdateResult<Netrc> parse_netrc(std::string_view text) {
  // Read once through, as for a host that no entry names, so that a file
  // that breaks the syntax is refused whatever host is asked for.
  Netrc netrc{.text = std::string(text)};
  if (UpdateResult<std::optional<Login>> read = netrc.lookup("", "", false); !read) {
    return read.error();
  }
  return netrc;
}

NetrcLocation netrc_location() {
  if (const char* named = std::getenv("NETRC"); named != nullptr && *named != '\0') {
    return {.path = named, .named_by_netrc = true};
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return {.path = std::string(home) + "/.netrc"};
  }
  // Without HOME (a service's or cron's environment), curl looks in the
  // home that the password file gives.
  if (const std::string own_home = home_directory(::geteuid()); !own_home.empty()) {
    return {.path = own_home + "/.netrc"};
  }
  return {};
}

UpdateResult<Netrc> read_netrc() {
  const NetrcLocation location = netrc_location();
  if (location.path.empty()) {
    return Netrc{};
  }
  const std::string& path = location.path;
  const bool named_by_netrc = location.named_by_netrc;
  // Non-blocking, so that a FIFO is never waited on at the open.
  const fd_io::FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    // A file that is not there is no netrc; so is $HOME/.netrc behind a home
    // this user may not search (a program run as another user, HOME kept),
    // as curl passes it over. A file that NETRC names must be read.
    if (errno == ENOENT || (!named_by_netrc && (errno == EACCES || errno == ENOTDIR))) {
      return Netrc{};
    }
    return os_failure("Cannot read the netrc file " + path, last_os_error());
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return os_failure("Cannot read the netrc file " + path, last_os_error());
  }
  if (!S_ISREG(status.st_mode)) {
    return UpdateError("The netrc file " + path + " is not a regular file");
  }
  std::string unsafe;
  if ((status.st_mode & 077U) != 0) {
    unsafe = "The netrc file " + path + " may be used by its group or by others";
  }
  std::string text;
  if (const std::error_code error = fd_io::read_at_most(file.get(), kMaxNetrcBytes, text)) {
    return os_failure("Cannot read the netrc file " + path, error);
  }
  if (text.size() > kMaxNetrcBytes) {
    return UpdateError("The netrc file " + path + " is larger than 64 KiB");
  }
  UpdateResult<Netrc> netrc = parse_netrc(text);
  if (!netrc) {
    return UpdateError("Cannot read the netrc file " + path, netrc.error());
  }
  netrc->unsafe = std::move(unsafe);
  return netrc;
}

}  // namespace self_update
