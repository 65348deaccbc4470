// Small helpers shared by the updater's tests: signing with the test key and
// looking at scratch folders.
#pragma once

#include <openssl/x509.h>
#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "result_and_text/text.hpp"

namespace self_update_test {

// RFC 8032, section 7.1, test 1: the secret seed and its public key. Test
// builds trust this public key for updates.
inline constexpr const char* kTestSecretSeed =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr const char* kTestPublicKey =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The Ed25519 signature of `message` with the test key, in hexadecimal.
inline std::string sign(std::string_view message) {
  std::array<unsigned char, 32> seed{};
  sodium_hex2bin(seed.data(), seed.size(), kTestSecretSeed, 64, nullptr, nullptr, nullptr);
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key.data());
  return result_and_text::lower_hex(signature);
}

// How a failed certificate verification names its trust store when the
// program runs with SSL_CERT_FILE=`certificate_file` (which exists) and
// this process's SSL_CERT_DIR, or OpenSSL's default directory without one.
inline std::string trusted_certificates(const std::string& certificate_file) {
  const char* directory = std::getenv("SSL_CERT_DIR");
  return "SSL_CERT_FILE " + certificate_file + " and " +
         (directory != nullptr
              ? std::string("SSL_CERT_DIR ") + directory
              : std::string("OpenSSL's default directory ") + X509_get_default_cert_dir()) +
         (directory != nullptr && !std::filesystem::exists(directory) ? " (which does not exist)"
                                                                      : "");
}

// A new empty folder under the system's temporary folder. Throws
// std::system_error when it cannot be made.
inline std::filesystem::path make_scratch_folder(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  return pattern;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// This user's name as the C library finds it, for the refusals that name
// the owner of a planted file.
inline std::string own_user_name() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(::geteuid());
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace self_update_test
