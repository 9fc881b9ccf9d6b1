// The page's script engine: its creation with the window as the source of
// page script's globals, the page's <script> elements, handler attributes
// compiled into functions, and script errors on their way to the host.
#include "platform/base/strings.h"
#include "platform/html/bindings/confined_read.h"
#include "platform/html/bindings/document_object.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/bindings/page_script_site.h"
#include "platform/html/parser/page_text.h"
#include "platform/html/parser/parser.h"
#include "platform/script/script_engine.h"

namespace platform::html {

namespace {

// A language attribute must begin with one of the three names, so "javascript1.2" passes, while a
// type only has to contain one, so "text/javascript" passes; with neither attribute the script
// runs unless it carries for or event.
bool IsScriptLanguage(const Element& script) {
  std::u16string language = AsciiLower(script.GetAttribute(u"language"));
  if (!language.empty() && language.find(u"javascript") != 0 && language.find(u"jscript") != 0 &&
      language.find(u"ecmascript") != 0)
    return false;
  std::u16string type = AsciiLower(script.GetAttribute(u"type"));
  if (!type.empty() && type.find(u"javascript") == std::u16string::npos &&
      type.find(u"jscript") == std::u16string::npos && type.find(u"ecmascript") == std::u16string::npos)
    return false;
  // <script for="x" event="onclick">: handlers bound by another mechanism.
  return !script.HasAttribute(u"for") && !script.HasAttribute(u"event");
}

// Both ReportFailure and OnScriptError call this on every path, even with an EXCEPINFO still
// zero-initialised; zeroing it afterwards means a second call frees nothing twice.
void FreeExcepInfo(EXCEPINFO& ei) {
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrHelpFile);
  ei = EXCEPINFO{};
}

}  // namespace

// ---------------------------------------------------------------- site

STDMETHODIMP PageScriptSite::GetLCID(LCID* lcid) {
  if (!lcid) return E_POINTER;
  *lcid = 0x0800;
  return S_OK;
}

// Only "window", and only when an IUnknown is asked for, is answered, with the window object; type
// info is never given, and the out-pointers are cleared first so a failure leaves nothing behind.
// After Disconnect every name is not found.
STDMETHODIMP PageScriptSite::GetItemInfo(LPCOLESTR name, DWORD returnMask, IUnknown** item,
                                         ITypeInfo** typeInfo) {
  if (item) *item = nullptr;
  if (typeInfo) *typeInfo = nullptr;
  if (!page_ || !name || !(returnMask & SCRIPTINFO_IUNKNOWN) || !item) return TYPE_E_ELEMENTNOTFOUND;
  if (std::u16string_view(name) != u"window") return TYPE_E_ELEMENTNOTFOUND;
  return page_->windowObject().QueryInterface(IID_IUnknown, reinterpret_cast<void**>(item));
}

STDMETHODIMP PageScriptSite::GetDocVersionString(BSTR* version) {
  if (version) *version = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP PageScriptSite::OnScriptTerminate(const VARIANT*, const EXCEPINFO*) { return S_OK; }
STDMETHODIMP PageScriptSite::OnStateChange(SCRIPTSTATE) { return S_OK; }

// Errors raised while the engine runs script go to PageCore::OnScriptError; after Disconnect they
// are dropped, and S_OK is returned either way.
STDMETHODIMP PageScriptSite::OnScriptError(IActiveScriptError* error) {
  if (page_ && error) page_->OnScriptError(error);
  return S_OK;
}

STDMETHODIMP PageScriptSite::OnEnterScript() { return S_OK; }
STDMETHODIMP PageScriptSite::OnLeaveScript() { return S_OK; }

// ---------------------------------------------------------------- engine

void PageCore::CreateEngine() {
  // The site is made first, but any failure below leaves engine_ and parse_ empty, so RunScript
  // and CompileHandler later refuse with E_UNEXPECTED or null.
  site_ = MakeComObject<PageScriptSite>(*this);
  ComPtr<IActiveScript> engine;
  if (FAILED(CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf())))) return;
  ComPtr<IActiveScriptParse> parse = ComPtr<IActiveScriptParse>::QueryFrom(engine.Get());
  if (!parse || FAILED(engine->SetScriptSite(site_.Get())) || FAILED(parse->InitNew())) {
    engine->Close();
    return;
  }
  // The window's members become globals of page script.
  if (FAILED(engine->AddNamedItem(u"window", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS)) ||
      FAILED(engine->SetScriptState(SCRIPTSTATE_CONNECTED))) {
    engine->Close();
    return;
  }
  // global_ stays null when the engine gives no global dispatch or it lacks IDispatchEx; the
  // engine is kept either way.
  ComPtr<IDispatch> global;
  if (SUCCEEDED(engine->GetScriptDispatch(nullptr, global.AddressOf())))
    global_ = ComPtr<IDispatchEx>::QueryFrom(global.Get());
  engine_ = engine;
  parse_ = parse;
  // interruptible_ is set last and under engineMutex_ because InterruptScript reads it from other
  // threads, and it must see only a fully set-up engine.
  std::lock_guard<std::mutex> lock(engineMutex_);
  interruptible_ = engine;
}

