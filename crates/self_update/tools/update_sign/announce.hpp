// The signing tool's main job: an image's announcement, with its signed
// statement and the publisher's key chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sign_files.hpp"

namespace update_sign {

struct AnnounceOptions {
  std::string image_path;
  std::string version;
  std::string url;
  std::string key_path;
  bool mandatory = false;
  std::optional<std::string> notes_url;
  std::optional<std::string> output;
  // The statement's serial, or the announcement whose serial it follows.
  std::optional<std::string> serial;  // decimal, as given
  std::optional<std::string> previous;
  std::string expires = "30d";           // how long after its issue it may be believed
  std::optional<std::string> issued;     // seconds since the epoch; now by default
  std::optional<std::string> key_chain;  // the key documents' file
  // Where the compressed image and the patches from earlier images are
  // written; nullopt: the announcement lists none.
  std::optional<std::string> transfer_directory;
  std::vector<std::string> patch_from;
  int level = 19;  // zstd's
};

// Checks what it is given, signs the statement and the digest with the
// key and writes the announcement; says the key's public half, the serial
// and the expiry on standard error. Returns the run's status, having said
// why on standard error when it is not kWritten.
[[nodiscard]] SignStatus announce(AnnounceOptions options);

}  // namespace update_sign
