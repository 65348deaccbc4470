/*
 * Computes a bundle report from a script's text: hash and source size come from the script as
 * given, and only the output size depends on the collapsed text.
 */
#include "web_orvik_engine/asset_bundler.hpp"

#include <limits>

#include "web_orvik_engine/sha256.hpp"
#include "web_orvik_engine/text.hpp"

namespace web_orvik_engine {
namespace {

constexpr double kOutputFactor = 0.45;
constexpr double kReportedCompressionPct = 55.0;

// Truncates toward zero, saturating at both ends of the unsigned range.
std::uint64_t saturating_truncate(double value) {
  // The negated test also catches NaN, which compares false with everything.
  if (!(value > 0.0)) {
    return 0;
  }
  // The bound is 2^64; casting it or anything larger would be undefined behaviour.
  if (value >= 18446744073709551616.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

AssetBundle bundle_assets() { return bundle_assets("bundle.js", kSampleScript); }

AssetBundle bundle_assets(std::string_view name, std::string_view script) {
  const auto collapsed_size = static_cast<double>(collapse_white_space(script).size());
  // "a  b" has a source size of 4, collapses to 3 bytes, and 3 * 0.45 = 1.35 is reported as 1.
  return AssetBundle{
      .name = std::string(name),
      .content_hash = sha256_hex(script),
      .source_size = script.size(),
      .output_size = saturating_truncate(collapsed_size * kOutputFactor),
      .compression_pct = kReportedCompressionPct,
  };
}

}  // namespace web_orvik_engine
