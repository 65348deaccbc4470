#include "self_update/elf_note.hpp"

#include <elf.h>

#include <cstring>

namespace self_update {
namespace {

// A record of type T at `offset`, or nullopt past the end: the image may be
// anything, so every read is bounded and copied out, never cast in place.
template <class T>
std::optional<T> read_at(std::string_view image, std::uint64_t offset) {
  if (offset > image.size() || image.size() - offset < sizeof(T)) {
    return std::nullopt;
  }
  T record{};
  std::memcpy(&record, image.data() + offset, sizeof(T));
  return record;
}

std::uint64_t padded(std::uint64_t size, std::uint64_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

// The notes of one segment: `segment` holds them back to back, each name and
// description padded to `alignment`.
std::optional<std::string_view> find_in_segment(std::string_view segment, std::uint64_t alignment,
                                                std::string_view owner, std::uint32_t type) {
  std::uint64_t offset = 0;
  while (const auto header = read_at<Elf64_Nhdr>(segment, offset)) {
    const std::uint64_t name_at = offset + sizeof(Elf64_Nhdr);
    const std::uint64_t description_at = name_at + padded(header->n_namesz, alignment);
    const std::uint64_t next = description_at + padded(header->n_descsz, alignment);
    if (next > segment.size()) {
      return std::nullopt;
    }
    const std::string_view name = segment.substr(name_at, header->n_namesz);
    if (header->n_type == type && name.size() == owner.size() + 1 && name.starts_with(owner) &&
        name.back() == '\0') {
      return segment.substr(description_at, header->n_descsz);
    }
    offset = next;
  }
  return std::nullopt;
}

// The ELF header of `image` when it is a 64-bit little-endian ELF file
// whose program headers are of the size this reader knows.
std::optional<Elf64_Ehdr> elf_header(std::string_view image) {
  const auto file = read_at<Elf64_Ehdr>(image, 0);
  if (!file || std::memcmp(file->e_ident, ELFMAG, SELFMAG) != 0 ||
      file->e_ident[EI_CLASS] != ELFCLASS64 || file->e_ident[EI_DATA] != ELFDATA2LSB ||
      file->e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  return file;
}

bool fits(std::string_view image, std::uint64_t offset, std::uint64_t size) {
  return offset <= image.size() && image.size() - offset >= size;
}

}  // namespace

bool is_whole_elf_file(std::string_view image) {
  const auto file = elf_header(image);
  if (!file || !fits(image, file->e_phoff, std::uint64_t{file->e_phnum} * sizeof(Elf64_Phdr))) {
    return false;
  }
  for (std::uint64_t i = 0; i < file->e_phnum; ++i) {
    const auto segment = read_at<Elf64_Phdr>(image, file->e_phoff + i * sizeof(Elf64_Phdr));
    if (!segment || !fits(image, segment->p_offset, segment->p_filesz)) {
      return false;
    }
  }
  // The section headers come last in the files that linkers and strip write.
  return file->e_shnum == 0 ||
         fits(image, file->e_shoff, std::uint64_t{file->e_shnum} * file->e_shentsize);
}

UpdateResult<std::optional<std::string_view>> find_elf_note(std::string_view image,
                                                            std::string_view owner,
                                                            std::uint32_t type) {
  const auto file = elf_header(image);
  if (!file) {
    return UpdateError("not a 64-bit little-endian ELF file");
  }
  for (std::uint64_t i = 0; i < file->e_phnum; ++i) {
    const auto program_header = read_at<Elf64_Phdr>(image, file->e_phoff + i * sizeof(Elf64_Phdr));
    if (!program_header) {
      return UpdateError("an ELF file cut short before its program headers end");
    }
    if (program_header->p_type != PT_NOTE || program_header->p_offset > image.size() ||
        image.size() - program_header->p_offset < program_header->p_filesz) {
      continue;
    }
    // Notes are 4-byte aligned, or 8-byte aligned in a segment that says so.
    const std::uint64_t alignment = program_header->p_align == 8 ? 8 : 4;
    if (const auto found =
            find_in_segment(image.substr(program_header->p_offset, program_header->p_filesz),
                            alignment, owner, type)) {
      return found;
    }
  }
  return std::optional<std::string_view>();
}

}  // namespace self_update
