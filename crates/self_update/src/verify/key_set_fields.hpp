// The lines of a key set, which a key document and the trust state share:
// "version", "threshold", a "key" line per key and "serial_floor" when it
// has one.
#pragma once

#include <string_view>

#include "self_update/key_set.hpp"
#include "verify/line_text.hpp"

namespace self_update {

inline constexpr FieldRule kKeySetRules[] = {{.key = "version"},
                                             {.key = "threshold"},
                                             {.key = "key", .repeats = true},
                                             {.key = "serial_floor", .required = false}};

// The key set of a text's known fields (read with kKeySetRules among its
// rules). Fails as decimal_field() and check_key_set() do.
[[nodiscard]] UpdateResult<KeySet> key_set_from_fields(const FieldValues& fields,
                                                       std::string_view what);

}  // namespace self_update
