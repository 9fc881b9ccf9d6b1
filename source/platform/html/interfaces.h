// The page engine's object model as the system's code sees it: documents,
// windows, elements, styles, events, element behaviours and the hosted
// browser control, in the shape of the browser control the system was
// written for. Each interface has only the members that the system uses.
//
// Every object here also answers IDispatch (IDispatchEx where script may add
// members), so page script reaches the same members by name ("innerHTML",
// "getElementById", "attachEvent"); the C++ members below are the ones the
// runtime calls directly.
//
// Conventions:
// - Strings in and out are BSTRs; an [out] BSTR the callee gives is the
//   caller's to free. An [out] interface pointer is counted.
// - "Not there" is S_OK with a null result (an attribute the element lacks,
//   an id no element has), unless a member says otherwise.
// - Style and attribute values travel as VARIANTs: VT_BSTR text, or VT_NULL
//   where the page defines nothing.
// - Event names carry their "on" prefix ("onclick", "onreadystatechange").
//   An event handler is an IDispatch whose default member (DISPID 0) is
//   called as a method with one argument, the event object.
//
// Threads: everything lives on the UI thread of the view that shows the page.
#pragma once

#include "platform/com/automation.h"
#include "platform/kernel/message_queue.h"

namespace platform::html {
class Painter;
}

struct IHTMLElement;
struct IHTMLElementCollection;
struct IHTMLEventObj;
struct IHTMLStyle;
struct IHTMLCurrentStyle;
struct IHTMLWindow2;
struct IHTMLStyleSheetsCollection;
struct IHTMLDOMAttribute;
struct IElementBehavior;

// ---------------------------------------------------------------- document

struct IHTMLDocument2 : IDispatch {
  // "loading", "interactive" or "complete".
  STDMETHOD(get_readyState)(BSTR* state) = 0;
  STDMETHOD(get_parentWindow)(IHTMLWindow2** window) = 0;
  STDMETHOD(get_body)(IHTMLElement** body) = 0;
  // Every element in tree order; item(name, index) finds by id or name.
  STDMETHOD(get_all)(IHTMLElementCollection** all) = 0;
  // "on" while the page is edited, "off" otherwise.
  STDMETHOD(get_designMode)(BSTR* mode) = 0;
  STDMETHOD(put_designMode)(BSTR mode) = 0;
  STDMETHOD(get_styleSheets)(IHTMLStyleSheetsCollection** sheets) = 0;
  // A new element of the tag (no parent yet).
  STDMETHOD(createElement)(BSTR tag, IHTMLElement** element) = 0;
  // The page window's script namespace (IDispatchEx): what page script
  // sees as its global object. Objects put into it become script globals.
  STDMETHOD(get_Script)(IDispatch** script) = 0;
  // The address the page came from.
  STDMETHOD(get_URL)(BSTR* url) = 0;
  // Replaces the shown page's content with the markup of `texts` (a
  // one-dimensional array of VARIANTs holding VT_BSTR markup, written one
  // after the other), read as a whole page: its head and body take the place
  // of the current ones; its scripts do not run. Script calls it as
  // document.write(markup). Documents that cannot be written answer
  // E_NOTIMPL.
  STDMETHOD(write)(SAFEARRAY* texts) { return E_NOTIMPL; }
};

struct IHTMLDocument3 : IDispatch {
  STDMETHOD(getElementById)(BSTR id, IHTMLElement** element) = 0;
  STDMETHOD(get_documentElement)(IHTMLElement** element) = 0;
  // `result` VARIANT_TRUE when the handler was added.
  STDMETHOD(attachEvent)(BSTR event, IDispatch* handler, VARIANT_BOOL* result) = 0;
  STDMETHOD(detachEvent)(BSTR event, IDispatch* handler) = 0;
};

// document.all and element collections.
struct IHTMLElementCollection : IDispatch {
  STDMETHOD(get_length)(LONG* length) = 0;
  // `name` an index (number) or an id/name (text); `index` picks among
  // several elements of one name (0 = the first). Null when none.
  STDMETHOD(item)(VARIANT name, VARIANT index, IDispatch** element) = 0;
};

// ----------------------------------------------------------------- element

