// jail: configures a tenant's resource isolation jail.
#pragma once

#include <cstdint>
#include <string>

#include "console.hpp"
#include "option_values.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting::command {

// The options of one jail command line. They are filled before run, which is const and so leaves
// them as they were parsed.
struct Jail {
  std::string name;
  // Zero is only what a bare Jail{} holds. The option table gives 1024 as the default for
  // --memory-mb, so the two defaults differ.
  std::uint64_t memory_mb = 0;
  // Memberwise: jails are equal when name and memory_mb both match, and a field added later joins
  // the comparison by itself.
  friend bool operator==(const Jail&, const Jail&) = default;

  // Defaults are given as text even for numbers, so "1024" has to stay a plain unsigned decimal to
  // fit the option's declared type.
  static constexpr SubcommandTexts kTexts = {
      .name = "jail",
      .about = "Inspect or create Linux cgroups v2 resource isolation jail",
      .example = "corvantis-hosting jail --name tenant_b --memory-mb 2048",
      .option_slots = {{
          {.short_name = 'n',
           .long_name = "name",
           .value_name = "NAME",
           .default_value = "default_tenant_jail",
           .description = "Name of the jail to configure"},
          {.short_name = 'm',
           .long_name = "memory-mb",
           .value_name = "MEMORY_MB",
           .default_value = "1024",
           .type = ValueType::kUnsignedDecimal,
           .description = "Hard memory limit of the jail in MB, a decimal number"},
      }},
  };
  [[nodiscard]] static Jail from_values(const OptionValues& values);
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet,
                                             Console& out) const;
};

}  // namespace corvantis_hosting::command
