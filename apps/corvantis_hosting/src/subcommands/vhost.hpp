// vhost: registers a virtual host, or lists the active ones.
#pragma once

#include <optional>
#include <string>

#include "console.hpp"
#include "option_values.hpp"
#include "subcommand_texts.hpp"
#include "web_orvik_engine/hosting_fleet_fwd.hpp"
#include "web_orvik_engine/result.hpp"

namespace corvantis_hosting::command {

// One command line's choice between two actions, encoded in which fields are present rather than
// in a separate mode field.
struct Vhost {
  // Absent when --domain was not given, which is distinct from an empty string.
  std::optional<std::string> domain;
  // Needed together with domain to register; alone it has no effect on what run does.
  std::optional<std::string> root;
  // Compares presence as well as text: an absent domain differs from an empty one.
  friend bool operator==(const Vhost&, const Vhost&) = default;

  // Neither option has a default. A default for either would make it look given, and one for both
  // would turn a bare vhost command into a registration.
  static constexpr SubcommandTexts kTexts = {
      .name = "vhost",
      .about = "Register or list virtual hosts on the multi-tenant VPS",
      .example = "corvantis-hosting vhost --domain shop.example --root /srv/shop",
      .option_slots = {{
          {.short_name = 'd',
           .long_name = "domain",
           .value_name = "DOMAIN",
           .default_value = std::nullopt,
           .description = "Domain of the virtual host to register; lists the hosts without "
                          "--root"},
          {.short_name = 'r',
           .long_name = "root",
           .value_name = "ROOT",
           .default_value = std::nullopt,
           .description = "Document root of the virtual host to register; lists the hosts "
                          "without --domain",
           .completion = ValueCompletion::kFileNames},
      }},
  };
  // The lookup keys must match the long names in kTexts, "domain" and "root".
  [[nodiscard]] static Vhost from_values(const OptionValues& values);
  // Registers the host when both the domain and the root are given, and
  // otherwise lists the active hosts.
  [[nodiscard]] web_orvik_engine::Status run(web_orvik_engine::HostingFleet& fleet,
                                             Console& out) const;
};

}  // namespace corvantis_hosting::command
