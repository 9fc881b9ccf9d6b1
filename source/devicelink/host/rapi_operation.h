// The remote-API operation: serves the deploy's requests one at a time on
// its connection's thread. File handles and registry keys it gives out are
// ids of its own (never 0, 0xFFFFFFFF or a root key value), held in its
// tables and released when it ends.
//
// A file created for writing (CREATE_ALWAYS, CREATE_NEW,
// TRUNCATE_EXISTING) is written under a temporary name and put in its
// target's place when the desktop closes it (replacement_file.h), with the
// times the desktop set. The close is answered once the file is finished
// and kept with others to be flushed and put in place together
// (file_batch.h); that happens before the operation serves any request
// that could see one of them (a look at that name, a read, a listing, an
// invoke, a start, the end of the operation: all but the writing of other
// files and the looks at other names), and whenever the batch is full. A
// batch that fails to land (the storage refuses the flush, a folder was
// moved away) leaves the files not put in place as they were, and the
// request that landed it, and every later one, is answered with a nack
// carrying that error: the deploy on this operation has failed, and the
// desktop says so and connects again. One that is still open when the operation ends,
// or that a write failed on (the disk full), is dropped and the target
// stays as it was (the close answers the write's error). A file opened as it is
// (OPEN_EXISTING, OPEN_ALWAYS) is written in place.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <map>
#include <memory>

#include "devicelink/host/file_batch.h"
#include "devicelink/host/replacement_file.h"
#include "devicelink/host/sync_operation.h"

namespace devicelink::host {

// A moment as day and time fields in UTC.
SYSTEMTIME WireTimeOfUtc(const timespec& moment);
// The platform's attribute bits of a file (directory, read-only, normal).
std::uint32_t AttributesOf(const struct stat& status);

class RapiOperation : public CSyncOperation {
 public:
  // Its files and keys count against `budget` (null: no bound).
  RapiOperation(PacketSink* sink, std::uint32_t id, const HostServices& services,
                HandleBudget* budget = nullptr)
      : CSyncOperation(sink, id), services_(services), budget_(budget) {}

  bool Open(const CSyncPacket& packet) override;
  bool OnPacket(const CSyncPacket& packet) override;
  void Close() override;

 private:
  // Each serves one request; false when its payload is short (answered
  // with nack(type, kInvalidParameter) by the caller).
  bool GetVersion();
  bool CreateDirectory(PayloadReader& in);
  bool GetFileAttributes(PayloadReader& in);
  bool SetFileAttributes(PayloadReader& in);
  bool CreateFile(PayloadReader& in);
  bool WriteFile(PayloadReader& in);
  bool ReadFile(PayloadReader& in);
  bool CloseFile(PayloadReader& in);
  bool RegCreateKey(PayloadReader& in);
  bool RegDeleteValue(PayloadReader& in);
  bool RegSetValueEx(PayloadReader& in);
  bool RegCloseKey(PayloadReader& in);
  bool RegSetKeyValue(PayloadReader& in);
  bool RegGetKeyValue(PayloadReader& in);
  bool DeleteFile(PayloadReader& in);
  bool ReadFileTime(PayloadReader& in);
  bool SetRemoteDate(PayloadReader& in);
  bool SetFileTime(PayloadReader& in);
  bool StartExe(PayloadReader& in);
  bool Invoke(PayloadReader& in);

  // Lands the batch when the request could see one of its files; false
  // (the request answered with the nack) when the batch failed, now or
  // before.
  bool LandFor(const CSyncPacket& packet);
  // Lands the batch; false (the failure kept) when it failed.
  bool Land();
  // Whether the request could see a file of the batch.
  bool Sees(const CSyncPacket& packet) const;

  std::uint32_t NewId();
  // A root key value or a key of the table; null when it is neither.
  HKEY KeyOf(std::uint32_t id) const;
  int FileOf(std::uint32_t id) const;

  struct OpenFile {
    int fd = -1;                                   // a file opened as it is
    std::unique_ptr<ReplacementFile> replacement;  // or one written beside its target
  };

  // A handle of the budget for one more file or key; false (nothing taken)
  // when the connection holds as many as it may.
  bool TakeHandle() { return !budget_ || budget_->Take(); }
  void GiveHandles(std::size_t count) {
    if (budget_) budget_->Give(count);
  }

  const HostServices& services_;
  HandleBudget* budget_;
  std::map<std::uint32_t, OpenFile> files_;
  std::map<std::uint32_t, HKEY> keys_;
  std::uint32_t nextId_ = 0x100;
  // Finished files not in place yet; each keeps its handle of the budget
  // until it lands.
  FileBatch batch_;
  int batchFailure_ = 0;  // the errno value of a batch that failed to land
};

}  // namespace devicelink::host
