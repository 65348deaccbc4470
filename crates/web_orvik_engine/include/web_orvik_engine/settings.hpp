// Values fixed when the program is built. They are shared by the seeded
// fleet, the command-line defaults and the demonstration run, so that every
// part of the program names the same hosts.
#pragma once

#include <string_view>

namespace web_orvik_engine {

// Domain of the seeded virtual host; also the default of `deploy` and `backup`.
inline constexpr std::string_view kDefaultAppDomain = "app.velmora.cloud";
// Second domain of the seeded tenant.
inline constexpr std::string_view kDefaultApiDomain = "api.velmora.cloud";
// The platform's edge host that custom domains point at.
inline constexpr std::string_view kEdgeHostName = "edge.velmora.cloud";

// Sample client of the demonstration run.
inline constexpr std::string_view kSampleClientPrimaryDomain = "client-alpha.com";
inline constexpr std::string_view kSampleClientSecondDomain = "client-beta.net";
// The sample client's online shop, mapped by the custom-domain gateway.
inline constexpr std::string_view kSampleStoreDomain = "shop.client-alpha.com";

}  // namespace web_orvik_engine
