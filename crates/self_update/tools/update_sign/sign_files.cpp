/*
 * Reads the files that a signing run needs, signs with the release key and writes the results.
 * Each reader, check_output and write_output return an empty optional on success or a Stop, which
 * say() prints and turns into the status that ends the run. Images and text files share
 * read_regular, while read_key has a stricter path of its own that fills the KeyPair before sign()
 * or public_hex() may be used. check_output has to come before write_output, which replaces
 * whatever regular file holds the name without asking.
 */
#include "sign_files.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "fd_io/write_all.hpp"
#include "result_and_text/text.hpp"
#include "self_update/announcement_source.hpp"
#include "self_update/update_metadata.hpp"

namespace update_sign {
namespace {

// A PEM key is a few hundred bytes.
constexpr std::size_t kMaxKeyBytes = std::size_t{64} << 10U;

// Must be called right after the call that failed, since any later system call may change errno.
std::string os_error() { return std::error_code(errno, std::generic_category()).message(); }

// The bytes of the regular file at `path`, at most `limit` of them, never
// waiting for a FIFO's writer: `what` names the file in the errors,
// `not_regular` ends the refusal of another kind of file, and `too_large`
// is the refusal of a longer one.
std::optional<Stop> read_regular(const std::string& path, std::string_view what, std::size_t limit,
                                 std::string_view not_regular, const std::string& too_large,
                                 std::string& bytes) {
  const fd_io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  // fstat runs only if the open worked, so errno belongs to whichever of the two failed.
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
    return Stop{SignStatus::kFileError,
                fmt::format("cannot read the {} {}: {}", what, path, os_error())};
  }
  // The open also succeeds on a directory or a FIFO, so the kind is checked here, on the
  // descriptor that is then read.
  if (!S_ISREG(status.st_mode)) {
    return Stop{SignStatus::kRefused,
                fmt::format("the {} {} is not a regular file{}", what, path, not_regular)};
  }
  // Refuses by the recorded size first, so that a huge file is turned away without being read.
  if (static_cast<std::uint64_t>(status.st_size) > limit) {
    return Stop{SignStatus::kRefused, too_large};
  }
  if (const std::error_code error = fd_io::read_at_most(file.get(), limit, bytes); error) {
    return Stop{SignStatus::kFileError,
                fmt::format("cannot read the {} {}: {}", what, path, error.message())};
  }
  // The file may have grown since fstat; the read goes one byte past the limit, so a longer file
  // shows here instead of being cut short silently.
  if (bytes.size() > limit) {
    return Stop{SignStatus::kRefused, too_large};
  }
  return std::nullopt;
}

}  // namespace

// Messages carry paths as given, so control characters are made visible before they reach a
// terminal.
SignStatus say(const Stop& reason) {
  write_line(STDERR_FILENO,
             "corvantis-update-sign: " + result_and_text::show_control_characters(reason.message));
  return reason.status;
}

std::optional<Stop> read_image(const std::string& path, std::string& image, std::string_view what) {
  // The shift by 20 turns bytes into units of 1,048,576 for the message.
  return read_regular(path, what, self_update::MAX_UPDATE_BYTES, ", so no program",
                      fmt::format("the {} {} is larger than the {} MB that an update may be", what,
                                  path, self_update::MAX_UPDATE_BYTES >> 20U),
                      image);
}

void write_line(int fd, std::string_view text) { (void)fd_io::write_line(fd, text); }

std::string KeyPair::public_hex() const { return result_and_text::lower_hex(public_key); }

// The length pointer is null because a detached signature has a fixed size: 64 bytes, so 128
// hexadecimal digits.
std::string KeyPair::sign(std::string_view message) const {
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.data());
  return result_and_text::lower_hex(signature);
}

