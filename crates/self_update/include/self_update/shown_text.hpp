// Texts that came from outside as the facility's lines show them. Nothing
// here throws but for memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "self_update/update_error.hpp"

namespace self_update {

// `text` as the facility shows texts that came from outside (announcement
// texts, file names, servers' words): control characters (C0, DEL, C1) as
// \xNN, so that a line feed cannot pass for a line of its own nor an escape
// sequence reach the terminal, and the line and paragraph separators and
// bidirectional controls (U+2028 to U+202E, U+2066 to U+2069) as \u{NNNN},
// so that nothing changes how the line reads; a byte that is no part of a
// well-formed UTF-8 sequence as \xNN too (alone, 0x9B is CSI to a terminal
// that reads 8-bit controls).
[[nodiscard]] std::string shown_on_one_line(std::string_view text);

// The causes below `error`, outermost first, each as "  cause: <message>"
// shown as shown_on_one_line() shows it: what an operator reads after a
// failure line.
[[nodiscard]] std::vector<std::string> cause_lines(const UpdateError& error);

}  // namespace self_update
