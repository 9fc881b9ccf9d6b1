// A double of the remote-session link: the panel's file system is a
// temporary folder ("\a\b" is <root>/a/b), its registry a map in memory.
// It records each write's size and can be told to fail a create or a
// write, or to answer a given last error.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/deploy/rapi_deploy.h"
#include "platform/base/strings.h"

namespace deploy_test {

// One panel's state, shared by the link and every session it opens, so a test sees the same files,
// registry and records across sessions.
struct PanelState {
  std::string root;
  std::vector<std::u16string> devices{u"Panel One"};
  std::vector<DWORD> writes;  // sizes of the WriteFile calls, in order
  int failWriteAt = -1;       // index of the write that fails
  bool shortWrite = false;    // the failing write stores half and says it succeeded
  bool failCreate = false;
  LONG lastError = 0;  // answered by LastError after a failure
  LONG rapiError = 0;
  // Subkey path, then value name, to the value's raw bytes.
  std::map<std::u16string, std::map<std::u16string, std::vector<std::uint8_t>>> registry;
  // Remote paths passed to DeleteFile, in order, whether or not the unlink worked.
  std::vector<std::u16string> deleted;
  int sessionsOpened = 0;
  DWORD majorVersion = 6;
  std::vector<SYSTEMTIME> times;  // last-write times set, in order

