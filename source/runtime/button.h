// The button behaviour: turns a lumivane:button element of a project page
// into a push button or a toggle button.
//
// When the page has loaded, the behaviour reads the button's look and
// texts from the element's class (custom style properties such as
// "upImage", "downImage", "togglebutton", "press-color") and from the
// element's own attributes, which override them; it then replaces the
// element's content by generated cells (the normal image "<id>_img", the
// pressed image "<id>_img_1", the vertically centred text "<id>_txt" and,
// with a sound, a hidden sound object "<id>_sound") and from then on shows
// the normal, the pressed or the on look. A page may supply the cells
// itself (dont_layout); the behaviour finds them by the same ids.
//
// The behaviour calls no project script. A press reaches the lighting
// network through the page's own handlers on the element: its onclick, and
// the events the behaviour fires on it, "onchange" (a toggle button
// changed its state) and "onlongclick" (the button was held for a second,
// only for elements with an onlongclick attribute; the click that follows
// is then swallowed). Page script reaches ILvButtonBehaviour through the
// element: el.state, el.Toggle(), el.ontext, el.offtext, el.buttontext.
//
// The mouse handlers are attached to the page document, not to the
// element: every button of a page sees every mouse event after the
// element's own handlers ran, and picks its own by the element's id.
//
// Threads: the page's UI thread only; nothing is locked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/dispatch_table.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "runtime/event_sinks.h"
#include "runtime/object_safety.h"
#include "runtime/object_with_site.h"

// ---- Process-wide settings of the page runtime ----
//
// "OptimiseCE", the desktop's option that draws buttons with alpha images
// in the plain image form (the alpha form leans on an image filter that
// slows the panel down). On by default; the application frame sets it from
// its settings at start-up. Any thread may read or set it.
void SetOptimiseCE(bool on);
bool OptimiseCE();

// Whether images that carry alpha (`alpha`) are drawn in the alpha form:
// only on the desktop with OptimiseCE off. The panel has no alpha form and
// ignores OptimiseCE: its buttons and preset gangs always use the image
// form.
bool UseAlphaMarkup(bool alpha);

struct ILvButtonBehaviour : IDispatch {
  // VT_BOOL: whether a toggle button is on.
  STDMETHOD(get_state)(VARIANT* pState) = 0;
  // Sets a toggle button's state ("true"/"false", or anything that
  // converts to a boolean); fires nothing. A push button ignores it.
  STDMETHOD(put_state)(VARIANT state) = 0;
  // Flips a toggle button's state and fires "onchange".
  STDMETHOD(Toggle)() = 0;
  STDMETHOD(get_ontext)(VARIANT* pText) = 0;
  STDMETHOD(put_ontext)(VARIANT text) = 0;
  STDMETHOD(get_offtext)(VARIANT* pText) = 0;
  STDMETHOD(put_offtext)(VARIANT text) = 0;
  STDMETHOD(get_buttontext)(VARIANT* pText) = 0;
  STDMETHOD(put_buttontext)(VARIANT text) = 0;
};

LV_INTERFACE_ID(ILvButtonBehaviour, 0xAF211075, 0x88C4, 0x48D4, 0xA4, 0x9B, 0x45, 0xB8, 0xCE, 0xF2, 0x24,
                0x62);

constexpr DISPID DISPID_LVBUTTON_STATE = 0x60020000;
constexpr DISPID DISPID_LVBUTTON_TOGGLE = 0x60020002;
constexpr DISPID DISPID_LVBUTTON_ONTEXT = 0x60020003;
constexpr DISPID DISPID_LVBUTTON_OFFTEXT = 0x60020005;
constexpr DISPID DISPID_LVBUTTON_BUTTONTEXT = 0x60020007;

// How long a press must last to be a long click.
constexpr LONG kLongClickMs = 1000;

