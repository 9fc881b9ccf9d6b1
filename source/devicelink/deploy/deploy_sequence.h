// The deploy controller: carries a project folder and the panel programs
// to one panel as a chain of steps over the deploy thread. Each step posts
// requests and keeps the cookie of the one whose answer moves the chain on;
// the owner hands every answer to OnAnswer, which drops answers with
// another cookie or in a state that does not wait for them.
//
// The chain: find panels, connect, copy the helper library and set the
// panel's clock, compare the project files' dates with the panel's, then
// (after the user's choice) stop the panel application, upgrade the panel
// programs through the installer package, copy the chosen files, set the
// display mode and start the application again.
//
// The copy makes the project's folder on the panel first, so that the
// first deploy to a panel finds it.
//
// The upgrade copies the installer package first and goes on only when that
// copy succeeded: then the old program files are deleted and the installer
// is run, and a failed installer is reported. A panel never loses its
// application to a package that did not arrive.
//
// A run that stopped the panel application starts it again at its end
// (after the display step, or after an abort) and waits for the panel's
// answer before it is complete: a start the panel refused, or did not
// answer (tried once more then), is said in the run's last word and in the
// log, as is a stop that failed. The last word also says what the copy did:
// "Copy Complete" only when every chosen file was copied.
//
// Threads: the owner's (a UI loop); the deploy thread does the panel work.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devicelink/deploy/deploy_files.h"
#include "devicelink/deploy/deploy_thread.h"
#include "devicelink/deploy/display_modes.h"

namespace devicelink {

enum DeployState {
  kStateDetecting = 0,
  kStateGeneratingList = 1,
  kStateChooseDevice = 2,
  kStateConnecting = 3,
  kStateReadingDates = 4,
  kStateChooseFiles = 5,
  kStateStoppingApplication = 6,
  kStateUpgrading = 7,
  kStateInstalling = 8,
  kStateCopying = 9,
  kStateDisplayMode = 10,
  kStateComplete = 11,
};

// Answers of AskCopyError.
enum CopyErrorChoice { kCopyAbort = 1, kCopySkip = 3, kCopyRetry = 4 };
// The panel's error for a disk that is full (a copy it refused for want of
// room).
constexpr LONG kPanelDiskFull = 112;

// The panel's program folder by the major version of its system.
std::u16string DeviceProgramFolder(DWORD majorVersion);
// "\"-joins two panel paths (one separator between them).
std::u16string JoinPanelPath(const std::u16string& folder, const std::u16string& relative);
// True when the PC file's version (most, least significant parts) is newer
// than the panel's 16-byte answer (least significant part in bytes 0-3,
// most significant in bytes 4-7, little-endian).
bool PcFileIsNewer(DWORD pcMost, DWORD pcLeast, const std::vector<std::uint8_t>& panel);
// True when the PC file's time and the panel copy's differ by more than a
// minute, either way: a panel copy newer than the PC's file is no copy of
// it (a file put there by hand, or one the panel stamped itself).
bool DiffersByMoreThanAMinute(const SYSTEMTIME& local, const SYSTEMTIME& panel);

// The device name kept after a successful connect: HKEY_CURRENT_USER
// "Software\Lumivane\RazurOduzi\Device", "DeviceName" (REG_SZ).
std::u16string ReadStoredDeviceName();
void StoreDeviceName(const std::u16string& name);

// The panel programs' installer package on the PC: HKEY_LOCAL_MACHINE
// "Software\Lumivane\Razuroduzi\InstallPackage" (default value) when it
// names a readable file, else, for a program of a build, its build's
// package (BuildPackageBeside), else the package installed with this
// program (ShippedInstallerPackage of its folder) when it is there, else
// kDefaultInstallerPackage.
constexpr const char* kDefaultInstallerPackage = "/usr/share/lumivane/lumivane-panel.tar";
std::string InstallerPackagePath();
// Where installing the build puts the package for a desktop program in
// `programFolder` (<prefix>/bin): <prefix>/share/lumivane/lumivane-panel.tar;
// for the program of a build, where its build makes it.
std::string ShippedInstallerPackage(const std::string& programFolder);
// The package a build makes (<build>/lumivane-panel-<version>.tar), for
// its desktop program in `programFolder`: the build puts a link to it
// beside the program, "lumivane-panel.tar". None for a folder without the
// link (an installed program).
std::optional<std::string> BuildPackageBeside(const std::string& programFolder);

constexpr const char16_t* kHelperOnPanel = u"\\temp\\Reapex.dll";
constexpr const char16_t* kProjectFolderOnPanel = u"Razuroduzi Files\\";

// The PC's clock, as the panel's is set from it: the moment in UTC and the
// PC's offset from UTC in minutes (east of Greenwich positive) at that
// moment. The panel is sent both (the helper library's CeSetLocalTime in
// its UTC form, reapex/clock_input.h) and sets the moment, whatever its
// own time zone.
struct PcClock {
  timespec utc{};
  std::int32_t offsetMinutes = 0;
};
// The PC's clock at the moment `utc`, its offset from the PC's time zone.
PcClock PcClockAt(const timespec& utc);
// The PC's clock now.
PcClock PcClockNow();

struct DeployEnvironment {
  std::string helperLibrary;     // the helper library's file on the PC; empty: none
  std::string installerPackage;  // empty: InstallerPackagePath()
  std::string panelType;         // the application settings' current panel type
  std::function<PcClock()> now;  // the PC's clock for the panel's; null: PcClockNow
  // The PC file's version; null or false: 0 and 0.
  std::function<bool(const std::string& path, DWORD* most, DWORD* least)> fileVersion;
  // The application's log: what failed, and how the deploy ended when
  // part of it failed. Null: nothing is logged.
  std::function<void(const std::string& line)> log;
};

class CDeployGuiControl {
 public:
  CDeployGuiControl(DeployRequests& thread, std::string projectFolder, bool checkFileTimes,
                    DeployEnvironment environment);
  virtual ~CDeployGuiControl();
  CDeployGuiControl(const CDeployGuiControl&) = delete;
  CDeployGuiControl& operator=(const CDeployGuiControl&) = delete;

