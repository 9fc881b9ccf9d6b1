/*
 * Unpacks cabinet files with libmspack and chooses where a default project is read from and
 * unpacked to. ExtractCabinet first places every entry name and refuses the whole cabinet if any
 * would land outside the destination. It then writes each entry to a fresh temporary file beside
 * its target, syncs it and renames it over the target. ExtractDefaultProject resolves the target
 * folder, requires it to be free, and extracts the model's cabinet from DefaultProjectsFolder.
 */
#include "frame/cabinet.h"

#include <fcntl.h>
#include <mspack.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "common/atrivo.h"
#include "frame/app_settings.h"
#include "frame/command_line.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/kernel/process_lookup.h"
#include "platform/registry/registry.h"

namespace {

std::u16string Wide(std::string_view text) { return platform::FromUtf8(text); }

std::u16string ErrnoText(int error) { return Wide(std::strerror(error)); }

// Codes not listed here show their number, for example "error 42".
std::u16string MspackErrorText(int error) {
  switch (error) {
    case MSPACK_ERR_OPEN:
      return u"the file cannot be opened";
    case MSPACK_ERR_READ:
      return u"the file cannot be read";
    case MSPACK_ERR_WRITE:
      return u"the file cannot be written";
    case MSPACK_ERR_SEEK:
      return u"the file cannot be positioned";
    case MSPACK_ERR_NOMEMORY:
      return u"not enough memory";
    case MSPACK_ERR_SIGNATURE:
      return u"not a cabinet file";
    case MSPACK_ERR_DATAFORMAT:
      return u"the cabinet is damaged";
    case MSPACK_ERR_CHECKSUM:
      return u"a checksum of the cabinet is wrong";
    case MSPACK_ERR_DECRUNCH:
      return u"the cabinet's data cannot be unpacked";
    default:
      return u"error " + Wide(std::to_string(error));
  }
}

// Lets unique_ptr destroy the decompressor with libmspack's own function.
struct DecompressorDeleter {
  void operator()(mscab_decompressor* cabd) const { mspack_destroy_cab_decompressor(cabd); }
};
using Decompressor = std::unique_ptr<mscab_decompressor, DecompressorDeleter>;

// Closes an open cabinet with the decompressor that opened it.
class OpenCabinet {
 public:
  OpenCabinet(mscab_decompressor* cabd, mscabd_cabinet* cab) : cabd_(cabd), cab_(cab) {}
  // A failed open leaves the cabinet null, and close is then skipped.
  ~OpenCabinet() {
    if (cab_) cabd_->close(cabd_, cab_);
  }
  OpenCabinet(const OpenCabinet&) = delete;
  OpenCabinet& operator=(const OpenCabinet&) = delete;
  mscabd_cabinet* Get() const { return cab_; }

 private:
  mscab_decompressor* cabd_;
  mscabd_cabinet* cab_;
};

// Names without the UTF-8 flag are in the cabinet maker's 8-bit code page,
// which for the names a default project uses is Latin-1.
std::string EntryNameUtf8(const mscabd_file* file) {
  // A null name becomes empty, which PlaceCabinetEntry reports as kNowhere.
  const std::string raw = file->filename ? file->filename : "";
  if (file->attribs & MSCAB_ATTRIB_UTF_NAME) return platform::ToUtf8(platform::FromUtf8(raw));
  std::u16string wide;
  // Each byte becomes the code point of the same value, so byte 0xE9 becomes U+00E9.
  for (unsigned char c : raw) wide += static_cast<char16_t>(c);
  return platform::ToUtf8(wide);
}

// Makes a new empty file beside the target for its content to be written
// to. The name starts with a dot and (the start of) the target's name, so
// that a leftover from a crash is easy to place.
bool MakeTemporary(const std::string& folder, const std::string& name, std::string* tempPath, int* error) {
  constexpr size_t kNameRoom = 180;  // the suffix must still fit a file name
  // The process id, this shared counter and a random value keep names apart across threads and
  // processes. O_EXCL makes a clash fail instead of reusing an existing file.
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    // The longest suffix is 1+11+1+10+1+8+5 = 37 characters, which fits the 48-byte buffer.
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%08x.part", static_cast<int>(::getpid()), counter++,
                  static_cast<unsigned>(seed()));
    *tempPath = folder + "/." + name.substr(0, kNameRoom) + suffix;
    const int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    // Only a name clash is retried, up to 100 times. Any other error stops at once, and errno from
    // the failed open is reported.
    if (errno != EEXIST) break;
  }
  *error = errno;
  return false;
}

