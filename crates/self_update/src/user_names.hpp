// Who a user is, from the password file: the owner that a refusal names,
// and the home where a netrc file is found.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace self_update {

// The user name of `uid` from /etc/passwd, or "uid <n>" where it names none
// or cannot be read. Read directly: a static program cannot load the name
// service modules that getpwuid() would use. Never throws but for memory.
[[nodiscard]] std::string user_name(uid_t uid);

// The owner of the file at `path`, or this user when it cannot be looked
// at. Never throws.
[[nodiscard]] uid_t owner_of(const std::filesystem::path& path);

// The home directory of `uid` from /etc/passwd, read as user_name() reads
// it; empty where it names none. Never throws but for memory.
[[nodiscard]] std::string home_directory(uid_t uid);

}  // namespace self_update
