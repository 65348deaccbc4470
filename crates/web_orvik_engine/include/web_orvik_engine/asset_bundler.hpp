// The asset bundler: collapses the white space of the built-in sample script
// and reports sizes from fixed factors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace web_orvik_engine {

struct AssetBundle {
  std::string name;
  std::string content_hash;
  std::uint64_t source_size = 0;
  std::uint64_t output_size = 0;
  double compression_pct = 0.0;

  friend bool operator==(const AssetBundle&, const AssetBundle&) = default;
};

inline constexpr std::string_view kSampleScript =
    "function add(a, b) { return a + b; }  console.log('App initialized');  // Unused comment";

// Bundles the sample script: output_size is the collapsed length times 0.45,
// truncated; compression_pct is the fixed 55.0. Cannot fail.
[[nodiscard]] AssetBundle bundle_assets();

// The same computation for any script named `name`.
[[nodiscard]] AssetBundle bundle_assets(std::string_view name, std::string_view script);

}  // namespace web_orvik_engine
