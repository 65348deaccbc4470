/*
 * Turns free-form region text into a site code, then scans the node list front to back for an
 * identifier containing that code. The order of the keyword table and of the nodes therefore
 * decides which match wins.
 */
#include "web_orvik_engine/anycast_mesh.hpp"

#include <array>
#include <utility>

#include "web_orvik_engine/text.hpp"

namespace web_orvik_engine {
namespace {

// Tested in order; the first keyword found anywhere in the region wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kSiteKeywords = {{
    {"asia", "bom"},
    {"in", "bom"},
    {"eu", "fra"},
}};
constexpr std::string_view kFallbackSite = "iad";

std::string_view site_code_for(std::string_view lowered_region) {
  for (const auto& [keyword, site] : kSiteKeywords) {
    if (lowered_region.find(keyword) != std::string_view::npos) {
      return site;
    }
  }
  return kFallbackSite;
}

}  // namespace

const AnycastNode* optimal_node(std::span<const AnycastNode> nodes, std::string_view region) {
  // The lowered text is a temporary, yet `site` stays valid because site_code_for returns views of
  // string constants. "EU-Central" gives "fra".
  const std::string_view site = site_code_for(lower_case(region));
  for (const AnycastNode& node : nodes) {
    if (node.node_id.find(site) != std::string::npos) {
      return &node;
    }
  }
  return nullptr;
}

}  // namespace web_orvik_engine