std::optional<Stop> read_key(const std::string& path, KeyPair& keys) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const fd_io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
    return Stop{SignStatus::kFileError,
                fmt::format("cannot read the key {}: {}", path, os_error())};
  }
  if (!S_ISREG(status.st_mode)) {
    return Stop{SignStatus::kRefused, fmt::format("the key {} is not a regular file", path)};
  }
  // As ssh does with its keys: a secret that others may read is no longer
  // one to trust, and the release must not be signed with it unnoticed.
  if ((status.st_mode & 077U) != 0) {
    // The mask 077 keeps the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0
    // and passes.
    return Stop{SignStatus::kRefused,
                fmt::format("the key {} may be read or written by its group or by others (mode "
                            "{:04o}); make it the owner's alone with chmod 600",
                            path, status.st_mode & 07777U)};
  }
  // Read through the descriptor the checks saw, one byte past the bound to
  // tell a file that is too large.
  std::string pem;
  if (const std::error_code error = fd_io::read_at_most(file.get(), kMaxKeyBytes, pem); error) {
    return Stop{SignStatus::kFileError,
                fmt::format("cannot read the key {}: {}", path, error.message())};
  }
  // This bound also keeps the size within the int that the memory BIO takes.
  if (pem.size() > kMaxKeyBytes) {
    return Stop{SignStatus::kRefused, fmt::format("the key {} is too large to be a key", path)};
  }
  // The memory BIO reads the text in place: it is wiped once the key is read.
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  // No pass phrase is asked for: a release is signed without a terminal.
  const auto no_pass_phrase = [](char* /*buffer*/, int /*size*/, int /*writing*/, void* /*data*/) {
    return 0;
  };
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass_phrase, nullptr) : nullptr,
      &EVP_PKEY_free);
  // The parsed key holds its own copy, so the text is wiped before any check that can return.
  sodium_memzero(pem.data(), pem.size());
  // The PEM reader accepts other key types too; an RSA key parses and is refused here.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return Stop{SignStatus::kRefused,
                fmt::format("the key {} is not an unencrypted Ed25519 private key in PEM (make "
                            "one with openssl genpkey -algorithm ed25519)",
                            path)};
  }
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  std::size_t seed_size = seed.size();
  // seed_size goes in as the room available and comes back as the length written. The key pair is
  // derived only from a full 32-byte seed.
  const bool read =
      EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &seed_size) == 1 &&
      seed_size == seed.size() &&
      crypto_sign_seed_keypair(keys.public_key.data(), keys.secret.data(), seed.data()) == 0;
  // Wiped before the result is looked at, so that failure clears the seed as well.
  sodium_memzero(seed.data(), seed.size());
  if (!read) {
    return Stop{SignStatus::kRefused, fmt::format("the key {} cannot be read as Ed25519", path)};
  }
  return std::nullopt;
}

std::optional<Stop> read_text(const std::string& path, std::string_view what, std::string& text) {
  return read_regular(path, what, self_update::kMaxAnnouncementBytes, "",
                      fmt::format("the {} {} is larger than an announcement may be", what, path),
                      text);
}

std::optional<Stop> check_output(
    const std::string& path, const std::vector<std::pair<std::string_view, std::string>>& inputs) {
  struct stat output {};
  // lstat does not follow a link, so a symbolic link at the output's name is seen as itself and
  // refused below.
  if (::lstat(path.c_str(), &output) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(output.st_mode)) {
    return Stop{SignStatus::kRefused,
                fmt::format("the output {} exists and is not a regular file", path)};
  }
  for (const auto& [what, input] : inputs) {
    struct stat status {};
    // Device and inode together identify a file, so another spelling of the path, a hard link or a
    // link to it still matches. An input that does not exist is passed over.
    if (::stat(input.c_str(), &status) == 0 && status.st_dev == output.st_dev &&
        status.st_ino == output.st_ino) {
      return Stop{SignStatus::kRefused, fmt::format("the output {} is the {} itself", path, what)};
    }
  }
  return std::nullopt;
}

std::optional<Stop> write_output(const std::optional<std::string>& path, std::string_view what,
                                 const std::string& text) {
  // Standard output gets the text directly, so a failure midway can leave part of it written.
  if (!path) {
    if (const std::error_code error = fd_io::write_all(STDOUT_FILENO, text)) {
      return Stop{SignStatus::kFileError,
                  fmt::format("cannot write the {}: {}", what, error.message())};
    }
    return std::nullopt;
  }
  // The staging file sits beside the target because rename cannot cross file systems: "out.json"
  // is written first as something like "out.json.a1B2c3".
  std::string staging = *path + ".XXXXXX";
  const fd_io::FileDescriptor file(::mkostemp(staging.data(), O_CLOEXEC));
  std::error_code error;
  if (file.get() < 0) {
    error = std::error_code(errno, std::generic_category());
  } else {
    error = fd_io::write_all(file.get(), text);
    // mkostemp creates the file with mode 0600, hence the fchmod. The contents are synced before
    // the rename, so the final name never refers to text not yet flushed.
    if (!error && (::fchmod(file.get(), 0644) != 0 || ::fsync(file.get()) != 0 ||
                   ::rename(staging.c_str(), path->c_str()) != 0)) {
      // errno is saved before unlink can overwrite it.
      error = std::error_code(errno, std::generic_category());
    }
    // After a successful rename error is empty and the staging name is gone; on failure the old
    // output stays as it was.
    if (error) {
      ::unlink(staging.c_str());
    }
  }
  if (error) {
    return Stop{SignStatus::kFileError,
                fmt::format("cannot write the {} {}: {}", what, *path, error.message())};
  }
  return std::nullopt;
}

}  // namespace update_sign
