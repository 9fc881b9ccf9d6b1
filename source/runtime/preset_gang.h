// The preset gang: a lumivane:presetgang element of a project page that the
// behaviour fills with a grid of preset buttons for one area of the
// lighting network.
//
// A press and release on a button recalls that preset in the area (the
// standard preset frame with the area, the join, the preset and the
// network's default fade); the button of the area's current preset is
// shown pressed (its down image, the press colour and weight of its text)
// and follows the presets the network reports, whoever recalled them. A
// gang whose element has an onlongclick handler also times long clicks: a
// button held for a second fires "onlongclick" on the element with the
// member "Preset", and its release then recalls nothing.
//
// Settings come from the element's class ("pr-rows", "pr-cols",
// "pr-area", ...) and from its attributes of the same names without the
// prefix, which override them. The generated buttons are plain elements
// whose ids are formed from the gang's id ("preset_button_<id>_<n>"); every
// element inside a button carries the inline style properties
// "PresetNumber", "Area" and "gang", by which presses are recognised. The
// element is laid out once: a later start (and a page the editor saved)
// finds the inline style dont_layout "true" and keeps the buttons it has.
//
// Page script reaches IPresetGangBehaviour through the element: el.area,
// el.join, el.currentpreset, el.RequestCurrentPreset(), el.RecallPreset(n).
// The panel program answers the same interface id with its own form of it
// (IPresetGangBehaviourPanel): it can also set orientation, presetmin,
// rows and cols, and cannot read area and join.
//
// Threads: the page's UI thread. The objects library delivers the "Preset"
// event and the long-click timer's callback through the apartment layer
// into that thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/lock.h"
#include "objects/link/standard_frames.h"
#include "objects/timers/timers.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "runtime/button.h"
#include "runtime/event_sinks.h"
#include "runtime/gang_common.h"
#include "runtime/object_safety.h"
#include "runtime/object_with_site.h"

struct IPresetGangBehaviour : IDispatch {
  // The area as decimal text; setting it asks the network for the area's
  // current preset (unless it is -1 or the gang does not request on load).
  STDMETHOD(put_area)(BSTR area) = 0;
  STDMETHOD(get_area)(BSTR* area) = 0;
  // The join mask (low 8 bits of the decimal text).
  STDMETHOD(put_join)(BSTR join) = 0;
  STDMETHOD(get_join)(BSTR* join) = 0;
  // The preset shown as current, 0 for none.
  STDMETHOD(get_currentpreset)(LONG* preset) = 0;
  // Clears the highlight and asks the network for the area's preset.
  STDMETHOD(RequestCurrentPreset)() = 0;
  // Recalls the preset in the area; the highlight follows the network.
  STDMETHOD(RecallPreset)(INT preset) = 0;
};

LV_INTERFACE_ID(IPresetGangBehaviour, 0x792F3C64, 0x8707, 0x405B, 0xAA, 0x10, 0xF9, 0x61, 0xDE, 0x5E, 0xA3,
                0x6C);

// The panel program's form of the interface, under the same interface id,
// in its own slot order. orientation, presetmin, rows and cols only store
// the value: nothing is laid out again, and the gang reads all four afresh
// from the element when it starts.
struct IPresetGangBehaviourPanel : IDispatch {
  // "RightDown" (letter case ignored) numbers across the rows first; any
  // other text down the columns.
  STDMETHOD(put_orientation)(BSTR orientation) = 0;
  STDMETHOD(put_presetmin)(BSTR presetMin) = 0;
  STDMETHOD(put_rows)(BSTR rows) = 0;
  STDMETHOD(put_cols)(BSTR cols) = 0;
  STDMETHOD(put_area)(BSTR area) = 0;
  STDMETHOD(put_join)(BSTR join) = 0;
  STDMETHOD(get_currentpreset)(LONG* preset) = 0;
  STDMETHOD(RequestCurrentPreset)() = 0;
  STDMETHOD(RecallPreset)(INT preset) = 0;
};

LV_INTERFACE_ID(IPresetGangBehaviourPanel, 0x792F3C64, 0x8707, 0x405B, 0xAA, 0x10, 0xF9, 0x61, 0xDE, 0x5E,
                0xA3, 0x6C);

