// Which of two version texts is newer, as the facility reads versions: the
// dot-separated decimal numbers after any leading "v" and white space, a
// piece that is no number (or too large for 64 bits) dropped, missing
// pieces read as 0. Nothing here throws.
#pragma once

#include <string_view>

namespace self_update {

// True when `available` reads as a greater version list than `current`.
[[nodiscard]] bool is_newer_version(std::string_view current, std::string_view available);

// True when neither version is newer than the other ("0.2" and "v0.2.0").
[[nodiscard]] bool is_same_version(std::string_view first, std::string_view second);

}  // namespace self_update