class CLvButtonBehaviour
    : public platform::DispatchObject<
          CLvButtonBehaviour, ILvButtonBehaviour, ObjectWithSiteImpl, IElementBehavior,
          MyIObjectSafetyImpl<CLvButtonBehaviour,
                              INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA,
                              INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>,
          IElementBehaviorFactory> {
 public:
  CLvButtonBehaviour();
  // Makes the event sinks and the long-click callback; they are bound to
  // the button only while it is attached to an element (Init to Detach).
  HRESULT FinalConstruct();

  static platform::DispTable<CLvButtonBehaviour> DispatchMembers();

  // ---- ILvButtonBehaviour ----
  STDMETHODIMP get_state(VARIANT* pState) override;
  STDMETHODIMP put_state(VARIANT state) override;
  STDMETHODIMP Toggle() override;
  STDMETHODIMP get_ontext(VARIANT* pText) override;
  STDMETHODIMP put_ontext(VARIANT text) override;
  STDMETHODIMP get_offtext(VARIANT* pText) override;
  STDMETHODIMP put_offtext(VARIANT text) override;
  STDMETHODIMP get_buttontext(VARIANT* pText) override;
  STDMETHODIMP put_buttontext(VARIANT text) override;

  // ---- IElementBehavior ----
  // Holds the site and registers "onchange" and "onlongclick".
  STDMETHODIMP Init(IElementBehaviorSite* site) override;
  // Content ready: the cells must be found again. Document ready: builds
  // the button, or waits for the document to complete.
  STDMETHODIMP Notify(LONG event, VARIANT* value) override;
  // Stops a pending long click, unsubscribes every sink and lets the site
  // go. Afterwards nothing the button was subscribed to reaches it.
  STDMETHODIMP Detach() override;

  // ---- IElementBehaviorFactory ----
  // A new button for the name "button" (any letter case); E_FAIL otherwise.
  STDMETHODIMP FindBehavior(BSTR name, BSTR url, IElementBehaviorSite* site,
                            IElementBehavior** behavior) override;

  // The page document the element lives in (counted; null when detached).
  // The document sinks ask for it when an event comes without its object.
  HRESULT GetDocument(IHTMLDocument2** document);

  // Whether `element` is the button or one of its cells: its id equals the
  // button's, or starts with it followed by "_" (letter case ignored) and
  // the element lies inside the button or has a cell's own name
  // ("<id>_img", "<id>_img_1", "<id>_txt", "<id>_sound"). A copy pasted
  // beside the button ("<id>_0001") and its cells are not the button's.
  bool IsOwnElement(IHTMLElement* element) const;

  // The handlers the sinks call (each answers true: no default action of
  // the page is cancelled).
  bool OnMouseDown(IHTMLEventObj* event);
  bool OnMouseUp(IHTMLEventObj* event);
  bool OnClick(IHTMLEventObj* event);
  bool OnReadyStateChange(IHTMLEventObj* event);
  bool OnLongClickTimer();

 protected:
  ~CLvButtonBehaviour() override;

 private:
  bool Attached() const { return static_cast<bool>(site_); }
  bool GetElementAndDocument(ComPtr<IHTMLElement>& element, ComPtr<IHTMLDocument2>& document);

  // Builds the button when the document is complete (or edited); false
  // when it must wait for the document.
  bool BuildWhenReady();
  HRESULT ReadAttributes();
  void Layout();
  // width_ and height_ from the element's cascaded width and height.
  void ReadSize(IHTMLElement* element);
  void BuildInnerHtml(IHTMLElement* element, IHTMLDocument2* document);
  std::u16string GeneratedMarkup(std::u16string_view text) const;
  void ApplyState();
  void AttachDocumentEvents(IHTMLDocument2* document);
  // The inner HTML of the element that holds the text (the style's
  // "textid", or the button itself); false when "textid" names no element.
  bool GetTextElementHtml(IHTMLElement* element, IHTMLDocument2* document, std::u16string* html);

  // The element, its document and the event's source for a press or a
  // release; false when detached or without an event, and on an edited
  // page, where the button shows released and the event goes no further.
  bool GetPointerTarget(IHTMLEventObj* event, ComPtr<IHTMLElement>& element, ComPtr<IHTMLDocument2>& document,
                        ComPtr<IHTMLElement>& source);
  void StartLongClickTimer();
  void CancelLongClickTimer(bool clearFired);
  void FireLongClick();
  void FireEvent(LONG cookie);
  HRESULT PutText(const VARIANT& value, std::u16string& held);
  HRESULT GetText(const std::u16string& held, VARIANT* out);
  void ReleaseSinks();

  // ---- Event sinks ----
  ComPtr<CFunctionCallback<CLvButtonBehaviour>> longClickCallback_;
  ComPtr<CHTMLCallbackEventSink<CLvButtonBehaviour>> clickSink_;
  ComPtr<CHTMLCallbackEventSink<CLvButtonBehaviour>> mouseDownSink_;
  ComPtr<CHTMLCallbackEventSink<CLvButtonBehaviour>> mouseUpSink_;
  ComPtr<CHTMLCallbackEventSink<CLvButtonBehaviour>> readyStateSink_;

  // ---- Geometry and flags, as read from the page ----
  LONG width_ = 0;
  LONG height_ = 0;
  LONG textOffsetX_ = 0;
  LONG textOffsetY_ = 0;  // read for the themes' sake; nothing is placed by it
  bool recordTextCell_ = false;
  // The text read from the button's content, to be kept in its style with
  // the marks that Layout writes (one write of the style attribute).
  std::optional<std::u16string> pendingStyleText_;
  bool built_ = false;
  bool alpha_ = false;
  bool toggle_ = false;
  LONG state_ = -1;  // -1 until the attributes are read, then 0 off, 1 on
  bool dontLayout_ = false;
  bool pressed_ = false;
  LONG changeCookie_ = 0;
  LONG longClickCookie_ = 0;
  bool longClickFired_ = false;
  bool textChanged_ = false;
  LONG longClickTimerId_ = 0;
  // The window the long-click timer runs in, so that it can be stopped
  // without asking the element (which may be gone at Detach).
  ComPtr<IHTMLWindow2> timerWindow_;

  std::u16string upImage_;
  std::u16string downImage_;
  std::u16string id_;
  std::u16string onText_;
  std::u16string buttonText_;
  std::u16string offText_;
  std::u16string sound_;
  std::u16string pressWeight_;
  std::u16string pressColour_;
  bool sameOnOffText_ = false;
  bool hasLongClick_ = false;

  ComPtr<IElementBehaviorSite> site_;
  ComPtr<IElementBehaviorSiteOM2> siteOM_;
};

// Enters the button class into the class registry under "Lumivane.LvButton.1"
// and "Lumivane.LvButton" (apartment threaded) in the panel program, whose
// registration lists it. The desktop's registration does not: there it
// does nothing and answers S_FALSE. Pages get their buttons through the
// behaviour factory either way.
HRESULT AddButtonClassForBuild();
