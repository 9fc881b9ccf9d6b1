/*
 * Gives script the document and window objects, plus a location object. DocumentObject and
 * WindowObject keep a PageCore pointer that may be null; most members then return empty results
 * with S_OK. The document also holds the Document tree. Fixed members come from static
 * DispatchMembers tables; other names go through FindMember and InvokeMember, with names_ mapping
 * names to DISPIDs. On the document these reach event properties and expandos kept in the node
 * binding; on the window they reach the script engine's global object. document.write,
 * createElement and createTextNode check the page's room before they change the tree.
 */
#include "platform/html/bindings/document_object.h"

#include "platform/html/bindings/behaviors.h"
#include "platform/html/bindings/collections.h"
#include "platform/html/bindings/event_object.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/bindings/page_room.h"
#include "platform/html/bindings/style_objects.h"
#include "platform/html/parser/parser.h"
#include "platform/script/script_engine.h"

// window.location and document.location: the page's address, which a new
// address replaces by navigating.
struct ILocationObject : IDispatch {};
// The interface ID under which LocationObject's interface is queried.
LV_INTERFACE_ID(ILocationObject, 0x4C6F6361, 0x7469, 0x4F6E, 0x8A, 0x31, 0x50, 0x61, 0x67, 0x65, 0x00, 0x02);

namespace platform::html {

namespace {

// href reads the document's URL on every call. Setting href, and calling assign or replace, all
// navigate the page in the same way.
class LocationObject final : public ScriptableObject<LocationObject, ILocationObject> {
 public:
  explicit LocationObject(ComPtr<Document> document) : document_(std::move(document)) {}
  static platform::DispTable<LocationObject> DispatchMembers() {
    using L = LocationObject;
    static const platform::DispMember<L> kMembers[] = {
        platform::DispProp(u"href", DISPID_VALUE, &L::get_href, &L::put_href),
        platform::DispMethod(u"toString", 1, &L::get_href),
        platform::DispMethod(u"assign", 2, &L::put_href),
        platform::DispMethod(u"replace", 3, &L::put_href),
    };
    return kMembers;
  }

 private:
  HRESULT get_href(BSTR* href) { return TextOut(document_->url(), href); }
  HRESULT put_href(BSTR href) {
    // A document with no page ignores the new address, and S_OK is still returned.
    if (PageCore* page = PageOf(*document_)) page->Navigate(BstrText(href));
    return S_OK;
  }

