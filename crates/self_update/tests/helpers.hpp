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

// The other two keys of the test builds' key set (threshold 2): RFC 8032,
// section 7.1, test 3 and test 1024.
inline constexpr const char* kSecondSecretSeed =
    "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7";
inline constexpr const char* kSecondPublicKey =
    "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025";
inline constexpr const char* kThirdSecretSeed =
    "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5";
inline constexpr const char* kThirdPublicKey =
    "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e";
// A key that no build trusts (RFC 8032, test SHA(abc)), for rotations.
inline constexpr const char* kFourthSecretSeed =
    "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42";
inline constexpr const char* kFourthPublicKey =
    "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf";

// The Ed25519 signature of `message` with the key of `seed_hex` (the test
// key by default), in hexadecimal.
inline std::string sign(std::string_view message, const char* seed_hex = kTestSecretSeed) {
  std::array<unsigned char, 32> seed{};
  sodium_hex2bin(seed.data(), seed.size(), seed_hex, 64, nullptr, nullptr, nullptr);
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
inline std::string user_name_of(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}
inline std::string own_user_name() { return user_name_of(::geteuid()); }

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
