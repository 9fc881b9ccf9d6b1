#include "objects/base/config.h"

#include <new>
#include <utility>
#include <vector>

#include "common/dispatch_helpers.h"
#include "common/object_xml_format.h"
#include "common/xml_reader.h"
#include "common/xml_write_helper_file.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"

namespace {

constexpr char16_t kConfigBaseName[] = u"Config";

std::u16string_view BstrView(BSTR text) { return std::u16string_view(text, SysStringLen(text)); }

// How a Config.xml begins, judged before it is parsed: the parser's own
// words for a file that is empty or is no XML at all name neither.
struct ConfigFileStart {
  enum Kind { kEmpty, kNotXml, kLikeXml } kind = kEmpty;
  int line = 1;    // of the first character that is not white space
  BYTE first = 0;  // that character (its low byte in UTF-16)
};

// Byte order marks, white space and the zero bytes of UTF-16 text are
// passed over; whatever comes first after them must be the '<' that every
// XML document begins with (its declaration, a comment or its root).
ConfigFileStart JudgeConfigFileStart(const std::string& bytes) {
  size_t at = 0;
  for (std::string_view mark :
       {std::string_view("\xEF\xBB\xBF"), std::string_view("\xFF\xFE"), std::string_view("\xFE\xFF")}) {
    if (std::string_view(bytes).substr(0, mark.size()) == mark) {
      at = mark.size();
      break;
    }
  }
  ConfigFileStart start;
  for (; at < bytes.size(); ++at) {
    const BYTE byte = static_cast<BYTE>(bytes[at]);
    if (byte == '\n') ++start.line;
    if (byte == 0 || byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') continue;
    start.first = byte;
    start.kind = byte == '<' ? ConfigFileStart::kLikeXml : ConfigFileStart::kNotXml;
    break;
  }
  return start;
}

// The first fault the parser finds in Config.xml, kept for the one line the
// load logs about the file (in place of the reader's own lines).
class ConfigFileReader final : public CDOMReader {
 public:
  using CDOMReader::CDOMReader;

  STDMETHODIMP error(ISAXLocator* locator, const WCHAR* message, HRESULT) override {
    return Keep(locator, message);
  }
  STDMETHODIMP fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT) override {
    return Keep(locator, message);
  }

  bool Faulted() const { return faulted_; }
  int FaultLine() const { return line_; }
  const std::u16string& FaultText() const { return text_; }

 private:
  HRESULT Keep(ISAXLocator* locator, const WCHAR* message) {
    if (faulted_) return S_OK;
    faulted_ = true;
    if (locator) locator->getLineNumber(&line_);
    text_ = message ? message : u"";
    while (!text_.empty() && (text_.back() == u'\n' || text_.back() == u'\r' || text_.back() == u' '))
      text_.pop_back();
    return S_OK;
  }

  bool faulted_ = false;
  int line_ = 0;
  std::u16string text_;
};

// What a damaged file leaves in force: the keys read before its fault.
std::u16string WhatIsUsed(size_t keysRead) {
  if (keysRead == 0) return u"the default settings are used";
  if (keysRead == 1) return u"1 setting read before it is used, the others keep their defaults";
  return platform::FormatW(u"%u settings read before it are used, the others keep their defaults",
                           static_cast<unsigned>(keysRead));
}

}  // namespace

// ---- CConfigReader ----

void CConfigReader::EndElement() {
  CXMLReadHelperBase::EndElement();
  --depth_;
}

bool CConfigReader::StartObject(const std::u16string& name, const std::u16string& type) {
  CXMLReadHelperBase::StartObject(name, type);
  // Containers give no keys, and neither does anything inside them.
  ++depth_;
  return true;
}

bool CConfigReader::SetValue(const std::u16string& name, const std::u16string& value,
                             const std::u16string& type) {
  CXMLReadHelperBase::SetValue(name, value, type);
  if (depth_ == 1) {
    ComVariant typed;
    if (FAILED(ObjectXmlValueFromText(value, type, &typed))) typed = ComVariant(std::u16string_view(value));
    // The first spelling stays; the later value wins.
    keys_[name] = std::move(typed);
  }
  ++depth_;
  return true;
}

