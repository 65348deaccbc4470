// corvantis-update-sign: for whoever publishes a release. Signs a program
// image with the release's Ed25519 key and writes the announcement that
// `corvantis-hosting update` reads; prints the key's public half so that it
// can be compared with the build's CORVANTIS_UPDATE_VERIFYING_KEY_HEX.
//
// Exit status: 0 when the announcement was written, 1 when a file could not
// be read or written, 2 for a usage error or a refusal (a key file that
// others may read, a URL that breaks the transport rule, an image larger
// than the facility accepts, a key that is not Ed25519). The secret key is
// never printed.
#include <fcntl.h>
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fd_io/file_descriptor.hpp"
#include "fd_io/read_at_most.hpp"
#include "fd_io/write_all.hpp"
#include "result_and_text/text.hpp"
#include "self_update/announcement_check.hpp"
#include "self_update/program_identity.hpp"
#include "self_update/transport_rule.hpp"
#include "self_update/update_metadata.hpp"
#include "self_update/url.hpp"
#include "self_update/version_order.hpp"

namespace {

// A PEM key is a few hundred bytes.
constexpr std::size_t kMaxKeyBytes = std::size_t{64} << 10U;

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
void write_line(int fd, std::string_view text) { (void)fd_io::write_line(fd, text); }

std::string os_error() { return std::error_code(errno, std::generic_category()).message(); }

// Dot-separated decimal numbers after an optional "v", each of 64 bits at
// most: what the updater's comparison reads whole. It drops any other
// piece, so "0.2.0-rc.1" would order as 0.2.1, "banana" as 0 and
// "0.2.99999999999999999999999" as 0.2. Returns why not, or nothing.
std::optional<std::string> version_refusal(std::string_view version) {
  const std::string not_decimal = fmt::format(
      "the version {} is not decimal numbers separated by dots (with an optional leading v), the "
      "only versions the updater orders as meant",
      version);
  std::string_view rest = version;
  if (rest.starts_with('v')) {
    rest.remove_prefix(1);
  }
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) {
      return not_decimal;
    }
    pieces.push_back(piece);
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  std::vector<std::uint64_t> read;
  std::optional<std::string_view> too_large;
  for (const std::string_view piece : pieces) {
    if (const auto number = result_and_text::parse_unsigned_decimal(piece)) {
      read.push_back(*number);
    } else if (!too_large) {
      too_large = piece;
    }
  }
  if (too_large) {
    return fmt::format("version piece {} does not fit in 64 bits: the program would read {}",
                       *too_large, fmt::join(read, "."));
  }
  return std::nullopt;
}

// The key pair of the PKCS#8 PEM file at `path`: sodium's 64-byte secret
// key (seed and public half) and the 32-byte public key.
struct KeyPair {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  KeyPair() = default;
  ~KeyPair() { sodium_memzero(secret.data(), secret.size()); }
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
};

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
  sodium_memzero(pem.data(), pem.size());
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return Stop{SignStatus::kRefused,
                fmt::format("the key {} is not an unencrypted Ed25519 private key in PEM (make "
                            "one with openssl genpkey -algorithm ed25519)",
                            path)};
  }
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  std::size_t seed_size = seed.size();
  const bool read =
      EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &seed_size) == 1 &&
      seed_size == seed.size() &&
      crypto_sign_seed_keypair(keys.public_key.data(), keys.secret.data(), seed.data()) == 0;
  sodium_memzero(seed.data(), seed.size());
  if (!read) {
    return Stop{SignStatus::kRefused, fmt::format("the key {} cannot be read as Ed25519", path)};
  }
  return std::nullopt;
}

std::string too_large(const std::string& path) {
  return fmt::format("the image {} is larger than the {} MB that an update may be", path,
                     self_update::MAX_UPDATE_BYTES >> 20U);
}

std::optional<Stop> read_image(const std::string& path, std::string& image) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const fd_io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
    return Stop{SignStatus::kFileError,
                fmt::format("cannot read the image {}: {}", path, os_error())};
  }
  if (!S_ISREG(status.st_mode)) {
    return Stop{SignStatus::kRefused,
                fmt::format("the image {} is not a regular file, so no program", path)};
  }
  if (static_cast<std::uint64_t>(status.st_size) > self_update::MAX_UPDATE_BYTES) {
    return Stop{SignStatus::kRefused, too_large(path)};
  }
  if (const std::error_code error =
          fd_io::read_at_most(file.get(), self_update::MAX_UPDATE_BYTES, image);
      error) {
    return Stop{SignStatus::kFileError,
                fmt::format("cannot read the image {}: {}", path, error.message())};
  }
  if (image.size() > self_update::MAX_UPDATE_BYTES) {
    return Stop{SignStatus::kRefused, too_large(path)};
  }
  return std::nullopt;
}

