/*
 * Reads a version record from the ELF note segments of the running program. OwnProgramVersion
 * walks the loaded objects with dl_iterate_phdr, and SearchProgram scans the PT_NOTE segments of
 * the first one with FindVersionNote, using the host byte order and the segment's alignment. The
 * first matching note's four words become a FileVersion, whose file half VersionText formats as
 * four dotted numbers.
 */
#include "platform/kernel/program_version.h"

#include <elf.h>
#include <endian.h>
#include <link.h>

#include <cstring>

namespace platform {

namespace {

constexpr std::size_t kDescriptorSize = 16;

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  // Rounds up to a multiple of alignment: AlignUp(17, 4) is 20, and a value that is already
  // aligned stays as it is.
  return (value + alignment - 1) / alignment * alignment;
}

std::uint32_t Word(const unsigned char* p, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(p[i]) << (bigEndian ? 8 * (3 - i) : 8 * i);
  return value;
}

// The first object the loader lists is the program itself.
int SearchProgram(dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<std::optional<FileVersion>*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && !*found; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    *found = FindVersionNote(reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr),
                             segment.p_memsz, __BYTE_ORDER == __BIG_ENDIAN, segment.p_align == 8 ? 8 : 4);
  }
  return 1;  // the program alone, never a library it loaded
}

}  // namespace

// Each note: a header of three words (name size, descriptor size, type),
// the name and the descriptor, each padded to the alignment.
std::optional<FileVersion> FindVersionNote(const unsigned char* notes, std::size_t size, bool bigEndian,
                                           std::size_t alignment) {
  std::size_t at = 0;
  // A whole 12-byte header must remain; a shorter remainder ends the search with nothing found.
  while (size - at >= 12) {
    const std::uint64_t nameSize = Word(notes + at, bigEndian);
    const std::uint64_t descriptorSize = Word(notes + at + 4, bigEndian);
    const std::uint32_t type = Word(notes + at + 8, bigEndian);
    const std::size_t name = at + 12;
    // With alignment 4, a note at 0 with a 5-byte name and a 16-byte descriptor has its name at
    // 12, its descriptor at AlignUp(17, 4) = 20 and the next note at 36.
    const std::uint64_t descriptor = AlignUp(name + nameSize, alignment);
    const std::uint64_t next = AlignUp(descriptor + descriptorSize, alignment);
    if (descriptor > size || next > size) return std::nullopt;  // damaged: no further notes
    if (type == kVersionNoteType && nameSize == sizeof kVersionNoteName &&
        descriptorSize == kDescriptorSize &&
        std::memcmp(notes + name, kVersionNoteName, sizeof kVersionNoteName) == 0) {
      FileVersion version;
      version.fileHigh = Word(notes + descriptor, bigEndian);
      version.fileLow = Word(notes + descriptor + 4, bigEndian);
      version.productHigh = Word(notes + descriptor + 8, bigEndian);
      version.productLow = Word(notes + descriptor + 12, bigEndian);
      return version;
    }
    at = static_cast<std::size_t>(next);
  }
  return std::nullopt;
}

std::string VersionText(std::uint32_t high, std::uint32_t low) {
  return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) +
         "." + std::to_string(low & 0xFFFF);
}

std::optional<std::string> OwnProgramVersion() {
  std::optional<FileVersion> found;
  dl_iterate_phdr(SearchProgram, &found);
  if (!found) return std::nullopt;
  return VersionText(found->fileHigh, found->fileLow);
}

std::string VersionLine(const std::string& programName) {
  const std::optional<std::string> version = OwnProgramVersion();
  return programName + " " + (version ? *version : "(no version note)");
}

}  // namespace platform
