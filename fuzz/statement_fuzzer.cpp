// The signed texts' readers: a statement, a key document or a trust state
// that reads is written back by its writer into a text that reads as the
// same thing, whatever order, unknown lines or repetitions the input had.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "self_update/key_set.hpp"
#include "self_update/statement.hpp"
#include "self_update/trust_state.hpp"

namespace {

template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  const auto first = read(text);
  if (!first.ok()) {
    if (first.error().message().empty()) {
      __builtin_trap();
    }
    return;
  }
  const auto again = read(write(*first));
  if (!again.ok() || !(*again == *first)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, self_update::parse_statement, self_update::statement_text);
  round_trip(text, self_update::parse_key_document, self_update::key_document_text);
  round_trip(text, self_update::parse_trust_state, self_update::trust_state_text);
  return 0;
}
