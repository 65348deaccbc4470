// cgroups v2 resource jails, kept as records only: nothing is written to the
// cgroup file system.
#pragma once

#include "web_orvik_engine/records.hpp"

namespace web_orvik_engine {

// Stores the jail under its name (byte for byte), replacing a jail of the
// same name. No limit is checked. Cannot fail.
void create_jail(Registry<CgroupJail>& jails, CgroupJail jail);

}  // namespace web_orvik_engine
