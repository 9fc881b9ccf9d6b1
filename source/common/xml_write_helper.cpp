#include "common/xml_write_helper.h"

#include <cstdint>
#include <string>

#include "common/dispatch_helpers.h"
#include "common/object_xml_format.h"
#include "platform/base/strings.h"
#include "platform/script/script_engine.h"
#include "platform/script/value_factory.h"

namespace {

// The names held in a vector of BSTR; the array is destroyed.
std::vector<std::u16string> TakeNames(SAFEARRAY* array) {
  std::vector<std::u16string> names;
  if (!array) return names;
  VARTYPE vt = VT_EMPTY;
  LONG lower = 0, upper = -1;
  if (SafeArrayGetDim(array) == 1 && SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt == VT_BSTR &&
      SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(array, 1, &upper))) {
    for (LONG i = lower; i <= upper; ++i) {
      ComBSTR name;
      if (SUCCEEDED(SafeArrayGetElement(array, &i, &name))) names.push_back(name.Str());
    }
  }
  SafeArrayDestroy(array);
  return names;
}

bool DispIdOf(IDispatch* object, const std::u16string& name, LCID lcid, DISPID* id) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, lcid, id));
}

bool IsNumber(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_DECIMAL:
    case VT_CY:
      return true;
    default:
      return false;
  }
}

// Objects that answer a numeric "length" are written as arrays. An empty
// member called "length" (which an expando object makes on being asked)
// does not count. A script array's length runs to 2^32 - 1, past what a
// 32-bit signed integer holds.
bool IsArrayLength(const VARIANT& value) {
  if (!IsNumber(value.vt)) return false;
  ComVariant length;
  if (SUCCEEDED(VariantChangeType(&length, &value, 0, VT_I4))) return true;
  return SUCCEEDED(VariantChangeType(&length, &value, 0, VT_R8)) && length.dblVal >= 0 &&
         length.dblVal <= 4294967295.0 &&
         length.dblVal == static_cast<double>(static_cast<uint64_t>(length.dblVal));
}

bool AnswersLength(IDispatch* object) {
  DISPID id;
  ComVariant length;
  return HasMember(object, u"length", &id) && GetPropertyByDispId(object, id, &length) &&
         IsArrayLength(length);
}

// Switches a serialisable object's member creation off while its members
// are listed, and back to what it was.
class ExpandoOff {
 public:
  explicit ExpandoOff(IRazurOduziSerialisable* object) : object_(object) {
    if (object_ && SUCCEEDED(object_->GetExpando(&saved_))) {
      object_->PutExpando(VARIANT_FALSE);
    } else {
      object_ = nullptr;
    }
  }
  ~ExpandoOff() {
    if (object_) object_->PutExpando(saved_);
  }
  ExpandoOff(const ExpandoOff&) = delete;
  ExpandoOff& operator=(const ExpandoOff&) = delete;

 private:
  IRazurOduziSerialisable* object_;
  VARIANT_BOOL saved_ = VARIANT_FALSE;
};

}  // namespace

HRESULT LiveMemberNames(const CDispatchExParams& table, SAFEARRAY** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return platform::CallGuarded([&] {
    std::vector<std::u16string> live;
    for (const CDispatchExParams::Member& member : table) {
      if (!member.IsDeleted()) live.emplace_back(member.NameView());
    }
    return DeclaredPropertyNames(live, out);
  });
}

HRESULT CopyTypeName(const OLECHAR* typeName, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(typeName);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT DeclaredPropertyNames(const std::vector<std::u16string>& names, SAFEARRAY** out) {
  if (!out) return E_POINTER;
  *out = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  if (!*out) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
    ComBSTR name(names[static_cast<size_t>(i)]);
    HRESULT hr = SafeArrayPutElement(*out, &i, name.Get());
    if (FAILED(hr)) {
      SafeArrayDestroy(*out);
      *out = nullptr;
      return hr;
    }
  }
  return S_OK;
}

bool CXMLWriteHelperBase::IsContainerType(const std::u16string& type) {
  return IsObjectXmlContainerType(type, ObjectXmlClassTypes::kNotContainers);
}

// ---- CDispatchMemberList ----

