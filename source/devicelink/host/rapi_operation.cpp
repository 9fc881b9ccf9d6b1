#include "devicelink/host/rapi_operation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devicelink/host/application_keeper.h"
#include "devicelink/host/helper_library.h"
#include "platform/base/strings.h"
#include "platform/device/clock_service.h"
#include "platform/kernel/clock.h"

namespace devicelink::host {

namespace {

constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kErrorModNotFound = 126;

// The signature of the helper library's exports: input size, input, output
// size out, output out (allocated by the export, freed by the caller),
// stream (unused).
using HelperExport = std::int32_t (*)(std::uint32_t, const std::uint8_t*, std::uint32_t*, std::uint8_t**,
                                      void*);

bool IsRootKey(std::uint32_t value) { return value >= 0x80000000u && value <= 0x80000003u; }

// A library's name reduced to what identifies it whatever the platform
// dresses it in: no folder, no "lib" in front, no ending, lower case
// ("\temp\Reapex.dll" and "/opt/lumivane/libreapex.so" are both "reapex").
std::string LibraryStem(std::string name) {
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > 3 && name.compare(0, 3, "lib") == 0) name = name.substr(3);
  return name;
}

bool TakesPanelPath(const std::string& exportName) {
  return exportName == "CeGetFileVersion" || exportName == "CeRegisterDLL" ||
         exportName == "CeLaunchInstaller";
}

// A UTF-16 text (little-endian, as in the panel's memory) that ends with a
// zero unit inside the input of an even size.
bool ReadTerminatedText(const std::vector<std::uint8_t>& input, std::u16string* text) {
  if (input.size() % 2 != 0) return false;
  text->clear();
  for (size_t i = 0; i + 1 < input.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(input[i] | (input[i + 1] << 8));
    if (unit == 0) return true;
    text->push_back(unit);
  }
  return false;
}

std::vector<std::uint8_t> TerminatedText(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// The years the panel's clock is set to.
constexpr WORD kFirstClockYear = 2000;
constexpr WORD kLastClockYear = 2099;

bool ValidTime(const SYSTEMTIME& t) {
  return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wHour < 24 && t.wMinute < 60 &&
         t.wSecond < 61 && t.wMilliseconds < 1000;
}

timespec UtcMoment(const SYSTEMTIME& t) {
  struct tm parts {};
  parts.tm_year = t.wYear - 1900;
  parts.tm_mon = t.wMonth - 1;
  parts.tm_mday = t.wDay;
  parts.tm_hour = t.wHour;
  parts.tm_min = t.wMinute;
  parts.tm_sec = t.wSecond;
  timespec moment{};
  moment.tv_sec = timegm(&parts);
  moment.tv_nsec = static_cast<long>(t.wMilliseconds) * 1000000;
  return moment;
}

}  // namespace

bool RapiOperation::Open(const CSyncPacket&) {
  SendAck(ptRapi, id());
  return true;
}

bool RapiOperation::OnPacket(const CSyncPacket& packet) {
  // A request that came with the desktop's end is one it gave up waiting
  // for (and reported as failed): it is not carried out, so that the panel
  // is as the desktop says (a file's close, above all, puts nothing in
  // place).
  if (PeerGone()) return packet.type != ptCompleted;
  if (packet.type == ptCompleted) return false;
  if (!LandFor(packet)) return true;
  PayloadReader in(packet.payload);
  bool read = true;
  switch (packet.type) {
    case ptGetVersion:
      read = GetVersion();
      break;
    case ptCreateDirectory:
      read = CreateDirectory(in);
      break;
    case ptGetFileAttributes:
      read = GetFileAttributes(in);
      break;
    case ptSetFileAttributes:
      read = SetFileAttributes(in);
      break;
    case ptCreateFile:
      read = CreateFile(in);
      break;
    case ptWriteFile:
      read = WriteFile(in);
      break;
    case ptReadFile:
      read = ReadFile(in);
      break;
    case ptCloseFile:
      read = CloseFile(in);
      break;
    case ptRegCreateKey:
      read = RegCreateKey(in);
      break;
    case ptRegDeleteValue:
      read = RegDeleteValue(in);
      break;
    case ptRegSetValueEx:
      read = RegSetValueEx(in);
      break;
    case ptRegCloseKey:
      read = RegCloseKey(in);
      break;
    case ptRegSetKeyValue:
      read = RegSetKeyValue(in);
      break;
    case ptRegGetKeyValue:
      read = RegGetKeyValue(in);
      break;
    case ptDeleteFile:
      read = DeleteFile(in);
      break;
    case ptReadFileTime:
      read = ReadFileTime(in);
      break;
    case ptSetRemoteDate:
      read = SetRemoteDate(in);
      break;
    case ptSetFileTime:
      read = SetFileTime(in);
      break;
    case ptStartExe:
      read = StartExe(in);
      break;
    case ptInvoke:
      read = Invoke(in);
      break;
    default:
      return true;  // not served: no answer
  }
  if (!read) SendNack(packet.type, error::kInvalidParameter);
  return true;
}

namespace {

// The requests this operation serves with an answer.
bool Answered(std::uint8_t type) {
  return type >= ptGetVersion && type <= ptInvoke && type != ptRapi && type != ptReadRemoteDate;
}

// A path at the start of a request's payload.
bool ReadPath(const CSyncPacket& packet, std::u16string* path) {
  PayloadReader in(packet.payload);
  return in.ReadSyncString(path);
}

}  // namespace

bool RapiOperation::Sees(const CSyncPacket& packet) const {
  if (batch_.empty()) return false;
  std::u16string path;
  switch (packet.type) {
    // Writing other files: their data, their times, their close.
    case ptWriteFile:
    case ptSetFileTime:
    case ptCloseFile:
      return false;
    // A look at one name, a file made anew or a folder made: only when the
    // name is that of a file in the batch.
    case ptGetFileAttributes:
    case ptSetFileAttributes:
    case ptCreateDirectory:
      return !ReadPath(packet, &path) || batch_.Holds(*services_.root, path);
    case ptCreateFile: {
      PayloadReader in(packet.payload);
      std::uint32_t access = 0, share = 0, disposition = 0;
      if (!in.ReadSyncString(&path) || !in.ReadBE32(&access) || !in.ReadBE32(&share) ||
          !in.ReadBE32(&disposition))
        return true;
      const bool anew = disposition == 1 || disposition == 2 || disposition == 5;
      return !anew || batch_.Holds(*services_.root, path);
    }
    default:
      return true;
  }
}

bool RapiOperation::Land() {
  if (batch_.empty()) return batchFailure_ == 0;
  const std::size_t files = batch_.size();
  const int error = batch_.Land();
  GiveHandles(files);
  if (error && !batchFailure_) batchFailure_ = error;
  return batchFailure_ == 0;
}

bool RapiOperation::LandFor(const CSyncPacket& packet) {
  if (!Answered(packet.type)) return true;  // not served: nothing to see
  if (!batchFailure_ && Sees(packet)) Land();
  if (!batchFailure_) return true;
  SendNack(packet.type, ErrorFromErrno(batchFailure_));
  return false;
}

void RapiOperation::Close() {
  // The finished files go in place: the desktop closed each of them.
  Land();
  // A file still being written is dropped: its target stays as it was.
  for (auto& [id, file] : files_) {
    if (file.fd >= 0) ::close(file.fd);
  }
  GiveHandles(files_.size() + keys_.size());
  files_.clear();
  for (auto& [id, key] : keys_) ::RegCloseKey(key);
  keys_.clear();
}

std::uint32_t RapiOperation::NewId() {
  while (nextId_ == 0 || nextId_ == 0xFFFFFFFFu || IsRootKey(nextId_) || files_.count(nextId_) ||
         keys_.count(nextId_)) {
    ++nextId_;
  }
  return nextId_++;
}

HKEY RapiOperation::KeyOf(std::uint32_t id) const {
  if (IsRootKey(id)) return LV_PREDEFINED_HKEY(id);
  const auto found = keys_.find(id);
  return found == keys_.end() ? nullptr : found->second;
}

int RapiOperation::FileOf(std::uint32_t id) const {
  const auto found = files_.find(id);
  if (found == files_.end()) return -1;
  return found->second.replacement ? found->second.replacement->fd() : found->second.fd;
}

bool RapiOperation::GetVersion() {
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, ptGetVersion);
  const std::vector<std::uint8_t> block = VersionBlock();
  payload.insert(payload.end(), block.begin(), block.end());
  Send(ptAck, std::move(payload));
  return true;
}

