// The map behind every registry of the fleet: records keyed by text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web_orvik_engine {

// Hashes any text the same way, so that find() and contains() take a
// string_view without copying it into a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Owns its keys and records; iteration order is unspecified. A record keeps
// its address for as long as it is registered (the map's nodes never move),
// and inserting under an existing key replaces the record and keeps the
// stored key. A run holds a handful of records, so the standard map serves.
template <class Value>
using Registry = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

}  // namespace web_orvik_engine
