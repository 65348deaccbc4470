// Blue/green deployment slots, one record per lower-cased domain.
#pragma once

#include <string>
#include <string_view>

#include "web_orvik_engine/clock.hpp"
#include "web_orvik_engine/records.hpp"
#include "web_orvik_engine/result.hpp"

namespace web_orvik_engine {

// Registers the domain (lower-cased) with both releases and blue live,
// replacing any earlier record of the domain. Cannot fail.
void register_deployment(HostingFleet& fleet, std::string_view domain,
                         std::string_view blue_release, std::string_view green_release,
                         const UnixClock& clock = system_unix_seconds);

// Makes the other slot live and returns its name, "blue" or "green". Fails
// with "Deployment slot not registered for domain: " + domain as passed when
// the lower-cased domain has no record; nothing changes then.
Result<std::string> flip_deployment(HostingFleet& fleet, std::string_view domain,
                                    const UnixClock& clock = system_unix_seconds);

}  // namespace web_orvik_engine
