#include "platform/kernel/program_version.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr char kNoteName[] = "Lumivane";
constexpr std::uint32_t kNoteType = 1;
constexpr std::uint32_t kDescriptorSize = 16;

struct Search {
  bool found = false;
  std::uint32_t high = 0;
  std::uint32_t low = 0;
};

std::size_t AlignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The notes of one loaded note segment: a header of three words (name
// size, descriptor size, type), the name and the descriptor, each padded
// to the segment's alignment (4, or 8 for some of the linker's own notes).
void SearchSegment(const unsigned char* begin, std::size_t size, std::size_t alignment, Search* search) {
  std::size_t at = 0;
  while (at + 12 <= size) {
    std::uint32_t header[3];
    std::memcpy(header, begin + at, sizeof header);
    const std::size_t name = at + 12;
    const std::size_t descriptor = AlignUp(name + header[0], alignment);
    const std::size_t next = AlignUp(descriptor + header[1], alignment);
    if (descriptor > size || next > size || next <= at) return;  // damaged: no further notes
    if (header[0] == sizeof kNoteName && header[2] == kNoteType && header[1] == kDescriptorSize &&
        std::memcmp(begin + name, kNoteName, sizeof kNoteName) == 0) {
      std::memcpy(&search->high, begin + descriptor, 4);
      std::memcpy(&search->low, begin + descriptor + 4, 4);
      search->found = true;
      return;
    }
    at = next;
  }
}

// The first object the loader lists is the program itself.
int SearchProgram(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && !search->found; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    SearchSegment(reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz,
                  segment.p_align == 8 ? 8 : 4, search);
  }
  return 1;  // the program alone, never a library it loaded
}

}  // namespace

std::optional<std::string> OwnProgramVersion() {
  Search search;
  dl_iterate_phdr(SearchProgram, &search);
  if (!search.found) return std::nullopt;
  return std::to_string(search.high >> 16) + "." + std::to_string(search.high & 0xFFFF) + "." +
         std::to_string(search.low >> 16) + "." + std::to_string(search.low & 0xFFFF);
}

std::string VersionLine(const std::string& programName) {
  const std::optional<std::string> version = OwnProgramVersion();
  return programName + " " + (version ? *version : "(no version note)");
}

}  // namespace platform
