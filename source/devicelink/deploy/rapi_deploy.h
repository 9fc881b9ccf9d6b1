// The deploy target over a remote-session link of a USB-attached panel.
// This machine has no such link: the production link (NoRemoteSessionLink)
// reports none installed, so EnumDevices adds nothing and Connect answers
// false; the target's rules (first device only, errors, no session) stay
// as written and are tested over a double of the link.
//
// Threads: the owner's thread (the deploy thread).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devicelink/deploy.h"

namespace devicelink {

// One open session to a device: the remote calls a target needs, with the
// failure values of the device's own API.
class RemoteSession {
 public:
  virtual ~RemoteSession() = default;
  virtual LONG RapiError() = 0;  // error of the link itself; 0 when none
  virtual LONG LastError() = 0;  // the device's last Win32 error
  virtual DWORD CreateFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags) = 0;
  virtual bool GetFileTime(DWORD handle, SYSTEMTIME* lastWrite) = 0;
  virtual bool SetFileTime(DWORD handle, const SYSTEMTIME& creation, const SYSTEMTIME& lastAccess,
                           const SYSTEMTIME& lastWrite) = 0;
  virtual bool WriteFile(DWORD handle, const void* data, DWORD count, DWORD* written) = 0;
  virtual bool CloseHandle(DWORD handle) = 0;
  virtual bool CreateDirectory(const std::u16string& path) = 0;
  virtual DWORD GetFileAttributes(const std::u16string& path) = 0;
  virtual bool SetFileAttributes(const std::u16string& path, DWORD attributes) = 0;
  virtual void DeleteFile(const std::u16string& path) = 0;
  virtual LONG RegCreateKeyEx(HKEY root, const std::u16string& subKey, const char16_t* keyClass, HKEY* key,
                              DWORD* disposition) = 0;
  virtual LONG RegDeleteValue(HKEY key, const std::u16string& name) = 0;
  virtual LONG RegSetValueEx(HKEY key, const std::u16string& name, DWORD type, const BYTE* data,
                             DWORD size) = 0;
  virtual LONG RegCloseKey(HKEY key) = 0;
  virtual bool GetVersionEx(CEOSVERSIONINFO* version) = 0;
  virtual HRESULT Invoke(const char16_t* library, const char16_t* exportName, DWORD inputSize,
                         const BYTE* input, DWORD* outputSize, BYTE** output) = 0;
  virtual HRESULT FreeBuffer(BYTE* buffer) = 0;
  virtual LONG CreateProcess(const char16_t* program, const char16_t* commandLine) = 0;
};

// The link's desktop side: the attached devices, in the order the link
// reports them, and a session to one of them.
class RemoteSessionLink {
 public:
  virtual ~RemoteSessionLink() = default;
  // False when the link is not installed on this machine.
  virtual bool Installed() = 0;
  virtual std::vector<std::u16string> Devices() = 0;
  // Null when no session could be opened to the device at `index`.
  virtual std::unique_ptr<RemoteSession> OpenSession(std::size_t index) = 0;
};

// The production link: none installed.
std::shared_ptr<RemoteSessionLink> NoRemoteSessionLink();

class CRapiDeploy : public CDeploy {
 public:
  explicit CRapiDeploy(std::shared_ptr<RemoteSessionLink> link = NoRemoteSessionLink());

  bool HasError() override;
  LONG LastError() override { return lastError_; }
  bool GetRemoteFileTime(const std::u16string& path, SYSTEMTIME* lastWrite) override;
  // Lists the first attached device only.
  bool EnumDevices(std::vector<std::u16string>& devices) override;
  // Opens a session when the first attached device has `device` as its
  // name, ignoring letter case.
  bool Connect(const std::u16string& device) override;
  LONG RegCreateKey(HKEY root, const std::u16string& subKey, const char16_t* keyClass, HKEY* key,
                    DWORD* disposition) override;
  LONG RegDeleteValue(HKEY key, const std::u16string& name) override;
  LONG RegSetValue(HKEY key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size) override;
  LONG RegCloseKey(HKEY key) override;
  bool GetVersion(CEOSVERSIONINFO* version) override;
  bool CreateDirectory(const std::u16string& path) override;
  DWORD GetFileAttributes(const std::u16string& path) override;
  bool SetFileAttributes(const std::u16string& path, DWORD attributes) override;
  DWORD CreateFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) override;
  bool WriteFile(DWORD handle, const void* data, DWORD count, DWORD* written) override;
  bool SetFileTime(DWORD handle, const SYSTEMTIME& creation, const SYSTEMTIME& lastAccess,
                   const SYSTEMTIME& lastWrite) override;
  bool CloseFile(DWORD handle) override;
  void DeleteFile(const std::u16string& path) override;
  bool ReservedOperation(DWORD) override { return false; }
  HRESULT Invoke(const char16_t* library, const char16_t* exportName, DWORD inputSize, const BYTE* input,
                 DWORD* outputSize, BYTE** output, void* stream) override;
  LONG StartProgram(const char16_t* program, const char16_t* commandLine) override;
  HRESULT FreeBuffer(BYTE* buffer) override;

  bool HasSession() const { return session_ != nullptr; }

 private:
  std::shared_ptr<RemoteSessionLink> link_;
  std::unique_ptr<RemoteSession> session_;
  LONG lastError_ = 0;
};

}  // namespace devicelink