  ComPtr<Document> document_;
};

HRESULT NavigateTo(Document& document, const VARIANT& url) {
  if (PageCore* page = PageOf(document)) page->Navigate(VariantText(url));
  return S_OK;
}

// What a box shows of a page's message: its start, cut at kMaxAlertText
// characters (never inside a surrogate pair) and marked so. The system's
// box lays its whole text out, at more than linear cost: an alert of four
// million characters froze the program, deaf to the close signal, for
// minutes.
constexpr size_t kMaxAlertText = 4096;

std::u16string AlertText(std::u16string_view text) {
  if (text.size() <= kMaxAlertText) return std::u16string(text);
  size_t cut = kMaxAlertText;
  // For example, a text of 5000 characters is cut to 4096. If character 4095 (counting from 0) is
  // a high surrogate, the cut moves to 4095 so the pair stays whole. An ellipsis is then appended.
  if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  return std::u16string(text.substr(0, cut)) + u"\u2026";
}

}  // namespace

// ---------------------------------------------------------------- document

DocumentObject::DocumentObject(PageCore& page, ComPtr<Document> document)
    : page_(&page), document_(std::move(document)) {}

platform::DispTable<DocumentObject> DocumentObject::DispatchMembers() {
  using D = DocumentObject;
  static const platform::DispMember<D> kMembers[] = {
      platform::DispProp(u"readyState", 1, &D::get_readyState),
      platform::DispProp(u"parentWindow", 2, &D::ScriptParentWindow),
      platform::DispProp(u"body", 3, &D::ScriptBody),
      platform::DispProp(u"all", 4, &D::ScriptAll),
      platform::DispProp(u"designMode", 5, &D::get_designMode, &D::put_designMode),
      platform::DispProp(u"styleSheets", 6, &D::ScriptStyleSheets),
      platform::DispMethod(u"createElement", 7, &D::ScriptCreateElement),
      platform::DispProp(u"Script", 8, &D::get_Script),
      platform::DispProp(u"URL", 9, &D::get_URL),
      platform::DispMethod(u"getElementById", 10, &D::ScriptGetElementById),
      platform::DispProp(u"documentElement", 11, &D::ScriptDocumentElement),
      platform::DispMethod(u"attachEvent", 12, &D::attachEvent),
      platform::DispMethod(u"detachEvent", 13, &D::detachEvent),
      platform::DispMethod(u"getElementsByTagName", 14, &D::ScriptGetElementsByTagName),
      platform::DispMethod(u"createTextNode", 15, &D::ScriptCreateTextNode),
      platform::DispProp(u"location", 16, &D::ScriptLocation, &D::ScriptPutLocation),
      platform::DispProp(u"nodeType", 17, &D::get_nodeType),
      platform::DispMethod(u"write", 18, &D::ScriptWrite, platform::DispOptional{1}),
  };
  return kMembers;
}

STDMETHODIMP DocumentObject::get_readyState(BSTR* state) {
  // A document without a page reports "uninitialized".
  return TextOut(page_ ? page_->readyState() : u"uninitialized", state);
}

// Returns the page's own window object with one reference added; it is null when there is no page.
STDMETHODIMP DocumentObject::get_parentWindow(IHTMLWindow2** window) {
  if (!window) return E_POINTER;
  *window = nullptr;
  if (!page_) return S_OK;
  *window = &page_->windowObject();
  (*window)->AddRef();
  return S_OK;
}

HRESULT DocumentObject::ScriptParentWindow(IDispatch** out) {
  ComPtr<IHTMLWindow2> window;
  RETURN_IF_FAILED(get_parentWindow(window.AddressOf()));
  return AsDispatch(window, out);
}

STDMETHODIMP DocumentObject::get_body(IHTMLElement** body) { return WrapElement(document_->body(), body); }
HRESULT DocumentObject::ScriptBody(IDispatch** out) {
  *out = WrapNode(document_->body()).Detach();
  return S_OK;
}

STDMETHODIMP DocumentObject::get_all(IHTMLElementCollection** all) {
  // Each read makes a new live collection of every element below the document.
  if (!all) return E_POINTER;
  *all = ElementsBelow(*document_).Detach();
  return S_OK;
}
HRESULT DocumentObject::ScriptAll(IDispatch** out) { return AsDispatch(ElementsBelow(*document_), out); }

STDMETHODIMP DocumentObject::get_designMode(BSTR* mode) {
  return TextOut(page_ && page_->designMode() ? u"on" : u"off", mode);
}

STDMETHODIMP DocumentObject::put_designMode(BSTR mode) {
  std::u16string_view m = BstrText(mode);
  // "on", "off" and "inherit" are accepted in any ASCII case. Only "on" turns design mode on, and
  // "inherit" acts as "off". Anything else gives E_INVALIDARG.
  bool on = EqualsAsciiNoCase(m, u"on");
  if (!on && !EqualsAsciiNoCase(m, u"off") && !EqualsAsciiNoCase(m, u"inherit")) return E_INVALIDARG;
  if (page_) page_->SetDesignMode(on);
  return S_OK;
}

STDMETHODIMP DocumentObject::get_styleSheets(IHTMLStyleSheetsCollection** sheets) {
  if (!sheets) return E_POINTER;
  *sheets = MakeComObject<StyleSheetsObject>(document_).Detach();
  return S_OK;
}
HRESULT DocumentObject::ScriptStyleSheets(IDispatch** out) {
  return AsDispatch(MakeComObject<StyleSheetsObject>(document_), out);
}

STDMETHODIMP DocumentObject::createElement(BSTR tag, IHTMLElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  std::u16string_view t = BstrText(tag);
  while (!t.empty() && t.front() == u' ') t.remove_prefix(1);
  if (!t.empty() && t.front() == u'<') {
    RETURN_IF_FAILED(RoomForMarkup(*document_, t));
    // createElement("<div id='x'>"): the first element of the markup.
    for (const auto& node : ParseFragment(*document_, t, nullptr)) {
      if (node->IsElement()) return WrapElement(node->AsElement(), element);
    }
    return E_INVALIDARG;
  }
  // A bare tag name must be non-empty and hold no space, angle bracket, slash, quote or equals
  // sign.
  if (t.empty()) return E_INVALIDARG;
  for (char16_t c : t) {
    if (c == u' ' || c == u'<' || c == u'>' || c == u'/' || c == u'"' || c == u'\'' || c == u'=')
      return E_INVALIDARG;
  }
  // Room for exactly one element is checked before it is created.
  DocumentLoad one;
  one.elements = 1;
  RETURN_IF_FAILED(RoomFor(*document_, one));
  ComPtr<Element> made = document_->CreateElement(t);
  return WrapElement(made.Get(), element);
}

HRESULT DocumentObject::ScriptCreateElement(BSTR tag, IDispatch** out) {
  ComPtr<IHTMLElement> element;
  RETURN_IF_FAILED(createElement(tag, element.AddressOf()));
  return AsDispatch(element, out);
}

HRESULT DocumentObject::ScriptCreateTextNode(BSTR text, IDispatch** out) {
  // The document's room for the text is checked before the node is made.
  RETURN_IF_FAILED(RoomFor(*document_, TextLoad(BstrText(text))));
  ComPtr<Text> node = document_->CreateTextNode(BstrText(text));
  *out = WrapNode(node.Get()).Detach();
  return S_OK;
}

STDMETHODIMP DocumentObject::get_Script(IDispatch** script) {
  if (!script) return E_POINTER;
  *script = nullptr;
  if (!page_) return S_OK;
  *script = static_cast<IHTMLWindow2*>(&page_->windowObject());
  (*script)->AddRef();
  return S_OK;
}

STDMETHODIMP DocumentObject::get_URL(BSTR* url) { return TextOut(document_->url(), url); }

STDMETHODIMP DocumentObject::getElementById(BSTR id, IHTMLElement** element) {
  return WrapElement(document_->GetElementById(BstrText(id)), element);
}
HRESULT DocumentObject::ScriptGetElementById(BSTR id, IDispatch** out) {
  *out = WrapNode(document_->GetElementById(BstrText(id))).Detach();
  return S_OK;
}

STDMETHODIMP DocumentObject::get_documentElement(IHTMLElement** element) {
  return WrapElement(document_->documentElement(), element);
}
HRESULT DocumentObject::ScriptDocumentElement(IDispatch** out) {
  *out = WrapNode(document_->documentElement()).Detach();
  return S_OK;
}

HRESULT DocumentObject::ScriptGetElementsByTagName(BSTR tag, IDispatch** out) {
  return AsDispatch(ElementsBelow(*document_, std::u16string(BstrText(tag))), out);
}

HRESULT DocumentObject::ScriptLocation(IDispatch** out) {
  return AsDispatch(MakeComObject<LocationObject>(document_), out);
}
HRESULT DocumentObject::ScriptPutLocation(VARIANT url) { return NavigateTo(*document_, url); }

STDMETHODIMP DocumentObject::write(SAFEARRAY* texts) {
  if (!texts) return E_POINTER;
  VARTYPE vt = VT_EMPTY;
  // Only a one-dimensional SAFEARRAY of VARIANT is accepted.
  if (SafeArrayGetDim(texts) != 1 || FAILED(SafeArrayGetVartype(texts, &vt)) || vt != VT_VARIANT)
    return E_INVALIDARG;
  LONG first = 0, last = -1;
  RETURN_IF_FAILED(SafeArrayGetLBound(texts, 1, &first));
  RETURN_IF_FAILED(SafeArrayGetUBound(texts, 1, &last));
  std::u16string markup;
  // Items are joined in order: BSTRs as they are, empty or null items skipped, and other types
  // converted to text. For example, write("<b>", 1) writes "<b>1". The joined text is then written
  // in a single WriteMarkup call.
  for (LONG i = first; i <= last; ++i) {
    ComVariant item;
    RETURN_IF_FAILED(SafeArrayGetElement(texts, &i, &item));
    if (item.vt == VT_BSTR) {
      markup += BstrText(item.bstrVal);
    } else if (item.vt != VT_EMPTY && item.vt != VT_NULL) {
      markup += VariantText(item);
    }
  }
  return WriteMarkup(markup);
}

HRESULT DocumentObject::ScriptWrite(VARIANT markup) {
  // Calling write with no argument writes empty markup, which leaves an empty head and body.
  if (IsOmitted(markup)) return WriteMarkup(u"");
  return WriteMarkup(VariantText(markup));
}

namespace {

// A copy of `from` and everything below it, made of nodes of `into` (nodes
// never move between documents). Walked with a stack of its own, as deep
// trees are.
ComPtr<Node> CopyInto(Document& into, Node& from) {
  // Elements are copied with their qualified name and attributes, text keeps its data, and
  // comments keep their data and form. Any other node type yields null, and it is skipped together
  // with everything below it.
  auto copyOne = [&into](Node& node) -> ComPtr<Node> {
    if (Element* e = node.AsElement()) {
      ComPtr<Element> made = into.CreateElement(e->qualifiedName());
      for (const Attribute& a : e->attributes()) made->AppendParsedAttribute(a);
      return ComPtr<Node>(made.Get());
    }
    if (node.IsText()) return ComPtr<Node>(into.CreateTextNode(static_cast<Text&>(node).data()).Get());
    if (node.type() == NodeType::kComment) {
      auto& comment = static_cast<Comment&>(node);
      return ComPtr<Node>(into.CreateComment(comment.data(), comment.form()).Get());
    }
    return nullptr;
  };
  ComPtr<Node> root = copyOne(from);
  if (!root) return nullptr;
  // Each pending pair is a source node and its copy, whose children are still to be copied. Only
  // children that have children of their own are pushed.
  std::vector<std::pair<Node*, ComPtr<Node>>> pending{{&from, root}};
  while (!pending.empty()) {
    auto [source, copy] = std::move(pending.back());
    pending.pop_back();
    // Each node's children are put in at once: one change of its children,
    // not one a child (each of which had what is below it looked over).
    std::vector<ComPtr<Node>> children;
    children.reserve(source->children().size());
    for (const auto& child : source->children()) {
      ComPtr<Node> made = copyOne(*child);
      if (!made) continue;
      children.push_back(made);
      if (!child->children().empty()) pending.emplace_back(child.Get(), made);
    }
    if (!children.empty()) copy->InsertChildrenBefore(children, nullptr);
  }
  return root;
}

}  // namespace

HRESULT DocumentObject::WriteMarkup(std::u16string_view markup) {
  // Writing needs a live page.
  if (!page_ || !page_->Live()) return E_UNEXPECTED;
  // What is written takes the place of the head's and the body's content.
  DocumentLoad freed;
  // The load of the current head and body is summed, and RoomForMarkup gets it as the freed
  // amount. The room is thus judged net of what the new content replaces.
  for (const Element* part : {document_->head(), document_->body()}) {
    if (!part) continue;
    const DocumentLoad load = Document::LoadOf(*part);
    freed.elements += load.elements;
    freed.words += load.words;
    freed.characters += load.characters;
  }
  RETURN_IF_FAILED(RoomForMarkup(*document_, markup, freed));
  // The markup is parsed into a separate document, and its nodes are copied into this one. The
  // separate document is cleared on every return path after this point.
  ComPtr<Document> written = ParseDocument(markup, document_->url());
  Element* root = document_->documentElement();
  Element* head = document_->head();
  Element* body = document_->body();
  // Without a root element nothing is changed and the call fails.
  if (!root) {
    written->Clear();
    return E_UNEXPECTED;
  }
  // The head's content: style sheets and the title of the written page.
  std::vector<ComPtr<Node>> headContent;
  if (Element* from = written->head()) {
    for (const auto& child : from->children()) {
      if (ComPtr<Node> copy = CopyInto(*document_, *child)) headContent.push_back(copy);
    }
  }
  if (head) {
    head->ReplaceChildren(headContent);
  } else if (!headContent.empty()) {
    ComPtr<Element> made = document_->CreateElement(u"head");
    made->ReplaceChildren(headContent);
    root->InsertBefore(made.Get(), root->firstChild());
  }
  // The body with its own attributes (a page's colours live there). Its
  // scripts are copied as text and never run: the page's scripts ran once,
  // when it started.
  ComPtr<Node> newBody;
  if (Element* from = written->body()) newBody = CopyInto(*document_, *from);
  if (!newBody) newBody = ComPtr<Node>(document_->CreateElement(u"body").Get());
  // The new body takes the old body's place when the old one is a direct child of the root.
  // Otherwise the new body is appended to the root, and any old body is left where it is.
  if (body && body->parent() == root) {
    root->InsertBefore(newBody.Get(), body);
    root->RemoveChild(body);
  } else {
    root->AppendChild(newBody.Get());
  }
  written->Clear();
  return S_OK;
}

HRESULT DocumentObject::get_nodeType(LONG* type) {
  *type = 9;
  return S_OK;
}

STDMETHODIMP DocumentObject::attachEvent(BSTR event, IDispatch* handler, VARIANT_BOOL* result) {
  if (result) *result = VARIANT_FALSE;
  // Succeeds, with true, only for a handler, a non-empty event name and a present page. Otherwise
  // it returns false with S_OK.
  if (!handler || BstrText(event).empty() || !page_) return S_OK;
  EnsureBinding(*document_).events.Attach(BstrText(event), handler);
  if (result) *result = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DocumentObject::detachEvent(BSTR event, IDispatch* handler) {
  if (NodeBinding* binding = FindBinding(*document_)) binding->events.Detach(BstrText(event), handler);
  return S_OK;
}

STDMETHODIMP DocumentObject::SetClientSite(IOleClientSite* site) {
  // The client site is kept for QueryService.
  clientSite_ = site;
  return S_OK;
}

STDMETHODIMP DocumentObject::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  return clientSite_.CopyTo(site);
}

STDMETHODIMP DocumentObject::QueryService(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Services are tried in order: the element namespace table from the page, then the client site's
  // service provider, then the host's client services. If none answers, E_NOINTERFACE is returned.
  if (page_ && service == IID_IElementNamespaceTable) return page_->namespaces().QueryInterface(riid, ppv);
  // Anything else is the host's to answer.
  ComPtr<IServiceProvider> services = ComPtr<IServiceProvider>::QueryFrom(clientSite_.Get());
  if (services) return services->QueryService(service, riid, ppv);
  if (page_) {
    if (IServiceProvider* host = page_->host().ClientServices())
      return host->QueryService(service, riid, ppv);
  }
  return E_NOINTERFACE;
}

STDMETHODIMP DocumentObject::BeginUndoUnit(BSTR title) {
  // undoDepth_ counts open units. EndUndoUnit forwards to the edit hooks only while the count is
  // positive, so an End without a matching Begin is ignored.
  ++undoDepth_;
  if (page_ && page_->editHooks()) page_->editHooks()->BeginUndoUnit(BstrText(title));
  return S_OK;
}

STDMETHODIMP DocumentObject::EndUndoUnit() {
  if (undoDepth_ > 0) {
    --undoDepth_;
    if (page_ && page_->editHooks()) page_->editHooks()->EndUndoUnit();
  }
  return S_OK;
}

HRESULT DocumentObject::FindMember(std::u16string_view name, DWORD fdex, DISPID* id) {
  bool caseSensitive = (fdex & fdexNameCaseSensitive) != 0;
  // Names already given an ID reuse it. Event names are always accepted. Other names must already
  // be expandos, unless fdexNameEnsure asks for one to be created, which fails with E_OUTOFMEMORY
  // if it cannot be.
  if (auto known = names_.Find(name, caseSensitive)) {
    *id = *known;
    return S_OK;
  }
  NodeBinding& binding = EnsureBinding(*document_);
  if (!IsEventName(name) && !binding.expandos.Find(name, caseSensitive)) {
    if (!(fdex & fdexNameEnsure)) return DISP_E_UNKNOWNNAME;
    if (!binding.expandos.Ensure(name)) return E_OUTOFMEMORY;
  }
  return names_.IdFor(name, id);
}

HRESULT DocumentObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excepinfo) {
  const std::u16string* name = names_.NameOf(id);
  if (!name) return DISP_E_MEMBERNOTFOUND;
  NodeBinding& binding = EnsureBinding(*document_);
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const VARIANT* value = put ? PutValue(params) : nullptr;
  // A put with no value to put is refused.
  if (put && !value) return DISP_E_PARAMNOTOPTIONAL;
  if (IsEventName(*name)) {
    if (put) {
      // Handlers can be set only on a document with a page; without one the put is ignored and
      // S_OK returned.
      return page_ ? binding.events.SetProperty(*name, *value) : S_OK;
    }
    ComVariant handler = binding.events.Property(*name);
    // An unset handler reads as null, not as empty.
    if (handler.vt == VT_EMPTY) handler.vt = VT_NULL;
    return result ? handler.Detach(result) : S_OK;
  }
  return binding.expandos.Invoke(*name, flags, params, result, excepinfo);
}

