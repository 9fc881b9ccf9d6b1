// Default projects come as cabinet files (MSCF); these unpack them.
//
// A cabinet names its files with backslashes, relative to where it is
// unpacked. A name that would land outside the destination folder (an
// absolute name, a drive, or ".." past the top) is never written: the whole
// cabinet is refused before any file is written, since such a cabinet is
// not a genuine default project and half a project is worse than none.
// Every file is written to a temporary name beside its target and renamed
// over it only when complete, so a damaged cabinet never replaces a good
// file with a broken one.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/types.h"

class CLogBase;

class CCabinetExtractor {
 public:
  // `log` (optional, not owned, outlives the extractor) hears of every
  // refused name.
  explicit CCabinetExtractor(std::u16string destination = {}, CLogBase* log = nullptr)
      : destination_(std::move(destination)), log_(log) {}

  void SetDestination(std::u16string folder) { destination_ = std::move(folder); }
  const std::u16string& GetDestination() const { return destination_; }

  // Unpacks every file of the cabinet into the destination folder, creating
  // folders as needed. True when nothing went wrong; otherwise the error
  // text tells the last thing that did, and the files that could be written
  // are there.
  bool ExtractCabinet(const std::u16string& cabinetPath);
  const std::u16string& GetErrorText() const { return error_; }

 private:
  void SetError(std::u16string text) { error_ = std::move(text); }

  std::u16string destination_;
  CLogBase* log_ = nullptr;
  std::u16string error_;
};

// Where a cabinet's file name lands below the destination.
enum class CabinetEntryPlace {
  kInside,   // *relative is the path to write, with '/' between folders
  kNowhere,  // the name names no file (empty, or only "." and "..")
  kOutside,  // absolute, a drive, or ".." past the destination
};
// `name` is UTF-8. The characters <>"|?* become '.', as they could never be
// part of a file name where the cabinets are made.
CabinetEntryPlace PlaceCabinetEntry(std::string_view name, std::string* relative);

// The cabinet of a model's default project: "DefaultProjectRZM2.cab" (100),
// "DefaultProjectRZM4.cab" (170), "DefaultProject.cab" (any other).
std::u16string DefaultProjectCabinetName(DWORD model);

// Where the program's own default projects are: "default-projects" beside
// the program (its build folder) when that folder exists, else
// "share/lumivane/default-projects" of the prefix it is installed under
// (the program in <prefix>/bin).
std::string ShippedDefaultProjectsFolder(const std::string& programFolder);

// The folder of the default projects: HKEY_LOCAL_MACHINE
// ...\RazurOduzi\ DefaultProjectPath when it names one, else the
// program's own (ShippedDefaultProjectsFolder).
std::u16string DefaultProjectsFolder();

// The folder New Project proposes for a new project beside `projectFolder`
// (a Linux path, or the system's): "New Project" in the same parent folder,
// or "New Project 2", "New Project 3" ... when that is taken; a folder that
// does not exist yet or is empty. Empty without a project folder.
std::u16string ProposedNewProjectFolder(const std::u16string& projectFolder);

// Whether a new project may be unpacked into `folder`: it does not exist
// yet, or it is an empty folder. A file, or a folder that holds anything,
// would mix the new project with what is there.
bool IsFreeForNewProject(const std::u16string& folder);

// The "extract" word: unpacks the model's default project from the folder
// of the default projects (DefaultProjectsFolder) into `target`
// (enclosing quotes removed; a relative target is taken from ExtractPath
// there, or from the current folder when that is empty), which must be
// free for it (IsFreeForNewProject): a folder that holds anything, a
// project above all, is refused whole. True on success; *errorText
// (optional) tells what went wrong.
bool ExtractDefaultProject(const std::u16string& target, DWORD model, std::u16string* errorText = nullptr);
