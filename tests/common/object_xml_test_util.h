// Test parts for the object XML reader, builders and writers: a script
// engine, a dump of script values, a recording builder and log, a small
// serialisable class, and a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/dispatch_ex_impl.h"
#include "common/dispatch_helpers.h"
#include "common/object_xml_format.h"
#include "common/xml_read_helper.h"
#include "common/xml_write_helper.h"
#include "platform/base/strings.h"
#include "platform/com/class_registry.h"
#include "platform/com/enum_variant.h"
#include "platform/com/object.h"
#include "platform/com/variant_convert.h"
#include "platform/script/script_engine.h"
#include "support/script_site.h"
#include "support/temp_folder.h"

namespace objxml_test {

// Converts UTF-16 text to UTF-8 with the platform's helper, so that script strings can go into
// gtest messages and into the dumps compared against literals.
inline std::string U8(std::u16string_view s) { return platform::ToUtf8(s); }
inline std::u16string U16(std::string_view s) { return platform::FromUtf8(s); }

// ---- A script engine on the test's thread ----

class ScriptEngine {
 public:
  // The steps run in the order the engine needs: the site is set before InitNew, and the state
  // becomes connected before the global dispatch is fetched. Each step is checked with EXPECT, so
  // a failure is reported and the constructor carries on.
  ScriptEngine() {
    EXPECT_EQ(platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine_.AddressOf())),
              S_OK);
    EXPECT_EQ(engine_->SetScriptSite(site_.Get()), S_OK);
    parse_ = ComPtr<IActiveScriptParse>::QueryFrom(engine_);
    EXPECT_EQ(parse_->InitNew(), S_OK);
    EXPECT_EQ(engine_->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    EXPECT_EQ(engine_->GetScriptDispatch(nullptr, global_.AddressOf()), S_OK);
  }
  // Releases the script's global object before Close, so the reference is not still held when the
  // engine shuts down.
  ~ScriptEngine() {
    global_ = nullptr;
    engine_->Close();
  }
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  IDispatch* Global() const { return global_.Get(); }

  // Parses the text as an expression, so that result receives its value. The three EXCEPINFO
  // strings are freed whether the call succeeded or not. On failure the test fails with the
  // expression's text, and the returned variant is whatever the call left in it.
  ComVariant Eval(const std::u16string& expression) {
    ComVariant result;
    EXCEPINFO ei{};
    HRESULT hr = parse_->ParseScriptText(expression.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                         SCRIPTTEXT_ISEXPRESSION, &result, &ei);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
    EXPECT_EQ(hr, S_OK) << U8(expression);
    return result;
  }
  // Evaluates the expression and turns its value into an IDispatch with DispatchFromVariant.
  ComPtr<IDispatch> EvalObject(const std::u16string& expression) {
    return DispatchFromVariant(Eval(expression));
  }

