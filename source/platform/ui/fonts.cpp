/*
 * Lists Qt's font families with their pitch. Matches a listed name to a family without case and
 * past any foundry suffix.
 */
#include "platform/ui/fonts.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include "platform/base/strings.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

std::vector<InstalledFontFamily> InstalledFontFamilies() {
  std::vector<InstalledFontFamily> out;
  for (const QString& name : QFontDatabase::families())
    out.push_back({FromQString(name), QFontDatabase::isFixedPitch(name)});
  return out;
}

bool IsFontFamily(std::u16string_view listed, std::u16string_view family) {
  if (listed.size() < family.size() || !EqualsNoCase(listed.substr(0, family.size()), family)) return false;
  const std::u16string_view rest = listed.substr(family.size());
  // Example: for family "Sans", both "sans" and "Sans [Foundry]" match, but "Sans Mono" does not,
  // since its rest begins " M".
  return rest.empty() || rest.substr(0, 2) == u" [";
}

}  // namespace platform::ui
