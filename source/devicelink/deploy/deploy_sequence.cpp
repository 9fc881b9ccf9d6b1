/*
 * Drives a deploy to a panel as a chain of asynchronous requests. Each step posts a request to the
 * deploy thread and stores its cookie in pending_; OnAnswer drops any answer with another cookie
 * and routes the rest by kind and by state_ to the next step. The steps shown are reading panel
 * file dates, copying the selected files and waiting for the panel to settle them, stopping the
 * panel application, upgrading its programs through an installer package, setting a display mode,
 * and starting the application again. cursor_ walks files_ and programCursor_ walks programFiles_.
 * Free helpers store the chosen device, locate the installer package and compare times and version
 * stamps.
 */
#include "devicelink/deploy/deploy_sequence.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/strings.h"
#include "platform/files/paths.h"
#include "platform/kernel/process_lookup.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"
#include "reapex/clock_input.h"

namespace devicelink {

namespace {

// A per-user key holding the last chosen device name; it is opened with create rights below.
constexpr const char16_t* kDeviceKey = u"Software\\Lumivane\\RazurOduzi\\Device";
// A machine-wide key whose default value names an installer package.
constexpr const char16_t* kInstallPackageKey = u"Software\\Lumivane\\Razuroduzi\\InstallPackage";
// The program files the installer replaces, deleted once its package is on
// the panel: application, objects library, watchdog, camera control.
const char16_t* const kProgramFiles[] = {u"Razuroduzi Files\\Kestro.exe", u"Razuroduzi Files\\Obrix.dll",
                                         u"Razuroduzi Files\\Watchdog.exe",
                                         u"Razuroduzi Files\\Camvix_CE.ocx"};

// The link a build puts beside its desktop program to the panel package
// the same build makes (source/frame/app/CMakeLists.txt).
constexpr const char* kBuildPackageLink = "lumivane-panel.tar";
// A build's package is named with its version; an installed one is not.
constexpr const char* kBuildPackagePrefix = "lumivane-panel-";

// Gives little-endian UTF-16 with a two-byte terminator, the form the helper invocations below
// take as their argument: u"ab" gives 61 00 62 00 00 00.
std::vector<std::uint8_t> Utf16WithZero(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Low byte first: 0x01020304 gives 04 03 02 01.
std::vector<std::uint8_t> DwordBytes(DWORD value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Reads four bytes starting at `at`, low byte first; the caller must make sure at+3 lies inside b.
DWORD ReadLe32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<DWORD>(b[at]) | static_cast<DWORD>(b[at + 1]) << 8 |
         static_cast<DWORD>(b[at + 2]) << 16 | static_cast<DWORD>(b[at + 3]) << 24;
}

// " (error N: what it means)" for a panel's error (the number alone for
// one of no known meaning), nothing for none.
std::u16string ErrorText(LONG error) {
  if (error == 0) return std::u16string();
  struct Meaning {
    std::uint32_t error;
    const char16_t* text;
  };
  static const Meaning meanings[] = {
      {2, u"the panel has no such file"},
      {3, u"the panel has no such folder"},
      {4, u"the panel has too many files open"},
      {5, u"the panel refused it"},
      {8, u"the panel is out of memory"},
      {29, u"the panel could not write to its storage"},
      {30, u"the panel could not read from its storage"},
      {87, u"the panel does not take the request as it was sent"},
      {112, u"the panel's disk is full"},
      {170, u"the panel is busy"},
      {1006, u"the panel no longer holds what the request names"},
      {0x80000001u, u"the panel gave no reason"},
  };
  // The LONG is read as unsigned so that a negative code matches 0x80000001 in the table and
  // prints as a large number. For example, 112 gives " (error 112: the panel's disk is full)".
  const std::uint32_t code = static_cast<std::uint32_t>(error);
  std::u16string text = u" (error " + platform::FromUtf8(std::to_string(code));
  for (const Meaning& meaning : meanings) {
    if (meaning.error == code) text += std::u16string(u": ") + meaning.text;
  }
  return text + u")";
}

// True only when the file opens for reading; it is closed again at once.
bool Readable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

}  // namespace

// offsetMinutes is the local zone's offset from UTC at that moment, so tm_gmtoff 3600 gives 60.
// When localtime_r fails, the field keeps the value PcClock starts with.
PcClock PcClockAt(const timespec& utc) {
  PcClock clock;
  clock.utc = utc;
  tm parts{};
  const time_t seconds = utc.tv_sec;
  if (::localtime_r(&seconds, &parts)) clock.offsetMinutes = static_cast<std::int32_t>(parts.tm_gmtoff / 60);
  return clock;
}

PcClock PcClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return PcClockAt(now);
}

// Major versions 6 and 5 keep programs in differently named flash folders; every other version
// uses the root.
std::u16string DeviceProgramFolder(DWORD majorVersion) {
  if (majorVersion == 6) return u"\\NANDFLASH\\";
  if (majorVersion == 5) return u"\\NAND_FLASH\\";
  return u"\\";
}

// A backslash is added only when the folder lacks one, so ("\A", "b") and ("\A\", "b") both give
// "\A\b". An empty folder gives the relative path unchanged.
std::u16string JoinPanelPath(const std::u16string& folder, const std::u16string& relative) {
  if (folder.empty()) return relative;
  if (folder.back() == u'\\') return folder + relative;
  return folder + u"\\" + relative;
}

// The panel's version answer holds the least significant dword first, then the most. The most
// significant halves decide first, compared signed, and the least significant ones only break a
// tie, compared unsigned. For example, PC 2/0 against panel 1/9 is newer, while 1/9 against 1/9 is
// not.
bool PcFileIsNewer(DWORD pcMost, DWORD pcLeast, const std::vector<std::uint8_t>& panel) {
  const DWORD panelLeast = ReadLe32(panel, 0);
  const DWORD panelMost = ReadLe32(panel, 4);
  if (static_cast<std::int32_t>(pcMost) != static_cast<std::int32_t>(panelMost)) {
    return static_cast<std::int32_t>(pcMost) > static_cast<std::int32_t>(panelMost);
  }
  return pcLeast > panelLeast;
}

// Tolerates one minute either way: a difference of exactly 60000 ms counts as equal, and 60001 ms
// does not.
bool DiffersByMoreThanAMinute(const SYSTEMTIME& local, const SYSTEMTIME& panel) {
  const auto difference = SystemTimeToMs(local) - SystemTimeToMs(panel);
  return difference > 60 * 1000 || difference < -60 * 1000;
}

std::u16string ReadStoredDeviceName() {
  platform::RegKey key;
  // The key is made on first use. Any failure gives an empty name, which Start takes as no stored
  // device.
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kDeviceKey, 0, nullptr, 0,
                     KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, key.Out(),
                     nullptr) != ERROR_SUCCESS) {
    return {};
  }
  char16_t buffer[256] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegQueryValueEx(key.Get(), u"DeviceName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  // size is in bytes. It is capped at the buffer's length and cut at the first zero, since the
  // stored string may or may not carry its terminator.
  std::u16string name(buffer, std::min<std::size_t>(size / sizeof(char16_t), 256));
  const std::size_t zero = name.find(u'\0');
  if (zero != std::u16string::npos) name.resize(zero);
  return name;
}

