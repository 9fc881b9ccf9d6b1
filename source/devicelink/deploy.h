// The device-access interface of a deploy: every file, registry, process
// and helper-library operation the desktop performs on a panel goes
// through one object of a class derived from CDeploy, one per transport.
//
// Results follow the panel's conventions: remote handles are 32-bit values
// with 0xFFFFFFFF for failure, registry calls answer Win32 error codes,
// Invoke answers an HRESULT. After a failed operation HasError tells
// whether the failure counts (it records the error, read by LastError) or
// only means that the object already exists (80, 183).
//
// Threads: a deploy object is used by the one thread that owns it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/refcounted.h"
#include "devicelink/packet.h"
#include "platform/base/types.h"
#include "platform/com/hresult.h"
#include "platform/registry/registry.h"

namespace devicelink {

constexpr DWORD kInvalidRemoteHandle = 0xFFFFFFFFu;
constexpr DWORD kInvalidFileAttributes = 0xFFFFFFFFu;
constexpr DWORD kFileAttributeReadOnly = 0x1;
constexpr DWORD kFileAttributeDirectory = 0x10;
constexpr DWORD kFileAttributeNormal = 0x80;
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kCreateAlways = 2;
constexpr DWORD kOpenExisting = 3;
constexpr LONG kErrorFileExists = 80;
constexpr LONG kErrorAlreadyExists = 183;
constexpr LONG kErrorWriteFault = 29;                 // a write that stored fewer bytes than it was given
constexpr HRESULT kFileNotFound = LV_HR(0x80030002);  // STG_E_FILENOTFOUND
// A copy's chunk (one less than 64 KiB, as the panel's remote API has it).
constexpr DWORD kCopyChunkBytes = 0xFFFF;

class CDeploy : public RefCounted {
 public:
  ~CDeploy() override = default;

  virtual bool HasError() = 0;
  virtual LONG LastError() = 0;
  virtual bool GetRemoteFileTime(const std::u16string& path, SYSTEMTIME* lastWrite) = 0;
  // Appends the devices this transport can reach; true when the list is
  // not empty afterwards (the Ethernet target: always true).
  virtual bool EnumDevices(std::vector<std::u16string>& devices) = 0;
  // What kept the last EnumDevices from looking as it should, in plain
  // words; empty when nothing did.
  virtual std::u16string DiscoveryProblem() const { return {}; }
  virtual bool Connect(const std::u16string& device) = 0;
  virtual LONG RegCreateKey(HKEY root, const std::u16string& subKey, const char16_t* keyClass, HKEY* key,
                            DWORD* disposition) = 0;
  virtual LONG RegDeleteValue(HKEY key, const std::u16string& name) = 0;
  virtual LONG RegSetValue(HKEY key, const std::u16string& name, DWORD type, const BYTE* data,
                           DWORD size) = 0;
  virtual LONG RegCloseKey(HKEY key) = 0;
  // `version->dwOSVersionInfoSize` set to 276 by the caller.
  virtual bool GetVersion(CEOSVERSIONINFO* version) = 0;
  virtual bool CreateDirectory(const std::u16string& path) = 0;
  virtual DWORD GetFileAttributes(const std::u16string& path) = 0;
  virtual bool SetFileAttributes(const std::u16string& path, DWORD attributes) = 0;
  virtual DWORD CreateFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags) = 0;
  // True when every one of the `count` bytes was written (a write of 0
  // bytes included); `written` (optional) receives the count written.
  virtual bool WriteFile(DWORD handle, const void* data, DWORD count, DWORD* written) = 0;
  virtual bool SetFileTime(DWORD handle, const SYSTEMTIME& creation, const SYSTEMTIME& lastAccess,
                           const SYSTEMTIME& lastWrite) = 0;
  virtual bool CloseFile(DWORD handle) = 0;
  // The end of a copy: the file's times (whether they were set is not
  // looked at), then its close, whose result this is. A link may send both
  // before it waits.
  virtual bool FinishFile(DWORD handle, const SYSTEMTIME& stamp) {
    SetFileTime(handle, stamp, stamp, stamp);
    return CloseFile(handle);
  }
  // Lets go of a file whose copy did not complete (aborted, its local file
  // unreadable, a write refused or not answered) without making what was
  // written of it the panel's file, where the link can: a panel over the
  // Ethernet link puts a file in place only when it is closed, so the
  // handle is left to the remote-API operation, which drops the file when
  // it ends. Elsewhere the file is closed as it is.
  virtual void AbandonFile(DWORD handle) { CloseFile(handle); }
  // Whether the panel refused the operation that just failed, rather than
  // leaving it unanswered (or answering it short); a link whose calls
  // always come back answers true.
  virtual bool LastFailureRefused() const { return true; }
  // Makes sure every file copied so far is in place on the panel: a link
  // whose panel answers a file's close before the file is in place (it
  // puts several in place together) asks the panel now, and fails when any
  // of them did not get there (the error the panel gave, else 1). 0 when
  // all are in place; the copies of a link that always answers a close
  // with the file in place are, at once.
  virtual HRESULT SettleCopies() { return 0; }
  virtual void DeleteFile(const std::u16string& path) = 0;
  virtual bool ReservedOperation(DWORD value) = 0;
  // Calls an export of a library on the panel. On success *output holds
  // *outputSize bytes the caller frees with FreeBuffer (null for none).
  virtual HRESULT Invoke(const char16_t* library, const char16_t* exportName, DWORD inputSize,
                         const BYTE* input, DWORD* outputSize, BYTE** output, void* stream) = 0;
  virtual LONG StartProgram(const char16_t* program, const char16_t* commandLine) = 0;
  virtual HRESULT FreeBuffer(BYTE* buffer) = 0;