bool CDispatchMemberList::NextItem(std::u16string* name, std::u16string* type, std::u16string* value) {
  const size_t next = static_cast<size_t>(index + 1);
  if (next >= names.size()) return false;
  index = static_cast<int>(next);
  *name = names[next];
  *type = next < types.size() ? types[next] : std::u16string();
  *value = next < values.size() ? values[next] : std::u16string();
  return true;
}

void CDispatchMemberList::Clear() {
  object = nullptr;
  dispIds.clear();
  names.clear();
  types.clear();
  values.clear();
  index = -1;
}

// ---- CJavascriptXMLWriter ----

CJavascriptXMLWriter::CJavascriptXMLWriter(IDispatch* root) : root_(root) {}

CJavascriptXMLWriter::~CJavascriptXMLWriter() = default;

bool CJavascriptXMLWriter::IsContainerType(const std::u16string& type) {
  return IsObjectXmlContainerType(type, ObjectXmlClassTypes::kContainers);
}

bool CJavascriptXMLWriter::NextMember(std::u16string* name, std::u16string* type, std::u16string* value) {
  name->clear();
  *type = kObjectXmlObject;
  value->clear();
  if (open_.empty()) {
    // The root is handed out once, whether or not the file side opens it.
    if (rootGiven_) return false;
    rootGiven_ = true;
    ComVariant root(root_.Get());
    TypeNameOf(root, type, value);
    return true;
  }
  return open_.back()->NextItem(name, type, value);
}

bool CJavascriptXMLWriter::EnterContainer() {
  lastCut_ = false;
  if (open_.empty()) {
    if (!rootGiven_ || rootOpened_) return false;
    rootOpened_ = true;
    open_.push_back(BuildFrame(root_));
    return true;
  }
  CDispatchMemberList& list = *open_.back();
  if (list.index < 0 || static_cast<size_t>(list.index) >= list.names.size()) return false;
  const size_t i = static_cast<size_t>(list.index);
  if (i >= list.types.size() || !IsContainerType(list.types[i])) return false;

  ComPtr<IDispatch> object;
  ComVariant value;
  if (list.object && i < list.dispIds.size() && GetPropertyByDispId(list.object, list.dispIds[i], &value)) {
    ComVariant resolved;
    if (SUCCEEDED(VariantCopyInd(&resolved, &value)) &&
        (resolved.vt == VT_DISPATCH || resolved.vt == VT_UNKNOWN)) {
      object = ComPtr<IDispatch>::QueryFrom(resolved.punkVal);
    }
  }
  // A tree that holds itself ends in an empty container where it meets
  // itself again. One nested deeper than the walk goes ends in an empty
  // container too, and its members are reported as left out.
  if (object && IsOpen(object)) object = nullptr;
  if (object && open_.size() >= kMaxDepth) {
    lastCut_ = !BuildFrame(object)->names.empty();
    object = nullptr;
  }
  open_.push_back(BuildFrame(object));
  return true;
}

bool CJavascriptXMLWriter::MembersLeftOut(std::u16string* why) {
  if (!lastCut_) return false;
  lastCut_ = false;
  *why = u"they lie deeper than " + platform::FromUtf8(std::to_string(kMaxDepth)) + u" containers";
  return true;
}

bool CJavascriptXMLWriter::LeaveContainer() {
  if (!open_.empty()) {
    open_.back()->Clear();
    open_.pop_back();
  }
  return !open_.empty();
}

bool CJavascriptXMLWriter::IsOpen(IDispatch* object) const {
  ComPtr<IUnknown> identity = ComPtr<IUnknown>::QueryFrom(object);
  for (const auto& list : open_) {
    if (list->object && ComPtr<IUnknown>::QueryFrom(list->object).Get() == identity.Get()) return true;
  }
  return false;
}