void StoreDeviceName(const std::u16string& name) {
  platform::RegKey key;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kDeviceKey, 0, nullptr, 0,
                     KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, key.Out(),
                     nullptr) != ERROR_SUCCESS) {
    return;
  }
  // The byte length includes the terminating zero.
  RegSetValueEx(key.Get(), u"DeviceName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                static_cast<DWORD>((name.size() + 1) * sizeof(char16_t)));
}

// Tries these in order: the registry's package path if it names a readable file, a build's package
// beside this program, the shipped package under the install prefix, and finally
// kDefaultInstallerPackage, whether readable or not.
std::string InstallerPackagePath() {
  platform::RegKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kInstallPackageKey, 0, KEY_QUERY_VALUE, key.Out()) == ERROR_SUCCESS) {
    char16_t buffer[260] = {};
    // One character less than the buffer, so the last char16_t stays zero and WideLength always
    // finds an end.
    DWORD size = sizeof buffer - sizeof(char16_t);
    DWORD type = 0;
    if (RegQueryValueEx(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      const std::string path = platform::ToUtf8(std::u16string(buffer, platform::WideLength(buffer)));
      if (!path.empty() && Readable(path)) return path;
    }
  }
  const std::string folder = platform::OwnProgramFolder();
  // A program of a build deploys its build's package, made or not yet (the
  // deploy then names the file to make).
  if (std::optional<std::string> built = BuildPackageBeside(folder)) return *built;
  const std::string shipped = ShippedInstallerPackage(folder);
  if (Readable(shipped)) return shipped;
  return kDefaultInstallerPackage;
}