bool RapiOperation::CreateDirectory(PayloadReader& in) {
  std::u16string path;
  if (!in.ReadSyncString(&path)) return false;
  const int result = services_.root->MakeFolder(path);
  if (result == 0)
    SendAck(ptCreateDirectory, 0);
  else
    SendNack(ptCreateDirectory, ErrorFromErrno(result));
  return true;
}

bool RapiOperation::GetFileAttributes(PayloadReader& in) {
  std::u16string path;
  if (!in.ReadSyncString(&path)) return false;
  struct stat status {};
  const int result = services_.root->Stat(path, &status);
  if (result == 0)
    SendAck(ptGetFileAttributes, AttributesOf(status));
  else
    SendNack(ptGetFileAttributes, ErrorFromErrno(result));
  return true;
}

bool RapiOperation::SetFileAttributes(PayloadReader& in) {
  std::u16string path;
  std::uint32_t attributes = 0;
  if (!in.ReadSyncString(&path) || !in.ReadBE32(&attributes)) return false;
  const int result = services_.root->ChangeMode(path, (attributes & 0x01) != 0);
  if (result == 0)
    SendAck(ptSetFileAttributes, 0);
  else
    SendNack(ptSetFileAttributes, ErrorFromErrno(result));
  return true;
}

bool RapiOperation::CreateFile(PayloadReader& in) {
  std::u16string path;
  std::uint32_t access = 0, share = 0, disposition = 0, flags = 0;
  if (!in.ReadSyncString(&path) || !in.ReadBE32(&access) || !in.ReadBE32(&share) ||
      !in.ReadBE32(&disposition) || !in.ReadBE32(&flags))
    return false;
  const bool reading = (access & kGenericRead) != 0;
  const bool writing = (access & kGenericWrite) != 0 || disposition == 2 || disposition == 5;
  int openFlags = writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case 1:
      openFlags |= O_CREAT | O_EXCL;
      break;  // CREATE_NEW
    case 2:
      openFlags |= O_CREAT | O_TRUNC;
      break;  // CREATE_ALWAYS
    case 3:
      break;  // OPEN_EXISTING
    case 4:
      openFlags |= O_CREAT;
      break;  // OPEN_ALWAYS
    case 5:
      openFlags |= O_TRUNC;
      break;  // TRUNCATE_EXISTING
    default:
      SendNack(ptCreateFile, error::kInvalidParameter);
      return true;
  }
  // A connection holds a bounded number of files and keys open (the
  // batch's files among them, until they land).
  if (!TakeHandle() && !(!batch_.empty() && Land() && TakeHandle())) {
    if (batchFailure_) {
      SendNack(ptCreateFile, ErrorFromErrno(batchFailure_));
      return true;
    }
    SendNack(ptCreateFile, error::kTooManyOpenFiles);
    return true;
  }
  // A file written anew goes beside its target until the desktop closes it.
  const bool anew = disposition == 1 || disposition == 2 || disposition == 5;
  if (anew) {
    auto file = std::make_unique<ReplacementFile>();
    const ReplacementFile::Mode mode = disposition == 1   ? ReplacementFile::Mode::kCreateNew
                                       : disposition == 5 ? ReplacementFile::Mode::kTruncateExisting
                                                          : ReplacementFile::Mode::kReplace;
    const int result = file->Begin(*services_.root, path, mode);
    if (result != 0) {
      GiveHandles(1);
      SendNack(ptCreateFile, result == EEXIST ? error::kFileExists : ErrorFromErrno(result));
      return true;
    }
    const std::uint32_t id = NewId();
    files_[id].replacement = std::move(file);
    SendAck(ptCreateFile, id);
    return true;
  }
  // Never wait on a pipe someone left in the folder.
  int fd = -1;
  int result = services_.root->Open(path, openFlags | O_NONBLOCK, 0664, &fd);
  if (result == 0) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      result = EACCES;
    } else {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (result != 0) {
    GiveHandles(1);
    SendNack(ptCreateFile, result == EEXIST ? error::kFileExists : ErrorFromErrno(result));
    return true;
  }
  const std::uint32_t id = NewId();
  files_[id].fd = fd;
  SendAck(ptCreateFile, id);
  return true;
}