// ---- CConfigOb: the library's side ----

void CConfigOb::SetFolder(std::u16string_view folder) {
  std::u16string copy(folder);
  CLockGuard guard(&lock_);
  folder_.swap(copy);
}

std::u16string CConfigOb::Folder() const {
  CLockGuard guard(&lock_);
  return folder_;
}

void CConfigOb::SetLog(CLogBase* log) {
  CLockGuard guard(&lock_);
  log_ = log;
}

CLogBase* CConfigOb::Log() const {
  CLockGuard guard(&lock_);
  return log_;
}

void CConfigOb::LogLoadError(const std::u16string& text) const {
  if (CLogBase* log = Log()) log->Log(u"Config.xml Load Error: " + text);
}

bool CConfigOb::StoredValue(std::u16string_view name, ComVariant* value) const {
  CLockGuard guard(&lock_);
  CDispatchExParams& table = const_cast<CConfigOb*>(this)->MemberTable();
  DISPID id = DISPID_UNKNOWN;
  // "value" names the default member, never a key.
  if (FAILED(table.LookupName(name, fdexNameCaseInsensitive, &id)) || id == DISPID_VALUE) return false;
  return SUCCEEDED(table.GetValue(id, value));
}

ComVariant CConfigOb::GetValue(std::u16string_view name, VARTYPE type) const {
  ComVariant value;
  if (!StoredValue(name, &value)) return ComVariant();
  // Converted outside the lock: converting an object asks the object.
  if (type != VT_VARIANT && type != value.vt) {
    ComVariant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &value, 0, type))) return converted;
  }
  return value;
}

bool CConfigOb::GetLong(std::u16string_view name, ULONG* value) const {
  if (!value) return false;
  ComVariant stored;
  if (!StoredValue(name, &stored)) return false;
  if (stored.vt != VT_UI4 && FAILED(stored.ChangeType(VT_UI4))) return false;
  *value = stored.ulVal;
  return true;
}

// ---- IConfig ----

STDMETHODIMP CConfigOb::Load() {
  std::lock_guard<std::recursive_mutex> file(fileMutex_);
  const std::u16string folder = Folder();
  // Without a project there is nothing to read.
  if (folder.empty()) return S_OK;

  return platform::CallGuarded([&] {
    // A file that is empty or is no XML at all is told as such.
    const std::string path = platform::ResolvePath(ObjectXmlFilePath(folder, kConfigBaseName));
    std::string bytes;
    if (const std::error_code read = platform::ReadWholeFile(path, &bytes)) {
      // No Config.xml: nothing to read and nothing to tell.
      if (read != std::errc::no_such_file_or_directory) {
        LogLoadError(platform::FormatW(u"%S cannot be read (%S); the default settings are used", path.c_str(),
                                       read.message().c_str()));
      }
      return S_OK;
    }
    const ConfigFileStart start = JudgeConfigFileStart(bytes);
    if (start.kind == ConfigFileStart::kEmpty) {
      LogLoadError(platform::FormatW(u"%S is empty; the default settings are used", path.c_str()));
      return S_OK;
    }
    if (start.kind == ConfigFileStart::kNotXml) {
      const std::u16string found =
          start.first >= 0x20 && start.first < 0x7F && start.first != '\''
              ? platform::FormatW(u"'%c'", static_cast<char16_t>(start.first))
              : platform::FormatW(u"the byte 0x%2.2X", static_cast<unsigned>(start.first));
      LogLoadError(
          platform::FormatW(u"%S line %d: not XML (it begins with %s where an element's '<' should be); the "
                            u"default settings are used",
                            path.c_str(), start.line, found.c_str()));
      return S_OK;
    }

    // The parse: the keys read before a fault are taken; the fault is told
    // with its line.
    CConfigReader reader(Log());
    ConfigFileReader dom(folder);
    dom.Load(kConfigBaseName, &reader);
    if (dom.Faulted()) {
      const std::u16string where =
          dom.FaultLine() > 0 ? platform::FormatW(u" line %d", dom.FaultLine()) : u"";
      LogLoadError(platform::FormatW(u"%S%s: %s; %s", path.c_str(), where.c_str(), dom.FaultText().c_str(),
                                     WhatIsUsed(reader.Keys().size()).c_str()));
    } else if (reader.Result() != 0 && reader.Result() != 1) {
      LogLoadError(platform::FormatW(u"%S cannot be read (error %8.8X); %s", path.c_str(),
                                     static_cast<unsigned>(reader.Result()),
                                     WhatIsUsed(reader.Keys().size()).c_str()));
    }

    // The values being replaced are let go after the lock.
    std::vector<ComVariant> replaced;
    replaced.reserve(reader.Keys().size());
    CLockGuard guard(&lock_);
    CDispatchExParams& table = MemberTable();
    for (const auto& [name, value] : reader.Keys()) {
      DISPID id = DISPID_UNKNOWN;
      if (SUCCEEDED(table.LookupName(name, fdexNameCaseInsensitive, &id))) {
        replaced.emplace_back();
        table.GetValue(id, &replaced.back());
      }
      table.SetValue(name, fdexNameCaseInsensitive, &value, nullptr);
    }
    guard.Release();
    return S_OK;
  });
}

