/*
 * Turns a parsed name and memory size into a cgroup jail on the fleet and reports the limit.
 */
#include "subcommands/jail.hpp"

#include "web_orvik_engine/jails.hpp"

namespace corvantis_hosting::command {

namespace engine = web_orvik_engine;

Jail Jail::from_values(const OptionValues& values) {
  // number() throws unless memory-mb is declared as an unsigned decimal option.
  return Jail{.name = values.text("name"), .memory_mb = values.number("memory-mb")};
}

engine::Status Jail::run(engine::HostingFleet& fleet, Console& out) const {
  // Only the name and the memory limit vary; the other limits are fixed, byte_limit being 50 x
  // 1024 x 1024.
  engine::create_jail(fleet.jails, engine::CgroupJail{
                                       .name = name,
                                       .memory_limit_mb = memory_mb,
                                       .byte_limit = 52428800,
                                       .weight = 500,
                                       .pids_max = 512,
                                   });
  out.print("[SUCCESS] Linux cgroups v2 Jail '{}' configured with {} MB hard memory limit.", name,
            memory_mb);
  return {};
}

}  // namespace corvantis_hosting::command