bool RapiOperation::WriteFile(PayloadReader& in) {
  std::uint32_t id = 0, count = 0;
  if (!in.ReadBE32(&id) || !in.ReadBE32(&count)) return false;
  if (count > kMaxReadWriteBytes) {
    SendNack(ptWriteFile, error::kInvalidParameter);
    return true;
  }
  // Written straight from the request: no copy is made per chunk.
  if (in.Remaining() < count) return false;
  const std::uint8_t* const data = in.Current();
  const int fd = FileOf(id);
  if (fd < 0) {
    SendNack(ptWriteFile, error::kUnknownId);
    return true;
  }
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int failure = n < 0 ? errno : ENOSPC;
      // A file written anew that missed bytes never takes its target's
      // place: the close that follows is refused and the old file stays.
      if (const auto& replacement = files_[id].replacement) replacement->Fail(failure);
      SendNack(ptWriteFile, ErrorFromErrno(failure));
      return true;
    }
    done += static_cast<size_t>(n);
  }
  SendAck(ptWriteFile, static_cast<std::uint32_t>(done));
  return true;
}

bool RapiOperation::ReadFile(PayloadReader& in) {
  std::uint32_t id = 0, count = 0;
  if (!in.ReadBE32(&id) || !in.ReadBE32(&count)) return false;
  if (count > kMaxReadWriteBytes) {
    SendNack(ptReadFile, error::kInvalidParameter);
    return true;
  }
  const int fd = FileOf(id);
  if (fd < 0) {
    SendNack(ptReadFile, error::kUnknownId);
    return true;
  }
  std::vector<std::uint8_t> data(count);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SendNack(ptReadFile, ErrorFromErrno(errno));
      return true;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, ptReadFile);
  WriteBE32(payload, static_cast<std::uint32_t>(done));
  payload.insert(payload.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(done));
  Send(ptAck, std::move(payload));
  return true;
}