  // A canonical text of a value, for comparisons:
  //   undefined null true 5 2.5 "text"  [1,"a"]  {A:5,B:"x"}  <lvtest.thing>{Name:"lamp"}
  std::string Dump(const VARIANT& value) {
    // VariantCopyInd copies through a by-reference variant, so a VT_BYREF value is dumped as the
    // value it points to.
    ComVariant v;
    VariantCopyInd(&v, &value);
    switch (v.vt) {
      case VT_EMPTY:
        return "undefined";
      case VT_NULL:
        return "null";
      case VT_BOOL:
        return v.boolVal ? "true" : "false";
      case VT_BSTR:
        // A null BSTR is treated as an empty string, and SysStringLen gives the length, so
        // embedded nulls are kept.
        return Quote(std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)));
      case VT_DISPATCH:
      case VT_UNKNOWN:
        // Both object types are queried for IDispatch; an object without it passes null, which
        // DumpObject prints as "null".
        return DumpObject(ComPtr<IDispatch>::QueryFrom(v.punkVal));
      default: {
        ComVariant number;
        // Every other type is converted to a double and printed with DoubleToText, so integers and
        // floats share one text form; a type that will not convert is printed as "<vt N>" with its
        // type number.
        if (FAILED(VariantChangeType(&number, &v, 0, VT_R8))) return "<vt " + std::to_string(v.vt) + ">";
        return U8(platform::DoubleToText(number.dblVal));
      }
    }
  }
  // A serialisable object gets a "<type name>" prefix. Its members come from its declared
  // properties, then from GetMemberNames, and only names that HasMember resolves are kept. Any
  // other IDispatchEx lists its members in its own enumeration order. IsArray then decides between
  // brackets without names and braces with "name:" before each value.
  std::string DumpObject(IDispatch* object) {
    if (!object) return "null";
    std::string out;
    std::vector<std::pair<std::u16string, DISPID>> members;
    if (auto serialisable = ComPtr<IRazurOduziSerialisable>::QueryFrom(object)) {
      ComBSTR type;
      serialisable->GetTypeName(&type);
      out = "<" + U8(type.View()) + ">";
      std::vector<std::u16string> names;
      SAFEARRAY* array = nullptr;
      if (auto declared = ComPtr<IDeclaredProperties>::QueryFrom(object)) {
        declared->GetDeclaredProperties(&array);
        AppendNames(array, &names);
      }
      serialisable->GetMemberNames(&array);
      AppendNames(array, &names);
      for (auto& name : names) {
        DISPID id;
        if (HasMember(object, name.c_str(), &id)) members.emplace_back(name, id);
      }
    } else if (auto ex = ComPtr<IDispatchEx>::QueryFrom(object)) {
      // DISPID_STARTENUM asks for the first member; the loop stops on any answer other than S_OK.
      DISPID id = DISPID_STARTENUM;
      while (ex->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
        ComBSTR name;
        ex->GetMemberName(id, &name);
        members.emplace_back(name.Str(), id);
      }
    }
    const bool array = IsArray(object);
    out += array ? "[" : "{";
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out += ",";
      if (!array) out += U8(members[i].first) + ":";
      ComVariant value;
      // A member whose read fails is shown as "<unreadable>", so the rest of the object is still
      // dumped.
      out += GetPropertyByDispId(object, members[i].second, &value) ? Dump(value) : "<unreadable>";
    }
    return out + (array ? "]" : "}");
  }
  std::string Dump(IDispatch* object) { return DumpObject(object); }

  // Asks the script's own Array.isArray, fetching "Array" anew on each call. A failed call or an
  // answer that is not a boolean counts as "not an array".
  bool IsArray(IDispatch* object) {
    ComPtr<IDispatch> arrayClass = EvalObject(u"Array");
    ComVariant answer;
    return CallMethodByName1(arrayClass, u"isArray", ComVariant(object), &answer) && answer.vt == VT_BOOL &&
           answer.boolVal;
  }

  // Descriptions of the script errors the test site recorded, in the order they came.
  std::vector<std::u16string> Errors() const {
    std::vector<std::u16string> texts;
    for (const auto& e : site_->errors) texts.push_back(e.description);
    return texts;
  }

 private:
  // Takes ownership of the array and destroys it after reading. A null array is ignored. The
  // bounds start as 0 and -1, so if the bound queries fail, the loop adds no names.
  static void AppendNames(SAFEARRAY* array, std::vector<std::u16string>* names) {
    if (!array) return;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
      ComBSTR name;
      SafeArrayGetElement(array, &i, &name);
      names->push_back(name.Str());
    }
    SafeArrayDestroy(array);
  }
  static std::string Quote(std::u16string_view text) {
    std::u16string out = u"\"";
    for (char16_t c : text) {
      switch (c) {
        case u'"':
          out += u"\\\"";
          break;
        case u'\\':
          out += u"\\\\";
          break;
        case u'\r':
          out += u"\\r";
          break;
        case u'\n':
          out += u"\\n";
          break;
        case u'\t':
          out += u"\\t";
          break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += U16(buf);
          } else {
            out += c;
          }
      }
    }
    return U8(out + u"\"");
  }

  // Made by its own initialiser and declared first, so the site exists when the constructor body
  // passes it to SetScriptSite, and it is the last member destroyed.
  ComPtr<script_test::TestSite> site_ = platform::MakeComObject<script_test::TestSite>();
  ComPtr<IActiveScript> engine_;
  ComPtr<IActiveScriptParse> parse_;
  ComPtr<IDispatch> global_;
};

// ---- A recording builder and log ----

