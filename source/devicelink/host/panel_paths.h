// The panel's file system inside one root folder. The desktop names files
// the way a panel does ("\NANDFLASH\Razuroduzi Files\Start.htm",
// "\temp\Reapex.dll"); the host maps every such path into the folder it was
// given, and every open, create, delete and listing resolves beneath that
// folder: ".." that climbs out, an absolute path of the host's own, or a
// symbolic link that leads out is refused (EXDEV from the kernel), never
// followed.
//
// Paths are resolved by openat2 with RESOLVE_BENEATH; where the kernel or
// a seccomp filter refuses openat2 (systemd's filter of a unit with
// RestrictSUIDSGID= answers ENOSYS), by a walk of one component at a time
// that refuses the same ways out (WalkBeneath).
//
// Mapping: "\NANDFLASH\" and "\NAND_FLASH\" name the root itself, "\temp\"
// names its folder "temp", any other "\X" is "X" under the root; the
// prefixes are matched without regard to case, the rest of the path keeps
// its case. Forward slashes count as backslashes.
//
// Threads: a PanelRoot is used by any number of threads at once (it only
// holds the root's descriptor).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace devicelink::host {

// The relative path under the root ("" for the root itself), or nothing
// when the path climbs out (".."), holds a zero unit or a surrogate
// without its pair.
std::optional<std::string> MapPanelPath(const std::u16string& panelPath);

// Opens `path` (relative, "/"-separated) beneath the folder `root` as
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS would: links are
// followed while they stay beneath the root; ".." that climbs above it, an
// absolute link and a link to outside are refused with EXDEV, a chain of
// more than 40 links with ELOOP, a path of PATH_MAX bytes or more with
// ENAMETOOLONG. 0 or an errno value.
int WalkBeneath(int root, const std::string& path, int flags, mode_t mode, int* fd);

// Test seam: false makes every PanelRoot walk as where openat2 is refused;
// true tries openat2 again.
void UseOpenat2ForTesting(bool use);

class PanelRoot {
 public:
  // Opens the folder (O_PATH); valid() is false when it cannot be opened.
  explicit PanelRoot(const std::string& folder);
  ~PanelRoot();
  PanelRoot(const PanelRoot&) = delete;
  PanelRoot& operator=(const PanelRoot&) = delete;

  bool valid() const { return fd_ >= 0; }
  const std::string& folder() const { return folder_; }

  // Each answers 0 or an errno value (EXDEV, ELOOP for a way out of the
  // root; EINVAL for a path that does not map).
  int Open(const std::u16string& panelPath, int flags, mode_t mode, int* fd) const;
  int MakeFolder(const std::u16string& panelPath) const;
  int Remove(const std::u16string& panelPath) const;
  // lstat of the entry itself (a link inside the root is reported as the
  // link; its target is never looked at).
  int Stat(const std::u16string& panelPath, struct stat* status) const;
  int ChangeMode(const std::u16string& panelPath, bool readOnly) const;

  // The folder that holds the path's last component, opened beneath the
  // root (O_PATH | O_DIRECTORY), and that component; for listings and for
  // the calls that act on a name inside a folder. 0 or an errno value.
  int OpenParent(const std::u16string& panelPath, int* folderFd, std::string* name) const;

 private:
  int OpenBeneath(const std::string& relative, int flags, mode_t mode, int* fd) const;

  std::string folder_;
  int fd_ = -1;
};

}  // namespace devicelink::host
