#include "netrc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "file_owner.hpp"
#include "result_and_text/text.hpp"

namespace self_update {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads netrc tokens off the front of a text.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : rest_(text) {}

  // The next token, nullopt at the end; an error for a quote that never
  // closes. A "#" that begins a token comments out the rest of its line, as
  // curl reads it: whoever commented a line out wanted it off. One inside a
  // token, or a quoted token that begins with it, is part of the token.
  UpdateResult<std::optional<std::string>> next() {
    while (true) {
      while (!rest_.empty() && is_space(rest_.front())) {
        rest_.remove_prefix(1);
      }
      if (rest_.empty() || rest_.front() != '#') {
        break;
      }
      const std::size_t line_end = rest_.find('\n');
      rest_.remove_prefix(line_end == std::string_view::npos ? rest_.size() : line_end + 1);
    }
    if (rest_.empty()) {
      return std::optional<std::string>();
    }
    if (rest_.front() != '"') {
      std::size_t end = 0;
      while (end < rest_.size() && !is_space(rest_[end])) {
        ++end;
      }
      std::string token(rest_.substr(0, end));
      rest_.remove_prefix(end);
      return std::optional<std::string>(std::move(token));
    }
    std::string token;
    for (std::size_t i = 1; i < rest_.size(); ++i) {
      const char c = rest_[i];
      if (c == '"') {
        rest_.remove_prefix(i + 1);
        return std::optional<std::string>(std::move(token));
      }
      if (c == '\\' && i + 1 < rest_.size()) {
        const char escaped = rest_[++i];
        token += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
      } else {
        token += c;
      }
    }
    return UpdateError("a quoted token in the netrc file never ends");
  }

  // Skips a macro body: everything up to and including the next empty line.
  void skip_macro() {
    // The rest of the line that named the macro belongs to no body.
    std::size_t end = rest_.find('\n');
    while (end != std::string_view::npos) {
      rest_.remove_prefix(end + 1);
      const std::size_t line_end = rest_.find('\n');
      std::string_view line = rest_.substr(0, line_end);
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
      if (line.empty()) {
        rest_.remove_prefix(line_end == std::string_view::npos ? rest_.size() : line_end + 1);
        return;
      }
      end = line_end;
    }
    rest_ = {};
  }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<Login> Netrc::login_for(std::string_view host, std::string_view user,
                                      bool use_default) const {
  const std::string name = result_and_text::ascii_lower_case(host);
  const auto fits = [user](const NetrcEntry& entry) { return user.empty() || entry.login == user; };
  for (const NetrcEntry& entry : entries) {
    if (!entry.machine.empty() && result_and_text::ascii_lower_case(entry.machine) == name &&
        fits(entry)) {
      return Login{.user = entry.login, .password = entry.password};
    }
  }
  if (use_default) {
    for (const NetrcEntry& entry : entries) {
      if (entry.machine.empty() && fits(entry)) {
        return Login{.user = entry.login, .password = entry.password};
      }
    }
  }
  return std::nullopt;
}

UpdateResult<Netrc> parse_netrc(std::string_view text) {
  Netrc netrc;
  Tokens tokens(text);
  NetrcEntry* entry = nullptr;
  // As curl, an entry is done once it has its login and its password: a
  // later login or password (another entry's, after a "machine" that a
  // value took) never replaces them.
  bool has_login = false;
  bool has_password = false;
  while (true) {
    UpdateResult<std::optional<std::string>> token = tokens.next();
    if (!token) {
      return token.error();
    }
    if (!*token) {
      return netrc;
    }
    const std::string& keyword = **token;
    if (keyword == "default") {
      entry = &netrc.entries.emplace_back();
      has_login = has_password = false;
      continue;
    }
    if (keyword == "macdef") {
      (void)tokens.next();  // its name
      tokens.skip_macro();
      continue;
    }
    if (keyword != "machine" && keyword != "login" && keyword != "password" &&
        keyword != "account") {
      continue;  // as curl does, a word it does not know is passed over
    }
    UpdateResult<std::optional<std::string>> value = tokens.next();
    if (!value) {
      return value.error();
    }
    if (!*value) {
      return netrc;
    }
    if (keyword == "machine") {
      entry = &netrc.entries.emplace_back(NetrcEntry{.machine = std::move(**value)});
      has_login = has_password = false;
    } else if (entry == nullptr || (has_login && has_password)) {
      continue;
    } else if (keyword == "login") {
      entry->login = std::move(**value);
      has_login = true;
    } else if (keyword == "password") {
      entry->password = std::move(**value);
      has_password = true;
    }
  }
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
    return UpdateError("Cannot read the netrc file " + path,
                       UpdateError(std::error_code(errno, std::generic_category()).message()));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return UpdateError("Cannot read the netrc file " + path,
                       UpdateError(std::error_code(errno, std::generic_category()).message()));
  }
  if (!S_ISREG(status.st_mode)) {
    return UpdateError("The netrc file " + path + " is not a regular file");
  }
  if ((status.st_mode & 077U) != 0) {
    return UpdateError("The netrc file " + path +
                       " may be used by its group or by others; make it the owner's alone with "
                       "chmod 600");
  }
  std::string text;
  if (const std::error_code error = fd_io::read_at_most(file.get(), kMaxNetrcBytes, text)) {
    return UpdateError("Cannot read the netrc file " + path, UpdateError(error.message()));
  }
  if (text.size() > kMaxNetrcBytes) {
    return UpdateError("The netrc file " + path + " is larger than 64 KiB");
  }
  UpdateResult<Netrc> netrc = parse_netrc(text);
  if (!netrc) {
    return UpdateError("Cannot read the netrc file " + path, netrc.error());
  }
  return netrc;
}

}  // namespace self_update
