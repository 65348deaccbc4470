// What the signing tool reads and writes: the release key, the image, the
// announcement and key chain files, and how a run ends. Nothing here throws
// but for memory.
#pragma once

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace update_sign {

enum class SignStatus : int {
  kWritten = 0,
  kFileError = 1,
  kRefused = 2,
};

// A message and the status it ends the run with.
struct Stop {
  SignStatus status;
  std::string message;
};

// Standard output and error are the last resort: a failed write there has
// nowhere to be reported.
void write_line(int fd, std::string_view text);

// Says why the run stops on standard error, after the tool's name, and
// returns its status.
SignStatus say(const Stop& reason);

// An Ed25519 key pair: sodium's 64-byte secret key (seed and public half),
// wiped when it goes, and the 32-byte public key.
struct KeyPair {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  KeyPair() = default;
  ~KeyPair() { sodium_memzero(secret.data(), secret.size()); }
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  // The public key in lower-case hexadecimal.
  [[nodiscard]] std::string public_hex() const;
  // The detached signature of `message`, in lower-case hexadecimal.
  [[nodiscard]] std::string sign(std::string_view message) const;
};

// Reads the unencrypted PKCS#8 PEM Ed25519 key at `path`, refusing a file
// that its group or others may read or write.
[[nodiscard]] std::optional<Stop> read_key(const std::string& path, KeyPair& keys);

// Reads a program image of at most MAX_UPDATE_BYTES, named `what` in the
// errors.
[[nodiscard]] std::optional<Stop> read_image(const std::string& path, std::string& image,
                                             std::string_view what = "image");

// Reads a small text file (an announcement, a key chain), named `what` in
// the errors.
[[nodiscard]] std::optional<Stop> read_text(const std::string& path, std::string_view what,
                                            std::string& text);

// Whether `path` may take an output: a new name, or a regular file that is
// none of `inputs` (each a name for the errors and a path), since renaming
// over a device, a link or the release key would lose it.
[[nodiscard]] std::optional<Stop> check_output(
    const std::string& path, const std::vector<std::pair<std::string_view, std::string>>& inputs);

// Writes `text` to `path` through a new file of a name of its own that then
// replaces it whole (mode 0644), or to standard output; `what` names it in
// the errors.
[[nodiscard]] std::optional<Stop> write_output(const std::optional<std::string>& path,
                                               std::string_view what, const std::string& text);

}  // namespace update_sign
