/*
 * Puts a Boost error code into words for a person to read. network_failure() asks plain_words()
 * for a fixed pair of phrases and sets them around the error's own message; a code without a pair
 * passes on that message alone. Nothing is kept between calls.
 */
#include "fetch/network_failure.hpp"

#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <string>
#include <string_view>

namespace self_update {
namespace {

namespace http = boost::beast::http;

// What the error means: what happened, said before the error's own
// message, and what it points to, said after it; empty when the message
// says it well enough.
struct PlainWords {
  std::string_view happened;
  std::string_view meaning;
};

PlainWords plain_words(const boost::system::error_code& error) {
  if (error == http::error::end_of_stream) {
    return {"the server closed the connection without an answer",
            "as a server that speaks TLS on this port does to http://; try https://"};
  }
  if (error == http::error::bad_version) {
    return {"the server answered in another protocol than HTTP",
            "as a server that speaks TLS on this port does to http://; try https://"};
  }
  if (error == http::error::bad_value || error == http::error::bad_field) {
    return {"the server sent a header that HTTP does not allow",
            "such as one with a control character"};
  }
  if (error == boost::asio::ssl::error::stream_truncated) {
    return {"the connection was closed in the middle of TLS",
            "as a proxy that ends the tunnel after CONNECT, or a server that drops the session, "
            "does"};
  }
  // The value packs OpenSSL's library and reason numbers, so the reason is cut out before
  // comparing; the category is checked first because the same number in another category means
  // another error.
  if (error.category() == boost::asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_WRONG_VERSION_NUMBER) {
    return {"the server did not answer in TLS",
            "as a plain HTTP server on this port does to https://"};
  }
  return {};
}

}  // namespace

UpdateError network_failure(const boost::system::error_code& error) {
  const PlainWords words = plain_words(error);
  if (words.happened.empty()) {
    return UpdateError(error.message());
  }
  // For bad_value this gives "the server sent a header that HTTP does not allow (bad value), such
  // as one with a control character".
  return UpdateError(fmt::format("{} ({}), {}", words.happened, error.message(), words.meaning));
}

}  // namespace self_update