bool RapiOperation::CloseFile(PayloadReader& in) {
  std::uint32_t id = 0;
  if (!in.ReadBE32(&id)) return false;
  const auto found = files_.find(id);
  if (found == files_.end()) {
    SendNack(ptCloseFile, error::kUnknownId);
    return true;
  }
  OpenFile file = std::move(found->second);
  files_.erase(found);
  // A file written anew joins the batch, keeping its handle until it
  // lands; a full batch lands now, its time within this answer's wait.
  int result = 0;
  if (file.replacement) {
    result = batch_.Add(std::move(file.replacement));
    if (result) {
      GiveHandles(1);
    } else if (batch_.Full() && !Land()) {
      result = batchFailure_;
    }
  } else {
    GiveHandles(1);
    if (::close(file.fd) != 0) result = errno;
  }
  if (result == 0)
    SendAck(ptCloseFile, 0);
  else
    SendNack(ptCloseFile, ErrorFromErrno(result));
  return true;
}

bool RapiOperation::RegCreateKey(PayloadReader& in) {
  std::uint32_t parentId = 0;
  std::u16string subkey, keyClass;
  if (!in.ReadBE32(&parentId) || !in.ReadSyncString(&subkey) || !in.ReadSyncString(&keyClass)) return false;
  const HKEY parent = KeyOf(parentId);
  if (!parent) {
    SendNack(ptRegCreateKey, error::kUnknownId);
    return true;
  }
  if (!TakeHandle()) {
    SendNack(ptRegCreateKey, error::kTooManyOpenFiles);
    return true;
  }
  HKEY key = nullptr;
  const LONG result = ::RegCreateKeyEx(parent, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, 0,
                                       nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) {
    GiveHandles(1);
    SendNack(ptRegCreateKey, static_cast<std::uint32_t>(result));
    return true;
  }
  const std::uint32_t id = NewId();
  keys_[id] = key;
  SendAck(ptRegCreateKey, id);
  return true;
}

bool RapiOperation::RegDeleteValue(PayloadReader& in) {
  std::uint32_t keyId = 0;
  std::u16string name;
  if (!in.ReadBE32(&keyId) || !in.ReadSyncString(&name)) return false;
  const HKEY key = KeyOf(keyId);
  if (!key) {
    SendNack(ptRegDeleteValue, error::kUnknownId);
    return true;
  }
  const LONG result = ::RegDeleteValue(key, name.c_str());
  if (result == ERROR_SUCCESS)
    SendAck(ptRegDeleteValue, 0);
  else
    SendNack(ptRegDeleteValue, static_cast<std::uint32_t>(result));
  return true;
}