struct IHTMLElement : IDispatch {
  STDMETHOD(get_id)(BSTR* id) = 0;
  STDMETHOD(put_id)(BSTR id) = 0;
  STDMETHOD(get_className)(BSTR* name) = 0;
  STDMETHOD(put_className)(BSTR name) = 0;
  // The local name in capitals ("DIV", "IMG", "BUTTON" for lumivane:button).
  STDMETHOD(get_tagName)(BSTR* tag) = 0;
  STDMETHOD(get_innerHTML)(BSTR* html) = 0;
  STDMETHOD(put_innerHTML)(BSTR html) = 0;
  STDMETHOD(get_innerText)(BSTR* text) = 0;
  STDMETHOD(put_innerText)(BSTR text) = 0;
  STDMETHOD(get_outerHTML)(BSTR* html) = 0;
  // The element's inline style.
  STDMETHOD(get_style)(IHTMLStyle** style) = 0;
  // where: "beforeBegin", "afterBegin", "beforeEnd" or "afterEnd".
  STDMETHOD(insertAdjacentHTML)(BSTR where, BSTR html) = 0;
  // Geometry of the laid-out page, relative to offsetParent.
  STDMETHOD(get_offsetLeft)(LONG* value) = 0;
  STDMETHOD(get_offsetTop)(LONG* value) = 0;
  STDMETHOD(get_offsetWidth)(LONG* value) = 0;
  STDMETHOD(get_offsetHeight)(LONG* value) = 0;
  STDMETHOD(get_offsetParent)(IHTMLElement** parent) = 0;
  STDMETHOD(get_parentElement)(IHTMLElement** parent) = 0;
  // The element's document (IHTMLDocument2 and IHTMLDocument3).
  STDMETHOD(get_document)(IDispatch** document) = 0;
  // VT_NULL when the element has no such attribute. `flags` is not used.
  STDMETHOD(getAttribute)(BSTR name, LONG flags, VARIANT* value) = 0;
  STDMETHOD(setAttribute)(BSTR name, VARIANT value, LONG flags) = 0;
  STDMETHOD(removeAttribute)(BSTR name, LONG flags, VARIANT_BOOL* removed) = 0;
};

struct IHTMLElement2 : IDispatch {
  // The cascaded style (read only).
  STDMETHOD(get_currentStyle)(IHTMLCurrentStyle** style) = 0;
  // Mouse events go to this element until releaseCapture.
  STDMETHOD(setCapture)(VARIANT_BOOL containerCapture) = 0;
  STDMETHOD(releaseCapture)() = 0;
  STDMETHOD(attachEvent)(BSTR event, IDispatch* handler, VARIANT_BOOL* result) = 0;
  STDMETHOD(detachEvent)(BSTR event, IDispatch* handler) = 0;
  // where as insertAdjacentHTML; `inserted` is the element put in.
  STDMETHOD(insertAdjacentElement)(BSTR where, IHTMLElement* element, IHTMLElement** inserted) = 0;
  // Attaches the behaviour the host's behaviour factory gives for `url`.
  STDMETHOD(addBehavior)(BSTR url, VARIANT* factory, LONG* cookie) = 0;
  STDMETHOD(removeBehavior)(LONG cookie, VARIANT_BOOL* removed) = 0;
};

struct IHTMLDOMNode : IDispatch {
  // 1 element, 3 text, 8 comment, 9 document.
  STDMETHOD(get_nodeType)(LONG* type) = 0;
  STDMETHOD(get_nodeName)(BSTR* name) = 0;
  // Text of a text or comment node; VT_NULL for an element.
  STDMETHOD(get_nodeValue)(VARIANT* value) = 0;
  STDMETHOD(put_nodeValue)(VARIANT value) = 0;
  STDMETHOD(get_firstChild)(IHTMLDOMNode** child) = 0;
  STDMETHOD(get_parentNode)(IHTMLDOMNode** parent) = 0;
  STDMETHOD(get_nextSibling)(IHTMLDOMNode** sibling) = 0;
  // The element's attribute collection (IHTMLAttributeCollection2).
  STDMETHOD(get_attributes)(IDispatch** attributes) = 0;
  STDMETHOD(appendChild)(IHTMLDOMNode* child, IHTMLDOMNode** appended) = 0;
  STDMETHOD(removeChild)(IHTMLDOMNode* child, IHTMLDOMNode** removed) = 0;
};

struct IHTMLAttributeCollection2 : IDispatch {
  // Null when the element has no such attribute.
  STDMETHOD(getNamedItem)(BSTR name, IHTMLDOMAttribute** attribute) = 0;
};

struct IHTMLDOMAttribute : IDispatch {
  STDMETHOD(get_nodeName)(BSTR* name) = 0;
  STDMETHOD(get_nodeValue)(VARIANT* value) = 0;  // VT_BSTR
  STDMETHOD(get_specified)(VARIANT_BOOL* specified) = 0;
};

