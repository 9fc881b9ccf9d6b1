// The script host: named JScript engines running in the application,
// outside the pages.
//
// Each engine has a name and is built from script text (given, read from a
// project file, or taken from a program resource). Every engine sees every
// other engine, and every object the application names ("RazurOduzi"), by
// name; its script errors become one entry of the application's log. The
// host also puts objects into a page's own script namespace: the object the
// application hands over as "RazurOduzi", and each engine's global object
// under the engine's name, so that page script calls the project's global
// script through the name Global.
//
// The host is a base class of the main frame and of the page windows, which
// supply IUnknown:
//
//   class CPageWindow : public platform::ComObject<IActiveScriptSiteImpl, IOtherInterface> { ... };
//
// The engines do not hold the owner: they are given an inner site that
// passes their calls on to the host's IActiveScriptSite methods (which a
// derived class may replace), and that the host cuts off when it is
// destroyed, after which the engines it still held are closed.
//
// Engines and named items are kept as registrations in the global interface
// table; every use fetches them from there.
//
// Threads: every operation and every site method runs on the thread that
// made the engines (the application's UI thread, a single-threaded
// apartment).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/atrivo.h"
#include "objects/base/git_ref.h"
#include "platform/com/ptr.h"
#include "platform/script/active_script.h"

class IActiveScriptSiteImpl : public IActiveScriptSite {
 public:
  IActiveScriptSiteImpl();
  virtual ~IActiveScriptSiteImpl();
  IActiveScriptSiteImpl(const IActiveScriptSiteImpl&) = delete;
  IActiveScriptSiteImpl& operator=(const IActiveScriptSiteImpl&) = delete;

  // ---- IActiveScriptSite (what the engines call) ----

  // LOCALE_SYSTEM_DEFAULT.
  STDMETHODIMP GetLCID(LCID* lcid) override;
  // The object of a named item (an engine's global object, or what the
  // application added) when the mask asks for it; type information is
  // never given. TYPE_E_ELEMENTNOTFOUND otherwise.
  STDMETHODIMP GetItemInfo(LPCOLESTR name, DWORD returnMask, IUnknown** item, ITypeInfo** typeInfo) override;
  STDMETHODIMP GetDocVersionString(BSTR* version) override;  // E_NOTIMPL
  STDMETHODIMP OnScriptTerminate(const VARIANT* result, const EXCEPINFO* excepinfo) override;
  STDMETHODIMP OnStateChange(SCRIPTSTATE state) override;
  // Logs the error as one entry (FormatScriptError).
  STDMETHODIMP OnScriptError(IActiveScriptError* error) override;
  STDMETHODIMP OnEnterScript() override;
  STDMETHODIMP OnLeaveScript() override;

  // ---- Host operations ----

  // The folder AddScriptFile resolves file names against.
  void SetScriptFolder(std::u16string_view folder);
  // Where script errors and exposure failures are logged; null logs
  // nothing. A counted reference: an owner that is its own log target sets
  // null again when it shuts down.
  void SetLogTarget(IAtrivo* log);

  // A new engine named `name` that runs `text`, registered and connected
  // (its global code has run). Null when no engine could be made, when the
  // text does not compile (the error is logged), or when an engine of that
  // name exists already: the new one is then closed before any of its code
  // runs, and the refusal is logged. The engine lives on in the host's
  // table whether or not the caller keeps the reference. A failure to
  // register it in the global interface table is raised (ComError).
  ComPtr<IActiveScript> AddScript(std::u16string_view name, std::u16string_view text);
  // As AddScript with the text of the file (ReadTextFile) at the script
  // folder, a backslash and `file`. A missing file gives an empty engine.
  ComPtr<IActiveScript> AddScriptFile(std::u16string_view name, std::u16string_view file);
  // As AddScript with the program's "SCRIPT" resource `id`; null when it is
  // missing or empty.
  ComPtr<IActiveScript> AddScriptResource(std::u16string_view name, UINT id);

  // Makes `object` visible to the engines under `name` (engines made before
  // see it too, on their first use of the name). A name already present
  // keeps its object. A failure to register it is raised (ComError).
  void AddNamedItem(std::u16string_view name, IDispatch* object);
  // Forgets the named item, if there is one.
  void RemoveNamedItem(std::u16string_view name);
  // The named item (for an engine's name: its global object), or null.
  ComPtr<IDispatch> GetScriptDispatch(std::u16string_view name);

  // Calls the function of the engine's global object without arguments;
  // true when the call succeeded. A missing engine or function gives false.
  bool CallScriptFunction(std::u16string_view engine, std::u16string_view function);
  // The same, with the function's return value in `result`.
  bool CallScriptFunctionResult(std::u16string_view engine, std::u16string_view function, VARIANT* result);
  // Reads a property of the engine's global object.
  bool GetScriptProperty(std::u16string_view engine, std::u16string_view property, VARIANT* result);

  // Puts `object` into the page's script namespace (the document's Script
  // property, when it answers IDispatchEx) as "RazurOduzi". Nothing happens
  // for a null document or a namespace without IDispatchEx.
  void ExposeRazurOduziObject(IDispatch* document, IDispatch* object);
  // Puts each engine's global object into the page's script namespace under
  // the engine's name.
  void ExposeNamedItemsToPage(IDispatch* document);

  // Stops and closes the engine and forgets it (and its named item). True,
  // also when there is no such engine.
  bool CloseScriptEngine(std::u16string_view name);
  // Closes every engine and forgets every named item, the application's
  // own ("RazurOduzi") included.
  void CloseAllScriptEngines();
  // Disconnects every engine; they stay registered.
  void DisconnectAllEngines();

  // The log entry of a script error: the line's text ("(Unknown)" when
  // there is none), the engine's name, the line and position, and the
  // error's code (for a run stopped by the time limit, followed by what it
  // means: "scode=800705B4 (the script ran longer than the time limit of
  // 10 s)"), cut to 1023 characters.
  // `lineText` may be null.
  static std::u16string FormatScriptError(const OLECHAR* lineText, std::u16string_view context, ULONG line,
                                          LONG position, HRESULT scode);

 private:
  class SiteLink;

  ComPtr<IActiveScript> CreateEngine(std::u16string_view text, DWORD cookie);
  ComPtr<IActiveScript> StartEngine(std::u16string_view name, std::u16string_view text, DWORD cookie);
  bool RegisterEngine(std::u16string_view name, const ComPtr<IActiveScript>& engine, DWORD cookie);
  void CrossExpose(const std::u16string& name, IActiveScript* engine);
  ComPtr<IActiveScript> FetchEngine(const std::u16string& name) const;
  void Log(std::u16string text);

  std::map<std::u16string, CComGITPtr2<IActiveScript>> engines_;
  std::map<std::u16string, CComGITPtr2<IDispatch>> namedItems_;
  std::map<DWORD, std::u16string> sourceContexts_;
  DWORD nextCookie_ = 1;
  ComPtr<IAtrivo> logTarget_;
  std::u16string scriptFolder_;
  ComPtr<SiteLink> link_;
};

// The host is the site its owner answers for IID_IActiveScriptSite.
template <>
struct InterfaceId<IActiveScriptSiteImpl> {
  static constexpr const IID& value = IID_IActiveScriptSite;
};