bool RapiOperation::RegSetValueEx(PayloadReader& in) {
  std::uint32_t keyId = 0, type = 0, count = 0;
  std::u16string name;
  if (!in.ReadBE32(&keyId) || !in.ReadSyncString(&name) || !in.ReadBE32(&type) || !in.ReadBE32(&count))
    return false;
  if (count > kMaxRegistryBytes) {
    SendNack(ptRegSetValueEx, error::kInvalidParameter);
    return true;
  }
  std::vector<std::uint8_t> data;
  if (!in.ReadSyncBytes(count, &data)) return false;
  const HKEY key = KeyOf(keyId);
  if (!key) {
    SendNack(ptRegSetValueEx, error::kUnknownId);
    return true;
  }
  const LONG result = ::RegSetValueEx(key, name.c_str(), 0, type, data.data(), count);
  if (result == ERROR_SUCCESS)
    SendAck(ptRegSetValueEx, 0);
  else
    SendNack(ptRegSetValueEx, static_cast<std::uint32_t>(result));
  return true;
}

bool RapiOperation::RegCloseKey(PayloadReader& in) {
  std::uint32_t keyId = 0;
  if (!in.ReadBE32(&keyId)) return false;
  if (IsRootKey(keyId)) {
    SendNack(ptRegCloseKey, error::kInvalidHandle);
    return true;
  }
  const auto found = keys_.find(keyId);
  if (found == keys_.end()) {
    SendNack(ptRegCloseKey, error::kUnknownId);
    return true;
  }
  ::RegCloseKey(found->second);
  keys_.erase(found);
  GiveHandles(1);
  SendAck(ptRegCloseKey, 0);
  return true;
}

bool RapiOperation::RegSetKeyValue(PayloadReader& in) {
  std::uint32_t rootId = 0, type = 0, count = 0;
  std::u16string subkey, name;
  if (!in.ReadBE32(&rootId) || !in.ReadSyncString(&subkey) || !in.ReadSyncString(&name) ||
      !in.ReadBE32(&type) || !in.ReadBE32(&count))
    return false;
  if (count > kMaxRegistryBytes) {
    SendNack(ptRegSetKeyValue, error::kInvalidParameter);
    return true;
  }
  std::vector<std::uint8_t> data;
  if (!in.ReadSyncBytes(count, &data)) return false;
  if (!IsRootKey(rootId)) {
    SendNack(ptRegSetKeyValue, error::kInvalidHandle);
    return true;
  }
  HKEY key = nullptr;
  LONG result = ::RegCreateKeyEx(LV_PREDEFINED_HKEY(rootId), subkey.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, 0, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    result = ::RegSetValueEx(key, name.c_str(), 0, type, data.data(), count);
    ::RegCloseKey(key);  // not kept: the request names its key afresh each time
  }
  if (result == ERROR_SUCCESS)
    SendAck(ptRegSetKeyValue, 0);
  else
    SendNack(ptRegSetKeyValue, static_cast<std::uint32_t>(result));
  return true;
}

bool RapiOperation::RegGetKeyValue(PayloadReader& in) {
  std::uint32_t keyId = 0;
  std::u16string name;
  if (!in.ReadBE32(&keyId) || !in.ReadSyncString(&name)) return false;
  const HKEY key = KeyOf(keyId);
  if (!key) {
    SendNack(ptRegGetKeyValue, error::kUnknownId);
    return true;
  }
  std::vector<std::uint8_t> data(1024);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(data.size());
  LONG result = ::RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size);
  if (result == ERROR_MORE_DATA) {
    if (size > kMaxRegistryBytes) {
      SendNack(ptRegGetKeyValue, error::kInvalidParameter);
      return true;
    }
    data.resize(size);
    result = ::RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size);
  }
  if (result != ERROR_SUCCESS) {
    SendNack(ptRegGetKeyValue, static_cast<std::uint32_t>(result));
    return true;
  }
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, ptRegGetKeyValue);
  WriteBE32(payload, type);
  WriteBE32(payload, size);
  payload.insert(payload.end(), data.begin(), data.begin() + size);
  Send(ptAck, std::move(payload));
  return true;
}

bool RapiOperation::DeleteFile(PayloadReader& in) {
  std::u16string path;
  if (!in.ReadSyncString(&path)) return false;
  const int result = services_.root->Remove(path);
  if (result == 0)
    SendAck(ptDeleteFile, 0);
  else
    SendNack(ptDeleteFile, ErrorFromErrno(result));
  return true;
}