std::optional<std::string> BuildPackageBeside(const std::string& programFolder) {
  const std::string link = programFolder + "/" + kBuildPackageLink;
  char target[4096];
  // readlink does not terminate the target. A size of 0 or -1, as for a missing link or a plain
  // file, gives nothing; the link's target need not exist yet.
  const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
  if (size <= 0) return std::nullopt;
  const std::string to(target, static_cast<std::size_t>(size));
  // A relative target is taken from the program folder, and lexically_normal folds "..":
  // "/opt/app/bin" with "../pkg/x.tar" gives "/opt/app/pkg/x.tar".
  return std::filesystem::path(to[0] == '/' ? to : programFolder + "/" + to).lexically_normal().string();
}

std::string ShippedInstallerPackage(const std::string& programFolder) {
  if (std::optional<std::string> built = BuildPackageBeside(programFolder)) return *built;
  // The package lies under share in the program folder's parent, and a parent of "/" does not
  // double the leading slash.
  const std::string prefix = platform::ParentFolder(programFolder);
  return (prefix == "/" ? "" : prefix) + "/share/lumivane/lumivane-panel.tar";
}

// ---- The controller ----

CDeployGuiControl::CDeployGuiControl(DeployRequests& thread, std::string projectFolder, bool checkFileTimes,
                                     DeployEnvironment environment)
    : thread_(thread),
      projectFolder_(std::move(projectFolder)),
      environment_(std::move(environment)),
      checkFileTimes_(checkFileTimes) {
  // Each file the scan adds appears in the view at once with mark 0; folders never reach this
  // callback.
  files_.onFileAdded = [this](const std::u16string& path) { UpdateFileItem(path, 0); };
}

CDeployGuiControl::~CDeployGuiControl() {
  // The helper library's temporary copy is the PC's own file.
  if (!helperCopy_.empty()) ::unlink(helperCopy_.c_str());
}

std::u16string CDeployGuiControl::RemoteProjectFolder() const {
  std::u16string folder = PanelFolder() + kProjectFolderOnPanel;
  folder.pop_back();  // without its closing "\"
  return folder;
}

std::u16string CDeployGuiControl::RemoteProjectPath(const std::u16string& relative) const {
  return JoinPanelPath(PanelFolder() + kProjectFolderOnPanel, relative);
}

// The PC counterpart of RemoteProjectPath: "img\logo.png" becomes projectFolder_ +
// "/img/logo.png".
std::string CDeployGuiControl::LocalProjectPath(const std::u16string& relative) const {
  std::string path = platform::ToUtf8(relative);
  std::replace(path.begin(), path.end(), '\\', '/');
  return projectFolder_ + "/" + path;
}

void CDeployGuiControl::Log(const std::u16string& line) const {
  if (environment_.log) environment_.log(platform::ToUtf8(line));
}

// Failures gathered here are appended by CompletionText after the copy result, and they also
// replace the status line at once.
void CDeployGuiControl::ReportFailure(const std::u16string& text) {
  failures_.push_back(text);
  Log(text);
  ShowStatus(text);
}

