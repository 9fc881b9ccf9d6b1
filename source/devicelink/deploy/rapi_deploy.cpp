/*
 * Implements the deploy operations over a RemoteSession taken from a RemoteSessionLink. Connect
 * opens a session only to the first device the link reports, and only when its name matches. Every
 * file, registry, invoke and start call then forwards to that session. Without a session, each
 * call gives its failure value (E_FAIL, false or an invalid handle or attributes) instead.
 * HasError turns the session's state into lastError_.
 */
#include "devicelink/deploy/rapi_deploy.h"

#include "platform/base/strings.h"

namespace devicelink {

namespace {

// A link that reports itself not installed, so EnumDevices adds nothing and Connect always fails.
class NoLink : public RemoteSessionLink {
 public:
  bool Installed() override { return false; }
  std::vector<std::u16string> Devices() override { return {}; }
  std::unique_ptr<RemoteSession> OpenSession(std::size_t) override { return nullptr; }
};

constexpr LONG kNoSessionRegistry = static_cast<LONG>(E_FAIL);

// Folds only ASCII a–z to upper case; any other character must match exactly, so "Panel" and
// "PANEL" match.
bool SameNameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<RemoteSessionLink> NoRemoteSessionLink() { return std::make_shared<NoLink>(); }

CRapiDeploy::CRapiDeploy(std::shared_ptr<RemoteSessionLink> link) : link_(std::move(link)) {}

// With no session, reports E_FAIL. A non-zero RAPI error from the session wins next. A last error
// of file-exists or already-exists counts as no error, and any other last error, 0 included, sets
// E_FAIL and reports an error.
bool CRapiDeploy::HasError() {
  if (!session_) {
    lastError_ = static_cast<LONG>(E_FAIL);
    return true;
  }
  const LONG rapiError = session_->RapiError();
  if (rapiError != 0) {
    lastError_ = rapiError;
    return true;
  }
  const LONG error = session_->LastError();
  if (error == kErrorFileExists || error == kErrorAlreadyExists) return false;
  lastError_ = static_cast<LONG>(E_FAIL);
  return true;
}

bool CRapiDeploy::GetRemoteFileTime(const std::u16string& path, SYSTEMTIME* lastWrite) {
  if (!session_) return false;
  // Read access to an existing file only, with read sharing.
  const DWORD handle = session_->CreateFile(path, kGenericRead, 1 /* shared read */, kOpenExisting, 0);
  if (handle == kInvalidRemoteHandle) return false;
  SYSTEMTIME time{};
  const bool read = session_->GetFileTime(handle, &time);
  // The handle is closed whether or not the time could be read; `lastWrite` may be null, and the
  // result still says whether the read worked.
  session_->CloseHandle(handle);
  if (read && lastWrite) *lastWrite = time;
  return read;
}

bool CRapiDeploy::EnumDevices(std::vector<std::u16string>& devices) {
  if (link_ && link_->Installed()) {
    const std::vector<std::u16string> found = link_->Devices();
    // Adds at most one name, the first the link reports. The result is also true when `devices`
    // already held names before the call.
    if (!found.empty()) devices.push_back(found.front());
  }
  return !devices.empty();
}

bool CRapiDeploy::Connect(const std::u16string& device) {
  // Dropped first, so a failed Connect never leaves the previous device's session open.
  session_.reset();
  if (!link_ || !link_->Installed()) return false;
  const std::vector<std::u16string> found = link_->Devices();
  // Only the first reported device can be connected, and its session is opened at index 0.
  if (found.empty() || !SameNameIgnoringCase(found.front(), device)) return false;
  session_ = link_->OpenSession(0);
  return session_ != nullptr;
}

LONG CRapiDeploy::RegCreateKey(HKEY root, const std::u16string& subKey, const char16_t* keyClass, HKEY* key,
                               DWORD* disposition) {
  // Registry calls answer a LONG status; E_FAIL stands for having no session.
  if (!session_) return kNoSessionRegistry;
  return session_->RegCreateKeyEx(root, subKey, keyClass, key, disposition);
}

LONG CRapiDeploy::RegDeleteValue(HKEY key, const std::u16string& name) {
  if (!session_) return kNoSessionRegistry;
  return session_->RegDeleteValue(key, name);
}

LONG CRapiDeploy::RegSetValue(HKEY key, const std::u16string& name, DWORD type, const BYTE* data,
                              DWORD size) {
  if (!session_) return kNoSessionRegistry;
  return session_->RegSetValueEx(key, name, type, data, size);
}

LONG CRapiDeploy::RegCloseKey(HKEY key) {
  if (!session_) return kNoSessionRegistry;
  return session_->RegCloseKey(key);
}

bool CRapiDeploy::GetVersion(CEOSVERSIONINFO* version) { return session_ && session_->GetVersionEx(version); }

bool CRapiDeploy::CreateDirectory(const std::u16string& path) {
  return session_ && session_->CreateDirectory(path);
}

DWORD CRapiDeploy::GetFileAttributes(const std::u16string& path) {
  return session_ ? session_->GetFileAttributes(path) : kInvalidFileAttributes;
}

bool CRapiDeploy::SetFileAttributes(const std::u16string& path, DWORD attributes) {
  return session_ && session_->SetFileAttributes(path, attributes);
}

DWORD CRapiDeploy::CreateFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                              DWORD flags) {
  return session_ ? session_->CreateFile(path, access, share, disposition, flags) : kInvalidRemoteHandle;
}

bool CRapiDeploy::WriteFile(DWORD handle, const void* data, DWORD count, DWORD* written) {
  return session_ && session_->WriteFile(handle, data, count, written);
}

bool CRapiDeploy::SetFileTime(DWORD handle, const SYSTEMTIME& creation, const SYSTEMTIME& lastAccess,
                              const SYSTEMTIME& lastWrite) {
  return session_ && session_->SetFileTime(handle, creation, lastAccess, lastWrite);
}

bool CRapiDeploy::CloseFile(DWORD handle) { return session_ && session_->CloseHandle(handle); }

// The session's answer is not checked.
void CRapiDeploy::DeleteFile(const std::u16string& path) {
  if (session_) session_->DeleteFile(path);
}

// The trailing pointer argument is ignored.
HRESULT CRapiDeploy::Invoke(const char16_t* library, const char16_t* exportName, DWORD inputSize,
                            const BYTE* input, DWORD* outputSize, BYTE** output, void*) {
  if (!session_) return E_FAIL;
  return session_->Invoke(library, exportName, inputSize, input, outputSize, output);
}

LONG CRapiDeploy::StartProgram(const char16_t* program, const char16_t* commandLine) {
  if (!session_) return static_cast<LONG>(E_FAIL);
  return session_->CreateProcess(program, commandLine);
}

// Invoke's output buffer goes back through the session that produced it.
HRESULT CRapiDeploy::FreeBuffer(BYTE* buffer) {
  if (!session_) return E_FAIL;
  return session_->FreeBuffer(buffer);
}

}  // namespace devicelink