// The desktop's members.
constexpr DISPID DISPID_PRESETGANG_AREA = 0x60020000;
constexpr DISPID DISPID_PRESETGANG_JOIN = 0x60020002;
constexpr DISPID DISPID_PRESETGANG_CURRENTPRESET = 0x60020004;
constexpr DISPID DISPID_PRESETGANG_REQUESTCURRENTPRESET = 0x60020005;
constexpr DISPID DISPID_PRESETGANG_RECALLPRESET = 0x60020006;

// The panel's members.
constexpr DISPID DISPID_PANELGANG_ORIENTATION = 0x60020000;
constexpr DISPID DISPID_PANELGANG_PRESETMIN = 0x60020001;
constexpr DISPID DISPID_PANELGANG_ROWS = 0x60020002;
constexpr DISPID DISPID_PANELGANG_COLS = 0x60020003;
constexpr DISPID DISPID_PANELGANG_AREA = 0x60020004;
constexpr DISPID DISPID_PANELGANG_JOIN = 0x60020005;
constexpr DISPID DISPID_PANELGANG_CURRENTPRESET = 0x60020006;
constexpr DISPID DISPID_PANELGANG_REQUESTCURRENTPRESET = 0x60020007;
constexpr DISPID DISPID_PANELGANG_RECALLPRESET = 0x60020008;

class CPresetGangBehaviour;
using PresetGangObject = platform::DispatchObject<
    CPresetGangBehaviour, IPresetGangBehaviour, IPresetGangBehaviourPanel, ObjectWithSiteImpl,
    IElementBehavior,
    MyIObjectSafetyImpl<CPresetGangBehaviour,
                        INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA,
                        INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>>;

class CPresetGangBehaviour : public PresetGangObject, public gang::ElementSite {
 public:
  CPresetGangBehaviour();
  // Makes the sinks and the long-click callback, and the objects library's
  // Timer that times long clicks (without one no long click is timed).
  HRESULT FinalConstruct();

  // The desktop's members, or in the panel program the panel's.
  static platform::DispTable<CPresetGangBehaviour> DispatchMembers();

  // The interface id of IPresetGangBehaviour gives the panel's form of the
  // interface in the panel program.
  using PresetGangObject::QueryInterface;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

  // ---- IPresetGangBehaviourPanel only ----
  STDMETHODIMP put_orientation(BSTR orientation) override;
  STDMETHODIMP put_presetmin(BSTR presetMin) override;
  STDMETHODIMP put_rows(BSTR rows) override;
  STDMETHODIMP put_cols(BSTR cols) override;

  // ---- IPresetGangBehaviour (and the panel's form) ----
  STDMETHODIMP put_area(BSTR area) override;
  STDMETHODIMP get_area(BSTR* area) override;
  STDMETHODIMP put_join(BSTR join) override;
  STDMETHODIMP get_join(BSTR* join) override;
  STDMETHODIMP get_currentpreset(LONG* preset) override;
  STDMETHODIMP RequestCurrentPreset() override;
  STDMETHODIMP RecallPreset(INT preset) override;

  // ---- IElementBehavior ----
  // Holds the site and registers "onlongclick".
  STDMETHODIMP Init(IElementBehaviorSite* site) override;
  // Content ready: not started. Document ready: starts now, or when the
  // document completes.
  STDMETHODIMP Notify(LONG event, VARIANT* value) override;
  // Stops a pending long click, unsubscribes every sink and lets the site
  // go; nothing the gang was subscribed to reaches it afterwards.
  STDMETHODIMP Detach() override;

  // ---- What the sinks call; each answers true ----
  bool OnMouseDown(IHTMLEventObj* event);
  bool OnMouseUp(IHTMLEventObj* event);
  // Starts the gang once the document is complete (or edited): reads the
  // settings, lays the buttons out, subscribes, requests the current
  // preset. False while the document is still loading.
  bool StartWhenReady(IHTMLEventObj* event);
  bool OnLongClickTimer();
  bool OnPresetEvent(IPacket* packet);

  // Whether a long click is being timed (for tests and tools).
  bool LongClickTimed() const {
    LONG enabled = 0;
    return longClickTimer_ && SUCCEEDED(longClickTimer_->get_Enabled(&enabled)) && enabled != 0;
  }

