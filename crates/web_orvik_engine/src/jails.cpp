#include "web_orvik_engine/jails.hpp"

namespace web_orvik_engine {

void create_jail(Registry<CgroupJail>& jails, CgroupJail jail) {
  // The key is copied from the name before the jail is moved into the node.
  jails.insert_or_assign(jail.name, std::move(jail));
}

}  // namespace web_orvik_engine
