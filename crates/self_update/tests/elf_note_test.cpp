#include "self_update/elf_note.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "helpers.hpp"

namespace self_update {
namespace {

// A small ELF64 file: its header, one program header and one segment of
// notes (named `owner`, of type 1, with `description`), each padded to four.
struct Image {
  std::string bytes;
  std::size_t program_header_at = sizeof(Elf64_Ehdr);
  std::size_t notes_at = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
};

template <class T>
void put(std::string& bytes, std::size_t at, const T& record) {
  std::memcpy(bytes.data() + at, &record, sizeof(T));
}

std::string note(std::string_view owner, std::uint32_t type, std::string_view description) {
  const auto padded = [](std::string text) {
    text.resize((text.size() + 3) / 4 * 4, '\0');
    return text;
  };
  std::string bytes(sizeof(Elf64_Nhdr), '\0');
  put(bytes, 0,
      Elf64_Nhdr{.n_namesz = static_cast<Elf64_Word>(owner.size() + 1),
                 .n_descsz = static_cast<Elf64_Word>(description.size()),
                 .n_type = type});
  return bytes + padded(std::string(owner) + '\0') + padded(std::string(description));
}

Image image_with(const std::string& notes, Elf64_Word segment_type = PT_NOTE) {
  Image image;
  image.bytes.assign(image.notes_at, '\0');
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_phoff = image.program_header_at;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 1;
  put(image.bytes, 0, header);
  put(image.bytes, image.program_header_at,
      Elf64_Phdr{.p_type = segment_type,
                 .p_offset = image.notes_at,
                 .p_filesz = notes.size(),
                 .p_align = 4});
  image.bytes += notes;
  return image;
}

// What find_elf_note found: the description, "none", or "error: " and the
// reason.
std::string found_note(std::string_view image, std::string_view owner, std::uint32_t type) {
  const UpdateResult<std::optional<std::string_view>> found = find_elf_note(image, owner, type);
  if (!found) {
    return "error: " + found.error().message();
  }
  return *found ? std::string(**found) : "none";
}

TEST(FindElfNote, ReadsTheNoteOfItsOwnerAndTypeInANoteSegment) {
  const std::string identity(
      "corvantis-hosting\0"
      "0.2.0\0standalone\0",
      34);
  const Image image = image_with(note("GNU", 3, "build-id") + note("Corvantis", 2, "other") +
                                 note("Corvantis", 1, identity) + note("Corvantis", 1, "second"));
  EXPECT_EQ(found_note(image.bytes, "Corvantis", 1), identity);
  EXPECT_EQ(found_note(image.bytes, "Corvantis", 2), "other");
  EXPECT_EQ(found_note(image.bytes, "GNU", 3), "build-id");
  EXPECT_EQ(found_note(image.bytes, "Corvantis", 4), "none");
  EXPECT_EQ(found_note(image.bytes, "Corvanti", 1), "none");
  EXPECT_EQ(found_note(image.bytes, std::string_view("Corvantis\0", 10), 1), "none");
}

TEST(FindElfNote, IsNotFooledByANoteOutsideTheNoteSegments) {
  const std::string notes = note("Corvantis", 1, "relabelled");
  // The same bytes in a loadable segment, and in no segment at all.
  EXPECT_EQ(found_note(image_with(notes, PT_LOAD).bytes, "Corvantis", 1), "none");
  Image unlisted = image_with(note("GNU", 3, "x"));
  unlisted.bytes += notes;
  EXPECT_EQ(found_note(unlisted.bytes, "Corvantis", 1), "none");
}

TEST(FindElfNote, TellsWhatIsNoElf64FileFromAFileWithoutTheNote) {
  const Image image = image_with(note("Corvantis", 1, "identity"));
  struct Case {
    std::string name;
    std::string bytes;
    std::string found;
  };
  const std::string not_elf = "error: not a 64-bit little-endian ELF file";
  std::string elf32 = image.bytes;
  elf32[EI_CLASS] = ELFCLASS32;
  std::string big_endian = image.bytes;
  big_endian[EI_DATA] = ELFDATA2MSB;
  std::string segment_past_the_end = image.bytes;
  Elf64_Phdr segment{};
  std::memcpy(&segment, image.bytes.data() + image.program_header_at, sizeof(segment));
  segment.p_filesz = image.bytes.size();
  put(segment_past_the_end, image.program_header_at, segment);
  std::string huge_name = image.bytes;
  put(huge_name, image.notes_at, Elf64_Nhdr{.n_namesz = 0xFFFFFFFF, .n_descsz = 8, .n_type = 1});
  std::string headers_past_the_end = image.bytes;
  Elf64_Ehdr header{};
  std::memcpy(&header, image.bytes.data(), sizeof(header));
  header.e_phoff = ~Elf64_Off{0} - 8;
  put(headers_past_the_end, 0, header);
  // What is no ELF file is told apart from a file without the note; a note
  // segment that runs past the file holds none.
  const Case cases[] = {
      {"empty", "", not_elf},
      {"a script", "#!/bin/sh\nexit 0\n", not_elf},
      {"32-bit", elf32, not_elf},
      {"big-endian", big_endian, not_elf},
      {"cut inside the header", image.bytes.substr(0, 20), not_elf},
      {"cut inside the note", image.bytes.substr(0, image.bytes.size() - 2), "none"},
      {"segment past the end", segment_past_the_end, "none"},
      {"name past the end", huge_name, "none"},
      {"program headers past the end", headers_past_the_end,
       "error: an ELF file cut short before its program headers end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found_note(c.bytes, "Corvantis", 1), c.found);
  }
}

// A file cut short, as a killed write leaves it, is no whole ELF file even
// where its note can still be read: here a program's own file, cut after
// its notes, and the small image with section headers past its end.
TEST(IsWholeElfFile, TellsAFileCutShort) {
  const Image image = image_with(note("Corvantis", 1, "identity"));
  EXPECT_TRUE(is_whole_elf_file(image.bytes));
  std::string sections_past_the_end = image.bytes;
  Elf64_Ehdr header{};
  std::memcpy(&header, image.bytes.data(), sizeof(header));
  header.e_shoff = image.bytes.size();
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 3;
  put(sections_past_the_end, 0, header);
  EXPECT_FALSE(is_whole_elf_file(sections_past_the_end));
  EXPECT_FALSE(is_whole_elf_file(image.bytes.substr(0, image.bytes.size() - 2)));
  EXPECT_FALSE(is_whole_elf_file("#!/bin/sh\nexit 0\n"));

  const std::string program = self_update_test::read_file("/proc/self/exe");
  EXPECT_TRUE(is_whole_elf_file(program));
  constexpr std::size_t kPastTheNotes = 64 << 10U;
  ASSERT_LT(kPastTheNotes, program.size());
  EXPECT_FALSE(is_whole_elf_file(program.substr(0, kPastTheNotes)));
  EXPECT_FALSE(is_whole_elf_file(program.substr(0, program.size() - 1)));
}

}  // namespace
}  // namespace self_update
