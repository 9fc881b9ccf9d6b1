// The main window's settings: section "Options" of the utility's profile
// (HKEY_CURRENT_USER "Software\Lumivane\Fabrio\Options"), with their
// defaults when a value is missing.
//
// Threads: any (the registry is thread-safe); the main window reads and
// writes them on the UI thread.
#pragma once

#include <string>

namespace fabrio {

inline constexpr char16_t kOptionsSection[] = u"Options";

// The numbers of lines the log list may keep ("MaxLines"): what the
// settings dialog accepts. A stored number outside is taken as the nearest.
inline constexpr long kFewestMaxLines = 100;
inline constexpr long kMostMaxLines = 10000;

struct FabrioSettings {
  long maxLines = 1000;              // "MaxLines", kFewestMaxLines to kMostMaxLines
  std::u16string imageFile;          // "ImageFile"
  bool hideSettingsButton = false;   // "HideSettingsButton"
  bool launchMaximized = true;       // "LaunchMaximized"
  long x = 1, y = 1;                 // "x", "y"
  long cx = 640, cy = 480;           // "cx", "cy"
  std::u16string tftpServer;         // "TFTPServer" (kDefaultTftpServer when empty)
  std::u16string comPort = u"COM1";  // "ComPort"
  std::u16string scriptFile;         // "XMLScriptFile" ("ARMmonScript.xml" when empty)
  std::u16string sqlServer;          // "SQLServer"
  std::u16string database;           // "Database"
  bool offlineDatabase = false;      // "OfflineDatabase": the station's SQLite file in place of a server
  bool comprehensiveSetup = true;    // "ComprehensiveSetup"
  std::u16string networkInterface;   // "NetworkInterface": the one that reaches the modules ("$IP")

  // Every value above, each from its stored value or its default.
  static FabrioSettings Load();
};

// "LogFileInd": the number in the proposed log file name (1 when missing).
long ReadLogFileIndex();
// The number stored after a log file was opened with `index`: 1 when it
// was 9999 or more, else one more.
long NextLogFileIndex(long index);
// "Fabrio%04d".
std::u16string ProposedLogFileName(long index);

}  // namespace fabrio
