// Where a program image and an announcement may come from. Nothing here
// throws.
#pragma once

#include <string_view>

namespace self_update {

// Whether the image may be fetched from `url`: https, or plain http to the
// loopback host 127.0.0.1 or localhost (that name or address the whole host
// of the URL as the client reads it).
[[nodiscard]] bool is_allowed_download_url(std::string_view url);

}  // namespace self_update
