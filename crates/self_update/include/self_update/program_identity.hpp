// What a program image says it is: its name, its version and its flavour,
// in an ELF note (owner kIdentityNoteOwner, type kIdentityNoteType) whose
// description is the three texts, each ended by a NUL. A program writes the
// note at build time; the updater and the signing tool read it from the
// file, without running it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "identity_note/identity_note.hpp"
#include "self_update/update_error.hpp"

namespace self_update {

inline constexpr std::string_view kIdentityNoteOwner = identity_note::kOwner;
inline constexpr std::uint32_t kIdentityNoteType = identity_note::kType;

struct ProgramIdentity {
  std::string_view program;  // "corvantis-hosting"
  std::string_view version;  // "0.2.0"
  std::string_view flavour;  // "standalone", or "package" for a package manager's build
};

// The program that updates itself, and the flavour of its builds that do.
inline constexpr std::string_view kProgramName = identity_note::kProgramName;
inline constexpr std::string_view kStandaloneFlavour = identity_note::kStandaloneFlavour;

// Whether `identity` names the program's standalone build, of any version:
// the only build that an update installs or a rollback puts back.
[[nodiscard]] constexpr bool is_standalone_build(const ProgramIdentity& identity) {
  return identity.program == kProgramName && identity.flavour == kStandaloneFlavour;
}

// The identity note of `image`, read through its PT_NOTE segments (see
// find_elf_note); nullopt when it has none. Fails when the image is no ELF
// file that can be read, or its note is not three texts each ended by a
// NUL. The views point into `image`. Never throws.
[[nodiscard]] UpdateResult<std::optional<ProgramIdentity>> read_program_identity(
    std::string_view image);

}  // namespace self_update
