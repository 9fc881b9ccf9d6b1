// The slider gang: a lumivane:slidergang element of a project page that the
// behaviour turns into a gang of sliders, one per channel of a lighting
// area (logical address: area and join) or of one device (physical
// address: device code and box number). Vertical sliders stand side by
// side; horizontal sliders lie one under the other.
//
// When the page is ready the gang reads its settings (built-in defaults,
// "sl-" properties of the element's class, the element's attributes of the
// same names without the prefix), then generates each slider's markup (a
// box with the track and the handle image, and a level text when levels
// are shown) or, on a page the editor saved, binds to the markup that is
// there by its ids ("slider_handle_<id>_<channel>", ...). Dragging the
// pointer over the gang moves the handles and sends the levels through the
// objects library's standard frames, at most once per slider every 100 ms
// while the pointer moves and at once on the press and the release.
// Levels that arrive from the network move the handles; a level never
// echoes back. In logical mode a preset of the gang's area has the gang
// ask the network for its levels one second later.
//
// Page script reaches ISliderGangBehaviour through the element: el.area,
// el.join, el.devicecode, el.boxnumber (changing the address registers the
// gang for the new address's levels), el.Level(channel), el.RequestLevels()
// and el.ProgramPreset(preset), which has the project's global script
// function "ProgramPresetLevel" store every shown level into a preset.
//
// Threads: the page's UI thread. The objects library's level and preset
// events arrive through the apartment layer on that thread; nothing is
// locked, and the dragging flag keeps incoming levels from fighting the
// pointer.
#pragma once

#include <string>
#include <vector>

#include "objects/link/standard_frames.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "runtime/button.h"
#include "runtime/event_sinks.h"
#include "runtime/gang_common.h"
#include "runtime/object_safety.h"
#include "runtime/object_with_site.h"

struct ISliderGangBehaviour : IDispatch {
  // Address members as decimal text. Setting one ("" for none) chooses the
  // mode (logical while the area is above 0) and registers the gang for
  // the levels of the new address. Getting one that the mode does not use
  // gives "".
  STDMETHOD(put_area)(BSTR area) = 0;
  STDMETHOD(get_area)(BSTR* bstrArea) = 0;
  STDMETHOD(put_join)(BSTR join) = 0;
  STDMETHOD(get_join)(BSTR* bstrJoin) = 0;
  STDMETHOD(put_devicecode)(BSTR deviceCode) = 0;
  STDMETHOD(get_devicecode)(BSTR* bstrDeviceCode) = 0;
  STDMETHOD(put_boxnumber)(BSTR boxNumber) = 0;
  STDMETHOD(get_boxnumber)(BSTR* bstrBoxNumber) = 0;
  // The level the slider of the channel shows; 0 for a channel the gang
  // does not have.
  STDMETHOD(get_Level)(LONG ChannelNumber, BYTE* pLevel) = 0;
  // One second from now, asks the network for every slider's level.
  STDMETHOD(RequestLevels)() = 0;
  // Calls the global script's ProgramPresetLevel(area, join, preset,
  // channel, level) for every slider. S_FALSE without a global script or in
  // physical mode.
  STDMETHOD(ProgramPreset)(BSTR Preset) = 0;
};

LV_INTERFACE_ID(ISliderGangBehaviour, 0x0CCD8F99, 0x13B2, 0x4907, 0x92, 0x30, 0xAC, 0x17, 0xEA, 0x65, 0x7E,
                0xA7);

constexpr DISPID DISPID_SLIDERGANG_AREA = 0x60020000;
constexpr DISPID DISPID_SLIDERGANG_JOIN = 0x60020002;
constexpr DISPID DISPID_SLIDERGANG_DEVICECODE = 0x60020004;
constexpr DISPID DISPID_SLIDERGANG_BOXNUMBER = 0x60020006;
constexpr DISPID DISPID_SLIDERGANG_LEVEL = 0x60020008;
constexpr DISPID DISPID_SLIDERGANG_REQUESTLEVELS = 0x60020009;
constexpr DISPID DISPID_SLIDERGANG_PROGRAMPRESET = 0x6002000A;

// A slider's level may be sent again this long after its last send.
constexpr DWORD kSliderSendIntervalMs = 100;
// Level requests go out this long after they were asked for.
constexpr LONG kSliderRequestDelayMs = 1000;

// One slider of the gang.
struct SliderChannel {
  // The slider belongs to saved markup that is not bound yet.
  static constexpr LONG kUnbound = -2;

  DWORD nextSend = 0;  // tick before which the level is not sent again; 0 never sent
  BYTE level = 0;      // what the slider shows
  ComPtr<IHTMLElement> handle;
  ComPtr<IHTMLElement> levelText;  // null when levels are not shown
  bool pending = false;            // set by the pointer, not sent yet
  LONG channel = 0;                // 0 or less: no slider
};