HRESULT DocumentObject::DeleteMember(DISPID id) {
  const HRESULT deleted = DeleteExpando(*document_, names_.NameOf(id));
  // The ID is forgotten only when the expando was actually deleted.
  if (deleted == S_OK) names_.Forget(id);
  return deleted;
}

bool DocumentObject::MemberName(DISPID id, std::u16string* name) { return names_.CopyName(id, name); }

// ---------------------------------------------------------------- window

platform::DispTable<WindowObject> WindowObject::DispatchMembers() {
  using W = WindowObject;
  static const platform::DispMember<W> kMembers[] = {
      platform::DispProp(u"document", 1, &W::ScriptDocument),
      platform::DispProp(u"event", 2, &W::ScriptEvent),
      platform::DispMethod(u"setTimeout", 3, &W::ScriptSetTimeout, platform::DispOptional{2}),
      platform::DispMethod(u"clearTimeout", 4, &W::clearTimeout),
      platform::DispMethod(u"alert", 5, &W::ScriptAlert, platform::DispOptional{1}),
      platform::DispProp(u"external", 6, &W::get_external),
      platform::DispMethod(u"navigate", 7, &W::navigate),
      platform::DispProp(u"location", 8, &W::ScriptLocation, &W::ScriptPutLocation),
      platform::DispMethod(u"attachEvent", 9, &W::attachEvent),
      platform::DispMethod(u"detachEvent", 10, &W::detachEvent),
  };
  return kMembers;
}

