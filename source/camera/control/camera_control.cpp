#include "camera/control/camera_control.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/base/strings.h"
#include "platform/html/paint/painter.h"
#include "platform/ui/message_loop.h"

namespace camera {

namespace {

constexpr DISPID kDispStart = 1;
constexpr DISPID kDispStop = 2;
constexpr DISPID kDispUrl = 3;
// How often the UI thread looks for a new frame and runs the parser.
constexpr UINT kPollMs = 50;

// The static text's look: the system's face colour and black text.
constexpr platform::html::Color kFace = platform::html::Color::Rgb(0xF0, 0xF0, 0xF0);
constexpr platform::html::Color kInk = platform::html::Color::Rgb(0, 0, 0);

}  // namespace

std::u16string StateText(int state) {
  switch (state) {
    case kStateIdle:
    case kStateClosed:
    case kStateStopped:
      return u"Connection Closed";
    case kStateStarting:
    case 3:
      return u"Connecting...";
    case kStateRetrying:
      // A failed open or a lost stream, opened again after a pause.
      return u"Reconnecting...";
    case kStateFailed:
      return u"Connection Failed";
    default:
      return u"";
  }
}

platform::DispTable<CCamvixCtrl> CCamvixCtrl::DispatchMembers() {
  using C = CCamvixCtrl;
  static const platform::DispMember<C> kMembers[] = {
      platform::DispMethod(u"Start", kDispStart, &C::Start),
      platform::DispMethod(u"Stop", kDispStop, &C::Stop),
      platform::DispProp(u"URL", kDispUrl, &C::get_URL, &C::put_URL),
  };
  return kMembers;
}

CCamvixCtrl::CCamvixCtrl(CMJPGConnection::Options options) : options_(options) {}

CCamvixCtrl::~CCamvixCtrl() { ShutDown(); }

void CCamvixCtrl::ShutDown() {
  // The reader first, then the renderer, which waits for a decoding of its
  // frame under way: nothing signals once both are gone.
  connection_.reset();
  renderer_.reset();
  if (timer_) {
    if (auto* loop = platform::ui::MessageLoop::Current()) loop->KillTimer(nullptr, timer_);
    timer_ = 0;
  }
  watch_.reset();
  if (eventFd_ >= 0) {
    ::close(eventFd_);
    eventFd_ = -1;
  }
}

// ---------------------------------------------------------------- script

STDMETHODIMP CCamvixCtrl::Start() {
  startRequested_ = true;
  // Before the page gives the control its place, the start waits for the
  // first paint.
  if (!site_) {
    startPending_ = true;
    return S_OK;
  }
  if (!renderer_) renderer_ = std::make_unique<CRenderer>(FrameDecoder::Shared(), [this] { OnPicture(); });
  if (!connection_) connection_ = std::make_unique<CMJPGConnection>(this, renderer_.get(), options_);
  // A connection that runs goes on; one that was stopped (Stop, a new URL,
  // the stream's end) starts again with the current URL.
  if (!IsActive(connection_->GetState())) {
    connection_->SetURL(platform::ToUtf8(url_));
    // A new stream: its refusals are told anew.
    renderer_->ResetRefusalLog();
    connection_->Start();
  }
  startPending_ = false;
  return S_OK;
}

STDMETHODIMP CCamvixCtrl::Stop() {
  if (connection_) connection_->Stop();
  // No frame of the stopped stream is shown, however late its decoding
  // ends.
  if (renderer_) renderer_->Discard();
  TakeEvents();
  return S_OK;
}

STDMETHODIMP CCamvixCtrl::get_URL(BSTR* url) {
  if (!url) return E_POINTER;
  *url = ::SysAllocStringLen(url_.data(), static_cast<UINT>(url_.size()));
  return S_OK;
}

STDMETHODIMP CCamvixCtrl::put_URL(BSTR url) {
  url_ = platform::BstrString(url);
  // A new camera: the old stream stops.
  return Stop();
}

// ---------------------------------------------------------------- behaviour

STDMETHODIMP CCamvixCtrl::Init(IElementBehaviorSite* site) {
  site_ = site;
  state_ = kStateIdle;
  eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (eventFd_ < 0) return E_FAIL;
  watch_ = std::make_unique<platform::ui::DescriptorWatch>(eventFd_, [this] { TakeEvents(); });
  return S_OK;
}

STDMETHODIMP CCamvixCtrl::Notify(LONG, VARIANT*) { return S_OK; }

STDMETHODIMP CCamvixCtrl::Detach() {
  ShutDown();
  site_ = nullptr;
  return S_OK;
}

// ---------------------------------------------------------------- painting

STDMETHODIMP CCamvixCtrl::Draw(RECT bounds, RECT, LONG, platform::html::Painter* painter) {
  if (startRequested_ && startPending_ && site_) Start();
  if (!painter) return S_OK;
  const platform::html::Rect box{bounds.left, bounds.top, bounds.right - bounds.left,
                                 bounds.bottom - bounds.top};
  if (box.IsEmpty()) return S_OK;
  if (state_ == kStateStreaming && renderer_) {
    if (!surface_ || surface_->width() != box.width || surface_->height() != box.height)
      surface_ = std::make_shared<platform::html::Rgb565Image>(box.width, box.height);
    const Rgb565Surface target{reinterpret_cast<std::uint8_t*>(surface_->pixels()), surface_->pitch(),
                               surface_->width(), surface_->height()};
    renderer_->Draw(target, AreaRect{0, 0, box.width, box.height});
    UpdateText();
    if (text_.empty()) {
      painter->DrawImage(*surface_, box);
      return S_OK;
    }
  }
  painter->Save();
  painter->ClipRect(box);
  painter->FillRect(box, kFace);
  if (!text_.empty()) {
    platform::html::FontSpec font;
    font.families = {u"sans-serif"};
    font.pixelSize = 13;
    painter->DrawText(platform::html::Point{box.x + 2, box.y + 13}, text_, font, kInk);
  }
  painter->Restore();
  return S_OK;
}

STDMETHODIMP CCamvixCtrl::OnResize(SIZE) { return S_OK; }

void CCamvixCtrl::Repaint() {
  if (auto paint = ComPtr<IHTMLPaintSite>::QueryFrom(site_.Get())) paint->InvalidateRect(nullptr);
}

// ---------------------------------------------------------------- connection events

void CCamvixCtrl::OnStateChanged(int state) {
  {
    std::lock_guard<std::mutex> guard(eventsLock_);
    states_.push_back(state);
  }
  Signal();
}

void CCamvixCtrl::OnDataStarted() {
  {
    std::lock_guard<std::mutex> guard(eventsLock_);
    dataStarted_ = true;
  }
  Signal();
}

void CCamvixCtrl::OnData() {
  {
    std::lock_guard<std::mutex> guard(eventsLock_);
    data_ = true;
  }
  Signal();
}

void CCamvixCtrl::OnPicture() {
  {
    std::lock_guard<std::mutex> guard(eventsLock_);
    picture_ = true;
  }
  Signal();
}

void CCamvixCtrl::Signal() {
  if (eventFd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the loop; nothing is lost.
  [[maybe_unused]] ssize_t n = ::write(eventFd_, &one, sizeof one);
}

void CCamvixCtrl::TakeEvents() {
  if (eventFd_ >= 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(eventFd_, &count, sizeof count);
  }
  std::vector<int> states;
  bool started = false;
  bool data = false;
  bool picture = false;
  {
    std::lock_guard<std::mutex> guard(eventsLock_);
    states.swap(states_);
    started = std::exchange(dataStarted_, false);
    data = std::exchange(data_, false);
    picture = std::exchange(picture_, false);
  }
  for (int state : states) {
    state_ = state;
    text_ = CurrentText();
    Repaint();
  }
  if (started && !timer_) {
    if (auto* loop = platform::ui::MessageLoop::Current())
      timer_ = loop->SetTimer(nullptr, 0, kPollMs, [this](platform::HWND, platform::UINT_PTR) { OnTimer(); });
  }
  if (data) RunParser();
  if (picture && state_ == kStateStreaming) Repaint();
  UpdateText();
}

void CCamvixCtrl::RunParser() {
  // A run that stopped at its bound goes on at the loop's next turn, after
  // whatever else waits there.
  if (connection_ && connection_->Pump()) OnData();
}

void CCamvixCtrl::OnTimer() {
  if (renderer_ && renderer_->HasNewImage()) Repaint();
  RunParser();
  UpdateText();
}

std::u16string CCamvixCtrl::CurrentText() const {
  if (state_ == kStateStreaming) {
    if (renderer_ && renderer_->Refusing()) return kFramesRefusedText;
    if (connection_ && connection_->FramesMissing()) return kNoFrameText;
  }
  return StateText(state_);
}

void CCamvixCtrl::UpdateText() {
  std::u16string text = CurrentText();
  if (text == text_) return;
  text_ = std::move(text);
  Repaint();
}

}  // namespace camera