// Whether `path` may take the announcement: a new name, or a regular file
// that is neither the key nor the image (renaming over a device, a link or
// the release key would lose it).
std::optional<Stop> check_output(const std::string& path, const std::string& key_path,
                                 const std::string& image_path) {
  struct stat output {};
  if (::lstat(path.c_str(), &output) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(output.st_mode)) {
    return Stop{SignStatus::kRefused,
                fmt::format("the output {} exists and is not a regular file", path)};
  }
  for (const std::string* input : {&key_path, &image_path}) {
    struct stat status {};
    if (::stat(input->c_str(), &status) == 0 && status.st_dev == output.st_dev &&
        status.st_ino == output.st_ino) {
      return Stop{SignStatus::kRefused, fmt::format("the output {} is the {} itself", path,
                                                    input == &key_path ? "key" : "image")};
    }
  }
  return std::nullopt;
}

// Writes `text` to `path` through a new file of a name of its own that then
// replaces it whole, or to standard output.
std::optional<Stop> write_announcement(const std::optional<std::string>& path,
                                       const std::string& text) {
  if (!path) {
    if (const std::error_code error = fd_io::write_all(STDOUT_FILENO, text)) {
      return Stop{SignStatus::kFileError,
                  fmt::format("cannot write the announcement: {}", error.message())};
    }
    return std::nullopt;
  }
  std::string staging = *path + ".XXXXXX";
  const fd_io::FileDescriptor file(::mkostemp(staging.data(), O_CLOEXEC));
  std::error_code error;
  if (file.get() < 0) {
    error = std::error_code(errno, std::generic_category());
  } else {
    error = fd_io::write_all(file.get(), text);
    if (!error && (::fchmod(file.get(), 0644) != 0 || ::fsync(file.get()) != 0 ||
                   ::rename(staging.c_str(), path->c_str()) != 0)) {
      error = std::error_code(errno, std::generic_category());
    }
    if (error) {
      ::unlink(staging.c_str());
    }
  }
  if (error) {
    return Stop{SignStatus::kFileError,
                fmt::format("cannot write the announcement {}: {}", *path, error.message())};
  }
  return std::nullopt;
}