class CSliderGangBehaviour
    : public platform::DispatchObject<
          CSliderGangBehaviour, ISliderGangBehaviour, ObjectWithSiteImpl, IElementBehavior,
          MyIObjectSafetyImpl<CSliderGangBehaviour,
                              INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA,
                              INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>>,
      public gang::ElementSite {
 public:
  enum class AddressMode : LONG { kUnread = -1, kPhysical = 0, kLogical = 1 };

  CSliderGangBehaviour();
  // Makes the nine sinks; they are bound to the gang from Init to
  // FinalRelease.
  HRESULT FinalConstruct();

  static platform::DispTable<CSliderGangBehaviour> DispatchMembers();

  // ---- ISliderGangBehaviour ----
  STDMETHODIMP put_area(BSTR area) override;
  STDMETHODIMP get_area(BSTR* bstrArea) override;
  STDMETHODIMP put_join(BSTR join) override;
  STDMETHODIMP get_join(BSTR* bstrJoin) override;
  STDMETHODIMP put_devicecode(BSTR deviceCode) override;
  STDMETHODIMP get_devicecode(BSTR* bstrDeviceCode) override;
  STDMETHODIMP put_boxnumber(BSTR boxNumber) override;
  STDMETHODIMP get_boxnumber(BSTR* bstrBoxNumber) override;
  STDMETHODIMP get_Level(LONG ChannelNumber, BYTE* pLevel) override;
  STDMETHODIMP RequestLevels() override;
  STDMETHODIMP ProgramPreset(BSTR Preset) override;

  // ---- IElementBehavior ----
  STDMETHODIMP Init(IElementBehaviorSite* site) override;
  // Document ready: sets the gang up now, or when the document completes.
  STDMETHODIMP Notify(LONG event, VARIANT* value) override;
  // FinalRelease: nothing reaches the gang afterwards.
  STDMETHODIMP Detach() override;

  // ---- What the sinks call; each answers true ----
  bool OnReadyStateChange(IHTMLEventObj* event);
  bool OnWindowUnload(IHTMLEventObj* event);
  bool OnMouseDown(IHTMLEventObj* event);
  bool OnMouseUp(IHTMLEventObj* event);
  bool OnMouseMove(IHTMLEventObj* event);
  // The handle image has arrived: a size other than the one the layout
  // took moves the track and puts every handle back at its level.
  bool OnHandleLoad(IHTMLEventObj* event);
  bool OnLevelEvent(IPacket* packet);
  bool OnPresetEvent(IPacket* packet);
  bool OnRequestTimer();

  // ---- Views for tests and tools ----
  AddressMode Mode() const { return mode_; }
  LONG LowestLevel() const { return lowestLevel_; }
  LONG HighestLevel() const { return highestLevel_; }
  LONG Gap() const { return gap_; }
  LONG Pitch() const { return pitch_; }
  LONG TrackStart() const { return trackStart_; }
  LONG TrackLength() const { return trackLength_; }
  LONG HandleSize() const { return handleSize_; }
  bool Vertical() const { return vertical_; }
  bool ShowLevels() const { return showLevels_; }
  bool Wipe() const { return wipe_; }
  bool RequestOnLoad() const { return requestOnLoad_; }
  LONG RetryDelay() const { return retryDelay_; }
  LONG AreaValue() const { return area_; }
  LONG JoinValue() const { return join_; }
  LONG DeviceCodeValue() const { return deviceCode_; }
  LONG BoxNumberValue() const { return boxNumber_; }
  const std::u16string& HandleImage() const { return handleImage_; }
  const std::u16string& TrackImage() const { return trackImage_; }
  const std::vector<SliderChannel>& Channels() const { return channels_; }

  // The level a pointer `position` along the track gives (before a
  // vertical gang turns it round); `position` comes back as the handle's
  // offset in its box. -1 when the track has no length.
  LONG PositionToLevel(LONG* position) const;
  // The handle's offset for `level`, clamped to the gang's levels.
  LONG LevelToPosition(LONG level) const;
  // The slider index under `across` (the pointer across the gang), or -1.
  LONG PositionToChannel(LONG across) const;
  // The text a level shows: percent or raw, "%d" vertical, "%3d" horizontal.
  std::u16string LevelText(LONG level) const;
  static LONG LevelToPercent(LONG level);

 protected:
  ~CSliderGangBehaviour() override;

 private:
  void FinalRelease();
  template <typename Sink>
  void UnbindSink(ComPtr<Sink>& sink);

  // ---- Settings (slider_gang.cpp) ----
  HRESULT ReadAttributes();
  // The address from its four texts ("" where none is given).
  void ApplyAddress(std::u16string_view area, std::u16string_view join, std::u16string_view deviceCode,
                    std::u16string_view boxNumber);
  void ReadAddressAttributes();
  void UpdateAddressMode();
  void MeasureElement(IHTMLElement* element);
  void GetPagePosition(IHTMLElement* element);
  HRESULT SetUpGang();
  HRESULT PutAddressMember(BSTR text, LONG* member, bool lowByte);

  // ---- Layout and saved markup (slider_gang_layout.cpp) ----
  HRESULT LayOutGang();
  HRESULT BuildChannel(IHTMLElement* gangElement, IHTMLDocument2* document, size_t index);
  struct ChannelRect {
    LONG boxLeft, boxTop, textLeft, textTop;
  };
  ChannelRect ComputeChannelRect(size_t index);
  HRESULT CreateHandle(IHTMLElement* box, IHTMLDocument2* document, size_t index);
  void PublishGeometry(IHTMLElement* gangElement);
  void SetChannels(std::u16string_view list, bool reset);
  void BindSavedChannels();
  void BindChannel(size_t index, LONG channel);
  // Binds the saved markup when the slider at `index` still waits for it.
  void BindIfUnbound(size_t index);
  std::u16string ChannelId(const char16_t* prefix, LONG channel) const;

  // ---- Dragging and levels (slider_gang_levels.cpp) ----
  void AttachMouseEvents();
  void RegisterForLevels();
  void StartDrag(IHTMLEventObj* event);
  void TrackPointer(IHTMLEventObj* event, bool force);
  void ShowChannelLevel(size_t index, LONG position, LONG level, bool pending);
  void FlushLevels(bool force);
  void SendChannelLevel(size_t index, BYTE level);
  IDefaultPackets* PacketBuilder();
  ComPtr<IDispatch> GetEventSource();
  void StartLevelRequest();
  void RequestChannelLevel(LONG channel);
  bool GetGlobalScript();
  // The join as the frames carry it: its low 8 bits (-1, "every join", is 255).
  LONG JoinByte() const { return join_ & 0xFF; }

  // ---- Sinks ----
  ComPtr<CTPCallbackEventSink<CSliderGangBehaviour>> levelSink_;
  ComPtr<CTPCallbackEventSink<CSliderGangBehaviour>> presetSink_;
  ComPtr<CHTMLElementCallbackEventSink<CSliderGangBehaviour>> mouseDownSink_;
  ComPtr<CHTMLElementCallbackEventSink<CSliderGangBehaviour>> mouseUpSink_;
  ComPtr<CHTMLElementCallbackEventSink<CSliderGangBehaviour>> mouseMoveSink_;
  ComPtr<CHTMLElementCallbackEventSink<CSliderGangBehaviour>> handleLoadSink_;
  ComPtr<CHTMLTimeoutEventSink<CSliderGangBehaviour>> requestTimer_;
  ComPtr<CHTMLCallbackEventSink<CSliderGangBehaviour>> readySink_;
  ComPtr<CHTMLWindowCallbackEventSink<CSliderGangBehaviour>> unloadSink_;
  ComPtr<IDefaultPackets> packetBuilder_;

  // ---- Address and levels ----
  AddressMode mode_ = AddressMode::kUnread;
  LONG lowestLevel_ = 0;
  LONG highestLevel_ = 254;
  LONG area_ = 1;
  LONG join_ = 255;
  LONG boxNumber_ = -1;
  LONG deviceCode_ = -1;

  // ---- Geometry ----
  LONG firstChannel_ = 1;
  LONG lastChannel_ = 1;
  LONG elementHeight_ = 200;
  LONG elementWidth_ = 200;
  LONG gap_ = 40;
  LONG sliderHeight_ = 0;
  LONG sliderWidth_ = 0;
  LONG pitch_ = 0;
  LONG dragSlider_ = -1;
  LONG handleSize_ = 30;
  LONG retryDelay_ = 1000;
  LONG trackLength_ = 0;
  LONG trackStart_ = 0;
  bool vertical_ = true;
  std::u16string trackImage_;
  std::u16string handleImage_;
  std::u16string sliderClass_;
  std::u16string levelClass_;
  // Settings as read, applied once every setting is in: the address
  // (ApplyAddress), the channel list (SetChannels) and where the level
  // texts stand ("left", "top", "right", "bottom" or none).
  std::u16string areaText_;
  std::u16string joinText_;
  std::u16string deviceCodeText_;
  std::u16string boxNumberText_;
  std::u16string channelList_;
  std::u16string levelTextPlace_;
  bool dontLayOut_ = false;
  std::u16string id_;
  bool stopped_ = false;
  bool classSizesTaken_ = false;
  bool dragging_ = false;
  bool wipe_ = true;
  bool showLevels_ = false;
  bool levelsAfter_ = true;
  bool percent_ = true;
  bool requestOnLoad_ = true;
  LONG pageX_ = 0;
  LONG pageY_ = 0;

  ComPtr<IDispatch> globalScript_;
  std::vector<SliderChannel> channels_;
};

// The creator the page windows register as "SliderGang".
HRESULT CreateSliderGangBehaviour(IElementBehavior** behavior);
// The class's creation function for the class registry.
HRESULT CreateSliderGangObject(IUnknown* outer, REFIID riid, void** ppv);
