// The signing tool's key documents: a chain file (the JSON array that an
// announcement's key_documents member holds) that grows by one document
// per change of the key set, each signed by the keys it needs, each key in
// a run of its own so that keys never meet on one machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sign_files.hpp"

namespace update_sign {

struct KeyDocumentOptions {
  std::string chain_path;
  // A new document after the chain's newest (version 1 when there is no
  // chain yet), listing these keys (64 hex digits each) and threshold.
  bool add = false;
  std::vector<std::string> public_keys;
  std::optional<std::uint64_t> threshold;
  // No statement of a lower serial is believed once the document is
  // adopted (decimal, as given): the serial of the latest announcement.
  std::optional<std::string> serial_floor;
  // Signs the newest document with this key.
  std::optional<std::string> key_path;
  // Only says whether the chain holds from version 1 to its newest.
  bool check = false;
};

// Adds and signs as asked, writes the chain in place and says what the
// newest document still needs on standard error. Returns the run's status,
// having said why on standard error when it is not kWritten.
[[nodiscard]] SignStatus key_document(const KeyDocumentOptions& options);

}  // namespace update_sign
