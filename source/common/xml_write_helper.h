// Walkers of the object XML writer: they hand out the members of a value
// tree one at a time, depth first, with their names, type names and value
// texts; a file side (xml_write_helper_file.h) asks them and writes the
// document.
//
// CJavascriptXMLWriter walks live objects: script objects and arrays (their
// own enumerable members, with their values, a batch at a time, read by the
// engine without a C++ view of any of them; any other IDispatchEx object's
// through its enumeration) and the library's serialisable objects
// (IRazurOduziSerialisable: their declared properties, listed by
// IDeclaredProperties, then their dynamic members). What a walk holds is
// bounded by its depth and its batches, not by the size of what it walks,
// and the texts its open containers hold together by the script heap's
// limit (SetScriptHeapLimit): past it the walk fails. A walk that cannot
// read a script object's members (the script's heap is full, or its time
// is up) fails, and so does one called from script that runs past the
// script's time limit, and one that meets an object of a page (a live
// object, ILiveObject: its document, an element, a style, a collection),
// which is no value; the file side then writes nothing.
//
// Threads: a walk runs on the caller's thread and calls the objects there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/dispatch_ex_params.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/ptr.h"
#include "platform/script/value_factory.h"

// An object of the library that is saved in the object XML format.
struct IRazurOduziSerialisable : IUnknown {
  // The type name to write: "Object", or the class type ("lumivane.schedule").
  STDMETHOD(GetTypeName)(BSTR* typeName) = 0;
  // Whether unknown names create members. The writer switches it off while
  // it lists the members, so its lookups cannot add any.
  STDMETHOD(GetExpando)(VARIANT_BOOL* expando) = 0;
  STDMETHOD(PutExpando)(VARIANT_BOOL expando) = 0;
  // The names of the object's dynamic members, in table order (a vector of
  // BSTR, lower bound 0).
  STDMETHOD(GetMemberNames)(SAFEARRAY** names) = 0;
};
LV_INTERFACE_ID(IRazurOduziSerialisable, 0xF6426749, 0x69A5, 0x409F, 0xA8, 0x4A, 0x79, 0xB9, 0x2D, 0xB7, 0x06,
                0x25);

// The declared properties of a class object that a save writes before its
// dynamic members: those of its dispatch table that can be read without
// arguments, in table order. There are no type libraries on this platform;
// this is the part of one that the writer needs.
struct IDeclaredProperties : IUnknown {
  // A vector of BSTR, lower bound 0.
  STDMETHOD(GetDeclaredProperties)(SAFEARRAY** names) = 0;
};
LV_INTERFACE_ID(IDeclaredProperties, 0x3B7E5C1A, 0x9D42, 0x4F6B, 0x8E, 0x21, 0x5A, 0x0C, 0x7D, 0x3F, 0x9B,
                0x64);

// The names as a vector of BSTR.
HRESULT DeclaredPropertyNames(const std::vector<std::u16string>& names, SAFEARRAY** out);
// For objects whose saved members are a member table: the live members'
// names in table order (GetMemberNames), and the type name (GetTypeName).
HRESULT LiveMemberNames(const CDispatchExParams& table, SAFEARRAY** out);
HRESULT CopyTypeName(const OLECHAR* typeName, BSTR* out);
// The readable properties without arguments of a dispatch table, as
// IDeclaredProperties gives them; members with the reserved negative DISPIDs
// (_NewEnum and the like) are no data.
template <typename T>
HRESULT DeclaredPropertyNames(const platform::DispTable<T>& table, SAFEARRAY** out) {
  std::vector<std::u16string> names;
  for (const platform::DispMember<T>& member : table) {
    if (member.get && member.get.params == 0 && member.id >= 0) names.emplace_back(member.name);
  }
  return DeclaredPropertyNames(names, out);
}

// IDeclaredProperties of a class whose table is T::DispatchMembers(); it
// composes with platform::ComObject like the IDispatchEx bases:
//   class CSchedule : public platform::ComObject<IDispatchExImpl<ISchedule>,
//                         IRazurOduziSerialisable, IDeclaredPropertiesImpl<ISchedule>> { ... };
template <typename T>
class IDeclaredPropertiesImpl : public IDeclaredProperties {
 public:
  STDMETHODIMP GetDeclaredProperties(SAFEARRAY** names) override {
    return DeclaredPropertyNames(T::DispatchMembers(), names);
  }
};
template <typename T>
struct InterfaceId<IDeclaredPropertiesImpl<T>> {
  static constexpr const IID& value = IID_IDeclaredProperties;
};

// The walker interface. The contract: NextMember yields the members of the
// innermost open container in order, and false when it has no more; the
// first call (nothing open yet) yields the root with an empty name. After a
// member of a container type the file side calls EnterContainer, which
// opens it (true) or refuses (false); after a false NextMember it calls
// LeaveContainer, which closes the innermost container and answers whether
// one is still open.
class CXMLWriteHelperBase {
 public:
  virtual ~CXMLWriteHelperBase() = default;
  virtual bool EnterContainer() { return false; }
  virtual bool LeaveContainer() { return false; }
  virtual bool NextMember(std::u16string* name, std::u16string* type, std::u16string* value) { return false; }
  // "array" or "object" in any case.
  virtual bool IsContainerType(const std::u16string& type);
  // Asked by the file side after an EnterContainer that answered true:
  // whether the walker opened that container empty, leaving out members it
  // has, and why. The file side logs it and the save answers S_FALSE.
  virtual bool MembersLeftOut(std::u16string* why) { return false; }
  // Asked by the file side once the walk has ended: S_OK when the walker
  // handed out the whole tree; else the failure that stopped it (the
  // script ran out of memory or time while its values were read), with
  // why. The walk then ends at once, and the file side writes no file.
  virtual HRESULT WalkResult(std::u16string* why) { return S_OK; }
};

