/*
 * Joins the pair in one string and has libsodium write its base64 text straight into a second.
 */
#include "fetch/basic_authorization.hpp"

#include <sodium.h>

namespace self_update {

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  // The length includes the NUL: "a:b" has 3 bytes, which gives 5 here and 4 after the resize.
  std::string encoded(sodium_base64_ENCODED_LEN(pair.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(pair.data()), pair.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  return "Basic " + encoded;
}

}  // namespace self_update