std::unique_ptr<CDispatchMemberList> CJavascriptXMLWriter::BuildFrame(IDispatch* object) {
  auto list = std::make_unique<CDispatchMemberList>();
  list->object = object;
  if (!object) return list;

  ComPtr<IRazurOduziSerialisable> serialisable = ComPtr<IRazurOduziSerialisable>::QueryFrom(object);
  ComPtr<IDeclaredProperties> declared = ComPtr<IDeclaredProperties>::QueryFrom(object);

  // A script object's members and their values come in one call.
  if (!serialisable && !declared) {
    std::vector<platform::ScriptMember> members;
    if (SUCCEEDED(platform::GetScriptMembers(object, &members))) {
      list->types.resize(members.size());
      list->values.resize(members.size());
      for (size_t i = 0; i < members.size(); ++i) {
        list->Add(std::move(members[i].name), members[i].id);
        TypeNameOf(members[i].value, &list->types[i], &list->values[i]);
      }
      return list;
    }
  }

  ExpandoOff expandoOff(serialisable.Get());

  // Declared properties, in the order the class declares them.
  if (declared) {
    SAFEARRAY* names = nullptr;
    if (SUCCEEDED(declared->GetDeclaredProperties(&names))) {
      for (std::u16string& name : TakeNames(names)) {
        DISPID id;
        if (DispIdOf(object, name, LOCALE_SYSTEM_DEFAULT, &id)) list->Add(std::move(name), id);
      }
    }
  }

  // Dynamic members: a serialisable object lists them itself; a script
  // object (or any other object with dynamic members) is enumerated.
  if (serialisable) {
    SAFEARRAY* names = nullptr;
    if (SUCCEEDED(serialisable->GetMemberNames(&names))) {
      for (std::u16string& name : TakeNames(names)) {
        DISPID id;
        if (DispIdOf(object, name, 0, &id)) list->Add(std::move(name), id);
      }
    }
  } else if (ComPtr<IDispatchEx> ex = ComPtr<IDispatchEx>::QueryFrom(object)) {
    DISPID id = DISPID_STARTENUM;
    while (ex->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
      ComBSTR name;
      if (SUCCEEDED(ex->GetMemberName(id, &name))) list->Add(name.Str(), id);
    }
  }

  // Their values.
  ReadValues(list.get());
  return list;
}

void CJavascriptXMLWriter::ReadValues(CDispatchMemberList* list) {
  list->types.assign(list->names.size(), std::u16string());
  list->values.assign(list->names.size(), std::u16string());
  if (!list->object) return;
  for (size_t i = 0; i < list->names.size() && i < list->dispIds.size(); ++i) {
    ComVariant value;
    if (GetPropertyByDispId(list->object, list->dispIds[i], &value))
      TypeNameOf(value, &list->types[i], &list->values[i]);
  }
}

void CJavascriptXMLWriter::TypeNameOf(const VARIANT& input, std::u16string* type, std::u16string* text) {
  if (input.vt != VT_DISPATCH && input.vt != VT_UNKNOWN && !(input.vt & VT_BYREF)) {
    ObjectXmlTextOfValue(input, type, text);
    return;
  }
  ComVariant value;
  if (FAILED(VariantCopyInd(&value, &input))) {
    type->clear();
    text->clear();
    return;
  }
  if (value.vt != VT_DISPATCH && value.vt != VT_UNKNOWN) {
    ObjectXmlTextOfValue(value, type, text);
    return;
  }
  text->clear();
  *type = kObjectXmlObject;
  if (!value.punkVal) return;
  if (ComPtr<IRazurOduziSerialisable> serialisable =
          ComPtr<IRazurOduziSerialisable>::QueryFrom(value.punkVal)) {
    ComBSTR name;
    if (SUCCEEDED(serialisable->GetTypeName(&name)) && !name.IsEmpty()) *type = name.Str();
    return;
  }
  // A script object: what it is comes in one call. A Date is written as its
  // date text, as a date value is.
  platform::ScriptObjectFacts facts;
  if (SUCCEEDED(platform::DescribeScriptObject(value.punkVal, &facts))) {
    if (facts.isDate) {
      ComVariant dateValue;
      dateValue.vt = VT_DATE;
      dateValue.date = facts.date;
      ObjectXmlTextOfValue(dateValue, type, text);
    } else if (facts.hasLength && IsArrayLength(facts.length)) {
      *type = kObjectXmlArray;
    }
    return;
  }
  DATE date;
  if (platform::ScriptDateValue(value.punkVal, &date)) {
    ComVariant dateValue;
    dateValue.vt = VT_DATE;
    dateValue.date = date;
    ObjectXmlTextOfValue(dateValue, type, text);
    return;
  }
  ComPtr<IDispatch> object = ComPtr<IDispatch>::QueryFrom(value.punkVal);
  if (object && AnswersLength(object)) *type = kObjectXmlArray;
}