// False when either the open or the fsync fails.
bool SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// For example, "/a/./b/../c/" becomes "/a/c". A lone "/" is kept.
std::string Lexical(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

// Both kinds of slash separate parts. For example, "a\..\..\x" pops "a" and then meets ".." with
// nothing left, so it is kOutside. "dir\.\f?.txt" gives "dir/f..txt".
CabinetEntryPlace PlaceCabinetEntry(std::string_view name, std::string* relative) {
  relative->clear();
  if (name.empty()) return CabinetEntryPlace::kNowhere;
  if (name.front() == '\\' || name.front() == '/') return CabinetEntryPlace::kOutside;
  // A drive prefix such as "C:" is outside even without a slash after it.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return CabinetEntryPlace::kOutside;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  // The `<=` lets a final part without a trailing separator be read. An empty part from a doubled
  // or trailing slash is skipped.
  while (i <= name.size()) {
    size_t end = name.find_first_of("\\/", i);
    if (end == std::string_view::npos) end = name.size();
    std::string part(name.substr(i, end - i));
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return CabinetEntryPlace::kOutside;
      parts.pop_back();
      continue;
    }
    for (char& c : part) {
      // The NUL test is needed because strchr would match the terminator for '\0'.
      if (c != '\0' && std::strchr("<>\"|?*", c)) c = '.';
    }
    parts.push_back(std::move(part));
  }
  // Names such as "." or "a/.." name no file.
  if (parts.empty()) return CabinetEntryPlace::kNowhere;
  for (const std::string& part : parts) {
    if (!relative->empty()) *relative += '/';
    *relative += part;
  }
  return CabinetEntryPlace::kInside;
}

std::u16string DefaultProjectCabinetName(DWORD model) {
  if (model == kModelRZM2) return u"DefaultProjectRZM2.cab";
  if (model == kModelRZM4) return u"DefaultProjectRZM4.cab";
  return u"DefaultProject.cab";
}

bool CCabinetExtractor::ExtractCabinet(const std::u16string& cabinetPath) {
  // Cleared so that the result reflects only this call.
  error_.clear();
  const std::string cabinet = platform::ResolvePath(cabinetPath);
  const std::string destination = Lexical(platform::ResolvePath(destination_));
  if (destination.empty()) {
    SetError(u"No destination folder to unpack the cabinet into");
    return false;
  }
  Decompressor cabd(mspack_create_cab_decompressor(nullptr));
  if (!cabd) {
    SetError(u"The cabinet reader cannot start");
    return false;
  }
  // Declared after the decompressor, so the cabinet is closed before the decompressor is
  // destroyed.
  OpenCabinet cab(cabd.get(), cabd->open(cabd.get(), cabinet.c_str()));
  if (!cab.Get()) {
    SetError(u"Cannot read the cabinet " + Wide(cabinet) + u": " +
             MspackErrorText(cabd->last_error(cabd.get())));
    return false;
  }

  // Every name is placed before anything is written.
  struct Entry {
    mscabd_file* file;
    std::string relative;
  };
  std::vector<Entry> entries;
  std::u16string refused;
  // First pass: entries with no name are dropped silently, and every outside name is collected so
  // the error lists them all.
  for (mscabd_file* file = cab.Get()->files; file; file = file->next) {
    const std::string name = EntryNameUtf8(file);
    std::string relative;
    switch (PlaceCabinetEntry(name, &relative)) {
      case CabinetEntryPlace::kInside:
        entries.push_back({file, std::move(relative)});
        break;
      case CabinetEntryPlace::kNowhere:
        break;
      case CabinetEntryPlace::kOutside:
        if (log_) log_->Log(u"Cabinet " + Wide(cabinet) + u" names a file outside its folder: " + Wide(name));
        if (!refused.empty()) refused += u", ";
        refused += Wide(name);
        break;
    }
  }
  if (!refused.empty()) {
    SetError(u"The cabinet " + Wide(cabinet) +
             u" was refused: it names files outside the destination folder (" + refused + u")");
    return false;
  }

  // Each file through a temporary name beside its target.
  const std::string top = destination == "/" ? "" : destination;
  for (const Entry& entry : entries) {
    const std::string target = platform::ResolvePath(top + "/" + entry.relative);
    // The resolved target must still start with the destination followed by a slash. Otherwise
    // this entry is skipped and the others go on.
    if (target.size() <= top.size() + 1 || target.compare(0, top.size() + 1, top + "/") != 0) {
      SetError(u"Cannot place " + Wide(entry.relative) + u" in " + Wide(destination));
      continue;
    }
    const size_t slash = target.rfind('/');
    // A target directly under the root has its slash at 0, so its folder is "/".
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    const std::string fileName = target.substr(slash + 1);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
      SetError(u"Cannot create the folder " + Wide(folder) + u": " + Wide(made.message()));
      continue;
    }
    std::string temp;
    int error = 0;
    // The root is passed as empty so that the temporary path starts with a single slash.
    if (!MakeTemporary(folder == "/" ? "" : folder, fileName, &temp, &error)) {
      SetError(u"Cannot write " + Wide(target) + u": " + ErrnoText(error));
      continue;
    }
    // libmspack writes the entry over the empty temporary file.
    const int extracted = cabd->extract(cabd.get(), entry.file, temp.c_str());
    if (extracted != MSPACK_ERR_OK) {
      ::unlink(temp.c_str());
      SetError(u"Cannot unpack " + Wide(entry.relative) + u": " + MspackErrorText(extracted));
      continue;
    }
    // The data is synced before the rename, so the target is replaced only by a file whose content
    // has been flushed. errno is saved before unlink can change it.
    if (!SyncPath(temp, O_RDONLY) || ::rename(temp.c_str(), target.c_str()) != 0) {
      error = errno;
      ::unlink(temp.c_str());
      SetError(u"Cannot write " + Wide(target) + u": " + ErrnoText(error));
      continue;
    }
    // The folder is synced so that the rename itself is kept. A failure here is ignored.
    SyncPath(folder, O_RDONLY | O_DIRECTORY);
  }
  // False if any entry failed, even though later entries were still written.
  return error_.empty();
}