// interruptible_ is cleared first, under the lock, so that an interrupt from another thread cannot
// reach an engine that is being closed; the site is disconnected last so that late callbacks find
// no page.
void PageCore::CloseEngine() {
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    interruptible_ = nullptr;
  }
  global_ = nullptr;
  parse_ = nullptr;
  if (ComPtr<IActiveScript> engine = std::move(engine_)) {
    engine->SetScriptState(SCRIPTSTATE_DISCONNECTED);
    engine->Close();
  }
  if (site_) site_->Disconnect();
  site_ = nullptr;
}

// This interrupts every script thread of the engine by raising an exception in running script; it
// does nothing before CreateEngine succeeds or after CloseEngine.
void PageCore::InterruptScript() {
  std::lock_guard<std::mutex> lock(engineMutex_);
  if (interruptible_)
    interruptible_->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, SCRIPTINTERRUPT_RAISEEXCEPTION);
}

// The script elements are gathered first, each held by a ComPtr, so script that changes the
// document neither disturbs the walk nor frees an element still to run; they run in document order
// and stop once the page is no longer Live().
void PageCore::RunPageScripts() {
  if (designMode_) return;
  std::vector<ComPtr<Element>> scripts;
  for (Element* e : document_->AllElements()) {
    if (e->Is(u"script")) scripts.emplace_back(e);
  }
  for (const auto& script : scripts) {
    if (!Live()) return;
    if (!IsScriptLanguage(*script)) continue;
    // With src, only the file runs and the element's inline text is ignored; an unresolved URL
    // (empty path) is reported with the no_such_file_or_directory reason.
    if (const Attribute* src = script->FindAttribute(u"src")) {
      std::string path = ResolveUrl(src->value);
      std::error_code why = std::make_error_code(std::errc::no_such_file_or_directory);
      std::optional<std::u16string> text = path.empty() ? std::nullopt : ReadNamedFile(path, &why);
      if (!text) {
        const std::string reason = RefusalText(why, host_.Confinement());
        ScriptErrorReport report;
        report.message =
            u"The script file could not be read: " + src->value + u" (" + FromUtf8(reason) + u")";
        report.source = path.empty() ? src->value : FromUtf8(path);
        // The error names the file; a file that is there and cannot be
        // taken is said with why, as a style sheet is.
        if (IsRefusalToSay(why))
          LogPageLine("The script " + ToUtf8(report.source) + " of the page " + ToUtf8(document_->url()) +
                      " could not be read: " + reason);
        // The host gets the report whether or not the page log line was written; the script is
        // then skipped and the next one runs.
        host_.ReportScriptError(report);
        continue;
      }
      RunScript(*text, FromUtf8(path), 1);
      continue;
    }
    std::u16string text = script->TextContent();
    if (text.empty()) continue;
    // Errors name the line of the page, so the script's first line is
    // looked up in the page text (scripts come in order).
    ULONG line = 1;
    size_t at = text_.find(text, scriptSearchFrom_);
    if (at == std::u16string::npos) at = text_.find(text);
    if (at != std::u16string::npos) {
      for (size_t i = 0; i < at; ++i) line += text_[i] == u'\n' ? 1 : 0;
      scriptSearchFrom_ = at + text.size();
    }
    RunScript(text, document_->url(), line);
  }
}