// chosen counts selected files but not folders. With 10 chosen, 7 copied, 3 skipped and no abort,
// the text is "Copy Incomplete: 7 of 10 files copied, 3 skipped"; skips with nothing copied give
// "Copy Failed".
std::u16string CDeployGuiControl::CompletionText() const {
  std::size_t chosen = 0;
  for (const CDeployFile& each : files_.files()) chosen += each.selected && !each.folder;
  const auto number = [](std::size_t value) { return platform::FromUtf8(std::to_string(value)); };
  std::u16string text;
  if (aborted_) {
    text = u"Copy Aborted: " + number(copiedFiles_) + u" of " + number(chosen) + u" files copied";
  } else if (skippedFiles_ > 0 && copiedFiles_ == 0) {
    text = u"Copy Failed: 0 of " + number(chosen) + u" files copied";
  } else if (skippedFiles_ > 0) {
    text = u"Copy Incomplete: " + number(copiedFiles_) + u" of " + number(chosen) + u" files copied, " +
           number(skippedFiles_) + u" skipped";
  } else {
    text = u"Copy Complete";
  }
  if (!failures_.empty()) {
    text += u", but the panel's programs were not upgraded: ";
    for (std::size_t i = 0; i < failures_.size(); ++i) text += (i ? u"; " : u"") + failures_[i];
  }
  if (!applicationNote_.empty()) text += u". " + applicationNote_;
  return text;
}

// A stored device is connected to first. The query is posted either way, so the user can choose a
// device when none is stored.
void CDeployGuiControl::Start() {
  const std::u16string device = ReadStoredDeviceName();
  if (!device.empty()) thread_.PostConnect(device);
  thread_.PostQuery();
}

void CDeployGuiControl::Restart() {
  // Cleared so that StartPanelApplication does not restart an application stopped in an earlier
  // run.
  applicationStopped_ = false;
  SetState(kStateChooseDevice);
  Start();
}

void CDeployGuiControl::Reconnect() { thread_.PostConnect(thread_.ConnectedDevice()); }

void CDeployGuiControl::ScanProjectFolder() {
  // Cleared first because Scan only appends, and each file is reported to the view again.
  files_.Clear();
  files_.Scan(projectFolder_);
}

void CDeployGuiControl::OnAnswer(DeployAnswer answer) {
  // Answers with another cookie, or in a state that does not wait for
  // them, are dropped (what they carry goes with them).
  if (answer.cookie != pending_) return;
  // The state is checked as well as the cookie, because one answer kind serves several steps; for
  // example, a copy completion can belong to a project file or to a program file.
  switch (answer.kind) {
    case DeployAnswerKind::kFileDate:
      // A missing time means the panel has no such file, and OnRemoteDate then selects it.
      if (state_ == kStateReadingDates) OnRemoteDate(answer.time ? &*answer.time : nullptr);
      return;
    case DeployAnswerKind::kFileCopyCompleted:
      if (state_ == kStateCopying) {
        // Only a result of 1 counts as success; any other result goes with its error to the retry,
        // skip or abort question.
        OnFileCopied(answer.result == 1, answer.error);
      } else if (state_ == kStateUpgrading) {
        OnProgramFileCopied(answer.result == 1);
      }
      return;
    case DeployAnswerKind::kInvokeComplete:
      if (state_ == kStateStoppingApplication) {
        // The helper answers 0 when the application stopped (or did not
        // run); the upgrade goes on either way.
        if (!answer.output || answer.invokeResult != 0) {
          // The note is shown later with the completion text. The panel's error is added only when
          // no output came back.
          applicationNote_ = answer.unanswered
                                 ? u"The panel did not answer the request to stop its application"
                                 : u"The panel application could not be stopped" +
                                       ErrorText(answer.output ? 0 : answer.error);
          Log(applicationNote_);
        }
        UpgradeProgramFiles();
      } else if (state_ == kStateUpgrading) {
        OnProgramFileVersion(answer.output ? &*answer.output : nullptr);
      } else if (state_ == kStateInstalling) {
        // The installer answers 1 when it unpacked the package.
        if (answer.output && answer.invokeResult == 1) {
        } else if (!answer.output && answer.unanswered) {
          ReportFailure(
              u"The panel did not answer while its installer ran, so whether its programs were upgraded is "
              u"not "
              u"known");
        } else {
          ReportFailure(u"The installer failed on the panel");
        }
        InstallerDone();
      } else if (state_ == kStateDisplayMode) {
        // The display-mode invoke's answer only ends the run; its result is not examined.
        EndRun();
      }
      return;
    case DeployAnswerKind::kExeStarted:
      // Accepted in any state, but only while a restart is awaited.
      if (startPending_) OnApplicationStarted(answer);
      return;
    default:
      return;
  }
}