STDMETHODIMP CConfigOb::Save() {
  std::lock_guard<std::recursive_mutex> file(fileMutex_);
  const std::u16string folder = Folder();
  CLogBase* log = Log();
  if (folder.empty()) {
    if (log) log->Log(u"Config.xml Save Error: no project folder - the file was not written");
    return E_UNEXPECTED;
  }
  return platform::CallGuarded(
      [&] {
        CJavascriptXMLWriter walker(static_cast<IConfig*>(this));
        // The target logs its own failures and the keys it leaves out.
        XmlSaveTarget target(folder, log);
        return target.WriteFile(kConfigBaseName, &walker);
      },
      [&](HRESULT hr) {
        if (hr == E_OUTOFMEMORY && log) {
          log->Log(u"Config.xml Save Error: out of memory - the file was not written");
        }
      });
}

// ---- IDispatch and IDispatchEx ----

STDMETHODIMP CConfigOb::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  CLockGuard guard(&lock_);
  return IDispatchExImpl::GetIDsOfNames(riid, names, count, lcid, ids);
}

STDMETHODIMP CConfigOb::GetDispID(BSTR name, DWORD flags, DISPID* id) {
  CLockGuard guard(&lock_);
  return IDispatchExImpl::GetDispID(name, flags, id);
}

STDMETHODIMP CConfigOb::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excep, IServiceProvider*) {
  {
    CLockGuard guard(&lock_);
    RETURN_IF_FAILED(EnsureTypeIdsReserved());
  }
  // Load and Save take the lock step by step themselves.
  HRESULT hr = InvokeTypeMember(id, flags, params, result, nullptr);
  if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  return platform::CallGuarded([&] { return InvokeKey(id, lcid, flags, params, result, excep); });
}

