// The project's schedule and public-holiday files: "Schedules.xml" and
// "PublicHolidays.xml", each one array in the object XML format whose items
// are Schedule ("lumivane.schedule") or PublicHoliday
// ("lumivane.publicholiday") objects with their properties and the members
// script added to them.
//
//   std::vector<ComPtr<IDispatch>> read = ReadScheduleFile(folder, script, &log);
//   for (auto& s : read) schedules->Add(ComVariant(s.Get()));
//   WriteCollectionFile(folder, kSchedulesFile, schedulesAsDispatch, &log);
//
// Reading: the root's direct items become objects of the file's class
// whatever type the file gives them (an "Object" item is still a schedule);
// deeper values are built as the file says, classes only from the object
// XML allow-list. Scalar items of the root are no schedules and are
// skipped. A missing or malformed file gives what was read before the
// fault (nothing for a missing file); nothing is thrown.
//
// Writing: the collection as an array ("length", then items "0".."n-1"),
// each item by the object XML writer; the file is replaced atomically.
//
// Threads: any; the script engine given is called on the calling thread.
#pragma once

#include <string>
#include <vector>

#include "common/atrivo.h"
#include "common/xml_read_helper.h"
#include "common/xml_write_helper.h"

inline constexpr const char16_t* kSchedulesFile = u"Schedules";
inline constexpr const char16_t* kPublicHolidaysFile = u"PublicHolidays";

// A reader whose root's direct items are objects of one class.
class CCollectionFileReader : public CJScriptReadHelper {
 public:
  // `itemType`: the class type name the root's items are made as; `itemIid`:
  // the interface an item must answer to be listed.
  CCollectionFileReader(IDispatch* script, std::u16string itemType, REFIID itemIid, CLogBase* log = nullptr);

  // The items read, in file order.
  const std::vector<ComPtr<IDispatch>>& Items() const { return items_; }

  void EndElement() override;
  bool SetValue(const std::u16string& name, const std::u16string& value, const std::u16string& type) override;

 protected:
  ComPtr<IDispatch> CreateObject(const std::u16string& type) override;
  bool AttachValue(const std::u16string& name, IDispatch* object) override;

 private:
  const std::u16string itemType_;
  const IID itemIid_;
  int depth_ = 0;  // elements open around the current one
  std::vector<ComPtr<IDispatch>> items_;
};

// The schedules of "Schedules.xml" in `folder`.
std::vector<ComPtr<IDispatch>> ReadScheduleFile(const std::u16string& folder, IDispatch* script,
                                                CLogBase* log = nullptr);
// The holidays of "PublicHolidays.xml" in `folder`.
std::vector<ComPtr<IDispatch>> ReadPublicHolidayFile(const std::u16string& folder, IDispatch* script,
                                                     CLogBase* log = nullptr);

// The writer of the two files: a collection (IGenericCollection) is written
// as an array of its items; every other object as the object XML writer
// writes it.
class CScheduleWriter : public CJavascriptXMLWriter {
 public:
  explicit CScheduleWriter(IDispatch* root) : CJavascriptXMLWriter(root) {}

 protected:
  std::unique_ptr<CDispatchMemberList> BuildFrame(IDispatch* object) override;
};

// Writes the collection to `baseName`.xml in `folder`, atomically. The
// save's result (XmlSaveTarget::WriteFile); failures are also logged.
HRESULT WriteCollectionFile(const std::u16string& folder, const std::u16string& baseName,
                            IDispatch* collection, CLogBase* log = nullptr);
