// A program that uses the updater alone: no hosting engine, no ICU. It asks
// the updater's two rules about a version and a download URL, and reads an
// announcement.
#include <iostream>

#include "self_update/transport_rule.hpp"
#include "self_update/update_metadata.hpp"
#include "self_update/version_order.hpp"

int main() {
  std::cout << "0.2.0 is newer than 0.1.0: " << std::boolalpha
            << self_update::is_newer_version("0.1.0", "0.2.0") << '\n';
  std::cout << "http://example.com/app may be downloaded: "
            << self_update::is_allowed_download_url("http://example.com/app") << '\n';
  const auto metadata = self_update::parse_update_metadata(R"({"version_available": "0.2.0"})");
  std::cout << "an announcement without a URL: "
            << (metadata ? "accepted" : metadata.error().message()) << '\n';
}