SignStatus run(int argc, char** argv) {
  CLI::App app{"Signs a program image and writes its update announcement", "corvantis-update-sign"};
  std::string image_path;
  std::string version;
  std::string url;
  std::string key_path;
  bool mandatory = false;
  std::optional<std::string> notes_url;
  std::optional<std::string> output;
  app.add_option("--image", image_path, "The program image to publish")->required();
  app.add_option("--version", version,
                 "Its version, as the program reports it (0.2.0; a leading v is dropped)")
      ->required();
  app.add_option("--url", url, "Where the image will be served: https://, or loopback http://")
      ->required();
  app.add_option("--key", key_path, "The Ed25519 signing key, PKCS#8 PEM, mode 600")->required();
  app.add_flag("--mandatory", mandatory, "Mark the update mandatory");
  app.add_option("--notes-url", notes_url,
                 "The release notes, an https:// URL that --check and the update show");
  app.add_option("--output", output, "Write the announcement here instead of standard output");
  app.footer(
      "Refused, with exit status 2: a version that is not decimal numbers separated by dots, or "
      "whose pieces do not fit in 64 bits; a URL that the program would refuse (anything but "
      "https://, or plain http:// to 127.0.0.1 or localhost) or that holds a user or password; "
      "a notes URL that is not https://; an image larger than 150 MB, or whose identity note "
      "does not name the program's standalone build of that version; a key that is not Ed25519, "
      "or a key file that others may read; an --output that is the key or the image.\n"
      "Exit status 1: a file that cannot be read or written. 0: the announcement is written, "
      "and the key's public half is printed on standard error as \"verifying key <hex>\".");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    const std::string help = app.help();
    write_line(STDOUT_FILENO, std::string_view(help).substr(0, help.find_last_not_of('\n') + 1));
    return SignStatus::kWritten;
  } catch (const CLI::ParseError& error) {
    write_line(STDERR_FILENO,
               "corvantis-update-sign: " + result_and_text::show_control_characters(error.what()));
    return SignStatus::kRefused;
  }

  const auto stop = [](const Stop& reason) {
    write_line(STDERR_FILENO, "corvantis-update-sign: " +
                                  result_and_text::show_control_characters(reason.message));
    return reason.status;
  };
  if (const std::optional<std::string> refusal = version_refusal(version)) {
    return stop({SignStatus::kRefused, *refusal});
  }
  // The program writes "v" before every version it shows.
  if (version.starts_with('v')) {
    version.erase(0, 1);
  }
  if (notes_url && !self_update::is_allowed_notes_url(*notes_url)) {
    return stop({SignStatus::kRefused,
                 fmt::format("the notes URL {} is not an https:// URL without a user or password",
                             self_update::shown_url(*notes_url))});
  }
  const auto parsed = self_update::parse_url(url);
  if (!parsed) {
    return stop({SignStatus::kRefused, fmt::format("the URL {} is not an absolute URL with a host",
                                                   self_update::shown_url(url))});
  }
  if (parsed->has_userinfo) {
    return stop({SignStatus::kRefused,
                 fmt::format("the URL {} names a user or password, which the public announcement "
                             "would show to everyone",
                             self_update::shown_url(url))});
  }
  if (!self_update::is_allowed_download_url(url)) {
    return stop({SignStatus::kRefused,
                 fmt::format("the URL {} would be refused: updates are downloaded over https://, "
                             "or plain http:// from 127.0.0.1 or localhost only",
                             url)});
  }
  if (sodium_init() < 0) {
    return stop({SignStatus::kFileError, "libsodium cannot start"});
  }
  if (output) {
    if (const auto refused = check_output(*output, key_path, image_path)) {
      return stop(*refused);
    }
  }
  KeyPair keys;
  if (const auto refused = read_key(key_path, keys)) {
    return stop(*refused);
  }
  std::string image;
  if (const auto refused = read_image(image_path, image)) {
    return stop(*refused);
  }
  // The updater installs an image only when it says it is the announced
  // version; an announcement that could never be installed is refused here.
  // An image that is no readable ELF file says no more than one without
  // the note.
  const auto read = self_update::read_program_identity(image);
  const std::optional<self_update::ProgramIdentity> identity = read ? *read : std::nullopt;
  if (!identity) {
    return stop({SignStatus::kRefused,
                 fmt::format("the image {} does not say which program it is (it has no identity "
                             "note)",
                             image_path)});
  }
  if (!self_update::is_standalone_build(*identity) ||
      !self_update::is_same_version(identity->version, version)) {
    return stop({SignStatus::kRefused,
                 fmt::format("the image {} is {} {} ({}), not {} {} ({}): the program would refuse "
                             "to install it",
                             image_path, identity->program, identity->version, identity->flavour,
                             self_update::kProgramName, version, self_update::kStandaloneFlavour)});
  }

  // The signature covers the digest's text, exactly as announced.
  std::array<unsigned char, crypto_hash_sha256_BYTES> image_digest{};
  crypto_hash_sha256(image_digest.data(), reinterpret_cast<const unsigned char*>(image.data()),
                     image.size());
  const std::string digest = result_and_text::lower_hex(image_digest);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(digest.data()), digest.size(),
                       keys.secret.data());
  boost::json::object announcement = {
      {"version_available", version},
      {"download_url", url},
      {"sha256", digest},
      {"signature_hex", result_and_text::lower_hex(signature)},
      {"mandatory", mandatory},
  };
  if (notes_url) {
    announcement["notes_url"] = *notes_url;
  }
  if (const auto failed = write_announcement(output, boost::json::serialize(announcement) + "\n")) {
    return stop(*failed);
  }
  write_line(STDERR_FILENO,
             "corvantis-update-sign: verifying key " + result_and_text::lower_hex(keys.public_key));
  return SignStatus::kWritten;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return static_cast<int>(run(argc, argv));
  } catch (const std::exception& error) {
    write_line(STDERR_FILENO, fmt::format("corvantis-update-sign: {}", error.what()));
    return static_cast<int>(SignStatus::kFileError);
  }
}