void CDeployGuiControl::OnConnected() {
  // The helper copy and the clock request are posted ahead of the first date request, so the
  // deploy thread carries them out first.
  SetState(kStateReadingDates);
  CopyHelperLibrary();
  // The PC's moment in UTC with its offset: the panel cannot misread it,
  // whatever its own time zone.
  const PcClock now = environment_.now ? environment_.now() : PcClockNow();
  thread_.PostInvoke(kHelperOnPanel, u"CeSetLocalTime", reapex::UtcClockInput(now.utc, now.offsetMinutes));
  if (checkFileTimes_) {
    cursor_ = 0;
    ReadCurrentRemoteDate();
  } else {
    DatesSkipped();
  }
}

// Copies the helper library into a private temporary file and posts that file's copy to the panel;
// the destructor removes the temporary file.
void CDeployGuiControl::CopyHelperLibrary() {
  if (helperCopied_) return;
  helperCopied_ = true;  // once per controller, whatever happens
  if (environment_.helperLibrary.empty()) return;
  std::ifstream in(environment_.helperLibrary, std::ios::binary);
  if (!in) return;
  const char* tmp = std::getenv("TMPDIR");
  // mkstemp replaces the six X characters and creates the file exclusively.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/CE_XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return;
  // Kept even when the write fails, so the destructor still removes the file.
  helperCopy_ = pattern;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written) return;
  // No cookie is kept, because this copy's answer is not waited for.
  thread_.PostCopy(helperCopy_, kHelperOnPanel, nullptr);
}

void CDeployGuiControl::ReadCurrentRemoteDate() {
  // A cancel stops the chain here without calling DatesRead.
  if (cancelled_) return;
  if (cursor_ >= files_.files().size()) {
    DatesRead();
    return;
  }
  const CDeployFile& file = files_.files()[cursor_];
  ShowCopying(file.path);
  // The cookie ties the answer to this file through pending_.
  pending_ = thread_.PostReadRemoteDate(RemoteProjectPath(file.path));
}

void CDeployGuiControl::OnRemoteDate(const SYSTEMTIME* time) {
  if (cursor_ < files_.files().size()) {
    CDeployFile& file = files_.files()[cursor_];
    if (time) {
      file.panelTime = *time;
      // The file is selected only when the times differ by more than a minute: PC 10:00:30 against
      // panel 10:00:00 leaves it unselected.
      SetCurrentSelected(DiffersByMoreThanAMinute(file.localTime, *time));
    } else {
      SetCurrentSelected(true);
    }
  }
  NextRemoteDate();
}

void CDeployGuiControl::NextRemoteDate() {
  ++cursor_;
  if (cursor_ < files_.files().size()) {
    ReadCurrentRemoteDate();
  } else {
    DatesRead();
  }
}

void CDeployGuiControl::SetCurrentSelected(bool selected) {
  // Only the file under cursor_ changes; a cursor at or past the end changes nothing.
  if (cursor_ < files_.files().size()) files_.files()[cursor_].selected = selected;
}

int CDeployGuiControl::StopPanelApplication() {
  // A new run.
  failures_.clear();
  applicationNote_.clear();
  applicationStarted_ = false;
  startRetried_ = false;
  // 3 means no upgrade is configured and nothing was posted; 0 means the stop request is out.
  if (!upgrade_) return 3;
  SetState(kStateStoppingApplication);
  pending_ = thread_.PostInvoke(kHelperOnPanel, u"CeReapex", {});
  // Set before any answer, so EndRun asks for a restart even if the stop failed.
  applicationStopped_ = true;
  return 0;
}