  // Copies a local file (or makes a folder) on the panel: 0 on success,
  // kFileNotFound when the local path cannot be read, otherwise the error
  // recorded by HasError: a negative HRESULT, or the Win32 code (above 0)
  // that the Ethernet link records. Only 0 is success. The remote file's three times are set to `time`,
  // or to the current UTC time when it is null.
  // A failed open, write or close of the file fails the copy (a panel
  // puts a copied file in place as it is closed); only a folder that
  // already exists counts as made. Every failure answers a value other than 0.
  // A copy that stops halfway (E_ABORT, kFileNotFound, a write that went
  // unanswered or came back short) abandons the remote file (AbandonFile)
  // instead of closing it. Only a write the panel refused is followed by a
  // close: the panel knows that copy failed, never puts it in place, and
  // lets go at once of what it has of it (on a full disk, its room).
  HRESULT CopyFileToDevice(const std::string& localPath, const std::u16string& remotePath,
                           const SYSTEMTIME* time);

  // A flag the owner sets when it wants the work to end: a copy looks at it
  // before each chunk and gives up with E_ABORT, and a link that waits for
  // its peer looks at it while it waits, so a stop never waits out a
  // silent peer. Null: never stopped.
  virtual void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
  bool StopRequested() const { return stop_ && stop_->load(); }

 protected:
  const std::atomic<bool>* StopFlag() const { return stop_; }
  // The error of the operation that just failed, never 0 (recorded
  // through HasError; E_FAIL when it was only "already exists").
  HRESULT FailureCode();

  // The copy's contents: the local file open as `fd` written to the
  // panel's file `handle` in chunks of kCopyChunkBytes until one comes out
  // shorter (a file whose size is a multiple of the chunk, an empty one
  // included, ends with an empty write). 0 when every byte was written;
  // otherwise the copy's error (E_ABORT, kFileNotFound when the local file
  // cannot be read, kErrorWriteFault for a write answered short, or what
  // FailureCode records), and `*refused` tells whether a write the panel
  // refused ended it (the file is then closed, else abandoned). The chunks
  // go one at a time here; a transport may keep several in flight.
  virtual HRESULT WriteContents(int fd, DWORD handle, bool* refused);

 private:
  const std::atomic<bool>* stop_ = nullptr;
};

// The current time in UTC as a SYSTEMTIME.
SYSTEMTIME CurrentUtcSystemTime();

// Reads up to `size` bytes of a local file, fewer only at its end; -1 on
// error.
long ReadFileChunk(int fd, std::uint8_t* data, std::size_t size);

}  // namespace devicelink
