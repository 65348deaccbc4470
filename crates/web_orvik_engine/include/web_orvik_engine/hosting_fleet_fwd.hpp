// The fleet's name alone, for headers that only pass a HostingFleet& along:
// records.hpp brings every record and registry of the engine with it.
#pragma once

namespace web_orvik_engine {

struct HostingFleet;

}  // namespace web_orvik_engine
