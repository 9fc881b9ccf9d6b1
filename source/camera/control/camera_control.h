// The camera control that pages embed to show a camera's live Motion-JPEG
// stream:
//
//   <object id="cam" classid="clsid:5324647B-A501-4EA7-B9B6-F85CA433054A"
//           style="width:320px; height:240px"></object>
//   <script>cam.URL = "http://192.0.2.10/video.mjpg"; cam.Start();</script>
//
// The control is the <object> element's behaviour (the page engine makes
// it through the plug-in registered for its class id, RegisterCameraPlugin):
// its script members Start, Stop and URL are the element's, and it paints
// into the element's box: the connection's state text, or, while frames
// flow, the newest frame decoded into its own 16-bit surface. A camera that
// cannot be reached, or whose stream ends, breaks or stalls, is opened again
// after a pause that grows with each failure in a row (the box says
// "Reconnecting..." meanwhile) until Stop or a new URL.
//
// The reader thread of its connection, and the decoding threads that all
// cameras share (FrameDecoder::Shared), reach it only through an event
// descriptor that the UI thread's loop watches; a 50 ms timer on the UI
// thread repaints when a new picture is waiting and runs the parser. The
// UI thread parses the stream and copies decoded pictures; it never
// decodes.
//
// Threads: the page's UI thread, except the connection events and the
// decoder's picture notice, which only queue and signal.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/mjpg_connection.h"
#include "camera/renderer.h"
#include "platform/com/dispatch_table.h"
#include "platform/html/interfaces.h"
#include "platform/html/paint/image.h"
#include "platform/ui/descriptor_watch.h"
#include "platform/ui/message_loop.h"
#include "runtime/object_safety.h"

// The control's script interface.
struct _DCamvix : IDispatch {
  STDMETHOD(Start)() = 0;
  STDMETHOD(Stop)() = 0;
  STDMETHOD(get_URL)(BSTR* url) = 0;
  STDMETHOD(put_URL)(BSTR url) = 0;
};
LV_INTERFACE_ID(_DCamvix, 0x9974AD93, 0x4188, 0x4A05, 0x98, 0x5B, 0x73, 0xB1, 0x22, 0xFC, 0x18, 0x8B);

namespace camera {

// The control's class id (without braces) and name.
inline constexpr char16_t kCameraClassId[] = u"5324647B-A501-4EA7-B9B6-F85CA433054A";
inline constexpr char16_t kCameraProgId[] = u"Lumivane.CamvixCtrl";

// The text the control shows for a connection state.
std::u16string StateText(int state);

// What the control shows in place of the picture while the stream runs but
// gives nothing to show: a stream from which no frame could be cut, and a
// camera whose frames the renderer refuses (the log says why).
inline constexpr char16_t kNoFrameText[] = u"No picture: the stream brings no frame";
inline constexpr char16_t kFramesRefusedText[] = u"No picture: the camera's frames are refused";

class CCamvixCtrl final
    : public platform::DispatchObject<CCamvixCtrl, _DCamvix, IElementBehavior, IHTMLPainter,
                                      MyIObjectSafetyImpl<CCamvixCtrl, 3, 3>>,
      public IConnectionEvents {
 public:
  static platform::DispTable<CCamvixCtrl> DispatchMembers();
  // The connection's timing (tests shorten it).
  explicit CCamvixCtrl(CMJPGConnection::Options options = CMJPGConnection::Options());
  ~CCamvixCtrl() override;

  // _DCamvix
  STDMETHODIMP Start() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP get_URL(BSTR* url) override;
  STDMETHODIMP put_URL(BSTR url) override;

  // IElementBehavior
  STDMETHODIMP Init(IElementBehaviorSite* site) override;
  STDMETHODIMP Notify(LONG event, VARIANT* value) override;
  STDMETHODIMP Detach() override;

  // IHTMLPainter
  STDMETHODIMP Draw(RECT bounds, RECT update, LONG flags, platform::html::Painter* painter) override;
  STDMETHODIMP OnResize(SIZE size) override;

  int State() const { return state_; }
  const std::u16string& Text() const { return text_; }
  // Whether a Start has made the connection (for tests).
  bool HasConnection() const { return connection_ != nullptr; }

 private:
  // IConnectionEvents, on the reader thread: queued for the UI thread.
  void OnStateChanged(int state) override;
  void OnDataStarted() override;
  void OnData() override;
  // A decoder's thread: a decoded picture waits for the next paint.
  void OnPicture();

  void Signal();
  // On the UI thread: what the reader queued.
  void TakeEvents();
  // The text for the state, or the notice that stands for the picture;
  // UpdateText repaints when it changed.
  std::u16string CurrentText() const;
  void UpdateText();
  // Runs the connection's parser once.
  void RunParser();
  void OnTimer();
  void Repaint();
  void ShutDown();

  CMJPGConnection::Options options_;
  std::u16string url_;
  std::unique_ptr<CRenderer> renderer_;
  std::unique_ptr<CMJPGConnection> connection_;
  bool startRequested_ = false;
  bool startPending_ = true;
  int state_ = kStateIdle;
  std::u16string text_;
  ComPtr<IElementBehaviorSite> site_;
  std::shared_ptr<platform::html::Rgb565Image> surface_;
  // The reader's events, waiting for the UI thread.
  std::mutex eventsLock_;
  std::vector<int> states_;
  bool dataStarted_ = false;
  bool data_ = false;
  bool picture_ = false;
  int eventFd_ = -1;
  std::unique_ptr<platform::ui::DescriptorWatch> watch_;
  platform::UINT_PTR timer_ = 0;
};

}  // namespace camera
