#include "reapex/version_note.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace reapex {

namespace {

// The notes of one file are read in pieces of at most this size; a note
// segment larger than it is not the system's (the version note is 36 bytes).
constexpr std::uint64_t kMaxNoteSegment = 1 << 20;
constexpr std::uint32_t kMaxProgramHeaders = 4096;

// A regular file, opened for reading. Anything else is refused without
// being opened: a FIFO would hold the call until a writer came, and
// opening a device node may act (a watchdog device arms, a serial port
// raises its modem lines). The path is held first without opening what it
// names; then that same file, once known to be a regular one, is opened.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) {
    int held;
    do {
      held = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    } while (held < 0 && errno == EINTR);
    if (held < 0) {
      error_ = errno;
      return;
    }
    struct stat status;
    if (::fstat(held, &status) != 0) {
      error_ = errno;
      ::close(held);
      return;
    }
    if (!S_ISREG(status.st_mode)) {
      notRegular_ = true;
      ::close(held);
      return;
    }
    const std::string heldPath = "/proc/self/fd/" + std::to_string(held);
    do {
      fd_ = ::open(heldPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) error_ = errno;
    ::close(held);
    if (fd_ >= 0 && ::fstat(fd_, &status) == 0) size_ = static_cast<std::uint64_t>(status.st_size);
  }
  ~ElfFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  bool NotRegular() const { return notRegular_; }
  int OpenError() const { return error_; }

  // Exactly `size` bytes at `offset`, all inside the file.
  bool Read(std::uint64_t offset, void* buffer, std::uint64_t size) const {
    if (offset > size_ || size > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  bool notRegular_ = false;
  std::uint64_t size_ = 0;
};

// Integers of the file's byte order.
struct ByteOrder {
  bool big = false;
  std::uint64_t Get(const unsigned char* p, int bytes) const {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
      value |= static_cast<std::uint64_t>(p[i]) << shift;
    }
    return value;
  }
};

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::optional<FileVersion> ReadVersionNote(const std::string& path, std::string* error) {
  ElfFile file(path);
  if (file.NotRegular()) {
    SetError(error, "\"" + path + "\" is not a regular file");
    return std::nullopt;
  }
  if (!file.IsOpen()) {
    SetError(error, "cannot open \"" + path + "\": " + std::strerror(file.OpenError()));
    return std::nullopt;
  }
  unsigned char ident[EI_NIDENT];
  if (!file.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    SetError(error, "\"" + path + "\" is not an ELF file");
    return std::nullopt;
  }
  const bool is64 = ident[EI_CLASS] == ELFCLASS64;
  if ((!is64 && ident[EI_CLASS] != ELFCLASS32) ||
      (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB)) {
    SetError(error, "\"" + path + "\" is an ELF file of an unknown kind");
    return std::nullopt;
  }
  ByteOrder order;
  order.big = ident[EI_DATA] == ELFDATA2MSB;

  // The program header table's place, entry size and count.
  unsigned char header[sizeof(Elf64_Ehdr)];
  const std::size_t headerSize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (!file.Read(0, header, headerSize)) {
    SetError(error, "\"" + path + "\" is damaged: its ELF header is cut short");
    return std::nullopt;
  }
  const std::uint64_t phoff = is64 ? order.Get(header + offsetof(Elf64_Ehdr, e_phoff), 8)
                                   : order.Get(header + offsetof(Elf32_Ehdr, e_phoff), 4);
  const std::uint64_t phentsize = is64 ? order.Get(header + offsetof(Elf64_Ehdr, e_phentsize), 2)
                                       : order.Get(header + offsetof(Elf32_Ehdr, e_phentsize), 2);
  const std::uint64_t phnum = is64 ? order.Get(header + offsetof(Elf64_Ehdr, e_phnum), 2)
                                   : order.Get(header + offsetof(Elf32_Ehdr, e_phnum), 2);
  const std::size_t entrySize = is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  if (phnum > kMaxProgramHeaders || (phnum > 0 && phentsize < entrySize)) {
    SetError(error, "\"" + path + "\" is damaged: its program headers are malformed");
    return std::nullopt;
  }
  for (std::uint64_t i = 0; i < phnum; ++i) {
    unsigned char entry[sizeof(Elf64_Phdr)];
    if (!file.Read(phoff + i * phentsize, entry, entrySize)) {
      SetError(error, "\"" + path + "\" is damaged: a program header lies outside it");
      return std::nullopt;
    }
    const std::uint64_t type =
        order.Get(entry + (is64 ? offsetof(Elf64_Phdr, p_type) : offsetof(Elf32_Phdr, p_type)), 4);
    if (type != PT_NOTE) continue;
    const std::uint64_t offset = is64 ? order.Get(entry + offsetof(Elf64_Phdr, p_offset), 8)
                                      : order.Get(entry + offsetof(Elf32_Phdr, p_offset), 4);
    const std::uint64_t size = is64 ? order.Get(entry + offsetof(Elf64_Phdr, p_filesz), 8)
                                    : order.Get(entry + offsetof(Elf32_Phdr, p_filesz), 4);
    if (size == 0 || size > kMaxNoteSegment) continue;
    std::vector<unsigned char> notes(static_cast<std::size_t>(size));
    if (!file.Read(offset, notes.data(), size)) {
      SetError(error, "\"" + path + "\" is damaged: a note segment lies outside it");
      return std::nullopt;
    }
    if (auto version = platform::FindVersionNote(notes.data(), notes.size(), order.big, 4)) return version;
  }
  SetError(error, "\"" + path + "\" carries no version note");
  return std::nullopt;
}

bool IsNewerVersion(std::uint32_t high, std::uint32_t low, std::uint32_t otherHigh, std::uint32_t otherLow) {
  const auto signedHigh = static_cast<std::int32_t>(high);
  const auto signedOther = static_cast<std::int32_t>(otherHigh);
  if (signedHigh != signedOther) return signedHigh > signedOther;
  return low > otherLow;
}

}  // namespace reapex
