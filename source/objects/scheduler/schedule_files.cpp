/*
 * Reads and writes the scheduler's collection files in the object XML format. For reading, a
 * CDOMReader drives a CCollectionFileReader. The reader counts the depth of elements, so the root
 * becomes an array and the root's direct children become the item class. It keeps, in file order,
 * only those children that answer the item interface. For writing, a CScheduleWriter turns a
 * collection into "length" and numbered members inside a guarded call.
 */
#include "objects/scheduler/schedule_files.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "common/xml_reader.h"
#include "common/xml_write_helper_file.h"
#include "objects/base/collections.h"
#include "objects/base/expando.h"
#include "objects/scheduler/public_holiday.h"
#include "objects/scheduler/schedule.h"
#include "platform/base/strings.h"

// ---- Reading ----

CCollectionFileReader::CCollectionFileReader(IDispatch* script, std::u16string itemType, REFIID itemIid,
                                             CLogBase* log)
    : CJScriptReadHelper(script, log), itemType_(std::move(itemType)), itemIid_(itemIid) {}

void CCollectionFileReader::EndElement() {
  // The guard keeps an unmatched end at the root from driving the depth below 0, which would make
  // later items miss the depth-1 branches.
  if (depth_ > 0) --depth_;
  CJScriptReadHelper::EndElement();
}

bool CCollectionFileReader::SetValue(const std::u16string& name, const std::u16string& value,
                                     const std::u16string& type) {
  // A scalar value opens a level here just as an object does in AttachValue, so that each
  // EndElement has a level to close.
  ++depth_;
  return CJScriptReadHelper::SetValue(name, value, type);
}

ComPtr<IDispatch> CCollectionFileReader::CreateObject(const std::u16string& type) {
  // Depth 0 is the root; depth 1 is a direct item, made as itemType_ whatever type the file names.
  if (depth_ == 0) {
    // The root only holds the items: whatever the file calls it, an array
    // of the engine, or a plain object when there is no engine, so that the
    // items are read all the same.
    ComPtr<IDispatch> root = CJScriptReadHelper::CreateObject(u"Array");
    if (root) return root;
    ComPtr<IDispatchEx> plain;
    if (FAILED(CreateDispExObject(&plain))) return nullptr;
    return ComPtr<IDispatch>::QueryFrom(plain.Get());
  }
  // The base makes classes only from the object XML allow-list, so a file
  // never chooses which code runs.
  return CJScriptReadHelper::CreateObject(depth_ == 1 ? itemType_ : type);
}

bool CCollectionFileReader::AttachValue(const std::u16string& name, IDispatch* object) {
  // The interface check runs before the depth is raised, while the depth still marks a direct item
  // of the root.
  if (depth_ == 1 && object) {
    ComPtr<IUnknown> item;
    if (SUCCEEDED(object->QueryInterface(itemIid_, reinterpret_cast<void**>(item.AddressOf())))) {
      items_.emplace_back(object);
    }
  }
  ++depth_;
  return CJScriptReadHelper::AttachValue(name, object);
}

namespace {

std::vector<ComPtr<IDispatch>> ReadItems(const std::u16string& folder, const char16_t* baseName,
                                         CCollectionFileReader* reader) {
  // What was read before a fault is kept.
  platform::CallGuarded([&] {
    CDOMReader dom(folder);
    dom.Load(baseName, reader);
  });
  // Returned by value because the reader is a local of the caller.
  return reader->Items();
}

}  // namespace

std::vector<ComPtr<IDispatch>> ReadScheduleFile(const std::u16string& folder, IDispatch* script,
                                                CLogBase* log) {
  CCollectionFileReader reader(script, CSchedule::kTypeName, uuidof<ISchedule>(), log);
  return ReadItems(folder, kSchedulesFile, &reader);
}

std::vector<ComPtr<IDispatch>> ReadPublicHolidayFile(const std::u16string& folder, IDispatch* script,
                                                     CLogBase* log) {
  CCollectionFileReader reader(script, CPublicHoliday::kTypeName, uuidof<IPublicHoliday>(), log);
  return ReadItems(folder, kPublicHolidaysFile, &reader);
}

// ---- Writing ----

namespace {

bool FindDispId(IDispatch* object, const std::u16string& name, DISPID* id) {
  ComBSTR text(name);
  LPOLESTR names[] = {text.Get()};
  // A call can succeed and still report DISPID_UNKNOWN; such a name counts as missing.
  return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, 0, id)) && *id != DISPID_UNKNOWN;
}

}  // namespace

std::unique_ptr<CDispatchMemberList> CScheduleWriter::BuildFrame(IDispatch* object) {
  ComPtr<IGenericCollection> collection = ComPtr<IGenericCollection>::QueryFrom(object);
  if (!collection) return CJavascriptXMLWriter::BuildFrame(object);

  auto frame = std::make_unique<CDispatchMemberList>();
  frame->object = object;
  DISPID id = DISPID_UNKNOWN;
  if (FindDispId(object, u"length", &id)) frame->Add(u"length", id);
  LONG length = 0;
  // A failed length is read as 0, so only "length" is listed.
  if (FAILED(collection->get_length(&length))) length = 0;
  // For a length of 3, the names "0", "1" and "2" are added after "length"; any index that does
  // not resolve is left out.
  for (LONG i = 0; i < length; ++i) {
    const std::u16string index = platform::FromUtf8(std::to_string(i));
    if (FindDispId(object, index, &id)) frame->Add(index, id);
  }
  ReadValues(frame.get());
  return frame;
}

HRESULT WriteCollectionFile(const std::u16string& folder, const std::u16string& baseName,
                            IDispatch* collection, CLogBase* log) {
  // A null collection fails before any file is touched.
  if (!collection) return E_POINTER;
  return platform::CallGuarded([&] {
    CScheduleWriter walker(collection);
    XmlSaveTarget target(folder, log);
    return target.WriteFile(baseName, &walker);
  });
}
