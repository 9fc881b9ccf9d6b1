// The helper library the host calls for the desktop's invokes: the one
// library that runs inside the host, next to the pairing secret. So only a
// file that no one but its trusted owners can replace is taken, and what is
// loaded is the very file that was looked at: it is opened once, checked
// through its descriptor, and each call loads that descriptor
// (/proc/self/fd/N), never the name again, so a file put at the name later
// is never run.
//
// Who the trusted owners are (HelperTrust): root always. The host's own
// user too, but only for a development layout, never for the host its
// packaged unit runs (the unit's user "zirovod-host", or the unit's own
// control group "zirovod-host.service"): that user may write the panel's
// program folder, where a paired desktop's upgrade unpacks, and so must
// not be able to give the host its library. A developer's host runs as
// the developer, from the developer's build: a library the developer alone
// could replace runs nothing the developer could not run already.
//
// A place is safe when the file (and, when it is not there yet, the folder
// it would be made in) and every folder above it, on the way the name is
// spelt and on its real path, belong to a trusted owner and may be written
// by no one else. A folder others may write counts above the file only
// with its sticky bit (they cannot rename what is not theirs), never as the
// folder of a file that is still missing (they could make it there).
//
// Threads: Check on the owner's thread before any call; Load from any
// thread (the host's connections).
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

namespace devicelink::host {

// The owners a helper library and its folders may have.
struct HelperTrust {
  uid_t user = 0;        // the host's user
  bool userToo = false;  // whether that user counts besides root
  bool Trusts(uid_t owner) const { return owner == 0 || (userToo && owner == user); }
  std::string Owners() const;  // "root", or "root or user 1001"
};

// The packaged unit's user and control group.
inline constexpr char kPackagedHostUser[] = "zirovod-host";
inline constexpr char kPackagedHostUnit[] = "zirovod-host.service";

// Whether this process is the host its packaged unit runs: it runs as the
// unit's user, or in the unit's control group (`cgroupFile`, normally
// /proc/self/cgroup).
bool RunByPackagedUnit(const std::string& cgroupFile = "/proc/self/cgroup");
// The owners this process trusts: root alone for the packaged unit, root
// or the process's own user otherwise.
HelperTrust HelperTrustForThisProcess();

// Whether the helper library at `path` lies where only trusted owners can
// put or replace it (see above); false with the reason otherwise.
bool HelperPlaceIsSafe(const std::string& path, const HelperTrust& trust, std::string* reason);

class HelperLibrary {
 public:
  HelperLibrary(std::string path, HelperTrust trust);
  ~HelperLibrary();
  HelperLibrary(const HelperLibrary&) = delete;
  HelperLibrary& operator=(const HelperLibrary&) = delete;

  // At the host's start: false, with the reason, when the place is not
  // safe. A file that is there is opened and kept; one that is missing is
  // looked for again (and checked again) at the first call.
  bool Check(std::string* reason);

  // One loaded copy of the checked file, unloaded when it goes.
  class Loaded {
   public:
    explicit Loaded(void* handle) : handle_(handle) {}
    ~Loaded();
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    void* Symbol(const char* name) const;

   private:
    void* handle_;
  };
  // Null, with the reason, when the library is missing, no longer safe
  // (when it was missing at the start) or cannot be loaded.
  std::unique_ptr<Loaded> Load(std::string* reason);

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  const HelperTrust trust_;
  std::mutex lock_;
  int fd_ = -1;  // under lock_: the checked file, once it was there
};

}  // namespace devicelink::host
