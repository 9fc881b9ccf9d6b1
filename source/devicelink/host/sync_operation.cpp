/*
 * Builds and serves the sync operations a connection opens. MakeOperation picks a class by the
 * packet type, and each class answers through Send, SendAck and SendNack on the shared sink, every
 * packet tagged with the operation's id. A listing gathers the matching entries of one folder,
 * sorts them by name and sends one header per ack from the desktop, then ptCompleted. An upload
 * writes its data packets into a ReplacementFile and commits it at ptCompleted. The free helpers
 * turn errno values, file status and times into the wire's error codes, attribute bits and
 * SYSTEMTIME fields.
 */
#include "devicelink/host/sync_operation.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "devicelink/host/rapi_operation.h"
#include "devicelink/host/replacement_file.h"
#include "platform/base/strings.h"

namespace devicelink::host {

const char* const kHelperExports[6] = {"CeSetLocalTime", "CeGetFileVersion",  "CeSetScreenMode",
                                       "CeRegisterDLL",  "CeLaunchInstaller", "CeReapex"};

// Each errno value not listed, zero included, falls to kWriteFault, so only a real failure should
// be passed in; ENOSPC and EDQUOT both give kDiskFull.
std::uint32_t ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
      return error::kFileNotFound;
    case ENOTDIR:
      return error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EXDEV:  // a way out of the root
    case ELOOP:  // a link that leads out
      return error::kAccessDenied;
    case EBADF:
      return error::kInvalidHandle;
    case ENOMEM:
      return error::kNotEnoughMemory;
    case EEXIST:
      return error::kAlreadyExists;
    case EINVAL:
    case ENAMETOOLONG:
      return error::kInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return error::kDiskFull;
    case ENOTEMPTY:
      return error::kDirNotEmpty;
    default:
      return error::kWriteFault;
  }
}

void CSyncOperation::Send(std::uint8_t type, std::vector<std::uint8_t> payload) {
  sink_->SendPacket(CSyncPacket(type, id_, std::move(payload)));
}

// The ack payload is the request type and a value, each as four big-endian bytes; SendNack below
// keeps the same eight-byte layout with an error code in the value's place.
void CSyncOperation::SendAck(std::uint32_t type, std::uint32_t value) {
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, type);
  WriteBE32(payload, value);
  Send(ptAck, std::move(payload));
}

void CSyncOperation::SendNack(std::uint32_t type, std::uint32_t code) {
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, type);
  WriteBE32(payload, code);
  Send(ptNack, std::move(payload));
}

// gmtime_r counts tm_year from 1900 and tm_mon from 0, hence the offsets; milliseconds are
// truncated, so a tv_nsec of 999999999 gives 999.
SYSTEMTIME WireTimeOfUtc(const timespec& moment) {
  struct tm parts {};
  const time_t seconds = moment.tv_sec;
  gmtime_r(&seconds, &parts);
  SYSTEMTIME time{};
  time.wYear = static_cast<std::uint16_t>(parts.tm_year + 1900);
  time.wMonth = static_cast<std::uint16_t>(parts.tm_mon + 1);
  time.wDayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
  time.wDay = static_cast<std::uint16_t>(parts.tm_mday);
  time.wHour = static_cast<std::uint16_t>(parts.tm_hour);
  time.wMinute = static_cast<std::uint16_t>(parts.tm_min);
  time.wSecond = static_cast<std::uint16_t>(parts.tm_sec);
  time.wMilliseconds = static_cast<std::uint16_t>(moment.tv_nsec / 1000000);
  return time;
}

// Only the directory and read-only bits are ever combined; read-only means the owner's write bit
// is clear, and the normal bit is used alone when neither applies. A folder with mode 0555 gets
// 0x11, a file with 0644 gets 0x80.
std::uint32_t AttributesOf(const struct stat& status) {
  std::uint32_t attributes = 0;
  if (S_ISDIR(status.st_mode)) attributes |= 0x10;      // FILE_ATTRIBUTE_DIRECTORY
  if (!(status.st_mode & S_IWUSR)) attributes |= 0x01;  // FILE_ATTRIBUTE_READONLY
  if (attributes == 0) attributes = 0x80;               // FILE_ATTRIBUTE_NORMAL
  return attributes;
}