bool IsFreeForNewProject(const std::u16string& folder) {
  const std::string path = platform::ResolvePath(UnquoteSpaces(folder));
  if (path.empty()) return false;
  std::error_code error;
  // symlink_status does not follow links, so a link, even one to an empty folder, is not a
  // directory here and is refused.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (error || status.type() != std::filesystem::file_type::directory) return false;
  // An error while reading the folder counts as not free.
  return std::filesystem::is_empty(path, error) && !error;
}

// For example, "/home/u/proj" proposes "/home/u/New Project", then "New Project 2" and onwards up
// to "New Project 999". The result is empty when all of them are taken.
std::u16string ProposedNewProjectFolder(const std::u16string& projectFolder) {
  std::string project = Lexical(platform::ResolvePath(projectFolder));
  if (project.empty()) return {};
  const size_t slash = project.rfind('/');
  // A path with no slash, or a folder directly under the root, uses "/" as the parent.
  const std::string parent = slash == std::string::npos || slash == 0 ? "/" : project.substr(0, slash);
  const std::string base = (parent == "/" ? "" : parent) + "/New Project";
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = n == 1 ? base : base + " " + std::to_string(n);
    if (IsFreeForNewProject(Wide(candidate))) return Wide(candidate);
  }
  return {};
}

std::string ShippedDefaultProjectsFolder(const std::string& programFolder) {
  const std::string beside = programFolder + "/default-projects";
  // The folder beside the program wins when it exists.
  if (platform::FolderExists(beside)) return beside;
  return Lexical(programFolder + "/../share/lumivane/default-projects");
}

std::u16string DefaultProjectsFolder() {
  const std::u16string set =
      ReadRegistryText(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"DefaultProjectPath", u"");
  // A non-empty DefaultProjectPath value overrides the shipped folder.
  if (!set.empty()) return set;
  return Wide(ShippedDefaultProjectsFolder(platform::OwnProgramFolder()));
}

bool ExtractDefaultProject(const std::u16string& target, DWORD model, std::u16string* errorText) {
  // Stores the text when the caller asked for it and returns false, so each failure is a single
  // return.
  auto fail = [errorText](std::u16string text) {
    if (errorText) *errorText = std::move(text);
    return false;
  };
  const std::u16string folder = UnquoteSpaces(target);
  const std::u16string cabinets = DefaultProjectsFolder();
  const std::u16string base = ReadRegistryText(HKEY_LOCAL_MACHINE, kAppSettingsKey, u"ExtractPath", u"");

  std::string destination = platform::ToLinuxPath(folder);
  if (destination.empty()) return fail(u"No folder to unpack the default project into");
  // A relative target is joined to ExtractPath when that is set, or else to the current folder.
  if (destination.front() != '/') {
    std::string from;
    if (base.empty()) {
      std::error_code error;
      from = std::filesystem::current_path(error).string();
      if (error) return fail(u"The current folder is unknown: " + Wide(error.message()));
    } else {
      from = platform::ResolvePath(base);
    }
    destination = from + "/" + destination;
  }
  destination = Lexical(destination);
  // A project (or anything else) already there would be overwritten file
  // by file, or mixed with the default project's.
  if (!IsFreeForNewProject(Wide(destination))) {
    return fail(Wide(destination) +
                (platform::FolderExists(destination) ? u" is not empty" : u" is no folder") +
                u": a default project is unpacked only into a new or empty folder");
  }

  CCabinetExtractor extractor(Wide(destination));
  // The cabinet path is joined with a backslash and resolved inside ExtractCabinet.
  const bool extracted = extractor.ExtractCabinet(cabinets + u"\\" + DefaultProjectCabinetName(model));
  // Copied even on success, when the text is empty.
  if (errorText) *errorText = extractor.GetErrorText();
  return extracted;
}