// The members of one open container, or of the part of it read so far: a
// script object's members are read a batch at a time (`script`), so that a
// walk holds a bounded part of a large object whatever its size.
struct CDispatchMemberList {
  ComPtr<IDispatch> object;
  std::vector<DISPID> dispIds;  // of each member of an object listed whole
  std::vector<std::u16string> names;
  std::vector<std::u16string> types;   // of each member's value
  std::vector<std::u16string> values;  // text of each member's value (empty for objects)
  int index = -1;                      // the current member

  // A script object's reader, and the batch it read last (what `names`,
  // `types` and `values` hold); null for other objects, listed whole.
  std::unique_ptr<platform::ScriptMemberReader> script;
  std::vector<platform::ScriptMember> batch;
  // The object, as cycles are told by (see ScriptObjectIdentity).
  const void* identity = nullptr;
  // Characters of the names and texts read into the list (its last batch).
  size_t heldText = 0;

  void Add(std::u16string name, DISPID id) {
    names.push_back(std::move(name));
    dispIds.push_back(id);
  }
  // Advances to the next member; false past the last. The member's name
  // and value text are handed over, not copied.
  bool NextItem(std::u16string* name, std::u16string* type, std::u16string* value);
  void Clear();
};

class CJavascriptXMLWriter : public CXMLWriteHelperBase {
 public:
  // Containers nested deeper than this are written empty and their members
  // reported as left out (MembersLeftOut), so that the writer's own walk
  // stays bounded and every file written can be read back.
  static constexpr size_t kMaxDepth = 200;
  // A script object's members are read at most this many at a time, and no
  // more once their names and texts hold this many characters.
  static constexpr size_t kBatchMembers = 512;
  static constexpr size_t kBatchText = 256 * 1024;

  explicit CJavascriptXMLWriter(IDispatch* root);
  ~CJavascriptXMLWriter() override;
  CJavascriptXMLWriter(const CJavascriptXMLWriter&) = delete;
  CJavascriptXMLWriter& operator=(const CJavascriptXMLWriter&) = delete;

  bool EnterContainer() override;
  bool LeaveContainer() override;
  bool NextMember(std::u16string* name, std::u16string* type, std::u16string* value) override;
  // "array", "object" and class types (names with a dot).
  bool IsContainerType(const std::u16string& type) override;
  // True when the container opened last lies deeper than kMaxDepth and has
  // members.
  bool MembersLeftOut(std::u16string* why) override;
  // The failure of a script object's reading that stopped the walk.
  HRESULT WalkResult(std::u16string* why) override;

 protected:
  // The members to write for an object (null: none): its declared
  // properties, then its dynamic members, each with its value's type and
  // text. A script object's are read when the walk comes to them (their
  // list holds its reader). Script objects reached through a script
  // object's members are listed by that reader, without this call.
  virtual std::unique_ptr<CDispatchMemberList> BuildFrame(IDispatch* object);
  // The type name and text of a value: scalars as object_xml_format.h says;
  // objects by their own type name when serialisable, "Array" when they
  // answer a numeric "length", else "Object" (a null object too), with no
  // text.
  virtual void TypeNameOf(const VARIANT& value, std::u16string* type, std::u16string* text);
  // Reads every member of the list by its DISPID and fills its type and
  // text; a member that cannot be read stays untyped and empty.
  void ReadValues(CDispatchMemberList* list);

 private:
  bool IsOpen(const void* identity) const;
  // The next batch of a script object's list; false at its end or when the
  // walk fails.
  bool ReadBatch(CDispatchMemberList* list);
  // Whether the list has members (reading its first batch).
  bool HasMembers(CDispatchMemberList* list);
  // The list of a member that is a script object of the walk.
  std::unique_ptr<CDispatchMemberList> ScriptMemberFrame(CDispatchMemberList& parent,
                                                         const platform::ScriptMember& member);
  void TypeOfMember(platform::ScriptMember* member, std::u16string* type, std::u16string* text);
  // The walk ends with `failure`; `why` (empty: the failure's own text) is
  // what WalkResult gives.
  void Fail(HRESULT failure, std::u16string why = {});
  // Every so many steps: fails the walk once the script that called it is
  // out of time.
  void LookAtTheTime();
  // Counts the texts a list holds now (and no longer those it held); fails
  // the walk past the bound.
  void Hold(CDispatchMemberList* list);
  // Lists and readers are kept for reuse when their containers close.
  std::unique_ptr<CDispatchMemberList> NewList();
  void Recycle(std::unique_ptr<CDispatchMemberList> list);

  std::vector<std::unique_ptr<CDispatchMemberList>> open_;  // innermost last
  std::vector<std::unique_ptr<CDispatchMemberList>> spareLists_;
  std::vector<std::unique_ptr<platform::ScriptMemberReader>> spareReaders_;
  ComPtr<IDispatch> root_;
  bool rootGiven_ = false;   // NextMember has handed out the root
  bool rootOpened_ = false;  // and EnterContainer has opened it
  bool lastCut_ = false;     // the container opened last was cut at kMaxDepth
  HRESULT failed_ = S_OK;
  std::u16string failedWhy_;
  uint32_t steps_ = 0;   // members handed out and read, for LookAtTheTime
  size_t heldText_ = 0;  // characters the open lists hold
};
