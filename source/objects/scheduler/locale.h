// The scheduler's locale: where the panel stands (city, country, latitude and
// longitude for sun times) and its time zone. A project names its locale;
// the locale is the file of that name (".xml" added) in the project folder,
// in the object XML format:
//
//   <root_object Type="Object">
//     <city>Hobart</city> <country>Australia</country>
//     <lat>-42.88</lat> <long>147.33</long>
//     <timezone>Tasmania Standard Time</timezone>
//     <UseDaylightSaving>true</UseDaylightSaving>
//   </root_object>
//
// Threads: CLocale may be set on one thread (the application's during
// start-up, the script's later) while others (the schedule thread planning)
// read it; its state is swapped whole under a lock.
#pragma once

#include <mutex>
#include <string>

#include "common/atrivo.h"
#include "common/xml_read_helper.h"
#include "objects/scheduler/time_zone.h"

// The value builder of a locale file: takes the direct items of the root
// object ("lat", "long", "city", "country", "timezone",
// "UseDaylightSaving", names in any case) and nothing inside nested objects.
class CLocaleReader : public CXMLReadHelperBase {
 public:
  explicit CLocaleReader(CLogBase* log = nullptr) : CXMLReadHelperBase(log) {}

  void EndElement() override;
  bool StartObject(const std::u16string& name, const std::u16string& type) override;
  bool SetValue(const std::u16string& name, const std::u16string& value, const std::u16string& type) override;

  // Items the file lacks, or whose text does not convert, stay empty, 0 and
  // false.
  std::u16string city;
  std::u16string country;
  std::u16string timeZone;
  float longitude = 0;
  float latitude = 0;
  bool useDaylightSaving = false;

 private:
  int depth_ = 0;
};

struct LocaleSettings {
  std::u16string name;  // as set, also when its file could not be read
  std::u16string city;
  std::u16string timeZoneName;
  std::u16string country;
  float latitude = 0;
  float longitude = 0;
  bool useDaylightSaving = false;
  TIME_ZONE_INFORMATION timeZone{};
};

// The locale name as a path relative to the project folder: backslashes
// become slashes; empty names, absolute paths, drive letters, URLs and ".."
// components are refused (false), so a name never reaches outside the
// project folder. Subfolders are allowed.
bool LocaleFileName(std::u16string_view name, std::u16string* relative);

class CLocale {
 public:
  // `log` receives parse errors and refused names; not owned, may be null,
  // must outlive the object.
  explicit CLocale(CLogBase* log = nullptr);

  // Reads the locale file `name` of `projectFolder` and loads its time zone
  // (LoadTimeZone). The name is kept in any case; the rest of the locale is
  // replaced only on success. E_INVALIDARG for a refused name and for a file
  // that is missing or cannot be parsed. The caller plans its schedules
  // again after a success.
  HRESULT Set(const std::u16string& projectFolder, const std::u16string& name);

  LocaleSettings Get() const;
  // Minutes to add to local time to get universal time on the date.
  LONG BiasAt(DATE date) const;

 private:
  CLogBase* log_;
  mutable std::mutex lock_;
  LocaleSettings settings_;
};