void CDeployGuiControl::UpgradeProgramFiles() {
  if (!upgrade_) return;
  SetState(kStateUpgrading);
  programFiles_.clear();
  programCursor_ = 0;
  packageCopied_ = false;
  const DWORD major = thread_.PanelMajorVersion();
  // Only panels of major version 5 or 6 get a package. For others programFiles_ stays empty, and
  // CheckNextProgramFile goes straight to LaunchInstaller, which then only calls InstallerDone.
  if (major == 5 || major == 6) {
    const std::string package =
        environment_.installerPackage.empty() ? InstallerPackagePath() : environment_.installerPackage;
    if (Readable(package)) {
      const std::u16string onPanel =
          major == 6 ? std::u16string(u"\\temp\\installer.cab") : PanelFolder() + u"installer.cab";
      programFiles_.emplace_back(package, onPanel);
    } else {
      std::string text = "The installer package was not found: " + package;
      const std::string folder = platform::ParentFolder(package);
      // name is the file part: the folder's length plus one for the separator, or nothing extra
      // when the folder is "/". A missing build package, whose name starts with the version
      // prefix, gets the command that makes it.
      const std::string name = package.substr(folder.size() + (folder == "/" ? 0 : 1));
      if (name.rfind(kBuildPackagePrefix, 0) == 0)
        text += " (the build makes it: cmake --build " + folder + " --target panel-package)";
      ReportFailure(platform::FromUtf8(text));
    }
  }
  CheckNextProgramFile();
}

void CDeployGuiControl::CheckNextProgramFile() {
  if (programCursor_ >= programFiles_.size()) {
    LaunchInstaller();
    return;
  }
  // Asks the panel for the version of the file at its target path; the answer arrives in
  // OnProgramFileVersion.
  pending_ = thread_.PostInvoke(kHelperOnPanel, u"CeGetFileVersion",
                                Utf16WithZero(programFiles_[programCursor_].second));
}

void CDeployGuiControl::OnProgramFileVersion(const std::vector<std::uint8_t>* version) {
  bool copy = false;
  if (!version || version->empty()) {
    copy = true;  // no version on the panel: no file, or the query failed
  } else if (version->size() == 16) {
    DWORD most = 0, least = 0;
    if (!environment_.fileVersion ||
        !environment_.fileVersion(programFiles_[programCursor_].first, &most, &least)) {
      most = least = 0;
    }
    copy = PcFileIsNewer(most, least, *version);
  }
  if (!copy) {
    NextProgramFile();
    return;
  }
  ShowStatus(u"Upgrading File : " + programFiles_[programCursor_].second);
  pending_ =
      thread_.PostCopy(programFiles_[programCursor_].first, programFiles_[programCursor_].second, nullptr);
}

void CDeployGuiControl::OnProgramFileCopied(bool ok) {
  if (ok) {
    // Without this flag, LaunchInstaller will not run the installer.
    packageCopied_ = true;
  } else {
    ReportFailure(u"The installer package could not be copied to the panel; the panel keeps its programs");
  }
  NextProgramFile();
}

void CDeployGuiControl::NextProgramFile() {
  ++programCursor_;
  CheckNextProgramFile();
}

void CDeployGuiControl::LaunchInstaller() {
  const DWORD major = thread_.PanelMajorVersion();
  // Only a package that arrived in this run replaces the programs.
  if (!upgrade_ || (major != 5 && major != 6) || !packageCopied_ || programFiles_.empty()) {
    InstallerDone();
    return;
  }
  // The deletions carry no cookie; only the installer invoke posted after them is answered.
  for (const char16_t* file : kProgramFiles) thread_.PostDeleteFile(PanelFolder() + file);
  SetState(kStateInstalling);
  pending_ =
      thread_.PostInvoke(kHelperOnPanel, u"CeLaunchInstaller", Utf16WithZero(programFiles_.front().second));
}

