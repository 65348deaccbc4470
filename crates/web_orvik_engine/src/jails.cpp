#include "web_orvik_engine/jails.hpp"

namespace web_orvik_engine {

void create_jail(Registry<CgroupJail>& jails, CgroupJail jail) {
  std::string key = jail.name;
  jails.insert_or_assign(std::move(key), std::move(jail));
}

}  // namespace web_orvik_engine