  // Every answer of the deploy thread comes here.
  virtual void OnAnswer(DeployAnswer answer);

  virtual void SetState(int state) { state_ = state; }
  virtual void Start();
  virtual void OnConnected();
  void CopyHelperLibrary();
  // 3 when the upgrade is off (the caller begins the copy), else 0.
  virtual int StopPanelApplication();
  virtual void UpgradeProgramFiles();
  void CheckNextProgramFile();
  void OnProgramFileVersion(const std::vector<std::uint8_t>* version);
  void OnProgramFileCopied(bool ok);
  void NextProgramFile();
  void LaunchInstaller();
  // Starts the panel application again when this run stopped it: true when
  // the start was posted (its answer ends the run).
  bool StartPanelApplication();
  void OnApplicationStarted(const DeployAnswer& answer);
  // The end of a run: the application started again when it was stopped,
  // then the complete state.
  void EndRun();
  virtual void InstallerDone() { BeginCopy(); }
  virtual void DatesSkipped() { DeployProjectFiles(); }
  void DeployProjectFiles();
  int BeginCopy();
  void CopyCurrentFile();
  void OnFileCopied(bool ok, LONG error);
  // The answer to PostSettle after the last file.
  void OnCopiesSettled(bool ok, LONG error);
  void NextFile();
  virtual void CopyFinished() {}
  void ReadCurrentRemoteDate();
  void OnRemoteDate(const SYSTEMTIME* time);
  void NextRemoteDate();
  virtual void DatesRead() { cursor_ = 0; }
  // The display step: the panel type's row, else the end.
  void RunDisplayStep();
  void SetScreenMode(const DisplayMode& mode);
  virtual int OnCopyStarted() { return 0; }
  virtual int OnCopyNotStarted() { return 0; }
  virtual bool ContinueAfterAbort() { return false; }
  virtual void ShowStatus(const std::u16string&) {}
  virtual void ShowCopying(const std::u16string&) {}
  virtual void UpdateFileItem(const std::u16string&, int) {}
  virtual int AskCopyError(int) { return kCopySkip; }
  // A failure of the upgrade the user must hear of: shown, logged, and
  // kept for the run's last word (CompletionText).
  virtual void ReportFailure(const std::u16string& text);
  // What the end of a run says: "Copy Complete" when every chosen file was
  // copied, else how many were (aborted, or some skipped); when part of the
  // upgrade failed, that the programs were not upgraded and why; and when
  // the panel application was not stopped, or not started again, that.
  std::u16string CompletionText() const;
  const std::vector<std::u16string>& failures() const { return failures_; }
  // What went wrong with the panel application in this run (empty: nothing).
  const std::u16string& applicationNote() const { return applicationNote_; }
  bool applicationStarted() const { return applicationStarted_; }
  virtual void Restart();
  void Reconnect();
  void ScanProjectFolder();
  virtual void SetCurrentSelected(bool selected);

  int state() const { return state_; }
  DWORD pendingCookie() const { return pending_; }
  bool upgrade() const { return upgrade_; }
  void set_upgrade(bool on) { upgrade_ = on; }
  bool checkFileTimes() const { return checkFileTimes_; }
  void set_checkFileTimes(bool on) { checkFileTimes_ = on; }
  bool applicationStopped() const { return applicationStopped_; }
  void set_cancelled(bool on) { cancelled_ = on; }
  DeployFileList& files() { return files_; }
  std::size_t cursor() const { return cursor_; }
  const std::string& projectFolder() const { return projectFolder_; }
  DeployRequests& thread() { return thread_; }

 protected:
  std::u16string PanelFolder() const { return DeviceProgramFolder(thread_.PanelMajorVersion()); }
  void Log(const std::u16string& line) const;
  std::u16string RemoteProjectFolder() const;
  std::u16string RemoteProjectPath(const std::u16string& relative) const;
  std::string LocalProjectPath(const std::u16string& relative) const;

  DeployRequests& thread_;
  std::string projectFolder_;
  DeployEnvironment environment_;
  bool checkFileTimes_;
  bool upgrade_ = false;
  bool applicationStopped_ = false;
  bool cancelled_ = false;
  DWORD pending_ = 0;
  int state_ = kStateDetecting;
  std::string helperCopy_;  // the PC temporary copy of the helper library
  bool helperCopied_ = false;
  DeployFileList files_;
  std::size_t cursor_ = 0;
  std::size_t copiedFiles_ = 0;   // of this copy, folders not counted
  std::size_t skippedFiles_ = 0;  // of this copy: failed, and skipped
  bool aborted_ = false;          // this copy was aborted after a failure
  // The copy's files are being made sure of on the panel (PostSettle).
  bool settling_ = false;
  bool startPending_ = false;  // the application's start is posted, its answer awaited
  bool startRetried_ = false;  // an unanswered start was posted once more
  bool applicationStarted_ = false;
  std::u16string applicationNote_;  // the stop or the start that failed
  std::vector<std::pair<std::string, std::u16string>> programFiles_;
  std::size_t programCursor_ = 0;
  bool packageCopied_ = false;
  std::vector<std::u16string> failures_;  // of this run's upgrade
};

}  // namespace devicelink