 protected:
  ~CPresetGangBehaviour() override;

 private:
  IDefaultPackets* GetDefaultPackets();

  void ReadProperties();
  void ConnectEvents(IHTMLDocument2* document);
  // The preset number of `element` when it belongs to one of this gang's
  // buttons (its inline "gang" is the gang's id).
  bool FindGangButton(IHTMLElement* element, LONG* preset) const;
  void SetCurrentPreset(LONG preset);
  void SendPresetRecall(LONG preset);
  void StartLongClickTimer();
  void CancelLongClickTimer();
  void FireLongClick();
  void ReleaseSinks();

  // ---- Layout and look (preset_gang_layout.cpp) ----
  // Preset numbers and texts of every position, from the settings.
  void BuildPositions(std::u16string_view presets, std::u16string_view names);
  void LayOutButtons();
  void UpdateCellGeometry(LONG width, LONG height);
  void BuildButton(IHTMLElement* gang, IHTMLDocument2* document, LONG x, LONG y, size_t position);
  ComPtr<IHTMLElement> CreateButtonElement(IHTMLElement* gang, IHTMLDocument2* document,
                                           std::u16string_view id, LONG x, LONG y, std::u16string_view style);
  std::u16string ButtonMarkup(LONG preset, std::u16string_view text, std::u16string_view width,
                              std::u16string_view height) const;
  enum class Look { kReleased, kPressed };
  void ShowButtonState(LONG preset, Look look);
  const std::pair<std::u16string, std::u16string>& GetPressStyle(IHTMLDocument2* document, LONG preset);
  LONG Rows() const { return rows_ < 1 ? 1 : rows_; }
  LONG Cols() const { return cols_ < 1 ? 1 : cols_; }

  // ---- Sinks ----
  ComPtr<CTPCallbackEventSink<CPresetGangBehaviour>> presetEventSink_;
  ComPtr<CHTMLCallbackEventSink<CPresetGangBehaviour>> mouseDownSink_;
  ComPtr<CHTMLCallbackEventSink<CPresetGangBehaviour>> mouseUpSink_;
  ComPtr<CHTMLCallbackEventSink<CPresetGangBehaviour>> readyStateSink_;
  ComPtr<CFunctionCallback<CPresetGangBehaviour>> longClickCallback_;
  ComPtr<ILvTimer> longClickTimer_;

  LONG longClickCookie_ = 0;

  // ---- Settings ----
  LONG area_ = 1;
  LONG join_ = -1;  // -1 until first read
  LONG presetMin_ = 1;
  LONG presetEnd_ = 2;
  LONG rows_ = 1;
  LONG cols_ = 1;
  bool downRight_ = true;
  LONG retryDelay_ = 1000;
  bool requestOnLoad_ = true;
  bool alpha_ = false;
  std::u16string buttonClass_;
  // The "presets" and "names" lists as read; BuildPositions makes the
  // positions' presets and texts from them.
  std::u16string presetList_;
  std::u16string nameList_;
  std::u16string gangId_;
  bool noLayout_ = false;
  std::u16string upImage_;
  std::u16string downImage_;
  LONG textOffsetX_ = 0;

  // ---- Geometry ----
  LONG gangWidth_ = 0;
  LONG gangHeight_ = 0;
  LONG cellWidth_ = 0;
  LONG cellHeight_ = 0;
  LONG pitchX_ = 0;
  LONG pitchY_ = 0;
  bool restyleFirstButton_ = false;
  std::vector<std::u16string> buttonNames_;
  std::vector<LONG> buttonPresets_;
  std::map<LONG, std::pair<std::u16string, std::u16string>> pressStyles_;  // press-color, press-weight

  // ---- State ----
  LONG currentPreset_ = 0;
  LONG pressedPreset_ = 0;
  bool initialised_ = false;
  bool longClickEnabled_ = false;
  bool longClickFired_ = false;
  ComPtr<IDefaultPackets> defaultPackets_;
  CCriticalSectionEx eventLock_;
};

// The creator the page windows register as "PresetGang".
HRESULT CreatePresetGangBehaviour(IElementBehavior** behavior);
// The class's creation function for the class registry.
HRESULT CreatePresetGangObject(IUnknown* outer, REFIID riid, void** ppv);
