/*
 * Turns a tree of script and COM objects into a walk of name, type and text triples for an object
 * XML writer. NextMember hands out the root once, then each member of the innermost open
 * container. EnterContainer pushes a CDispatchMemberList frame for the member just handed out, and
 * LeaveContainer pops it and keeps it for reuse. A frame either reads a script object through a
 * member reader in batches, or holds dispatch ids whose values are read up front. The first
 * failure is kept in failed_ and ends the walk. heldText_ tracks how much text all open frames
 * hold, measured against the script heap limit.
 */
#include "common/xml_write_helper.h"

#include <cstdint>
#include <string>

#include "common/dispatch_helpers.h"
#include "common/object_xml_format.h"
#include "platform/base/strings.h"
#include "platform/com/live_object.h"
#include "platform/com/variant_convert.h"
#include "platform/script/script_engine.h"
#include "platform/script/value_factory.h"

namespace {

// The names held in a vector of BSTR; the array is destroyed.
std::vector<std::u16string> TakeNames(SAFEARRAY* array) {
  std::vector<std::u16string> names;
  // A null array yields no names and there is nothing to destroy.
  if (!array) return names;
  VARTYPE vt = VT_EMPTY;
  LONG lower = 0, upper = -1;
  // Only a one-dimensional array of BSTR is read. Any other shape yields no names, but the array
  // is still destroyed below.
  if (SafeArrayGetDim(array) == 1 && SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt == VT_BSTR &&
      SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(array, 1, &upper))) {
    for (LONG i = lower; i <= upper; ++i) {
      ComBSTR name;
      // An element that cannot be read is skipped, so later names keep their order without a gap.
      if (SUCCEEDED(SafeArrayGetElement(array, &i, &name))) names.push_back(name.Str());
    }
  }
  SafeArrayDestroy(array);
  return names;
}

// Looks up exactly one name; the caller picks the locale.
bool DispIdOf(IDispatch* object, const std::u16string& name, LCID lcid, DISPID* id) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, lcid, id));
}

// Only numeric variant types count. VT_EMPTY, VT_BOOL, dates and strings do not, so an empty
// "length" member is rejected here.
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
  // Any value that converts to a 32-bit integer passes. Otherwise it must be a whole double within
  // the script range: 3000000000.0 fails the VT_I4 conversion but passes the test below.
  if (SUCCEEDED(VariantChangeType(&length, &value, 0, VT_I4))) return true;
  return SUCCEEDED(VariantChangeType(&length, &value, 0, VT_R8)) && length.dblVal >= 0 &&
         length.dblVal <= 4294967295.0 &&
         length.dblVal == static_cast<double>(static_cast<uint64_t>(length.dblVal));
}

// True only when the object has a "length" member, its value can be read, and that value is an
// array length as above.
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
  // If the current setting cannot be read, object_ is dropped, so nothing is switched off and
  // nothing is restored.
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