struct IHTMLImgElement : IDispatch {
  STDMETHOD(get_src)(BSTR* src) = 0;
  // The image is read at once: its natural size is known when this returns.
  STDMETHOD(put_src)(BSTR src) = 0;
  // The laid-out size (the natural size when nothing else sets it).
  STDMETHOD(get_width)(LONG* width) = 0;
  STDMETHOD(put_width)(LONG width) = 0;
  STDMETHOD(get_height)(LONG* height) = 0;
  STDMETHOD(put_height)(LONG height) = 0;
  STDMETHOD(get_complete)(VARIANT_BOOL* complete) = 0;
};

// <embed src="sound.wav">: the page's sounds.
struct IHTMLEmbedElement : IDispatch {
  STDMETHOD(get_src)(BSTR* src) = 0;
  STDMETHOD(Play)() = 0;
};

// ------------------------------------------------------------------ styles

// An element's inline style. Names in CSS form ("background-image") or
// script form ("backgroundImage"), any letter case; unknown names are kept.
struct IHTMLStyle : IDispatch {
  // VT_BSTR; VT_NULL for an unknown property that is not set ("" for a
  // standard one).
  STDMETHOD(getAttribute)(BSTR name, LONG flags, VARIANT* value) = 0;
  // Setting "" removes the property, so the style sheets apply again.
  STDMETHOD(setAttribute)(BSTR name, VARIANT value, LONG flags) = 0;
  STDMETHOD(removeAttribute)(BSTR name, LONG flags, VARIANT_BOOL* removed) = 0;
  STDMETHOD(get_cssText)(BSTR* text) = 0;
  STDMETHOD(put_cssText)(BSTR text) = 0;
  // top and left as numbers of pixels (posTop 12 sets top "12px").
  STDMETHOD(get_posTop)(float* value) = 0;
  STDMETHOD(put_posTop)(float value) = 0;
  STDMETHOD(get_posLeft)(float* value) = 0;
  STDMETHOD(put_posLeft)(float value) = 0;
};

// The cascaded style of an element: the specified value as the page wrote
// it ("50%", "auto", "url('x.gif')"). A standard property nothing sets
// gives its inherited or initial value; an unknown one gives VT_NULL.
struct IHTMLCurrentStyle : IDispatch {
  STDMETHOD(getAttribute)(BSTR name, LONG flags, VARIANT* value) = 0;
};

// The declarations of one style-sheet rule.
struct IHTMLRuleStyle : IDispatch {
  STDMETHOD(getAttribute)(BSTR name, LONG flags, VARIANT* value) = 0;  // VT_NULL when not set
  STDMETHOD(setAttribute)(BSTR name, VARIANT value, LONG flags) = 0;
};

struct IHTMLStyleSheetRule : IDispatch {
  STDMETHOD(get_selectorText)(BSTR* text) = 0;
  STDMETHOD(get_style)(IHTMLRuleStyle** style) = 0;
};

struct IHTMLStyleSheetRulesCollection : IDispatch {
  STDMETHOD(get_length)(LONG* length) = 0;
  STDMETHOD(item)(LONG index, IHTMLStyleSheetRule** rule) = 0;
};

struct IHTMLStyleSheet : IDispatch {
  STDMETHOD(get_href)(BSTR* href) = 0;  // empty for a <style> block
  STDMETHOD(get_rules)(IHTMLStyleSheetRulesCollection** rules) = 0;
};

struct IHTMLStyleSheetsCollection : IDispatch {
  STDMETHOD(get_length)(LONG* length) = 0;
  // `index` a number; VT_DISPATCH result (IHTMLStyleSheet).
  STDMETHOD(item)(VARIANT* index, VARIANT* sheet) = 0;
};

// ------------------------------------------------------------------ window

struct IHTMLWindow2 : IDispatch {
  STDMETHOD(get_document)(IHTMLDocument2** document) = 0;
  // The event being dispatched; null between events.
  STDMETHOD(get_event)(IHTMLEventObj** event) = 0;
  // `expression` a function (VT_DISPATCH, called as its default member
  // without arguments) or script text (VT_BSTR, run in the page's engine);
  // `language` is not used. The id is never 0.
  STDMETHOD(setTimeout)(VARIANT* expression, LONG msec, VARIANT* language, LONG* timerId) = 0;
  STDMETHOD(clearTimeout)(LONG timerId) = 0;
  // Asks the host (IDocHostShowUI::ShowMessage) to show the text.
  STDMETHOD(alert)(BSTR message) = 0;
  // What the host gives through IDocHostUIHandler::GetExternal; null when
  // the host gives nothing.
  STDMETHOD(get_external)(IDispatch** external) = 0;
  // Navigates the view that shows the page (window.location = url).
  STDMETHOD(navigate)(BSTR url) = 0;
};

