// Reading what a program image says about itself, without running it: the
// notes of an ELF file, found as the system finds them, through the PT_NOTE
// program headers. Bytes that look like a note anywhere else in the file
// are never read as one, and stripping (strip, dh_strip, --gc-sections with
// the note kept) leaves the notes in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "self_update/update_error.hpp"

namespace self_update {

// The description of the first note named `owner` (without its NUL) of
// `type` in the PT_NOTE segments of `image`, a 64-bit little-endian ELF
// file; nullopt when it has no such note (a segment whose notes run past it
// holds none). Fails when the image is no such file, or is cut short before
// its program headers end. Never throws.
[[nodiscard]] UpdateResult<std::optional<std::string_view>> find_elf_note(std::string_view image,
                                                                          std::string_view owner,
                                                                          std::uint32_t type);

// Whether `image` is a whole 64-bit little-endian ELF file: every segment
// and the section header table lie within it, which a file cut short (a
// write that was killed) fails. Never throws.
[[nodiscard]] bool is_whole_elf_file(std::string_view image);

}  // namespace self_update