HRESULT CConfigOb::InvokeKey(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep) {
  if (params && params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  CDispatchExParams& table = MemberTable();

  if (flags == DISPATCH_METHOD) {
    // A key holding a function is called with the caller's arguments; the
    // function is taken out under the lock and runs outside it.
    ComVariant function;
    {
      CLockGuard guard(&lock_);
      RETURN_IF_FAILED(table.GetValue(id, &function));
    }
    if (function.vt != VT_DISPATCH) RETURN_IF_FAILED(function.ChangeType(VT_DISPATCH));
    if (!function.pdispVal) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = function.pdispVal->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_METHOD,
                                           params ? params : &none, result, excep, nullptr);
    return SUCCEEDED(hr) ? S_OK : hr;
  }

  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const bool get = flags == DISPATCH_PROPERTYGET || flags == (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  if (!get && !(put && (flags & ~(DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) == 0)) return E_UNEXPECTED;

  // obj("Key") names the key by its first argument. An object given as the
  // name is made text here, before the lock: converting it asks the object.
  DISPPARAMS effective = params ? *params : DISPPARAMS{nullptr, nullptr, 0, 0};
  std::vector<VARIANT> args;
  ComVariant name;
  if (id == DISPID_VALUE && effective.cArgs >= 1) {
    const UINT nameSlot = effective.cArgs - 1;
    if (effective.rgvarg[nameSlot].vt != VT_BSTR) {
      RETURN_IF_FAILED(VariantChangeType(&name, &effective.rgvarg[nameSlot], 0, VT_BSTR));
      args.assign(effective.rgvarg, effective.rgvarg + effective.cArgs);
      args[nameSlot] = name;  // a shallow copy: `name` owns the text
      effective.rgvarg = args.data();
    }
  }
  if (result) VariantClear(result);

  // A replaced value is let go after the lock (declared before the guard,
  // destroyed after it).
  ComVariant replaced;
  CLockGuard guard(&lock_);
  if (put) {
    DISPID target = id;
    if (id == DISPID_VALUE && effective.cArgs >= 1) {
      const VARIANT& key = effective.rgvarg[effective.cArgs - 1];
      if (key.vt != VT_BSTR ||
          FAILED(table.LookupName(BstrView(key.bstrVal), fdexNameCaseInsensitive, &target))) {
        target = DISPID_UNKNOWN;
      }
    }
    if (target != DISPID_UNKNOWN && target != DISPID_VALUE) table.GetValue(target, &replaced);
  }
  return table.DoInvokeEx(id, lcid, flags, &effective, result, excep, nullptr);
}

STDMETHODIMP CConfigOb::DeleteMemberByName(BSTR name, DWORD flags) {
  ComVariant dropped;
  CLockGuard guard(&lock_);
  CDispatchExParams& table = MemberTable();
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(table.LookupName(BstrView(name), flags, &id)) && id != DISPID_VALUE)
    table.GetValue(id, &dropped);
  return IDispatchExImpl::DeleteMemberByName(name, flags);
}

STDMETHODIMP CConfigOb::DeleteMemberByDispID(DISPID id) {
  ComVariant dropped;
  CLockGuard guard(&lock_);
  MemberTable().GetValue(id, &dropped);
  return IDispatchExImpl::DeleteMemberByDispID(id);
}

STDMETHODIMP CConfigOb::GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) {
  CLockGuard guard(&lock_);
  return IDispatchExImpl::GetMemberProperties(id, fetch, props);
}

STDMETHODIMP CConfigOb::GetMemberName(DISPID id, BSTR* name) {
  CLockGuard guard(&lock_);
  return IDispatchExImpl::GetMemberName(id, name);
}

STDMETHODIMP CConfigOb::GetNextDispID(DWORD flags, DISPID id, DISPID* next) {
  CLockGuard guard(&lock_);
  return IDispatchExImpl::GetNextDispID(flags, id, next);
}

// ---- IRazurOduziSerialisable ----

STDMETHODIMP CConfigOb::GetTypeName(BSTR* typeName) { return CopyTypeName(kObjectXmlObject, typeName); }

STDMETHODIMP CConfigOb::GetExpando(VARIANT_BOOL* expando) {
  if (!expando) return E_POINTER;
  CLockGuard guard(&lock_);
  *expando = Expando() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CConfigOb::PutExpando(VARIANT_BOOL expando) {
  CLockGuard guard(&lock_);
  SetExpando(expando == VARIANT_TRUE);
  return S_OK;
}

STDMETHODIMP CConfigOb::GetMemberNames(SAFEARRAY** names) {
  CLockGuard guard(&lock_);
  return LiveMemberNames(MemberTable(), names);
}

// ---- Numeric puts ----

bool PutUIntPropertyByDispId(IDispatch* object, DISPID id, ULONG value) {
  if (!object) return false;
  ComVariant number;
  number.vt = VT_UI4;
  number.ulVal = value;
  CDispParams params(DISPID_PROPERTYPUT, number);
  if (FAILED(params.Status())) return false;
  return SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, params, nullptr,
                                  nullptr, nullptr));
}

bool PutUIntPropertyByName(IDispatch* object, const OLECHAR* name, ULONG value) {
  if (!object || !name) return false;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return false;
  return PutUIntPropertyByDispId(object, id, value);
}