struct IHTMLWindow3 : IDispatch {
  STDMETHOD(attachEvent)(BSTR event, IDispatch* handler, VARIANT_BOOL* result) = 0;
  STDMETHOD(detachEvent)(BSTR event, IDispatch* handler) = 0;
  STDMETHOD(setTimeout)(VARIANT* expression, LONG msec, VARIANT* language, LONG* timerId) = 0;
};

// The event being dispatched. Behaviours' custom events carry extra
// members that the firing code adds by name (IDispatchEx).
struct IHTMLEventObj : IDispatch {
  STDMETHOD(get_type)(BSTR* type) = 0;  // without "on": "click"
  STDMETHOD(get_srcElement)(IHTMLElement** element) = 0;
  // 1 for the left mouse button, 0 when no button is down.
  STDMETHOD(get_button)(LONG* button) = 0;
  // Position in the view's client area.
  STDMETHOD(get_clientX)(LONG* x) = 0;
  STDMETHOD(get_clientY)(LONG* y) = 0;
  STDMETHOD(get_keyCode)(LONG* code) = 0;
  // Whether Shift and Ctrl were held (key events; false for the others).
  STDMETHOD(get_shiftKey)(VARIANT_BOOL* down) = 0;
  STDMETHOD(get_ctrlKey)(VARIANT_BOOL* down) = 0;
  STDMETHOD(get_cancelBubble)(VARIANT_BOOL* cancel) = 0;
  STDMETHOD(put_cancelBubble)(VARIANT_BOOL cancel) = 0;
  // VT_EMPTY until a handler sets it; VT_BOOL false cancels the default action.
  STDMETHOD(get_returnValue)(VARIANT* value) = 0;
  STDMETHOD(put_returnValue)(VARIANT value) = 0;
};

// --------------------------------------------------------------- behaviours

// Notify events.
constexpr LONG BEHAVIOREVENT_CONTENTREADY = 0;
constexpr LONG BEHAVIOREVENT_DOCUMENTREADY = 1;

struct IElementBehaviorSite : IUnknown {
  STDMETHOD(GetElement)(IHTMLElement** element) = 0;
  STDMETHOD(RegisterNotification)(LONG event) = 0;
};

struct IElementBehavior : IUnknown {
  STDMETHOD(Init)(IElementBehaviorSite* site) = 0;
  STDMETHOD(Notify)(LONG event, VARIANT* value) = 0;
  // The page goes away (or the behaviour is removed): let go of the site.
  STDMETHOD(Detach)() = 0;
};

// Custom events of a behaviour run the element's handlers of that name
// (attributes such as onchange="...", and attachEvent handlers).
struct IElementBehaviorSiteOM2 : IUnknown {
  STDMETHOD(RegisterEvent)(BSTR name, LONG flags, LONG* cookie) = 0;
  STDMETHOD(GetEventCookie)(BSTR name, LONG* cookie) = 0;
  STDMETHOD(FireEvent)(LONG cookie, IHTMLEventObj* event) = 0;
  // A new event object (IDispatchEx: the firer may add members to it).
  STDMETHOD(CreateEventObject)(IHTMLEventObj** event) = 0;
  // The name under which page script finds the behaviour's members.
  STDMETHOD(RegisterName)(BSTR name) = 0;
};

struct IElementBehaviorSiteLayout : IUnknown {
  STDMETHOD(InvalidateSize)() = 0;
};

// What a painting behaviour asks of its site: its element's area painted
// again (a new video frame, a changed state text) without any change of
// layout. A null rectangle is the whole element.
struct IHTMLPaintSite : IUnknown {
  STDMETHOD(InvalidateRect)(RECT* rect) = 0;
};

// A behaviour that paints answers IHTMLPainter: it draws over its element
// after the element itself is drawn.
struct IHTMLPainter : IUnknown {
  STDMETHOD(Draw)(RECT bounds, RECT update, LONG flags, platform::html::Painter* painter) = 0;
  STDMETHOD(OnResize)(SIZE size) = 0;
};