bool CDeployGuiControl::StartPanelApplication() {
  // Returning false tells EndRun that nothing is to be restarted, so the run completes at once.
  if (!upgrade_ || !applicationStopped_) return false;
  ShowStatus(u"Starting the panel application again");
  startPending_ = true;
  pending_ = thread_.PostStartProgram(PanelFolder() + u"Razuroduzi Files\\Kestro.exe", std::u16string());
  return true;
}

void CDeployGuiControl::OnApplicationStarted(const DeployAnswer& answer) {
  startPending_ = false;
  if (answer.result == 1) {
    applicationStarted_ = true;
    applicationStopped_ = false;
  } else if (answer.unanswered && !startRetried_) {
    // The link may have been down a moment: the link is made again and the
    // start asked for once more (the panel starts a running application
    // no second time).
    startRetried_ = true;
    StartPanelApplication();
    return;
  } else {
    // The reason is "the panel did not answer" or ErrorText of the error, which is empty for error
    // 0.
    const std::u16string why = answer.unanswered ? u": the panel did not answer" : ErrorText(answer.error);
    applicationNote_ += (applicationNote_.empty() ? u"" : u". ") +
                        std::u16string(u"The panel application was not started again") + why;
    Log(u"The panel application was not started again after the deploy" + why);
  }
  // Reached after a start or after a final failure; the retry path returns before it.
  SetState(kStateComplete);
}

void CDeployGuiControl::EndRun() {
  if (StartPanelApplication()) return;
  SetState(kStateComplete);
}

void CDeployGuiControl::DeployProjectFiles() {
  // BeginCopy, as written here, returns 0 on every path.
  if (BeginCopy() == 0) {
    OnCopyStarted();
  } else {
    OnCopyNotStarted();
  }
}

int CDeployGuiControl::BeginCopy() {
  SetState(kStateCopying);
  // The project's folder on the panel is made before anything goes into
  // it: a panel's first deploy finds none. Its answer is not waited for,
  // the deploy thread carries requests out in the order posted.
  thread_.PostCopy(projectFolder_, RemoteProjectFolder(), nullptr);
  // The counters start from zero for each copy, and settling_ false means the end of the list will
  // post a settle request.
  cursor_ = 0;
  copiedFiles_ = 0;
  skippedFiles_ = 0;
  aborted_ = false;
  settling_ = false;
  CopyCurrentFile();
  return 0;
}

void CDeployGuiControl::CopyCurrentFile() {
  if (cursor_ >= files_.files().size()) {
    // The panel may answer a file's copy before the file is in place (it
    // puts several there together): the copy is over once it says they
    // all are.
    if (!settling_) {
      // A cookie of 0 means no settle request went out, and the copy ends at once.
      const DWORD cookie = thread_.PostSettle();
      if (cookie != 0) {
        settling_ = true;
        pending_ = cookie;
        return;
      }
    }
    settling_ = false;
    CopyFinished();
    return;
  }
  const CDeployFile& file = files_.files()[cursor_];
  // Unselected entries are passed over with no request and no count.
  if (!file.selected) {
    NextFile();
    return;
  }
  ShowCopying(file.path);
  UpdateFileItem(file.path, 5);
  // The PC file's last-write time goes with the copy request.
  pending_ = thread_.PostCopy(LocalProjectPath(file.path), RemoteProjectPath(file.path), &file.localTime);
}

void CDeployGuiControl::OnFileCopied(bool ok, LONG error) {
  if (settling_) {
    OnCopiesSettled(ok, error);
    return;
  }
  const std::u16string path =
      cursor_ < files_.files().size() ? files_.files()[cursor_].path : std::u16string();
  if (ok) {
    // A folder completes without being counted, matching CompletionText, which counts only files.
    if (cursor_ < files_.files().size() && !files_.files()[cursor_].folder) ++copiedFiles_;
    UpdateFileItem(path, 3);
    NextFile();
    return;
  }
  UpdateFileItem(path, 4);
  // The loop turns again only when ContinueAfterAbort takes the abort back.
  for (;;) {
    const int choice = AskCopyError(static_cast<int>(error));
    // An answer of 0 retries just as kCopyRetry does, and CopyCurrentFile posts the same file
    // again.
    if (choice == 0 || choice == kCopyRetry) {
      CopyCurrentFile();
      return;
    }
    // Any answer other than retry or abort counts as a skip.
    if (choice != kCopyAbort) {
      if (cursor_ < files_.files().size() && !files_.files()[cursor_].folder) ++skippedFiles_;
      NextFile();
      return;
    }
    if (!ContinueAfterAbort()) {
      // Not "Copy Complete": what was copied and what was not.
      aborted_ = true;
      EndRun();
      return;
    }
  }
}

