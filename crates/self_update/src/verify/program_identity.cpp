/*
 * Finds the identity note in an ELF image and splits it into three NUL-ended texts. An image
 * without the note is a success holding an empty optional, while an unreadable image or a
 * malformed note is an error.
 */
#include "self_update/program_identity.hpp"

#include <array>

#include "self_update/elf_note.hpp"

namespace self_update {

UpdateResult<std::optional<ProgramIdentity>> read_program_identity(std::string_view image) {
  const UpdateResult<std::optional<std::string_view>> note =
      find_elf_note(image, kIdentityNoteOwner, kIdentityNoteType);
  if (!note) {
    return note.error();
  }
  if (!*note) {
    return std::optional<ProgramIdentity>();
  }
  const UpdateError malformed("its identity note is not three texts each ended by a NUL");
  std::array<std::string_view, 3> parts;
  std::string_view rest = **note;
  // "a\0b\0c\0" fills all three parts and leaves nothing; without the last NUL the third search
  // fails. Empty texts are accepted.
  for (std::string_view& part : parts) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) {
      return malformed;
    }
    part = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  if (!rest.empty()) {
    return malformed;
  }
  return std::optional<ProgramIdentity>(
      ProgramIdentity{.program = parts[0], .version = parts[1], .flavour = parts[2]});
}

}  // namespace self_update