// What a painting behaviour may also say about its painting (the engine asks
// for it each time it paints the element): room around the element's border
// box that it paints in too (rcExpand: left, top, right and bottom widths),
// and whether it draws over the whole page (HTMLPAINT_ZORDER_WINDOW_TOP:
// after every element is painted) rather than right after its own element.
constexpr LONG HTMLPAINTER_OPAQUE = 0x1;
constexpr LONG HTMLPAINTER_TRANSPARENT = 0x2;
constexpr LONG HTMLPAINTER_HITTEST = 0x20;
constexpr LONG HTMLPAINTER_NOPHYSICALCLIP = 0x2000;
constexpr LONG HTMLPAINT_ZORDER_NONE = 0;
constexpr LONG HTMLPAINT_ZORDER_WINDOW_TOP = 8;
struct HTML_PAINTER_INFO {
  LONG lFlags = 0;
  LONG lZOrder = HTMLPAINT_ZORDER_NONE;
  RECT rcExpand{};
};
struct IHTMLPainterInfo : IUnknown {
  STDMETHOD(GetPainterInfo)(HTML_PAINTER_INFO* info) = 0;
};

// A painting behaviour whose painter information carries HTMLPAINTER_HITTEST
// may also answer this: whether a press at `point` (relative to the top-left
// corner of its painting area, the border box grown by rcExpand) hits its
// element. The engine sets `*hit` to FALSE before it asks, so a painter that
// does not write it misses. `part` is the painter's own number for what was
// hit (0 when it has none).
struct IHTMLPainterHitTest : IUnknown {
  STDMETHOD(HitTestPoint)(POINT point, BOOL* hit, LONG* part) = 0;
};

struct IElementBehaviorFactory : IUnknown {
  // `name` the behaviour's name (the tag's local name for namespace tags);
  // `url` when there is no name (addBehavior). E_FAIL: no behaviour.
  STDMETHOD(FindBehavior)(BSTR name, BSTR url, IElementBehaviorSite* site, IElementBehavior** behavior) = 0;
};

struct IElementNamespace : IUnknown {
  STDMETHOD(AddTag)(BSTR tag, LONG flags) = 0;
};

struct IElementNamespaceFactory : IUnknown {
  STDMETHOD(Create)(IElementNamespace* ns) = 0;
};

struct IElementNamespaceFactoryCallback : IUnknown {
  STDMETHOD(Resolve)(BSTR ns, BSTR tag, BSTR attributes, IElementNamespace* nsOut) = 0;
};

constexpr LONG ELEMENTNAMESPACEFLAGS_ALLOWANYTAG = 1;
constexpr LONG ELEMENTNAMESPACEFLAGS_QUERYFORUNKNOWNTAGS = 2;

// The namespaces of a document: a tag "ns:tag" gets a behaviour only when
// its namespace was added with a factory and the tag is known to it.
struct IElementNamespaceTable : IUnknown {
  STDMETHOD(AddNamespace)(BSTR ns, BSTR urn, LONG flags, VARIANT* factory) = 0;
};

// The host puts its namespaces into each document it loads.
struct IHostBehaviorInit : IUnknown {
  STDMETHOD(PopulateNamespaceTable)() = 0;
};

// Undo units of the editor; the runtime only ends them.
struct IMarkupServices : IUnknown {
  STDMETHOD(BeginUndoUnit)(BSTR title) = 0;
  STDMETHOD(EndUndoUnit)() = 0;
};

// ------------------------------------------------------------ the control

// The client site: the host's side of an embedded control.
struct IOleClientSite : IUnknown {
  STDMETHOD(SaveObject)() = 0;
  STDMETHOD(GetMoniker)(DWORD assign, DWORD which, IUnknown** moniker) = 0;
  STDMETHOD(GetContainer)(IUnknown** container) = 0;
  STDMETHOD(ShowObject)() = 0;
  STDMETHOD(OnShowWindow)(BOOL show) = 0;
  STDMETHOD(RequestNewObjectLayout)() = 0;
};

struct IOleObject : IUnknown {
  STDMETHOD(SetClientSite)(IOleClientSite* site) = 0;
  STDMETHOD(GetClientSite)(IOleClientSite** site) = 0;
};

struct DOCHOSTUIINFO {
  ULONG cbSize;
  DWORD dwFlags;
  DWORD dwDoubleClick;
  OLECHAR* pchHostCss;
  OLECHAR* pchHostNS;
};

constexpr DWORD DOCHOSTUIFLAG_NO3DBORDER = 0x00000004;
constexpr DWORD DOCHOSTUIFLAG_SCROLL_NO = 0x00000008;
constexpr DWORD DOCHOSTUIFLAG_DIV_BLOCKDEFAULT = 0x00000100;
constexpr DWORD DOCHOSTUIFLAG_NO3DOUTERBORDER = 0x00200000;
constexpr DWORD DOCHOSTUIDBLCLK_DEFAULT = 0;