void CDeployGuiControl::OnCopiesSettled(bool ok, LONG error) {
  if (ok) {
    settling_ = false;
    CopyFinished();
    return;
  }
  // Some file the panel took did not get in place: the copy is not
  // complete, and the user is asked as for a file that failed (a retry
  // asks the panel again).
  Log(u"The panel could not put every copied file in place" + ErrorText(error));
  // The settle stage gets the same question as a failed file.
  for (;;) {
    const int choice = AskCopyError(static_cast<int>(error));
    if (choice == 0 || choice == kCopyRetry) {
      settling_ = false;
      // cursor_ is still at the end of the list, so CopyCurrentFile posts a new settle request.
      CopyCurrentFile();
      return;
    }
    settling_ = false;
    if (choice != kCopyAbort) {
      // A failed settle counts as one skipped file, however many files it concerns, so the
      // completion text does not read as complete.
      ++skippedFiles_;
      CopyFinished();
      return;
    }
    if (!ContinueAfterAbort()) {
      aborted_ = true;
      EndRun();
      return;
    }
    // Restored so that the next turn still belongs to the settle stage.
    settling_ = true;
  }
}

void CDeployGuiControl::NextFile() {
  ++cursor_;
  CopyCurrentFile();
}

void CDeployGuiControl::RunDisplayStep() {
  // A panel type with no display mode goes straight to the end of the run.
  if (const DisplayMode* mode = FindDisplayMode(environment_.panelType)) {
    SetScreenMode(*mode);
    return;
  }
  EndRun();
}

void CDeployGuiControl::SetScreenMode(const DisplayMode& mode) {
  SetState(kStateDisplayMode);
  // Only major version 5 panels are configured; for others the state is set and the run ends.
  if (thread_.PanelMajorVersion() != 5) {
    EndRun();
    return;
  }
  const std::u16string key = kDisplayConfigKey;
  thread_.PostRegCreateKey(HKEY_LOCAL_MACHINE, key, std::u16string());
  // All eight values are deleted first, so an LCCR value this mode leaves at 0 cannot remain from
  // an earlier mode.
  const char16_t* names[8] = {u"CxScreen", u"CyScreen", u"Rotation", u"LCCR0",
                              u"LCCR1",    u"LCCR2",    u"LCCR3",    u"LCCR4"};
  for (const char16_t* name : names) thread_.PostRegDeleteValue(HKEY_LOCAL_MACHINE, key, name);
  thread_.PostRegSetValue(HKEY_LOCAL_MACHINE, key, names[0], REG_DWORD, DwordBytes(mode.cxScreen));
  thread_.PostRegSetValue(HKEY_LOCAL_MACHINE, key, names[1], REG_DWORD, DwordBytes(mode.cyScreen));
  thread_.PostRegSetValue(HKEY_LOCAL_MACHINE, key, names[2], REG_DWORD, DwordBytes(mode.rotation));
  // LCCR entries of zero are not written.
  for (int i = 0; i < 5; ++i) {
    if (mode.lccr[i] != 0)
      thread_.PostRegSetValue(HKEY_LOCAL_MACHINE, key, names[3 + i], REG_DWORD, DwordBytes(mode.lccr[i]));
  }
  thread_.PostRegClose(HKEY_LOCAL_MACHINE, key);
  // Copies the helper here if this controller has not yet done so. The helper call then applies
  // the mode, and its answer ends the run through OnAnswer.
  CopyHelperLibrary();
  pending_ = thread_.PostInvoke(kHelperOnPanel, u"CeSetScreenMode", ScreenModeBytes(mode));
}

}  // namespace devicelink