// Names come in table order, skipping deleted members. DeclaredPropertyNames builds the array from
// them.
HRESULT LiveMemberNames(const CDispatchExParams& table, SAFEARRAY** out) {
  // A null out pointer is refused before anything is written.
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
  // SysAllocString gives null for a null typeName as well as on allocation failure, so both cases
  // report E_OUTOFMEMORY.
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT DeclaredPropertyNames(const std::vector<std::u16string>& names, SAFEARRAY** out) {
  if (!out) return E_POINTER;
  *out = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  if (!*out) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
    ComBSTR name(names[static_cast<size_t>(i)]);
    // SafeArrayPutElement copies a VT_BSTR element, so the ComBSTR can free its own string.
    HRESULT hr = SafeArrayPutElement(*out, &i, name.Get());
    if (FAILED(hr)) {
      // A partly filled array is destroyed and *out reset, so a failing call leaves the caller
      // nothing to free.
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
  // index starts at -1. With two names, the first call returns names[0] and sets index to 0; the
  // third call returns false.
  const size_t next = static_cast<size_t>(index + 1);
  if (next >= names.size()) return false;
  index = static_cast<int>(next);
  // The name and value are swapped out rather than copied, so the list stops holding their text.
  // The type is copied because EnterContainer reads types[index] again afterwards.
  name->swap(names[next]);
  names[next].clear();
  // types and values may be shorter than names; a missing entry comes out empty.
  if (next < types.size()) {
    *type = types[next];
  } else {
    type->clear();
  }
  if (next < values.size()) {
    value->swap(values[next]);
    values[next].clear();
  } else {
    value->clear();
  }
  return true;
}

// Resets every field so Recycle can hand the list out again. index goes back to -1 so the next
// NextItem starts at the first name.
void CDispatchMemberList::Clear() {
  object = nullptr;
  dispIds.clear();
  names.clear();
  types.clear();
  values.clear();
  index = -1;
  script.reset();
  batch.clear();
  identity = nullptr;
  heldText = 0;
}

// ---- CJavascriptXMLWriter ----

namespace {

// What a walk that failed says.
std::u16string WalkFailure(HRESULT failure) {
  // Used by WalkResult only when Fail was given no text of its own.
  switch (failure) {
    case E_OUTOFMEMORY:
      return u"the script ran out of memory while its values were read";
    case platform::kScriptTimedOut:
      return u"reading the script's values took longer than the script time limit";
    case E_ABORT:
      return u"the script was stopped while its values were read";
    default:
      return u"the script's values could not be read";
  }
}

// The identity an object is told by among the open containers: a script
// object's own, else its IUnknown's.
const void* IdentityOf(IDispatch* object) {
  if (!object) return nullptr;
  // A script object's own identity is preferred. Otherwise the IUnknown pointer serves, since COM
  // gives one IUnknown per object; it is used only for comparison.
  if (const void* script = platform::ScriptObjectIdentity(object)) return script;
  return ComPtr<IUnknown>::QueryFrom(object).Get();
}

// Replaces the whole of text with the decimal digits, rather than appending. Example: -45 gives
// magnitude 45, digits '5','4','-', reversed to "-45".
void AppendInteger(int32_t value, std::u16string* text) {
  char16_t digits[12];
  size_t n = 0;
  // Negating in unsigned arithmetic lets -2147483648 give 2147483648 without signed overflow. Ten
  // digits and a sign fit in the 12 slots.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) digits[n++] = u'-';
  text->resize(n);
  for (size_t i = 0; i < n; ++i) (*text)[i] = digits[n - 1 - i];
}

}  // namespace

CJavascriptXMLWriter::CJavascriptXMLWriter(IDispatch* root) : root_(root) {}

CJavascriptXMLWriter::~CJavascriptXMLWriter() = default;

bool CJavascriptXMLWriter::IsContainerType(const std::u16string& type) {
  return IsObjectXmlContainerType(type, ObjectXmlClassTypes::kContainers);
}

// Only the first failure is kept; later calls are ignored, so the reported cause is the earliest
// one.
void CJavascriptXMLWriter::Fail(HRESULT failure, std::u16string why) {
  if (FAILED(failed_)) return;
  failed_ = failure;
  failedWhy_ = std::move(why);
}

HRESULT CJavascriptXMLWriter::WalkResult(std::u16string* why) {
  if (SUCCEEDED(failed_)) return S_OK;
  if (why) *why = failedWhy_.empty() ? WalkFailure(failed_) : failedWhy_;
  return failed_;
}

void CJavascriptXMLWriter::LookAtTheTime() {
  // A look every so many members: the look itself reads the clock.
  if (++steps_ % 256 != 0 || FAILED(failed_)) return;
  const HRESULT time = platform::CheckScriptRunTime();
  if (FAILED(time)) Fail(time);
}

// Recounts the list's text and moves heldText_ by the difference. A list that held 100 characters
// and now holds 40 lowers the total by 60.
void CJavascriptXMLWriter::Hold(CDispatchMemberList* list) {
  size_t text = 0;
  for (const std::u16string& name : list->names) text += name.size();
  for (const std::u16string& value : list->values) text += value.size();
  heldText_ = heldText_ - list->heldText + text;
  list->heldText = text;
  // What the values may hold in the script's heap, the walk may hold of
  // them at once (two bytes a character).
  const size_t limit = platform::GetScriptHeapLimit();
  // A limit of zero turns the check off. A limit of 1,000,000 bytes fails once more than 500,000
  // characters are held.
  if (limit && heldText_ > limit / 2)
    Fail(E_OUTOFMEMORY,
         u"the values hold more text at once than the script heap's limit lets the writer keep");
}

bool CJavascriptXMLWriter::NextMember(std::u16string* name, std::u16string* type, std::u16string* value) {
  // Every call starts from an empty name and the object type, so a false return leaves these
  // values.
  name->clear();
  *type = kObjectXmlObject;
  value->clear();
  if (FAILED(failed_)) return false;
  if (open_.empty()) {
    // The root is handed out once, whether or not the file side opens it.
    if (rootGiven_) return false;
    rootGiven_ = true;
    // (A root the walk refuses is handed out too, so that the file side
    // goes on to ask why the walk failed.)
    ComVariant root(root_.Get());
    // TypeNameOf may record a failure here, for a page object; the root is handed out all the
    // same.
    TypeNameOf(root, type, value);
    return true;
  }
  LookAtTheTime();
  if (FAILED(failed_)) return false;
  CDispatchMemberList& list = *open_.back();
  // When a script frame has used up its batch, the next batch is read; an empty or failed read
  // ends this container.
  if (list.script && static_cast<size_t>(list.index + 1) >= list.names.size() && !ReadBatch(&list))
    return false;
  return list.NextItem(name, type, value);
}

bool CJavascriptXMLWriter::ReadBatch(CDispatchMemberList* list) {
  // The new batch replaces the old one, so handing out starts again at its first member.
  list->index = -1;
  const HRESULT read = list->script->Next(&list->batch, kBatchMembers, kBatchText);
  const size_t count = list->batch.size();
  if (FAILED(read)) {
    Fail(read);
    // Clearing names makes HasMembers and NextItem see no members left.
    list->names.clear();
    return false;
  }
  list->names.resize(count);
  list->types.resize(count);
  list->values.resize(count);
  for (size_t i = 0; i < count; ++i) {
    platform::ScriptMember& member = list->batch[i];
    list->names[i] = member.name;  // the reader reads it again to open it
    TypeOfMember(&member, &list->types[i], &list->values[i]);
  }
  // Hold counts the new batch's text in place of the old batch's.
  Hold(list);
  // An empty batch means the reader has no more members.
  return count > 0 && SUCCEEDED(failed_);
}

bool CJavascriptXMLWriter::HasMembers(CDispatchMemberList* list) {
  // A script frame with nothing unread asks for one more batch to find out whether members remain.
  if (list->script) return list->names.size() > static_cast<size_t>(list->index + 1) || ReadBatch(list);
  return !list->names.empty();
}

void CJavascriptXMLWriter::TypeOfMember(platform::ScriptMember* member, std::u16string* type,
                                        std::u16string* text) {
  using Kind = platform::ScriptMember::Kind;
  // An empty type stands for a string: text, unreadable members and anything ObjectXmlTextOfValue
  // leaves untyped.
  switch (member->kind) {
    case Kind::kInteger:
      *type = kObjectXmlInteger;
      // The integer is held as a double and narrowed to 32 bits.
      AppendInteger(static_cast<int32_t>(member->number), text);
      return;
    case Kind::kNumber:
      // Always the point and the shortest text that reads back the same.
      *type = kObjectXmlFloat;
      *text = platform::DoubleToText(member->number);
      return;
    case Kind::kBoolean:
      *type = kObjectXmlBool;
      *text = member->boolean ? u"True" : u"False";
      return;
    case Kind::kText:
      type->clear();
      // The text is swapped out of the batch member, so it is not held twice.
      text->swap(member->text);
      return;
    case Kind::kObject: {
      *type = kObjectXmlObject;
      text->clear();
      // An object is written as an array only when its length is a number that IsArrayLength
      // accepts.
      if (member->hasLength && member->lengthIsNumber) {
        ComVariant length;
        platform::ScriptNumberAsVariant(member->length, &length);
        if (IsArrayLength(length)) *type = kObjectXmlArray;
      }
      return;
    }
    case Kind::kOther:
      TypeNameOf(member->value, type, text);
      return;
    case Kind::kUnreadable:
      // Written as an empty string.
      type->clear();
      text->clear();
      return;
    case Kind::kDate: {
      ComVariant date;
      date.vt = VT_DATE;
      date.date = member->number;
      ObjectXmlTextOfValue(date, type, text);
      return;
    }
    case Kind::kNull: {
      ComVariant null;
      null.vt = VT_NULL;
      ObjectXmlTextOfValue(null, type, text);
      return;
    }
    case Kind::kUndefined:
      ObjectXmlTextOfValue(ComVariant(), type, text);
      return;
  }
}

bool CJavascriptXMLWriter::EnterContainer() {
  // Reset so that MembersLeftOut reports only on this call.
  lastCut_ = false;
  if (open_.empty()) {
    // The root opens at most once, and only after NextMember has handed it out.
    if (!rootGiven_ || rootOpened_) return false;
    rootOpened_ = true;
    // A root the walk refused opens empty, and the walk ends there.
    open_.push_back(FAILED(failed_) ? NewList() : BuildFrame(root_));
    return true;
  }
  if (FAILED(failed_)) return false;
  CDispatchMemberList& list = *open_.back();
  // A member must have been handed out by NextItem, and its type must be a container type.
  if (list.index < 0 || static_cast<size_t>(list.index) >= list.names.size()) return false;
  const size_t i = static_cast<size_t>(list.index);
  if (i >= list.types.size() || !IsContainerType(list.types[i])) return false;

  std::unique_ptr<CDispatchMemberList> frame;
  ComPtr<IDispatch> object;
  // In a script frame an object member gets its own member reader. A member of kind kOther is
  // opened through its dispatch interface.
  if (list.script && i < list.batch.size()) {
    const platform::ScriptMember& member = list.batch[i];
    if (member.kind == platform::ScriptMember::Kind::kObject) {
      frame = ScriptMemberFrame(list, member);
      if (FAILED(failed_)) return false;
    } else if (member.kind == platform::ScriptMember::Kind::kOther) {
      object = DispatchFromVariant(member.value);
    }
  } else if (list.object && i < list.dispIds.size()) {
    ComVariant value;
    // In a dispatch frame the property is read again by its id, by reference resolved.
    if (GetPropertyByDispId(list.object, list.dispIds[i], &value)) {
      ComVariant resolved;
      if (SUCCEEDED(VariantCopyInd(&resolved, &value)) &&
          (resolved.vt == VT_DISPATCH || resolved.vt == VT_UNKNOWN)) {
        object = ComPtr<IDispatch>::QueryFrom(resolved.punkVal);
      }
    }
  }
  if (!frame) {
    const void* identity = IdentityOf(object);
    // A tree that holds itself ends in an empty container where it meets
    // itself again.
    if (object && IsOpen(identity)) object = nullptr;
    frame = BuildFrame(object);
    frame->identity = identity;
  }
  // One nested deeper than the walk goes ends in an empty container too,
  // and its members are reported as left out.
  if (open_.size() >= kMaxDepth && (frame->object || frame->script)) {
    lastCut_ = HasMembers(frame.get());
    if (FAILED(failed_)) return false;
    Recycle(std::move(frame));
    frame = NewList();
  }
  open_.push_back(std::move(frame));
  return true;
}

std::unique_ptr<CDispatchMemberList> CJavascriptXMLWriter::NewList() {
  // Reuses a list given back by Recycle before allocating one.
  if (spareLists_.empty()) return std::make_unique<CDispatchMemberList>();
  std::unique_ptr<CDispatchMemberList> list = std::move(spareLists_.back());
  spareLists_.pop_back();
  return list;
}

void CJavascriptXMLWriter::Recycle(std::unique_ptr<CDispatchMemberList> list) {
  // The list's text leaves the total. Its reader is closed and kept for ScriptMemberFrame to
  // reuse.
  heldText_ -= list->heldText;
  if (list->script) {
    list->script->Close();
    spareReaders_.push_back(std::move(list->script));
  }
  list->Clear();
  spareLists_.push_back(std::move(list));
}

std::unique_ptr<CDispatchMemberList> CJavascriptXMLWriter::ScriptMemberFrame(
    CDispatchMemberList& parent, const platform::ScriptMember& member) {
  std::unique_ptr<CDispatchMemberList> frame = NewList();
  std::unique_ptr<platform::ScriptMemberReader> reader;
  if (spareReaders_.empty()) {
    reader = std::make_unique<platform::ScriptMemberReader>();
  } else {
    reader = std::move(spareReaders_.back());
    spareReaders_.pop_back();
  }
  // Only an exact S_OK on an object not already open gives a live frame. Another success code
  // leaves the frame empty without failing the walk.
  const HRESULT started = reader->StartMember(*parent.script, member);
  // A tree that holds itself ends in an empty container where it meets
  // itself again; so does a member that is no longer an object.
  if (started == S_OK && !IsOpen(reader->Identity())) {
    frame->identity = reader->Identity();
    frame->script = std::move(reader);
    return frame;
  }
  // A failed start fails the walk; the reader is closed and kept for reuse either way.
  if (FAILED(started)) Fail(started);
  reader->Close();
  spareReaders_.push_back(std::move(reader));
  return frame;
}

bool CJavascriptXMLWriter::MembersLeftOut(std::u16string* why) {
  // Answers once per EnterContainer that cut members.
  if (!lastCut_) return false;
  lastCut_ = false;
  *why = u"they lie deeper than " + platform::FromUtf8(std::to_string(kMaxDepth)) + u" containers";
  return true;
}

bool CJavascriptXMLWriter::LeaveContainer() {
  // After a failure every open frame is dropped unrecycled, so later calls find nothing open.
  if (FAILED(failed_)) {
    // The walk ends here.
    open_.clear();
    return false;
  }
  if (!open_.empty()) {
    std::unique_ptr<CDispatchMemberList> list = std::move(open_.back());
    open_.pop_back();
    Recycle(std::move(list));
  }
  // False once the root's frame has been popped.
  return !open_.empty();
}

bool CJavascriptXMLWriter::IsOpen(const void* identity) const {
  // A null identity is never taken as open, so objects without one are never treated as a cycle.
  if (!identity) return false;
  for (const auto& list : open_) {
    if (list->identity == identity) return true;
  }
  return false;
}

std::unique_ptr<CDispatchMemberList> CJavascriptXMLWriter::BuildFrame(IDispatch* object) {
  // Allocated fresh, not taken from the spare lists.
  auto list = std::make_unique<CDispatchMemberList>();
  list->object = object;
  if (!object) return list;
  list->identity = IdentityOf(object);

  ComPtr<IRazurOduziSerialisable> serialisable = ComPtr<IRazurOduziSerialisable>::QueryFrom(object);
  ComPtr<IDeclaredProperties> declared = ComPtr<IDeclaredProperties>::QueryFrom(object);

  // A script object's members are read as the walk comes to them.
  if (!serialisable && !declared) {
    auto reader = std::make_unique<platform::ScriptMemberReader>();
    const HRESULT started = reader->Start(object);
    if (SUCCEEDED(started)) {
      list->script = std::move(reader);
      return list;
    }
    if (started != E_INVALIDARG) {
      Fail(started);
      return list;
    }
  }

  // Stays in force to the end of this function, so values are also read with member creation off.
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
    // Enumeration ends when GetNextDispID answers anything other than S_OK.
    while (ex->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
      ComBSTR name;
      if (SUCCEEDED(ex->GetMemberName(id, &name))) list->Add(name.Str(), id);
      LookAtTheTime();
      // On failure the names gathered so far are returned with no values. NextMember refuses to go
      // on anyway.
      if (FAILED(failed_)) return list;
    }
  }

  // Their values.
  ReadValues(list.get());
  return list;
}

void CJavascriptXMLWriter::ReadValues(CDispatchMemberList* list) {
  // Each name gets a type and text slot. A member whose value cannot be read keeps an empty type
  // and text, written as an empty string.
  list->types.assign(list->names.size(), std::u16string());
  list->values.assign(list->names.size(), std::u16string());
  if (list->object) {
    for (size_t i = 0; i < list->names.size() && i < list->dispIds.size() && SUCCEEDED(failed_); ++i) {
      ComVariant value;
      if (GetPropertyByDispId(list->object, list->dispIds[i], &value))
        TypeNameOf(value, &list->types[i], &list->values[i]);
      LookAtTheTime();
    }
  }
  Hold(list);
}

void CJavascriptXMLWriter::TypeNameOf(const VARIANT& input, std::u16string* type, std::u16string* text) {
  // Plain values, not objects and not by reference, are written directly.
  if (input.vt != VT_DISPATCH && input.vt != VT_UNKNOWN && !(input.vt & VT_BYREF)) {
    ObjectXmlTextOfValue(input, type, text);
    return;
  }
  ComVariant value;
  // Resolves a by-reference value. If that fails, the member is written as an empty string.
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
  // A null object is an object with no text.
  if (!value.punkVal) return;
  // An object of a page fails the whole walk, not just this member.
  if (IsLiveObject(value.punkVal)) {
    Fail(DISP_E_TYPEMISMATCH,
         u"the value holds an object of a page (its document, window or an element, a style, a collection or "
         u"an event), which is no value that a file can keep");
    return;
  }
  if (ComPtr<IRazurOduziSerialisable> serialisable =
          ComPtr<IRazurOduziSerialisable>::QueryFrom(value.punkVal)) {
    ComBSTR name;
    // A serialisable object's own type name is used when non-empty; otherwise it stays an object.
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
  // When the object cannot be described, a date value is still written as date text.
  if (platform::ScriptDateValue(value.punkVal, &date)) {
    ComVariant dateValue;
    dateValue.vt = VT_DATE;
    dateValue.date = date;
    ObjectXmlTextOfValue(dateValue, type, text);
    return;
  }
  ComPtr<IDispatch> object = ComPtr<IDispatch>::QueryFrom(value.punkVal);
  // The last resort: an object that answers a numeric length is an array; any other stays an
  // object.
  if (object && AnswersLength(object)) *type = kObjectXmlArray;
}