STDMETHODIMP WindowObject::get_document(IHTMLDocument2** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!page_) return S_OK;
  *document = &page_->documentObject();
  (*document)->AddRef();
  return S_OK;
}

HRESULT WindowObject::ScriptDocument(IDispatch** out) {
  ComPtr<IHTMLDocument2> document;
  RETURN_IF_FAILED(get_document(document.AddressOf()));
  return AsDispatch(document, out);
}

STDMETHODIMP WindowObject::get_event(IHTMLEventObj** event) {
  if (!event) return E_POINTER;
  *event = nullptr;
  if (page_ && page_->CurrentEvent()) {
    *event = page_->CurrentEvent();
    (*event)->AddRef();
  }
  return S_OK;
}

HRESULT WindowObject::ScriptEvent(IDispatch** out) {
  ComPtr<IHTMLEventObj> event;
  RETURN_IF_FAILED(get_event(event.AddressOf()));
  if (!event) {
    *out = nullptr;
    return S_OK;
  }
  return AsDispatch(event, out);
}

STDMETHODIMP WindowObject::setTimeout(VARIANT* expression, LONG msec, VARIANT*, LONG* timerId) {
  // timerId starts at 0. Without a live page nothing is scheduled, and S_OK is returned with id 0.
  if (timerId) *timerId = 0;
  if (!expression) return E_INVALIDARG;
  if (!page_ || !page_->Live()) return S_OK;
  LONG id = 0;
  const HRESULT hr = page_->SetTimeout(*expression, msec, &id);
  if (timerId) *timerId = id;
  return hr;
}

