// Anycast mesh routing by a fixed keyword table.
#pragma once

#include <span>
#include <string_view>

#include "web_orvik_engine/records.hpp"

namespace web_orvik_engine {

// Lower-cases the region and picks a site code by the first matching keyword:
// "asia" or "in" -> "bom", "eu" -> "fra", anything else -> "iad". Returns the
// first node whose node_id contains the code (case-sensitive), or nullptr
// when none does. The pointer refers into `nodes`.
[[nodiscard]] const AnycastNode* optimal_node(std::span<const AnycastNode> nodes,
                                              std::string_view region);

}  // namespace web_orvik_engine
