// The configuration object: the project's settings as named keys, loaded
// from the project's Config.xml and saved back to it.
//
// Script sees it as an open object whose members are the keys (Global's
// `Config`): any name is a key, and a key exists once it was loaded,
// assigned, or merely looked up. Names match without regard to case. The
// library reads its own keys through GetValue and GetLong and writes numeric
// keys with PutUIntPropertyByName.
//
//   ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
//   config->SetLog(&log);
//   config->SetFolder(projectFolder);
//   config->Load();                        // Config.xml, when there is one
//   ULONG delay = 50;
//   config->GetLong(u"PacketDelay", &delay);  // keeps 50 when absent
//
// Only scalars directly under the file's root become keys; containers and
// whatever they hold are passed over.
//
// Threads: the object is free-threaded. Script calls it on the page's thread
// while the library's threads read keys: every access to the key table
// happens under the object's lock, and the lock is never held while script
// runs (a key holding a function is called, and an object argument is
// converted, outside it). One Load or Save runs at a time.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/atrivo.h"
#include "common/dispatch_ex_impl.h"
#include "common/lock.h"
#include "common/string_case.h"
#include "common/xml_read_helper.h"
#include "common/xml_write_helper.h"
#include "platform/com/object.h"

constexpr DISPID DISPID_CONFIG_LOAD = 0x60030000;
constexpr DISPID DISPID_CONFIG_SAVE = 0x60030001;

struct IConfig : IDispatchEx {
  // Merges the keys of Config.xml into the object.
  STDMETHOD(Load)() = 0;
  // Writes every key to Config.xml.
  STDMETHOD(Save)() = 0;

  static platform::DispTable<IConfig> DispatchMembers() {
    static const platform::DispMember<IConfig> kMembers[] = {
        platform::DispMethod(u"Load", DISPID_CONFIG_LOAD, &IConfig::Load),
        platform::DispMethod(u"Save", DISPID_CONFIG_SAVE, &IConfig::Save),
    };
    return kMembers;
  }
};
LV_INTERFACE_ID(IConfig, 0x10720772, 0x7D17, 0x4570, 0x83, 0xCE, 0x71, 0x67, 0xF4, 0x90, 0x33, 0x46);

// The value builder of a load: collects the scalars that are direct members
// of the root, typed by their type names. A name met twice (in any case)
// keeps its first spelling and takes the later value.
class CConfigReader : public CXMLReadHelperBase {
 public:
  using KeyMap = std::map<std::u16string, ComVariant, CaseInsensitiveLess>;

  // `log` receives the parser's error lines; not owned, may be null.
  explicit CConfigReader(CLogBase* log = nullptr) : CXMLReadHelperBase(log) {}

  const KeyMap& Keys() const { return keys_; }

  void EndElement() override;
  bool StartObject(const std::u16string& name, const std::u16string& type) override;
  bool SetValue(const std::u16string& name, const std::u16string& value, const std::u16string& type) override;

 private:
  int depth_ = 0;  // elements open, the root included
  KeyMap keys_;
};

class CConfigOb : public platform::AgileComObject<IDispatchExImpl<IConfig>, IRazurOduziSerialisable> {
 public:
  CConfigOb() = default;

  // ---- The library's side (any thread) ----

  // The project folder that holds Config.xml. Until one is set, Load reads
  // nothing and Save fails.
  void SetFolder(std::u16string_view folder);
  std::u16string Folder() const;
  // Where a failed save and a damaged file are reported; not owned (the
  // owner keeps it alive for as long as the object may load or save); null
  // reports nowhere.
  void SetLog(CLogBase* log);

  // The key's value converted to `type` (VT_VARIANT: as stored). A value
  // that does not convert comes back as stored; a missing key gives
  // VT_EMPTY. Never creates a key.
  ComVariant GetValue(std::u16string_view name, VARTYPE type = VT_VARIANT) const;
  // The key's value as an unsigned 32-bit number: false, with `value`
  // untouched, when the key is missing or does not convert (so the caller's
  // default stays). An empty key gives 0.
  bool GetLong(std::u16string_view name, ULONG* value) const;

  // ---- IConfig ----

  // Reads Config.xml from the folder: each key of the file takes the file's
  // value and spelling, keys the file does not name keep theirs. S_OK also
  // when the file is missing or damaged: a missing file is no fault; a file
  // that is empty, is not XML or is damaged is logged in one line naming the
  // file, the line, what is wrong and what is used instead (the keys read
  // before the damage are taken, the others keep their values).
  STDMETHODIMP Load() override;
  // Writes every key, in the order of creation, replacing Config.xml
  // atomically. S_OK; S_FALSE when keys that the file cannot hold were left
  // out (logged); a failure, logged, when the file could not be written (the
  // old file stays whole) or there is no folder.
  STDMETHODIMP Save() override;

  // ---- IDispatch and IDispatchEx, each under the lock ----
  // (The base's MemberTable() bypasses the lock: it is for this class only.)

  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  STDMETHODIMP InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) override;
  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD flags) override;
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override;
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override;
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override;
  STDMETHODIMP GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;

  // ---- IRazurOduziSerialisable ----

  STDMETHODIMP GetTypeName(BSTR* typeName) override;
  STDMETHODIMP GetExpando(VARIANT_BOOL* expando) override;
  STDMETHODIMP PutExpando(VARIANT_BOOL expando) override;
  STDMETHODIMP GetMemberNames(SAFEARRAY** names) override;

 protected:
  ~CConfigOb() override = default;

 private:
  // A call of a key (not of Load or Save).
  HRESULT InvokeKey(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep);
  // The key's stored value; false when there is no such key.
  bool StoredValue(std::u16string_view name, ComVariant* value) const;
  CLogBase* Log() const;
  // One line "Config.xml Load Error: " and the text, when there is a log.
  void LogLoadError(const std::u16string& text) const;

  // Guards the key table, the expando bit, the folder and the log.
  mutable CCriticalSectionEx lock_;
  std::u16string folder_;
  CLogBase* log_ = nullptr;
  // One load or save at a time: a save switches expando off and back, and
  // two saves interleaved would leave it off. Recursive: a save reads the
  // keys' values, and an object among them may run script that saves.
  std::recursive_mutex fileMutex_;
};

// How the library writes a numeric key (or any numeric property): the name
// resolved with GetIDsOfNames (on the configuration object an unknown name
// is created), then a property put of the value as VT_UI4. False when the
// object is null, the name unknown or the put fails.
bool PutUIntPropertyByName(IDispatch* object, const OLECHAR* name, ULONG value);
bool PutUIntPropertyByDispId(IDispatch* object, DISPID id, ULONG value);