namespace {

// --- Listing -------------------------------------------------------------

class ListFileOperation : public CSyncOperation {
 public:
  ListFileOperation(PacketSink* sink, std::uint32_t id, const HostServices& services)
      : CSyncOperation(sink, id), services_(services) {}

  // Nacks with code 0 when the pattern cannot be read, its folder cannot be opened or nothing
  // matches; otherwise it acks and sends the first header at once, so each later ack draws the
  // next one.
  bool Open(const CSyncPacket& packet) override {
    PayloadReader reader(packet.payload);
    std::u16string pattern;
    if (!reader.ReadSyncString(&pattern) || !Collect(pattern) || entries_.empty()) {
      SendNack(ptListFiles, 0);
      return false;
    }
    SendAck(ptListFiles, 0);
    SendHeader(entries_[next_++]);
    return true;
  }

  // Packets other than acks are ignored; an ack after the last header sends ptCompleted and
  // returns false, ending the operation.
  bool OnPacket(const CSyncPacket& packet) override {
    if (packet.type != ptAck) return true;
    if (next_ >= entries_.size()) {
      Send(ptCompleted, {});
      return false;
    }
    SendHeader(entries_[next_++]);
    return true;
  }

 private:
  struct Entry {
    std::string name;
    struct stat status;
  };