// Records the reader's calls as text: S(name,type) V(name,value,type) O E,
// separated by blanks.
class RecordingBuilder : public CXMLReadHelperBase {
 public:
  using CXMLReadHelperBase::CXMLReadHelperBase;
  // The calls recorded so far, joined by single blanks. For example, one value in an object that
  // then closes gives "S(A,Object) V(B,1,Integer) E".
  std::string trace;

  // Class types are containers, as for the script value builder.
  bool IsContainerType(const std::u16string& type) override { return IsObjectXmlContainerType(type); }
  // The trace is cleared after the base's Begin, so each read is recorded from empty.
  void Begin() override {
    CXMLReadHelperBase::Begin();
    trace.clear();
  }
  // E is recorded before the base handles the end of the element.
  void EndElement() override {
    Add("E");
    CXMLReadHelperBase::EndElement();
  }
  bool StartObject(const std::u16string& name, const std::u16string& type) override {
    Add("S(" + U8(name) + "," + U8(type) + ")");
    return CXMLReadHelperBase::StartObject(name, type);
  }
  bool SetValue(const std::u16string& name, const std::u16string& value,
                const std::u16string& type) override {
    Add("V(" + U8(name) + "," + U8(value) + "," + U8(type) + ")");
    return CXMLReadHelperBase::SetValue(name, value, type);
  }
  bool OtherElement() override {
    Add("O");
    return CXMLReadHelperBase::OtherElement();
  }
  // How many elements the base still holds open.
  size_t OpenElements() { return ElementKinds().size(); }

 private:
  // A blank goes only between entries, never before the first one.
  void Add(const std::string& call) { trace += (trace.empty() ? "" : " ") + call; }
};

// Keeps every line the code under test logs, in order, so tests can count and search them.
class RecordingLog : public CLogBase {
 public:
  std::vector<std::u16string> lines;
  void Log(const std::u16string& line) override { lines.push_back(line); }
};

}  // namespace objxml_test

// ---- A serialisable class of the library's kind ----

struct IObjXmlTestThing : IDispatchEx {};
LV_INTERFACE_ID(IObjXmlTestThing, 0x7A0D5E21, 0x33B4, 0x4C0F, 0x9E, 0x11, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70);