bool RapiOperation::ReadFileTime(PayloadReader& in) {
  std::u16string path;
  if (!in.ReadSyncString(&path)) return false;
  // The last-write time in UTC: the desktop compares it with its own
  // files' last-write times, and a local time would shift it by the zone.
  int fd = -1;
  int result = services_.root->Open(path, O_PATH, 0, &fd);
  struct stat status {};
  if (result == 0) {
    if (::fstat(fd, &status) != 0) result = errno;
    ::close(fd);
  }
  if (result != 0) {
    SendNack(ptReadFileTime, ErrorFromErrno(result));
    return true;
  }
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, ptReadFileTime);
  WriteSyncTime(payload, WireTimeOfUtc(status.st_mtim));
  Send(ptAck, std::move(payload));
  return true;
}

bool RapiOperation::SetRemoteDate(PayloadReader& in) {
  SYSTEMTIME time{};
  if (!in.ReadSyncTime(&time)) return false;
  // A moment before 2000 or after 2099 is no panel's time (a clock set to
  // 2201 stamps every file and times every schedule by it): refused.
  if (time.wYear < kFirstClockYear || time.wYear > kLastClockYear) {
    SendNack(ptSetRemoteDate, error::kInvalidParameter);
    return true;
  }
  std::string reason;
  const platform::device::LocalTime local{time.wYear,   time.wMonth,  time.wDay,         time.wHour,
                                          time.wMinute, time.wSecond, time.wMilliseconds};
  if (services_.clock && services_.clock->SetLocalTime(local, &reason))
    SendAck(ptSetRemoteDate, 0);
  else
    SendNack(ptSetRemoteDate, ValidTime(time) ? error::kAccessDenied : error::kInvalidParameter);
  return true;
}

bool RapiOperation::SetFileTime(PayloadReader& in) {
  std::uint32_t id = 0;
  SYSTEMTIME creation{}, access{}, write{};
  if (!in.ReadBE32(&id) || !in.ReadSyncTime(&creation) || !in.ReadSyncTime(&access) ||
      !in.ReadSyncTime(&write))
    return false;
  const auto found = files_.find(id);
  if (found == files_.end()) {
    SendNack(ptSetFileTime, error::kUnknownId);
    return true;
  }
  // Stored as given: the desktop sends UTC. A zero time leaves that time
  // alone; the creation time cannot be set here.
  timespec times[2];
  const SYSTEMTIME* given[2] = {&access, &write};
  for (int i = 0; i < 2; ++i) {
    if (given[i]->wYear == 0) {
      times[i].tv_sec = 0;
      times[i].tv_nsec = UTIME_OMIT;
    } else if (!ValidTime(*given[i])) {
      SendNack(ptSetFileTime, error::kInvalidParameter);
      return true;
    } else {
      times[i] = UtcMoment(*given[i]);
    }
  }
  // A file written anew gets its times when it is complete.
  if (found->second.replacement) {
    found->second.replacement->SetTimes(times);
    SendAck(ptSetFileTime, 0);
  } else if (::futimens(found->second.fd, times) == 0) {
    SendAck(ptSetFileTime, 0);
  } else {
    SendNack(ptSetFileTime, ErrorFromErrno(errno));
  }
  return true;
}

bool RapiOperation::StartExe(PayloadReader& in) {
  std::u16string program, commandLine;
  if (!in.ReadSyncString(&program) || !in.ReadSyncString(&commandLine)) return false;
  const std::uint32_t result =
      services_.programs ? services_.programs->Start(program, commandLine) : error::kAccessDenied;
  if (result == 0) {
    if (services_.keeper) services_.keeper->Started();
    SendAck(ptStartExe, 0);
  } else {
    SendNack(ptStartExe, result);
  }
  return true;
}

