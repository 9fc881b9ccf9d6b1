// The project files of a deploy: a flat list of entries, folders before
// their contents, found by their path relative to the project folder
// (folder names joined with "\"), compared exactly.
//
// Threads: the owner's (the deploy window's).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "objects/scheduler/time_zone.h"  // SYSTEMTIME
#include "platform/base/types.h"

namespace devicelink {

struct CDeployFile {
  std::u16string path;     // relative, "\"-separated, no leading ".\"
  SYSTEMTIME localTime{};  // the PC file's last-write time (UTC)
  SYSTEMTIME panelTime{};  // the panel copy's; zero until read
  bool selected = true;
  bool folder = false;
};

class DeployFileList {
 public:
  // Called for every file (not folder) added, with its path.
  std::function<void(const std::u16string&)> onFileAdded;

  // Scans `projectFolder` recursively. Left out (folders with everything
  // below them): names starting with "." (hidden) and names ending in
  // ".bak", ignoring case.
  void Scan(const std::string& projectFolder);
  // Drops leading ".\" from the entry's path and appends it.
  void Add(CDeployFile entry);
  CDeployFile* Find(const std::u16string& path);
  void Clear() { files_.clear(); }

  std::vector<CDeployFile>& files() { return files_; }
  const std::vector<CDeployFile>& files() const { return files_; }

 private:
  void ScanFolder(const std::string& projectFolder, const std::string& relative);
  std::vector<CDeployFile> files_;
};

// A file's last-write time as a SYSTEMTIME in UTC; false when it cannot be
// read.
bool FileLastWriteTime(const std::string& path, SYSTEMTIME* time);
// Milliseconds since 1970 of a SYSTEMTIME (the day of the week is ignored).
long long SystemTimeToMs(const SYSTEMTIME& time);
SYSTEMTIME MsToSystemTime(long long ms);

}  // namespace devicelink
