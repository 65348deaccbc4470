// The transport rule: a plain-http URL it accepts must name the loopback
// host itself.
#include <boost/url/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "self_update/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  if (!self_update::is_allowed_download_url(url) || url.starts_with("https://")) {
    return 0;
  }
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || (parsed->encoded_host() != "localhost" && parsed->encoded_host() != "127.0.0.1")) {
    __builtin_trap();
  }
  return 0;
}