// Context menu kinds of ShowContextMenu.
constexpr DWORD CONTEXT_MENU_DEFAULT = 0;

// The host's answers to the control's questions (client site, or found
// from it by QueryInterface). E_NOTIMPL everywhere means "do your own".
struct IDocHostUIHandler : IUnknown {
  // S_OK: the host handled it (no menu); anything else: the control's own.
  STDMETHOD(ShowContextMenu)(DWORD id, POINT* point, IUnknown* target, IDispatch* object) = 0;
  STDMETHOD(GetHostInfo)(DOCHOSTUIINFO* info) = 0;
  STDMETHOD(ShowUI)(DWORD id, IUnknown* active, IUnknown* target, IUnknown* frame, IUnknown* doc) = 0;
  STDMETHOD(HideUI)() = 0;
  STDMETHOD(UpdateUI)() = 0;
  STDMETHOD(EnableModeless)(BOOL enable) = 0;
  STDMETHOD(OnDocWindowActivate)(BOOL activate) = 0;
  STDMETHOD(OnFrameWindowActivate)(BOOL activate) = 0;
  STDMETHOD(ResizeBorder)(const RECT* border, IUnknown* window, BOOL frameWindow) = 0;
  // S_OK: the host swallowed the key; S_FALSE: the control handles it.
  STDMETHOD(TranslateAccelerator)(const platform::MSG* msg, const GUID* group, DWORD command) = 0;
  STDMETHOD(GetOptionKeyPath)(LPOLESTR* key, DWORD reserved) = 0;
  STDMETHOD(GetDropTarget)(IUnknown* dropTarget, IUnknown** replacement) = 0;
  STDMETHOD(GetExternal)(IDispatch** external) = 0;
  STDMETHOD(TranslateUrl)(DWORD translate, LPOLESTR url, LPOLESTR* translated) = 0;
  STDMETHOD(FilterDataObject)(IUnknown* object, IUnknown** replacement) = 0;
};

// Message boxes of the page (alert). S_OK: the host showed it.
struct IDocHostShowUI : IUnknown {
  STDMETHOD(ShowMessage)
  (void* window, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR helpFile, DWORD helpContext,
   LONG* result) = 0;
  STDMETHOD(ShowHelp)
  (void* window, LPOLESTR helpFile, UINT command, DWORD data, POINT point, IDispatch* hit) = 0;
};

// The browser control. Events go to advised sinks as IDispatch::Invoke
// with these DISPIDs (arguments in script order, reversed in DISPPARAMS as
// usual):
//   DISPID_BEFORENAVIGATE2 (250): browser (VT_DISPATCH), URL (VT_VARIANT by
//     reference to VT_BSTR), flags, target frame, post data, headers (each
//     VT_VARIANT by reference, empty), cancel (VT_BOOL by reference: set it
//     to VARIANT_TRUE to stay on the current page);
//   DISPID_NAVIGATECOMPLETE2 (252): browser, URL (by reference);
//   DISPID_DOCUMENTCOMPLETE (259): browser, URL (by reference);
//   DISPID_DOWNLOADCOMPLETE (104): no arguments.
constexpr DISPID DISPID_DOWNLOADCOMPLETE = 104;
constexpr DISPID DISPID_BEFORENAVIGATE2 = 250;
constexpr DISPID DISPID_NAVIGATECOMPLETE2 = 252;
constexpr DISPID DISPID_DOCUMENTCOMPLETE = 259;

struct IWebBrowser2 : IDispatch {
  // `url` VT_BSTR: a file path, a "file:\\" URL or "about:blank"; the other
  // arguments are not used. The page is read, shown and its scripts run
  // before DocumentComplete is sent; relative links resolve against it.
  STDMETHOD(Navigate2)
  (VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* postData, VARIANT* headers) = 0;
  // The current page (IHTMLDocument2); null before the first navigation.
  STDMETHOD(get_Document)(IDispatch** document) = 0;
  STDMETHOD(get_LocationURL)(BSTR* url) = 0;
  // Event connection (the control's DWebBrowserEvents2 source). A sink
  // advised twice is refused with E_FAIL.
  STDMETHOD(Advise)(IDispatch* sink, DWORD* cookie) = 0;
  STDMETHOD(Unadvise)(DWORD cookie) = 0;
};

