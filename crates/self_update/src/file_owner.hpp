// Who owns a file, as a refusal names it.
#pragma once

#include <sys/types.h>

#include <string>

namespace self_update {

// The user name of `uid` from /etc/passwd, or "uid <n>" where it names none
// or cannot be read. Read directly: a static program cannot load the name
// service modules that getpwuid() would use. Never throws but for memory.
[[nodiscard]] std::string user_name(uid_t uid);

}  // namespace self_update