HRESULT WindowObject::ScriptSetTimeout(VARIANT expression, VARIANT msec, VARIANT language, LONG* timerId) {
  LONG ms = 0;
  // An omitted or unconvertible delay becomes 0 ms. The language argument is passed on, and
  // setTimeout does not read it.
  if (!IsOmitted(msec)) {
    ComVariant number;
    if (SUCCEEDED(VariantChangeType(&number, &msec, 0, VT_I4))) ms = number.lVal;
  }
  return setTimeout(&expression, ms, &language, timerId);
}

STDMETHODIMP WindowObject::clearTimeout(LONG timerId) {
  if (page_) page_->ClearTimeout(timerId);
  return S_OK;
}

STDMETHODIMP WindowObject::alert(BSTR message) {
  // The box waits for a person while the script that asked waits on it,
  // and what runs meanwhile (the page's timers, the console's lines) runs
  // nested in that script: a script too deep to leave room for them fails
  // as a deeper call would, and shows no box (an alert reached by
  // recursion showed an empty box, and the console evaluated nothing until
  // it was closed).
  if (ScriptCallsLeft() < kScriptCallRoomToWait) return kScriptOutOfStack;
  // The host shows the clipped text; without a live page no box is shown and S_OK is returned.
  if (page_ && page_->Live()) page_->host().Alert(AlertText(BstrText(message)));
  return S_OK;
}