// Interface identities.
LV_INTERFACE_ID(IHTMLDocument2, 0xA18FBE25, 0xDDD4, 0x43A1, 0x8E, 0x9E, 0x4A, 0xCF, 0xD8, 0xA3, 0x97, 0x57);
LV_INTERFACE_ID(IHTMLDocument3, 0x55FF9D8E, 0xF85B, 0x4D8F, 0x8C, 0xC9, 0x09, 0x64, 0xE9, 0x9F, 0xDC, 0xE6);
LV_INTERFACE_ID(IHTMLElementCollection, 0x9DFF7A71, 0xCD33, 0x488B, 0x9C, 0x30, 0xAE, 0x39, 0x91, 0x17, 0x3C,
                0xB2);
LV_INTERFACE_ID(IHTMLElement, 0x38E4941F, 0xE072, 0x461A, 0x89, 0x5A, 0x3C, 0x5B, 0x3C, 0xBC, 0xA1, 0xAE);
LV_INTERFACE_ID(IHTMLElement2, 0x6160C800, 0x895A, 0x432C, 0xBC, 0x39, 0x6D, 0xF1, 0x3E, 0x72, 0x1C, 0x23);
LV_INTERFACE_ID(IHTMLDOMNode, 0x54769A1A, 0x8164, 0x4CAF, 0x95, 0x98, 0x35, 0x03, 0xE6, 0xE9, 0x3F, 0x8A);
LV_INTERFACE_ID(IHTMLAttributeCollection2, 0x327D05FE, 0x42ED, 0x4854, 0xAC, 0x1F, 0x29, 0xB5, 0x0B, 0xD1,
                0xDA, 0x97);
LV_INTERFACE_ID(IHTMLDOMAttribute, 0x552A730E, 0xBA77, 0x4490, 0xB7, 0x49, 0x27, 0x35, 0x65, 0xAF, 0x72,
                0x0E);
LV_INTERFACE_ID(IHTMLImgElement, 0xD6628E5B, 0xD454, 0x4B48, 0x8A, 0x3B, 0xC2, 0x32, 0x30, 0x71, 0x77, 0x21);
LV_INTERFACE_ID(IHTMLEmbedElement, 0xAF48AF98, 0x2070, 0x4CDB, 0xA9, 0x0D, 0x3E, 0x0D, 0xE3, 0x84, 0x6F,
                0x2C);
LV_INTERFACE_ID(IHTMLStyle, 0xEA3E296B, 0x5619, 0x4FBD, 0x96, 0x45, 0xC7, 0x63, 0x9A, 0x4D, 0xFE, 0xF0);
LV_INTERFACE_ID(IHTMLCurrentStyle, 0x20AB6320, 0x7972, 0x4170, 0xAD, 0x96, 0xDF, 0x70, 0x5A, 0x83, 0xF7,
                0x26);
LV_INTERFACE_ID(IHTMLRuleStyle, 0xC3D8CD99, 0xFB3F, 0x4B31, 0x80, 0xCC, 0x4E, 0x83, 0x08, 0xC5, 0x8E, 0x49);
LV_INTERFACE_ID(IHTMLStyleSheetRule, 0xB15DB909, 0x78DC, 0x4F5B, 0x97, 0x82, 0xC3, 0xEE, 0x99, 0x90, 0x85,
                0x94);
LV_INTERFACE_ID(IHTMLStyleSheetRulesCollection, 0x7D44B73A, 0xEFF9, 0x4BAC, 0xB1, 0x21, 0xC3, 0x4F, 0x0E,
                0x31, 0xE3, 0x04);
LV_INTERFACE_ID(IHTMLStyleSheet, 0x1B6CEC1E, 0x82BD, 0x469E, 0xB5, 0xA2, 0xC4, 0xA6, 0x1C, 0x7D, 0x83, 0x7B);
LV_INTERFACE_ID(IHTMLStyleSheetsCollection, 0x42811ECB, 0xD157, 0x4C99, 0x91, 0xD7, 0x89, 0xF4, 0x02, 0xD2,
                0x4E, 0x1B);
LV_INTERFACE_ID(IHTMLWindow2, 0x19D18289, 0xB709, 0x4EAF, 0x8A, 0x90, 0xB6, 0xFB, 0xEE, 0x2C, 0xC1, 0x26);
LV_INTERFACE_ID(IHTMLWindow3, 0x42F3CCC2, 0xB4FE, 0x4989, 0xBB, 0x06, 0xBD, 0xF9, 0x17, 0x55, 0x43, 0x30);
LV_INTERFACE_ID(IHTMLEventObj, 0x1D08CEE5, 0x757C, 0x43DB, 0xBB, 0xB2, 0x1A, 0xA4, 0x4B, 0x8C, 0x55, 0xF1);
LV_INTERFACE_ID(IElementBehaviorSite, 0xA3542162, 0x558C, 0x40FC, 0x8D, 0xB5, 0x88, 0xF9, 0x25, 0x96, 0x92,
                0x23);