  // Maps a remote path below root: backslashes become slashes and a missing leading slash is
  // added, so "a\b" and "\a\b" both give root + "/a/b".
  std::string Local(const std::u16string& remote) const {
    std::string path = platform::ToUtf8(remote);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return root + (path.empty() || path[0] != '/' ? "/" : "") + path;
  }
};

class MemorySession : public devicelink::RemoteSession {
 public:
  explicit MemorySession(std::shared_ptr<PanelState> state) : s_(std::move(state)) {}
  // Closes every file descriptor still open, including files the code under test left open.
  ~MemorySession() override {
    for (auto& open : files_) ::close(open.second);
  }
  LONG RapiError() override { return s_->rapiError; }
  LONG LastError() override { return s_->lastError; }
  DWORD CreateFile(const std::u16string& path, DWORD access, DWORD, DWORD disposition, DWORD) override {
    // Fails without touching lastError, so whatever error the test set is the one answered.
    if (s_->failCreate) return devicelink::kInvalidRemoteHandle;
    const std::string local = s_->Local(path);
    int flags = O_CLOEXEC;
    if (access & devicelink::kGenericWrite) {
      struct stat st {};
      // Read-only is refused as the panel refuses it, whoever runs the test.
      if (::stat(local.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) {
        s_->lastError = 5;
        return devicelink::kInvalidRemoteHandle;
      }
      // Only kCreateAlways creates or truncates; any other disposition opens an existing file for
      // reading and writing and fails with error 2 when the file is absent.
      flags |= O_RDWR | (disposition == devicelink::kCreateAlways ? O_CREAT | O_TRUNC : 0);
    } else {
      flags |= O_RDONLY;
    }
    const int fd = ::open(local.c_str(), flags, 0644);
    if (fd < 0) {
      // Every open failure, a missing parent folder included, is reported as 2.
      s_->lastError = 2;
      return devicelink::kInvalidRemoteHandle;
    }
    // Handles count up from 100 and are not reused within one session.
    const DWORD handle = next_++;
    files_[handle] = fd;
    return handle;
  }
  bool GetFileTime(DWORD handle, SYSTEMTIME* lastWrite) override {
    if (!files_.count(handle)) return false;
    *lastWrite = SYSTEMTIME{2020, 1, 3, 2, 10, 0, 0, 0};
    return true;
  }
  bool SetFileTime(DWORD handle, const SYSTEMTIME&, const SYSTEMTIME&, const SYSTEMTIME& lastWrite) override {
    if (!files_.count(handle)) return false;
    // Only the last-write time is recorded; the creation and access times are ignored.
    s_->times.push_back(lastWrite);
    return true;
  }
  bool WriteFile(DWORD handle, const void* data, DWORD count, DWORD* written) override {
    const auto found = files_.find(handle);
    if (found == files_.end()) return false;
    // Every call is counted, the failing one included, so writes[failWriteAt] is the size that the
    // failing call was asked to write.
    const int index = static_cast<int>(s_->writes.size());
    s_->writes.push_back(count);
    DWORD toWrite = count;
    if (index == s_->failWriteAt) {
      if (!s_->shortWrite) {
        s_->lastError = 112;  // disk full
        return false;
      }
      // A short write stores half, for example 35000 of 70000, reports that count and returns
      // true, so only the written count shows the shortfall.
      toWrite = count / 2;
    }
    const ssize_t n = ::write(found->second, data, toWrite);
    // A failed write reports zero bytes written.
    if (written) *written = n < 0 ? 0 : static_cast<DWORD>(n);
    return n >= 0;
  }
  bool CloseHandle(DWORD handle) override {
    const auto found = files_.find(handle);
    if (found == files_.end()) return false;
    ::close(found->second);
    files_.erase(found);
    return true;
  }
  bool CreateDirectory(const std::u16string& path) override {
    if (::mkdir(s_->Local(path).c_str(), 0755) == 0) return true;
    // 183 for a folder that is already there, and 3 for any other failure, such as a missing
    // parent.
    s_->lastError = errno == EEXIST ? 183 : 3;
    return false;
  }
  DWORD GetFileAttributes(const std::u16string& path) override {
    struct stat st {};
    if (::stat(s_->Local(path).c_str(), &st) != 0) return devicelink::kInvalidFileAttributes;
    if (S_ISDIR(st.st_mode)) return devicelink::kFileAttributeDirectory;
    // Read-only is judged by the owner's write bit, the same check CreateFile makes.
    return (st.st_mode & S_IWUSR) ? devicelink::kFileAttributeNormal : devicelink::kFileAttributeReadOnly;
  }
  bool SetFileAttributes(const std::u16string& path, DWORD attributes) override {
    // Only the read-only bit counts: any other attributes give mode 0644.
    return ::chmod(s_->Local(path).c_str(),
                   (attributes & devicelink::kFileAttributeReadOnly) ? 0444 : 0644) == 0;
  }
  void DeleteFile(const std::u16string& path) override {
    s_->deleted.push_back(path);
    ::unlink(s_->Local(path).c_str());
  }
  LONG RegCreateKeyEx(HKEY, const std::u16string& subKey, const char16_t*, HKEY* key, DWORD*) override {
    // Handles are 0x1000 plus the number of keys open at the time.
    const auto handle = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1000 + keys_.size()));
    keys_[handle] = subKey;
    // Creating a key makes its registry entry even if no value is ever set under it.
    s_->registry[subKey];
    *key = handle;
    return 0;
  }
  LONG RegDeleteValue(HKEY key, const std::u16string& name) override {
    // 6 for an unknown handle, and 2 when the value is not there.
    if (!keys_.count(key)) return 6;
    return s_->registry[keys_[key]].erase(name) ? 0 : 2;
  }
  LONG RegSetValueEx(HKEY key, const std::u16string& name, DWORD, const BYTE* data, DWORD size) override {
    if (!keys_.count(key)) return 6;
    s_->registry[keys_[key]][name].assign(data, data + size);
    return 0;
  }
  LONG RegCloseKey(HKEY key) override { return keys_.erase(key) ? 0 : 6; }
  bool GetVersionEx(devicelink::CEOSVERSIONINFO* version) override {
    version->dwMajorVersion = s_->majorVersion;
    return true;
  }
  HRESULT Invoke(const char16_t*, const char16_t*, DWORD inputSize, const BYTE* input, DWORD* outputSize,
                 BYTE** output) override {
    // Echoes the input.
    *output = new BYTE[inputSize + 1];
    // The buffer comes from new[] and has to be released through FreeBuffer, which uses delete[].
    if (inputSize) std::memcpy(*output, input, inputSize);
    *outputSize = inputSize;
    return 0;
  }
  HRESULT FreeBuffer(BYTE* buffer) override {
    delete[] buffer;
    return 0;
  }
  // Returns 1 without starting anything.
  LONG CreateProcess(const char16_t*, const char16_t*) override { return 1; }

 private:
  std::shared_ptr<PanelState> s_;
  // Remote handle to local file descriptor.
  std::map<DWORD, int> files_;
  // Open key handle to its subkey path.
  std::map<HKEY, std::u16string> keys_;
  DWORD next_ = 100;
};

class MemoryLink : public devicelink::RemoteSessionLink {
 public:
  explicit MemoryLink(std::shared_ptr<PanelState> state) : s_(std::move(state)) {}
  bool Installed() override { return true; }
  std::vector<std::u16string> Devices() override { return s_->devices; }
  // Ignores the index: every session opens on the same panel state and is counted.
  std::unique_ptr<devicelink::RemoteSession> OpenSession(std::size_t) override {
    ++s_->sessionsOpened;
    return std::make_unique<MemorySession>(s_);
  }

 private:
  std::shared_ptr<PanelState> s_;
};

}  // namespace deploy_test
