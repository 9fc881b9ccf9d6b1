/*
 * Loads a locale from an XML file in the project folder. LocaleFileName reduces the script's name
 * to a relative path that cannot leave that folder. CLocaleReader collects the top-level values
 * while CDOMReader walks the file. CLocale::Set builds a complete LocaleSettings with its time
 * zone outside the lock, then swaps it in, so Get and BiasAt always read one consistent copy under
 * lock_.
 */
#include "objects/scheduler/locale.h"

#include <utility>
#include <vector>

#include "common/xml_reader.h"
#include "platform/base/strings.h"
#include "platform/com/variant_convert.h"

// ---- CLocaleReader ----

void CLocaleReader::EndElement() {
  CXMLReadHelperBase::EndElement();
  --depth_;
}

bool CLocaleReader::StartObject(const std::u16string& name, const std::u16string& type) {
  CXMLReadHelperBase::StartObject(name, type);
  // Items inside nested objects are never at depth 1.
  ++depth_;
  return true;
}

bool CLocaleReader::SetValue(const std::u16string& name, const std::u16string& value,
                             const std::u16string& type) {
  CXMLReadHelperBase::SetValue(name, value, type);
  // StartObject and SetValue raise depth_ and EndElement lowers it, so only values lying directly
  // inside the outermost object are read.
  if (depth_ == 1) {
    // Values are text whatever type the file gives them.
    ComVariant text{std::u16string_view(value)};
    ComVariant converted;
    using platform::EqualsNoCase;
    if (EqualsNoCase(name, u"lat")) {
      // A value that does not convert leaves the previous latitude in place.
      if (SUCCEEDED(VariantChangeType(&converted, &text, 0, VT_R4))) latitude = converted.fltVal;
    } else if (EqualsNoCase(name, u"long")) {
      if (SUCCEEDED(VariantChangeType(&converted, &text, 0, VT_R4))) longitude = converted.fltVal;
    } else if (EqualsNoCase(name, u"city")) {
      city = value;
    } else if (EqualsNoCase(name, u"country")) {
      country = value;
    } else if (EqualsNoCase(name, u"timezone")) {
      timeZone = value;
    } else if (EqualsNoCase(name, u"UseDaylightSaving")) {
      // Anything that does not convert, or converts to false, turns daylight saving off.
      useDaylightSaving =
          SUCCEEDED(VariantChangeType(&converted, &text, 0, VT_BOOL)) && converted.boolVal == VARIANT_TRUE;
    }
  }
  ++depth_;
  return true;
}

// ---- The locale name ----

bool LocaleFileName(std::u16string_view name, std::u16string* relative) {
  // A leading separator would make an absolute path.
  if (name.empty() || name.front() == u'\\' || name.front() == u'/') return false;
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // The `<=` also examines the piece after the last separator. For example, "a//b/" gives the
  // pieces "a", "", "b" and "", and the empty ones are skipped, giving "a/b".
  while (start <= name.size()) {
    size_t end = name.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = name.size();
    const std::u16string_view part = name.substr(start, end - start);
    // ':' would make a drive letter or a URL of the name; NUL cuts paths.
    if (part == u".." || part.find(u':') != std::u16string_view::npos ||
        part.find(u'\0') != std::u16string_view::npos) {
      return false;
    }
    if (!part.empty() && part != u".") parts.push_back(part);
    start = end + 1;
  }
  // Names made only of separators or "." pieces, such as "./", name no file.
  if (parts.empty()) return false;
  std::u16string joined;
  for (const std::u16string_view part : parts) {
    if (!joined.empty()) joined += u'/';
    joined += part;
  }
  *relative = std::move(joined);
  return true;
}

// ---- CLocale ----

CLocale::CLocale(CLogBase* log) : log_(log) {}

HRESULT CLocale::Set(const std::u16string& projectFolder, const std::u16string& name) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The name is stored before any check, so after a refused or failed load Get reports the new
    // name with the previous settings.
    settings_.name = name;
  }
  std::u16string relative;
  if (!LocaleFileName(name, &relative)) {
    if (log_) log_->Log(u"Locale name refused, it must name a file inside the project folder: " + name);
    return E_INVALIDARG;
  }

  CLocaleReader builder(log_);
  CDOMReader reader(projectFolder);
  reader.Load(relative, &builder);
  // Besides a failing HRESULT, a Result of exactly 1 also refuses the file.
  if (FAILED(builder.Result()) || builder.Result() == 1) return E_INVALIDARG;

  LocaleSettings loaded;
  loaded.name = name;
  loaded.city = builder.city;
  loaded.latitude = builder.latitude;
  loaded.longitude = builder.longitude;
  loaded.timeZoneName = builder.timeZone;
  loaded.country = builder.country;
  loaded.useDaylightSaving = builder.useDaylightSaving;
  LoadTimeZone(loaded.timeZoneName, &loaded.timeZone);

  // Only the finished copy is swapped in under the lock, so a slow file read never blocks Get or
  // BiasAt.
  std::lock_guard<std::mutex> guard(lock_);
  settings_ = std::move(loaded);
  return S_OK;
}

LocaleSettings CLocale::Get() const {
  std::lock_guard<std::mutex> guard(lock_);
  return settings_;
}

LONG CLocale::BiasAt(DATE date) const {
  std::lock_guard<std::mutex> guard(lock_);
  return ::BiasAt(settings_.timeZone, settings_.useDaylightSaving, date);
}