LV_INTERFACE_ID(IElementBehavior, 0x3050F425, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B);
LV_INTERFACE_ID(IElementBehaviorSiteOM2, 0x0CB1D1CE, 0x1064, 0x44CC, 0x99, 0xD0, 0x63, 0x9F, 0x6A, 0x38, 0x57,
                0x99);
LV_INTERFACE_ID(IElementBehaviorSiteLayout, 0xFA8B0FF5, 0x9DCF, 0x4969, 0xA3, 0x5F, 0x92, 0x6D, 0xA2, 0xF4,
                0x47, 0x22);
LV_INTERFACE_ID(IHTMLPaintSite, 0x6D1A3B52, 0x8C47, 0x4E0B, 0x9F, 0x21, 0x53, 0xA8, 0x7E, 0x64, 0x0C, 0xD9);
LV_INTERFACE_ID(IHTMLPainter, 0xC1BE09E8, 0x0374, 0x41A3, 0xA6, 0x0C, 0xDE, 0x2D, 0xFB, 0x6D, 0x04, 0x5E);
LV_INTERFACE_ID(IHTMLPainterInfo, 0x5E0B5D31, 0x7C2A, 0x4F6E, 0x9B, 0x44, 0x1D, 0x83, 0x6A, 0x2F, 0x90, 0x17);
LV_INTERFACE_ID(IHTMLPainterHitTest, 0x3B8E42A7, 0x5D19, 0x4C60, 0x8E, 0x2F, 0x61, 0x0A, 0xC4, 0x73, 0xB9,
                0x58);
// The behaviour factory is also the service a host answers for it.
LV_INTERFACE_ID(IElementBehaviorFactory, 0x3050F429, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE,
                0x0B);
inline constexpr const GUID& SID_SElementBehaviorFactory = IID_IElementBehaviorFactory;
LV_INTERFACE_ID(IElementNamespace, 0xD1BE81FA, 0xDEF1, 0x4040, 0x9F, 0x6F, 0x11, 0xF3, 0xFF, 0x54, 0xE8,
                0xEF);
LV_INTERFACE_ID(IElementNamespaceFactory, 0x9D7916E3, 0x1E67, 0x48C5, 0xA2, 0xF9, 0xB0, 0x57, 0x27, 0xBE,
                0xC3, 0xAE);
LV_INTERFACE_ID(IElementNamespaceFactoryCallback, 0x093BFCD8, 0x4822, 0x44DB, 0xA4, 0xB6, 0x6D, 0x51, 0x8C,
                0x78, 0x2C, 0x01);
LV_INTERFACE_ID(IElementNamespaceTable, 0x3050F670, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE,
                0x0B);
LV_INTERFACE_ID(IHostBehaviorInit, 0x3050F842, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE,
                0x0B);
LV_INTERFACE_ID(IMarkupServices, 0xE30E1D9C, 0x5489, 0x482E, 0xBB, 0x27, 0x08, 0x6F, 0xCB, 0x8B, 0xFF, 0x37);
LV_INTERFACE_ID(IOleClientSite, 0x9381741F, 0x1B1A, 0x40D1, 0x8B, 0x01, 0xF1, 0x98, 0xA1, 0xA7, 0x10, 0x71);
LV_INTERFACE_ID(IOleObject, 0x9A2B9BD0, 0xF946, 0x4301, 0x96, 0xA4, 0x65, 0xBA, 0xDA, 0x30, 0xFC, 0xE9);
LV_INTERFACE_ID(IDocHostUIHandler, 0x0FAE35C1, 0x84B7, 0x4225, 0x8A, 0xDB, 0xA0, 0xC5, 0x79, 0x96, 0x20,
                0xEB);
LV_INTERFACE_ID(IDocHostShowUI, 0x7C121F7F, 0x5269, 0x4BEA, 0x97, 0xEA, 0x39, 0x3F, 0x20, 0x50, 0x2A, 0x74);
LV_INTERFACE_ID(IWebBrowser2, 0xAAC6204B, 0xC7A3, 0x4BE6, 0xB8, 0x22, 0x70, 0x33, 0x21, 0x48, 0x54, 0xB0);

// The class of the browser control, for hosts that create it by class.
LV_DEFINE_GUID(CLSID_WebBrowser, 0x8856F961, 0x340A, 0x11D0, 0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2);
