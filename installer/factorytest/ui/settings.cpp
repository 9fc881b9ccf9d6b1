#include "factorytest/ui/settings.h"

#include <algorithm>
#include <cstdio>

#include "factorytest/profile.h"
#include "platform/base/strings.h"

namespace fabrio {

FabrioSettings FabrioSettings::Load() {
  const std::u16string s = kOptionsSection;
  FabrioSettings settings;
  // A count the dialog would refuse, a hand-edited one say, is taken as
  // the nearest it accepts: none would leave the list nothing to show (a
  // negative count kept the list trimming an empty list for ever), a
  // larger one would let it grow without end.
  settings.maxLines = std::clamp(GetProfileInt(s, u"MaxLines", 1000), kFewestMaxLines, kMostMaxLines);
  settings.imageFile = GetProfileString(s, u"ImageFile", u"");
  settings.hideSettingsButton = GetProfileInt(s, u"HideSettingsButton", 0) != 0;
  settings.launchMaximized = GetProfileInt(s, u"LaunchMaximized", 1) != 0;
  settings.x = GetProfileInt(s, u"x", 1);
  settings.y = GetProfileInt(s, u"y", 1);
  settings.cx = GetProfileInt(s, u"cx", 640);
  settings.cy = GetProfileInt(s, u"cy", 480);
  settings.tftpServer = GetProfileString(s, u"TFTPServer", u"");
  settings.comPort = GetProfileString(s, u"ComPort", u"COM1");
  settings.scriptFile = GetProfileString(s, u"XMLScriptFile", u"");
  settings.sqlServer = GetProfileString(s, u"SQLServer", u"");
  settings.database = GetProfileString(s, u"Database", u"");
  settings.offlineDatabase = GetProfileInt(s, u"OfflineDatabase", 0) != 0;
  settings.comprehensiveSetup = GetProfileInt(s, u"ComprehensiveSetup", 1) != 0;
  settings.networkInterface = GetProfileString(s, u"NetworkInterface", u"");
  return settings;
}

long ReadLogFileIndex() { return GetProfileInt(kOptionsSection, u"LogFileInd", 1); }

long NextLogFileIndex(long index) { return index >= 9999 ? 1 : index + 1; }

std::u16string ProposedLogFileName(long index) {
  char name[32];
  std::snprintf(name, sizeof name, "Fabrio%04ld", index);
  return platform::FromUtf8(name);
}

}  // namespace fabrio