HRESULT WindowObject::ScriptAlert(VARIANT message) {
  // An omitted message shows an empty box.
  std::u16string text = IsOmitted(message) ? std::u16string() : VariantText(message);
  ComBSTR bstr(text);
  return alert(bstr);
}

STDMETHODIMP WindowObject::get_external(IDispatch** external) {
  if (!external) return E_POINTER;
  *external = nullptr;
  if (!page_) return S_OK;
  if (IDispatch* object = page_->External()) {
    *external = object;
    object->AddRef();
  }
  return S_OK;
}

STDMETHODIMP WindowObject::navigate(BSTR url) {
  if (page_) page_->Navigate(BstrText(url));
  return S_OK;
}

HRESULT WindowObject::ScriptLocation(IDispatch** out) {
  if (!page_) {
    *out = nullptr;
    return S_OK;
  }
  // Each read makes a new location object over the page's current document.
  return AsDispatch(MakeComObject<LocationObject>(ComPtr<Document>(&page_->document())), out);
}

HRESULT WindowObject::ScriptPutLocation(VARIANT url) {
  if (page_) page_->Navigate(VariantText(url));
  return S_OK;
}

STDMETHODIMP WindowObject::attachEvent(BSTR event, IDispatch* handler, VARIANT_BOOL* result) {
  if (result) *result = VARIANT_FALSE;
  if (!handler || BstrText(event).empty() || !page_) return S_OK;
  page_->windowHandlers().Attach(BstrText(event), handler);
  if (result) *result = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP WindowObject::detachEvent(BSTR event, IDispatch* handler) {
  if (page_) page_->windowHandlers().Detach(BstrText(event), handler);
  return S_OK;
}

HRESULT WindowObject::GlobalId(const std::u16string& name, DWORD fdex, DISPID* id) {
  // The DISPID comes from the script engine's global object; without a page or a global, the name
  // is unknown.
  IDispatchEx* global = page_ ? page_->ScriptGlobal() : nullptr;
  if (!global) return DISP_E_UNKNOWNNAME;
  ComBSTR bstr(name);
  return global->GetDispID(bstr, fdex, id);
}

HRESULT WindowObject::FindMember(std::u16string_view name, DWORD fdex, DISPID* id) {
  std::u16string n(name);
  DISPID globalId;
  // Names of page script are spelled exactly.
  HRESULT hr = GlobalId(n, (fdex & fdexNameEnsure) | fdexNameCaseSensitive, &globalId);
  if (FAILED(hr)) return hr;
  return names_.IdFor(n, id);
}

HRESULT WindowObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excepinfo) {
  const std::u16string* name = names_.NameOf(id);
  IDispatchEx* global = page_ ? page_->ScriptGlobal() : nullptr;
  if (!name || !global) return DISP_E_MEMBERNOTFOUND;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  DISPID globalId;
  // The global's DISPID is looked up again on every call, creating the name for puts. keep holds a
  // reference to the global during InvokeEx.
  RETURN_IF_FAILED(GlobalId(*name, fdexNameCaseSensitive | (put ? fdexNameEnsure : 0), &globalId));
  ComPtr<IDispatchEx> keep(global);
  return keep->InvokeEx(globalId, LOCALE_USER_DEFAULT, flags, params, result, excepinfo, nullptr);
}

HRESULT WindowObject::DeleteMember(DISPID id) {
  const std::u16string* name = names_.NameOf(id);
  IDispatchEx* global = page_ ? page_->ScriptGlobal() : nullptr;
  // S_FALSE is returned when there is no name or no global. The ID is forgotten only when the
  // global deleted the name.
  if (!name || !global) return S_FALSE;
  ComBSTR bstr(*name);
  const HRESULT deleted = global->DeleteMemberByName(bstr, fdexNameCaseSensitive);
  if (deleted == S_OK) names_.Forget(id);
  return deleted;
}

bool WindowObject::MemberName(DISPID id, std::u16string* name) { return names_.CopyName(id, name); }

}  // namespace platform::html