  // OpenParent splits the pattern into its folder and its last part, which is the wildcard; an
  // empty one or "*.*" matches every name. fnmatch ignores case, and FNM_PERIOD keeps a leading
  // dot from matching a wildcard, so hidden names, temporary upload files among them, are listed
  // only for a pattern that itself begins with a dot. Entries whose status cannot be read are
  // skipped, and links are described as links.
  bool Collect(const std::u16string& pattern) {
    int folder = -1;
    std::string wildcard;
    if (services_.root->OpenParent(pattern, &folder, &wildcard) != 0) return false;
    if (wildcard.empty() || wildcard == "*.*") wildcard = "*";
    // A second descriptor is opened because fdopendir takes over the one it is given and closedir
    // closes it, while folder must stay open for the fstatat calls in the loop.
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
      ::close(folder);
      return false;
    }
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
      ::close(listFd);
      ::close(folder);
      return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (::fnmatch(wildcard.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
      Entry found{name, {}};
      if (::fstatat(folder, name.c_str(), &found.status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entries_.push_back(found);
    }
    ::closedir(dir);
    ::close(folder);
    // Sorting by byte order makes the listing independent of the order readdir returns entries in.
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
  }

  // The payload is the attribute bits, three times (the modification time fills the first and
  // third slots, the access time the second), the 64-bit size as its high then low 32 bits, and
  // the name converted from UTF-8.
  void SendHeader(const Entry& entry) {
    std::vector<std::uint8_t> payload;
    WriteBE32(payload, AttributesOf(entry.status));
    // Times in UTC, as every time the host answers.
    WriteSyncTime(payload, WireTimeOfUtc(entry.status.st_mtim));
    WriteSyncTime(payload, WireTimeOfUtc(entry.status.st_atim));
    WriteSyncTime(payload, WireTimeOfUtc(entry.status.st_mtim));
    const std::uint64_t size = static_cast<std::uint64_t>(entry.status.st_size);
    WriteBE32(payload, static_cast<std::uint32_t>(size >> 32));
    WriteBE32(payload, static_cast<std::uint32_t>(size));
    WriteSyncString(payload, platform::FromUtf8(entry.name));
    Send(ptFileHeader, std::move(payload));
  }

  const HostServices& services_;
  std::vector<Entry> entries_;
  size_t next_ = 0;
};

// --- Upload --------------------------------------------------------------

class PutFileOperation : public CSyncOperation {
 public:
  PutFileOperation(PacketSink* sink, std::uint32_t id, const HostServices& services, HandleBudget* budget)
      : CSyncOperation(sink, id), services_(services), budget_(budget) {}

  // The file is written beside its target and takes its place at
  // ptCompleted; an upload that ends otherwise leaves the target as it was.
  bool Open(const CSyncPacket& packet) override {
    PayloadReader reader(packet.payload);
    std::u16string path;
    if (!reader.ReadSyncString(&path)) {
      SendNack(ptPutFile, error::kInvalidParameter);
      return false;
    }
    // holding_ is set before Begin, so the handle taken here is recorded even when Begin fails,
    // and Close gives it back.
    if (budget_ && !budget_->Take()) {
      SendNack(ptPutFile, error::kTooManyOpenFiles);
      return false;
    }
    holding_ = budget_ != nullptr;
    const int result = file_.Begin(*services_.root, path, ReplacementFile::Mode::kReplace);
    if (result != 0) {
      SendNack(ptPutFile, ErrorFromErrno(result));
      return false;
    }
    SendAck(ptPutFile, 0);
    return true;
  }

  bool OnPacket(const CSyncPacket& packet) override {
    if (packet.type == ptData) {
      // A failed write is reported at once and ends the upload, so the
      // client never takes a half-written file for a copied one.
      if (packet.payload.size() > kMaxReadWriteBytes) {
        SendNack(ptPutFile, error::kInvalidParameter);
        return false;
      }
      // Short writes are continued and EINTR retried; a write that returns 0 is reported as ENOSPC
      // rather than looping forever.
      size_t done = 0;
      while (done < packet.payload.size()) {
        const ssize_t n = ::write(file_.fd(), packet.payload.data() + done, packet.payload.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          SendNack(ptPutFile, ErrorFromErrno(n < 0 ? errno : ENOSPC));
          return false;
        }
        done += static_cast<size_t>(n);
      }
      return true;
    }
    if (packet.type == ptCompleted) {
      // On success nothing is sent and the file is in the target's place; on failure Commit has
      // already removed the temporary file and a nack carries the mapped code. Either way false
      // ends the operation.
      if (const int result = file_.Commit()) SendNack(ptPutFile, ErrorFromErrno(result));
      return false;
    }
    return true;
  }

  // After a successful Commit the ReplacementFile holds no temporary file, so Abandon only removes
  // something for an upload that ended early.
  void Close() override {
    file_.Abandon();
    if (holding_) budget_->Give();
    holding_ = false;
  }

 private:
  const HostServices& services_;
  HandleBudget* budget_;
  bool holding_ = false;  // a handle of the budget
  ReplacementFile file_;
};

// --- The kinds that do nothing --------------------------------------------

class EmptyOperation : public CSyncOperation {
 public:
  using CSyncOperation::CSyncOperation;
  // Open accepts without answering, and the first packet that follows ends the operation.
  bool Open(const CSyncPacket&) override { return true; }
  bool OnPacket(const CSyncPacket&) override { return false; }
};

}  // namespace

// These are exactly the types MakeOperation builds a class for.
bool OpensOperation(std::uint8_t type) {
  switch (type) {
    case ptListFiles:
    case ptPutFile:
    case ptGetFile:
    case ptListProcess:
    case ptKillProcess:
    case ptExtend:
    case ptRapi:
      return true;
    default:
      return false;
  }
}

// Null for every type OpensOperation rejects. Only the upload and remote-API operations receive
// the budget, since only they hold files or keys; ptGetFile, process listing and killing, and
// ptExtend get the operation that does nothing.
std::unique_ptr<CSyncOperation> MakeOperation(std::uint8_t type, PacketSink* sink, std::uint32_t id,
                                              const HostServices& services, HandleBudget* budget) {
  switch (type) {
    case ptListFiles:
      return std::make_unique<ListFileOperation>(sink, id, services);
    case ptPutFile:
      return std::make_unique<PutFileOperation>(sink, id, services, budget);
    case ptGetFile:
    case ptListProcess:
    case ptKillProcess:
    case ptExtend:
      return std::make_unique<EmptyOperation>(sink, id);
    case ptRapi:
      return std::make_unique<RapiOperation>(sink, id, services, budget);
    default:
      return nullptr;
  }
}

// Five four-byte fields plus 256 zero bytes make 276 bytes, the same size the first field states.
std::vector<std::uint8_t> VersionBlock() {
  std::vector<std::uint8_t> block;
  WriteBE32(block, 276);                // structure size
  WriteBE32(block, 6);                  // major version
  WriteBE32(block, 0);                  // minor version
  WriteBE32(block, 0);                  // build number
  WriteBE32(block, 3);                  // platform id: the panel's platform
  block.resize(block.size() + 256, 0);  // no service-pack text
  return block;
}

}  // namespace devicelink::host