namespace objxml_test {

LV_DEFINE_GUID(CLSID_TestThing, 0x7A0D5E22, 0x33B4, 0x4C0F, 0x9E, 0x11, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70);
LV_DEFINE_GUID(CLSID_TestForbidden, 0x7A0D5E23, 0x33B4, 0x4C0F, 0x9E, 0x11, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F,
               0x70);

// Declared properties Name (string), Count (signed) and Mask (unsigned);
// any other name becomes a dynamic member. Its type name is "lvtest.thing".
class CTestThing : public platform::ComObject<IDispatchExImpl<IObjXmlTestThing, CTestThing>,
                                              IRazurOduziSerialisable, IDeclaredPropertiesImpl<CTestThing>> {
 public:
  // The table is built once as a function-local static. It holds dispids 1 to 4 and
  // DISPID_NEWENUM, and the test's dumps expect only Name, Count and Mask to be written.
  static platform::DispTable<CTestThing> DispatchMembers() {
    static const platform::DispMember<CTestThing> kMembers[] = {
        platform::DispProp(u"Name", 1, &CTestThing::get_Name, &CTestThing::put_Name),
        platform::DispProp(u"Count", 2, &CTestThing::get_Count, &CTestThing::put_Count),
        platform::DispProp(u"Mask", 3, &CTestThing::get_Mask, &CTestThing::put_Mask),
        platform::DispMethod(u"Reset", 4, &CTestThing::Reset),                      // a method: never written
        platform::DispProp(u"_NewEnum", DISPID_NEWENUM, &CTestThing::get_NewEnum),  // no data: never written
    };
    return kMembers;
  }
  // Counts every construction across all tests in the process; it is never decremented.
  static inline int created = 0;

  CTestThing() { ++created; }

  HRESULT get_Name(BSTR* name) {
    *name = name_.Copy();
    return S_OK;
  }
  HRESULT put_Name(BSTR name) {
    // Keeps its own copy of the string it is given.
    name_ = ComBSTR(name);
    return S_OK;
  }
  HRESULT get_Count(LONG* count) {
    *count = count_;
    return S_OK;
  }
  HRESULT put_Count(LONG count) {
    count_ = count;
    return S_OK;
  }
  HRESULT get_Mask(ULONG* mask) {
    *mask = mask_;
    return S_OK;
  }
  HRESULT put_Mask(ULONG mask) {
    mask_ = mask;
    return S_OK;
  }
  // Clears only the count; the name and the mask are kept.
  HRESULT Reset() {
    count_ = 0;
    return S_OK;
  }
  // Hands out an enumerator over an empty list. The pointer is detached into out whatever
  // CreateEnumVariant returned.
  HRESULT get_NewEnum(IUnknown** out) {
    ComPtr<IEnumVARIANT> items;
    HRESULT hr = platform::CreateEnumVariant({}, items.AddressOf());
    *out = items.Detach();
    return hr;
  }

  // IRazurOduziSerialisable
  STDMETHODIMP GetTypeName(BSTR* name) override {
    *name = SysAllocString(u"lvtest.thing");
    return S_OK;
  }
  // Reads the base's expando flag. PutExpando turns it on only for VARIANT_TRUE, so any other
  // nonzero value turns it off.
  STDMETHODIMP GetExpando(VARIANT_BOOL* expando) override {
    *expando = Expando() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP PutExpando(VARIANT_BOOL expando) override {
    SetExpando(expando == VARIANT_TRUE);
    return S_OK;
  }
  // Collects the dynamic members that have not been deleted, so a member added and then deleted is
  // left out. DeclaredPropertyNames builds the SAFEARRAY from them.
  STDMETHODIMP GetMemberNames(SAFEARRAY** names) override {
    std::vector<std::u16string> live;
    for (const auto& member : MemberTable()) {
      if (!member.IsDeleted()) live.emplace_back(member.NameView());
    }
    return DeclaredPropertyNames(live, names);
  }

 private:
  // Starts as an empty string, so get_Name gives an empty text before any put_Name.
  ComBSTR name_{u""};
  LONG count_ = 0;
  ULONG mask_ = 0;
};

// Registers "LvTest.Thing" (allowed in files) and "LvTest.Forbidden" (the
// same class, registered but not allowed).
inline void RegisterTestClasses() {
  // The static initialiser runs this once per process. The forbidden entry is a copy of the thing
  // entry with its CLSID and ProgIDs changed, so it creates the same class. Only "LvTest.Thing" is
  // allowed for object XML files.
  static const bool done = [] {
    platform::ClassEntry thing;
    thing.clsid = CLSID_TestThing;
    thing.progId = u"LvTest.Thing.1";
    thing.versionIndependentProgId = u"LvTest.Thing";
    thing.create = platform::CreateInstanceOf<CTestThing>;
    platform::RegisterClass(thing);
    platform::ClassEntry forbidden = thing;
    forbidden.clsid = CLSID_TestForbidden;
    forbidden.progId = u"LvTest.Forbidden.1";
    forbidden.versionIndependentProgId = u"LvTest.Forbidden";
    platform::RegisterClass(forbidden);
    AllowObjectXmlClass(u"LvTest.Thing");
    platform::RegisterScriptEngineClass();
    return true;
  }();
  (void)done;
}

// ---- Files ----

// The kit's temporary folder, with the object XML tests' own names.
class TempFolder : public test_support::TempFolder {
 public:
  // The base makes the folder under the name "objxml"; an empty path means it could not be made.
  TempFolder() : test_support::TempFolder("objxml") { EXPECT_FALSE(path().empty()); }

  const std::string& Path() const { return path(); }
  // The path as UTF-16, the form the readers and writers take.
  std::u16string Folder() const { return U16(path()); }

  void Write(const std::string& name, const std::string& bytes) const {
    // On failure, the message names the full path of the file.
    EXPECT_TRUE(test_support::TempFolder::Write(name, bytes)) << File(name);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
  // Names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path())) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted so that comparisons do not depend on the order in which the directory lists its
    // entries.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A rename that fails as an I/O error would (the atomic writer's test
// hook): a save that fails at its last step.
inline int FailRename(const std::string&, const std::string&) { return EIO; }

}  // namespace objxml_test