bool RapiOperation::Invoke(PayloadReader& in) {
  std::u16string library, exportName;
  std::uint32_t count = 0;
  if (!in.ReadSyncString(&library) || !in.ReadSyncString(&exportName) || !in.ReadBE32(&count)) return false;
  if (count > kMaxInvokeBytes) {
    SendNack(ptInvoke, error::kInvalidParameter);
    return true;
  }
  std::vector<std::uint8_t> input;
  if (!in.ReadSyncBytes(count, &input)) return false;
  // Only the installed helper library runs, whatever folder the desktop
  // names it in (it uploads its own copy first; that copy is never loaded),
  // and only its own exports.
  if (!services_.helper || LibraryStem(platform::ToUtf8(library)) != LibraryStem(services_.helper->path())) {
    SendNack(ptInvoke, error::kAccessDenied);
    return true;
  }
  const std::string name = platform::ToUtf8(exportName);
  if (std::find_if(std::begin(kHelperExports), std::end(kHelperExports),
                   [&](const char* known) { return name == known; }) == std::end(kHelperExports)) {
    SendNack(ptInvoke, error::kProcNotFound);
    return true;
  }
  // The exports that take a file take the panel's path of it: it is
  // resolved beneath the root like every other path, and the helper gets
  // the file already opened there (its /proc name), never a path of its
  // own choosing. An input that is not a terminated text goes as it is:
  // the helper refuses it.
  int pathFd = -1;
  std::u16string panelPath;
  if (TakesPanelPath(name) && ReadTerminatedText(input, &panelPath)) {
    int opened = services_.root->Open(panelPath, O_PATH, 0, &pathFd);
    // Only a regular file goes to the helper: a FIFO (which a panel user
    // may rename over a file the desktop uploaded) would hold the helper's
    // open, and the request with it, until a writer came.
    struct stat status {};
    if (opened == 0 && (::fstat(pathFd, &status) != 0 || !S_ISREG(status.st_mode))) {
      opened = EACCES;
      ::close(pathFd);
      pathFd = -1;
    }
    if (opened != 0) {
      SendNack(ptInvoke, ErrorFromErrno(opened));
      return true;
    }
    input = TerminatedText(platform::FromUtf8("/proc/self/fd/" + std::to_string(pathFd)));
    count = static_cast<std::uint32_t>(input.size());
  }
  // The file the host checked, loaded through its descriptor: whatever
  // lies at its name now is never run.
  std::string failure;
  const std::unique_ptr<HelperLibrary::Loaded> helper = services_.helper->Load(&failure);
  if (!helper) {
    if (pathFd >= 0) ::close(pathFd);
    std::fprintf(stderr, "zirovod-host: %s\n", failure.c_str());
    SendNack(ptInvoke, kErrorModNotFound);
    return true;
  }
  const auto function = reinterpret_cast<HelperExport>(helper->Symbol(name.c_str()));
  if (!function) {
    if (pathFd >= 0) ::close(pathFd);
    SendNack(ptInvoke, error::kProcNotFound);
    return true;
  }
  // The helper learns the panel application's unit (none: empty) before
  // each call, since it may have been unloaded since the last one; a
  // helper without the entry stops the application itself.
  using PanelUnitEntry = void (*)(const char*);
  if (const auto usePanelUnit = reinterpret_cast<PanelUnitEntry>(helper->Symbol(kHelperPanelUnitEntry)))
    usePanelUnit(services_.panelUnit.c_str());
  // Likewise the program folder the installer unpacks into.
  if (const auto useFolder = reinterpret_cast<PanelUnitEntry>(helper->Symbol(kHelperProgramFolderEntry)))
    useFolder(services_.programFolder.c_str());
  std::uint32_t outputSize = 0;
  std::uint8_t* output = nullptr;
  // The stop is kept before it is made: the host may end while the
  // application closes, and the next host starts it again.
  const bool stopping = name == "CeReapex" && services_.keeper;
  if (stopping) services_.keeper->Stopping(SessionId());
  const std::int32_t result = function(count, count ? input.data() : nullptr, &outputSize, &output, nullptr);
  // The application stopped for this desktop's deploy: the host starts it
  // again should the desktop go away without doing so.
  if (stopping && result == 0)
    services_.keeper->Stopped(SessionId(), platform::GetTickCount());
  else if (stopping)
    services_.keeper->StopFailed();
  std::vector<std::uint8_t> payload;
  const bool fits = outputSize <= kMaxInvokeBytes;
  if (fits) {
    WriteBE32(payload, ptInvoke);
    WriteBE32(payload, static_cast<std::uint32_t>(result));
    WriteBE32(payload, output ? outputSize : 0);
    if (output) payload.insert(payload.end(), output, output + outputSize);
  }
  std::free(output);  // every output buffer, whatever its size
  if (pathFd >= 0) ::close(pathFd);
  if (fits)
    Send(ptAck, std::move(payload));
  else
    SendNack(ptInvoke, error::kInsufficientBuffer);
  return true;
}

}  // namespace devicelink::host
