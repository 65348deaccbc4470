// HTTP status codes as the facility's lines name them.
#pragma once

#include <string>

namespace self_update {

// "404 Not Found": the code and its reason phrase from the IANA registry, or
// "<code> <unknown status code>". Never throws but for memory.
[[nodiscard]] std::string status_line_text(unsigned status);

}  // namespace self_update
