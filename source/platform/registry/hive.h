// One hive of the registry: its keys in memory, kept in step with its file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/hive_format.h"

namespace platform::registry {

class Hive {
 public:
  // What every save makes of rights that are wider than `fileMode`.
  enum class Privacy {
    kAsMade,         // an existing file keeps its mode, its folder too
    kFile,           // the file is left with `fileMode` exactly
    kFileAndFolder,  // and its folder is left to its owner alone (0700)
  };

  // `fileMode` is given to a new hive file (its folder gets the same bits
  // plus search rights); the lock file sits beside it as "<file>.lock". A
  // hive that holds secrets (the user's, with the panels' pairing codes)
  // is kept private on every save whatever its file or folder was before
  // (written by hand with the usual umask, say).
  Hive(std::string folder, std::string fileName, unsigned fileMode, Privacy privacy = Privacy::kAsMade);
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  // Runs `read` on the hive as it is on disk now (the file is read again when
  // another process has replaced it). Returns read's result, or an error
  // when the file exists but cannot be read.
  LONG Read(const std::function<LONG(const Key& root)>& read);

  // Runs `change` on the current content while holding the hive's
  // cross-process lock; when it succeeds and sets *changed, the whole hive is
  // written before the lock is let go. When the write fails, the change is
  // undone in memory too (the hive is read back from its file) and the error
  // is returned. A change that fails leaves the hive as it found it, or sets
  // *changed so that it is read back too.
  LONG Change(const std::function<LONG(Key& root, bool* changed)>& change);

  const std::string& path() const { return path_; }

 private:
  struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0, ctimeNs = 0;
    bool operator==(const Stamp& o) const;
  };

  // Change with mu_ held.
  LONG ChangeLocked(const std::function<LONG(Key& root, bool* changed)>& change);
  // Brings root_ in step with the file. Caller holds mu_ (and, when
  // haveLock, the cross-process lock). When the file cannot be read,
  // *failure says so with the system's reason.
  LONG Refresh(bool haveLock, std::string* failure);
  // Reads the file again whatever was read before, after a change that
  // could not be kept. Caller holds mu_ and the cross-process lock.
  void Reload();
  // Moves a damaged file aside as "<file>.corrupt" (or ".corrupt.N").
  void SetAside(const Stamp& damaged, const std::string& why);
  // Lines for the registry's log, kept while mu_ is held and written once
  // every lock is let go.
  void Note(std::string line);
  // A call that could not read or save the file: counted and kept for
  // LastRegistryFileFailure, and noted for the log unless this hive's
  // last note already said the same. Caller holds mu_.
  enum class FailureKind { kRead, kSave };
  void Failed(FailureKind kind, const std::string& text);
  // The file was read (or saved, which needs a read too): failures of that
  // kind are news again.
  void Succeeded(FailureKind kind);
  void WriteNotes();
  int OpenLock();
  void RemoveLeftoverTemporaries();

  std::mutex mu_;
  const std::string folder_, fileName_, path_, lockPath_;
  const unsigned fileMode_;
  const Privacy privacy_;
  Key root_;
  Stamp stamp_;
  bool damaged_ = false;  // a damaged file could not be moved aside
  std::string reported_;  // the failure the log last heard of, until the file works again
  FailureKind reportedKind_ = FailureKind::kRead;
  std::vector<std::string> notes_;
};

// Writes one line to the registry's log (SetRegistryLog).
void WriteRegistryLog(const std::string& line);

}  // namespace platform::registry
