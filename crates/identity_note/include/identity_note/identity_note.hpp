// What a program image says it is, in an ELF note that the linker keeps in
// a PT_NOTE segment: the note's owner and type, and the three texts its
// description holds, each ended by a NUL (program, version, flavour). Only
// the format: build_info writes the note, self_update reads it.
#pragma once

#include <cstdint>
#include <string_view>

namespace identity_note {

inline constexpr std::string_view kOwner = "Corvantis";
inline constexpr std::uint32_t kType = 1;

// The program that carries the note.
inline constexpr std::string_view kProgramName = "corvantis-hosting";
// The flavour of a build that updates itself; one that a package manager
// updates says "package".
inline constexpr std::string_view kStandaloneFlavour = "standalone";

}  // namespace identity_note