// Each run gets a fresh cookie mapped to its source name, so OnScriptError can turn the cookie the
// engine reports back into a file path or page URL.
HRESULT PageCore::RunScript(std::u16string_view text, std::u16string_view source, ULONG firstLine) {
  if (!parse_ || !Live()) return E_UNEXPECTED;
  DWORD cookie = nextCookie_++;
  sources_[cookie] = std::u16string(source);
  std::u16string code(text);
  EXCEPINFO ei{};
  // The local reference keeps the parser alive through the call even if script closes the engine,
  // which empties parse_.
  ComPtr<IActiveScriptParse> parse = parse_;
  HRESULT hr = parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, cookie, firstLine,
                                      SCRIPTTEXT_ISVISIBLE, nullptr, &ei);
  ReportFailure(hr, ei, source);
  return hr;
}

// The text becomes a function expression whose value is the function; e.g. "alert(1)" is parsed as
// "(function(event){\nalert(1)\n})". A failed parse or a result that is not an object gives null,
// with the error reported first.
ComPtr<IDispatch> PageCore::CompileHandler(std::u16string_view text, std::u16string_view source) {
  if (!parse_ || !Live()) return nullptr;
  DWORD cookie = nextCookie_++;
  sources_[cookie] = std::u16string(source);
  // The wrapper takes line 0, so the handler's own text starts at line 1.
  std::u16string code = u"(function(event){\n" + std::u16string(text) + u"\n})";
  ComVariant result;
  EXCEPINFO ei{};
  ComPtr<IActiveScriptParse> parse = parse_;
  HRESULT hr = parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, cookie, 0,
                                      SCRIPTTEXT_ISEXPRESSION, &result, &ei);
  ReportFailure(hr, ei, source);
  if (FAILED(hr) || result.vt != VT_DISPATCH || !result.pdispVal) return nullptr;
  return ComPtr<IDispatch>(result.pdispVal);
}

// Only DISP_E_EXCEPTION on a live page is reported; the message falls back to "Script error" and
// the scode to hr when the engine gave none. ei is freed on every path.
void PageCore::ReportFailure(HRESULT hr, EXCEPINFO& ei, std::u16string_view source) {
  // An error the engine already gave its site (SCRIPT_E_REPORTED) reached
  // the host from there; one handed back because script of this engine was
  // below is reported here, since the page swallows it.
  if (hr == DISP_E_EXCEPTION && Live()) {
    ScriptErrorReport report;
    report.message = ei.bstrDescription ? std::u16string(ei.bstrDescription, SysStringLen(ei.bstrDescription))
                                        : std::u16string(u"Script error");
    report.source = std::u16string(source);
    report.scode = ei.scode ? ei.scode : hr;
    host_.ReportScriptError(report);
  }
  FreeExcepInfo(ei);
}

// Each part of the report is optional: a failed GetExceptionInfo leaves the message empty, and an
// unknown cookie leaves the source empty while line and column are still filled in.
void PageCore::OnScriptError(IActiveScriptError* error) {
  ScriptErrorReport report;
  EXCEPINFO ei{};
  if (SUCCEEDED(error->GetExceptionInfo(&ei))) {
    if (ei.bstrDescription) report.message.assign(ei.bstrDescription, SysStringLen(ei.bstrDescription));
    report.scode = ei.scode;
  }
  FreeExcepInfo(ei);
  DWORD cookie = 0;
  ULONG line = 0;
  LONG column = 0;
  if (SUCCEEDED(error->GetSourcePosition(&cookie, &line, &column))) {
    auto it = sources_.find(cookie);
    if (it != sources_.end()) report.source = it->second;
    report.line = line;
    report.column = column;
  }
  // The source line may be missing or null; SysFreeString of null does nothing.
  BSTR text = nullptr;
  if (SUCCEEDED(error->GetSourceLineText(&text)) && text) report.sourceLine.assign(text, SysStringLen(text));
  SysFreeString(text);
  host_.ReportScriptError(report);
}

}  // namespace platform::html
