#include "objects/link/decoders.h"

#include <mutex>
#include <new>
#include <utility>

#include "common/dispatch_helpers.h"
#include "objects/events/global_link.h"
#include "objects/link/packet_object.h"
#include "objects/timers/timers.h"

// ---- The area join table ----

namespace {

std::atomic<BYTE> g_areaJoins[256];
std::once_flag g_areaJoinsCleared;

}  // namespace

BYTE AreaJoins(BYTE area) { return g_areaJoins[area].load(std::memory_order_relaxed); }

void SetAreaJoins(BYTE area, BYTE joins) { g_areaJoins[area].store(joins, std::memory_order_relaxed); }

void InitAreaJoinTableOnce() {
  // A once-flag rather than a mark in the table: a frame that sets area
  // 255's entry to 0 must not make the next filter forget what was learnt.
  std::call_once(g_areaJoinsCleared, [] {
    for (int area = 0; area < 255; ++area) SetAreaJoins(static_cast<BYTE>(area), 0);
    SetAreaJoins(255, 0x01);
  });
}

BYTE WidenJoin(BYTE area, BYTE join) {
  const BYTE linked = AreaJoins(area);
  return (join & linked) ? static_cast<BYTE>(join | linked) : join;
}

// ---- Global ----

namespace {

// Called with a hold on the current Global; null when it has no decoder side.
IGlobalDecoderLink* DecoderSide(const GlobalHold& global) {
  return global ? dynamic_cast<IGlobalDecoderLink*>(global.Get()) : nullptr;
}

}  // namespace

bool IsOwnAddressOfGlobal(BYTE high, BYTE low) {
  GlobalHold global;
  IGlobalDecoderLink* side = DecoderSide(global);
  return side && side->IsOwnAddress(high, low);
}

bool RaisePacketEvent(std::u16string_view name, const ref<PacketBase>& packet) {
  IPacket* object = nullptr;
  if (!CreatePacketOb(packet, &object) || !object) return false;
  const bool raised = RaiseGlobalEvent(name, object);
  object->Release();
  return raised;
}

// ---- The default timer ----

namespace {

// What the schedule thread reaches through the TimerBase of each start: the
// start that is current and the expiry. Each start gets a timer of its own,
// so a firing knows which start it belongs to; one that is no longer
// current (stopped or started again since) does nothing. The lock is held
// across the expiry, so Start and Stop wait for one under way; it is
// recursive, so the expiry may itself start or stop.
class ScheduledExpiry final : public TimeoutHandler {
 public:
  explicit ScheduledExpiry(std::function<void()> onExpiry) : onExpiry_(std::move(onExpiry)) {}

  void Start(DWORD ms) {
    ref<TimerBase> timer(new TimerBase());
    timer->SetPeriod(static_cast<LONG>(ms));
    timer->SetOneShot(1);
    timer->SetHandler(ref<TimeoutHandler>(this));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Disarm(std::exchange(current_, timer));
    timer->Start();
  }

  void Stop() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Disarm(std::exchange(current_, nullptr));
  }

  // Stop, and nothing is called from then on.
  void Close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Disarm(std::exchange(current_, nullptr));
    onExpiry_ = nullptr;
  }

  // Schedule thread.
  void OnTimeout(ref<TimerBase> timer) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!current_ || current_.Get() != timer.Get()) return;
    // A one-shot timer: it is done. Letting go of this handler breaks the
    // cycle of the timer and this object (the firing holds both).
    Disarm(std::exchange(current_, nullptr));
    if (onExpiry_) onExpiry_();
  }

 private:
  static void Disarm(const ref<TimerBase>& timer) {
    if (!timer) return;
    timer->Stop();
    timer->ReleaseHandler();
  }

  std::recursive_mutex mutex_;  // guards the two below; held across the expiry
  ref<TimerBase> current_;      // the timer of the start that may run out
  std::function<void()> onExpiry_;
};

class ScheduledOneShotTimer final : public OneShotTimer {
 public:
  explicit ScheduledOneShotTimer(std::function<void()> onExpiry)
      : expiry_(new ScheduledExpiry(std::move(onExpiry))) {}
  ~ScheduledOneShotTimer() override { expiry_->Close(); }

  void Start(DWORD ms) override { expiry_->Start(ms); }
  void Stop() override { expiry_->Stop(); }

 private:
  const ref<ScheduledExpiry> expiry_;
};

}  // namespace

std::unique_ptr<OneShotTimer> MakeScheduledOneShotTimer(std::function<void()> onExpiry) {
  return std::make_unique<ScheduledOneShotTimer>(std::move(onExpiry));
}

// ---- Named values and fields ----

namespace {

void SetByte(PacketBase& packet, std::u16string_view name, BYTE value) {
  VARIANT v;
  v.vt = VT_UI1;
  v.bVal = value;
  packet.SetField(name, v);
}

void SetLong(PacketBase& packet, std::u16string_view name, LONG value) {
  packet.SetField(name, ComVariant(value));
}

void SetBool(PacketBase& packet, std::u16string_view name, bool value) {
  packet.SetField(name, ComVariant(value));
}

void SetText(PacketBase& packet, std::u16string_view name, const char16_t* text) {
  ComVariant v(text);
  if (!v.bstrVal) throw std::bad_alloc();
  packet.SetField(name, v);
}

void SetChannel(PacketBase& packet, LONG channel) {
  DecodedPacket& d = packet.Decoded();
  d.channel = channel;
  d.flags |= kFlagChannel;
}

void SetFade(PacketBase& packet, LONG fade) {
  DecodedPacket& d = packet.Decoded();
  d.fade = fade;
  d.flags |= kFlagFade;
}

// Both level values at once.
void SetLevels(PacketBase& packet, BYTE level, BYTE current) {
  SetByte(packet, u"Level", level);
  SetByte(packet, u"CurrentLevel", current);
}

LONG TwoBytes(BYTE low, BYTE high) { return low + 256 * high; }

// Frames carry fades in 20 ms units; script sees milliseconds.
constexpr LONG kFadeUnitMs = 20;

// Two BCD digits: 0x12 reads 12.
BYTE FromBcd(BYTE b) { return static_cast<BYTE>((b >> 4) * 10 + (b & 0x0F)); }

}  // namespace

// ---- NetworkDecoders ----

NetworkDecoders::NetworkDecoders() : NetworkDecoders(MakeScheduledOneShotTimer) {}

NetworkDecoders::NetworkDecoders(OneShotTimerFactory makeTimer) : makeTimer_(std::move(makeTimer)) {
  InitAreaJoinTableOnce();
}

NetworkDecoders::~NetworkDecoders() {
  // The timer's expiry uses this object: end it first.
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (timer_) timer_->Stop();
  timer_.reset();
}

LONG NetworkDecoders::Decode(const ref<PacketBase>& packet, LONG* matched) {
  FrameDecode decode;
  const LONG match = Match(packet, &decode);
  if (matched) *matched = match;
  return match ? OnMatch(packet, decode) : 0;
}

LONG NetworkDecoders::Match(const ref<PacketBase>& packet, FrameDecode* decode) {
  *decode = FrameDecode{};
  if (!packet) return 0;
  decode->length = packet->GetBytes(decode->frame, FrameDecode::kCopySize);
  if (decode->length == 0) return 0;
  return DecodeFrame(packet, decode);
}

LONG NetworkDecoders::DecodeFrame(const ref<PacketBase>& packet, FrameDecode* decode) {
  decode->decoder = FrameDecoder::kNone;
  if (decode->length <= 6) return 0;
  WORD flags;
  {
    RawPacket::CountedLock hold(*packet);
    flags = packet->Decoded().flags;
  }
  // The receiving port decoded the frame: only correct 8-byte frames count.
  if ((flags & (kFlagShortKind | kFlagChecksum)) != (kFlagShortKind | kFlagChecksum)) return 0;
  switch (decode->frame[0]) {
    case kLogicalFrameSync:
      return DecodeLogical(packet, decode);
    case kPhysicalFrameSync:
      return DecodePhysical(decode);
    case kBlockFrameSync:
      return 1;  // matched, nothing to decode
    default:
      return 0;
  }
}

LONG NetworkDecoders::DecodeLogical(const ref<PacketBase>& packet, FrameDecode* decode) {
  BYTE* b = decode->frame;
  // Widen the join by the area's linked joins. The check byte is left as it
  // came, so the packet then shows a failed checksum.
  const BYTE widened = WidenJoin(b[1], b[6]);
  if (widened != b[6]) {
    b[6] = widened;
    packet->SetAt(6, widened);
  }
  // Decode again so that Join (and the checksum flag) show the bytes as
  // they now are.
  packet->QuickDecode();
  // Then select the decoder by opcode.
  const BYTE opcode = b[3];
  FrameDecoder& d = decode->decoder;
  if (opcode <= 0x03 || (opcode >= 0x0A && opcode <= 0x0D)) {
    d = FrameDecoder::kPresetRecall;
  } else if (opcode == 0x14) {
    d = FrameDecoder::kSetAreaJoin;
  } else if (opcode == 0x17 || opcode == 0x18) {
    d = FrameDecoder::kPanic;
  } else if (opcode == 0x60) {
    d = FrameDecoder::kLevelReport;
  } else if (opcode == 0x62) {
    d = FrameDecoder::kPresetReply;
  } else if (opcode == 0x68 || opcode == 0x69 || opcode == 0x74 || opcode == 0x75) {
    d = FrameDecoder::kAreaLevel;
  } else if (opcode == 0x79) {
    d = FrameDecoder::kAllChannelsLevel;
  } else if (opcode >= 0x80 && opcode <= 0x83) {
    d = FrameDecoder::kChannelLevel;
  } else {
    return 0;
  }
  return 1;
}

LONG NetworkDecoders::DecodePhysical(FrameDecode* decode) {
  const BYTE* b = decode->frame;
  FrameDecoder& d = decode->decoder;
  switch (b[3]) {
    case 0x00:  // sign-on
      if (b[6] != 0) return 0;
      d = FrameDecoder::kSignOn;
      return 1;
    case 0x01:  // arm (b5 1) or disarm (b5 0) the reset of this panel
      if (b[4] != 0x3E || (b[5] != 0 && b[5] != 1) || !IsOwnAddressOfGlobal(0, b[2])) return 0;
      if (b[5] == 1) {
        ArmResetWindow();
      } else {
        resetArmed_.store(false, std::memory_order_release);
        CancelResetWindow();
      }
      d = FrameDecoder::kConsume;
      return 1;
    case 0x02:
      if (b[4] == 0 && b[5] == 0 && b[6] == 0) {  // general reset
        CancelResetWindow();
        if (ResetArmed()) RequestRestartApp();
        d = FrameDecoder::kReset;
        return 1;
      }
      if (b[4] == 0x21 && b[5] == 0 && b[6] == 0 && ResetArmed() &&
          IsOwnAddressOfGlobal(0, b[2])) {  // confirm
        CancelResetWindow();
        RequestRestartApp();
        d = FrameDecoder::kConsume;
        return 1;
      }
      return 0;
    case 0x14:
    case 0x15:
    case 0x16:
      d = FrameDecoder::kDeviceEvent;
      return 1;
    case 0x43:
      d = FrameDecoder::kButton;
      return 1;
    case 0x49:
      d = FrameDecoder::kIRButton;
      return 1;
    case 0x90:
      d = FrameDecoder::kPhysicalLevelReport;
      return 1;
    case 0x92:
      d = FrameDecoder::kPhysicalLevel;
      return 1;
    default:
      return 0;
  }
}

LONG NetworkDecoders::OnMatch(const ref<PacketBase>& packet, const FrameDecode& decode) {
  if (!packet) return 0;
  const BYTE* b = decode.frame;
  PacketBase& p = *packet;
  const char16_t* event = nullptr;
  {
    // Script may read the record's fields on other threads (through packet
    // objects made for earlier filters): write them under its lock.
    RawPacket::CountedLock hold(p);
    switch (decode.decoder) {
      case FrameDecoder::kNone:
        return 0;
      case FrameDecoder::kConsume:
        return 1;
      case FrameDecoder::kPresetRecall:
        // Opcodes 0-3 recall presets 1-4 of the bank, 0x0A-0x0D presets 5-8.
        SetLong(p, u"Preset", b[3] <= 0x03 ? b[3] + 8 * b[5] + 1 : b[3] + 8 * b[5] - 5);
        SetLong(p, u"Source", p.PortNumber());
        SetChannel(p, 255);
        event = u"Preset";
        break;
      case FrameDecoder::kSetAreaJoin:
        SetAreaJoins(b[1], b[2]);
        return 0;
      case FrameDecoder::kPanic:
        SetBool(p, u"State", b[3] == 0x17);
        SetFade(p, kFadeUnitMs * TwoBytes(b[2], b[4]));
        event = u"Panic";
        break;
      case FrameDecoder::kLevelReport:
        SetChannel(p, b[2] + 1);
        SetLevels(p, static_cast<BYTE>(255 - b[4]), static_cast<BYTE>(255 - b[5]));
        event = u"LogicalLevel";
        break;
      case FrameDecoder::kPresetReply:
        SetLong(p, u"Preset", b[2] + b[5] + 1);
        SetLong(p, u"Source", p.PortNumber());
        event = u"Preset";
        break;
      case FrameDecoder::kAreaLevel: {
        // 0x68 / 0x74 full, 0x69 / 0x75 off; 0x74 and 0x75 with a fade.
        const BYTE level = (b[3] == 0x68 || b[3] == 0x74) ? 0 : 255;
        SetLevels(p, level, level);
        SetFade(p, (b[3] == 0x74 || b[3] == 0x75) ? kFadeUnitMs * TwoBytes(b[4], b[5]) : 0);
        SetChannel(p, b[2] + 1);
        event = u"LogicalLevel";
        break;
      }
      case FrameDecoder::kAllChannelsLevel:
        SetLevels(p, static_cast<BYTE>(255 - b[2]), static_cast<BYTE>(255 - b[2]));
        SetChannel(p, -1);
        SetFade(p, kFadeUnitMs * TwoBytes(b[4], b[5]));
        event = u"LogicalLevel";
        break;
      case FrameDecoder::kChannelLevel:
        // Four channels per opcode group; b4 0xFF is the first group.
        SetLevels(p, static_cast<BYTE>(255 - b[2]), static_cast<BYTE>(255 - b[2]));
        SetChannel(p, (b[3] - 0x80) + 1 + (b[4] == 0xFF ? 0 : 4 * b[4] + 4));
        SetFade(p, kFadeUnitMs * b[5]);
        event = u"LogicalLevel";
        break;
      case FrameDecoder::kSignOn:
        SetByte(p, u"VersionHi", FromBcd(b[4]));
        SetByte(p, u"VersionLo", FromBcd(b[5]));
        event = u"SignOn";
        break;
      case FrameDecoder::kReset:
        event = u"Reset";
        break;
      case FrameDecoder::kDeviceEvent:
        break;  // below, outside the record's lock: schedules run script
      case FrameDecoder::kButton:
      case FrameDecoder::kIRButton: {
        SetLong(p, u"Button", b[4]);
        const char16_t* state = b[6] == 1   ? u"press"
                                : b[6] == 0 ? u"release"
                                : b[6] == 2 ? u"repeat"
                                            : nullptr;
        if (!state) return 0;
        SetText(p, u"ButtonState", state);
        event = decode.decoder == FrameDecoder::kButton ? u"Button" : u"IRButton";
        break;
      }
      case FrameDecoder::kPhysicalLevelReport:
        SetChannel(p, b[4]);
        SetFade(p, 0);
        SetLevels(p, b[6], b[6]);
        event = u"PhysicalLevel";
        break;
      case FrameDecoder::kPhysicalLevel:
        SetChannel(p, b[4]);
        SetByte(p, u"Level", b[5]);
        // The named value and the property both: script's p.Fade reads the
        // property, which would otherwise read 0.
        SetLong(p, u"Fade", kFadeUnitMs * b[6]);
        SetFade(p, kFadeUnitMs * b[6]);
        event = u"PhysicalLevel";
        break;
    }
  }

  if (decode.decoder == FrameDecoder::kDeviceEvent) {
    const LONG eventNumber = b[4];
    size_t ran = 0;
    {
      GlobalHold global;
      if (IGlobalDecoderLink* side = DecoderSide(global)) {
        if (b[3] == 0x16) {
          ran = side->RunSchedulesByEvent(eventNumber);
        } else {
          side->EnableSchedulesByEvent(eventNumber, b[3] == 0x14);
        }
      }
    }
    if (b[3] != 0x16 || ran != 0) return 0;
    // No schedule carries the number: the frame itself is the event.
    {
      RawPacket::CountedLock hold(p);
      SetLong(p, u"EventNumber", eventNumber);
    }
    event = u"ScheduledEvent";
  }

  if (event) RaisePacketEvent(event, packet);
  return 0;
}

// ---- The reset window ----

void NetworkDecoders::ArmResetWindow() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (!timer_) {
    timer_ = makeTimer_([this] { OnResetWindowExpired(); });
  } else {
    // An expiry under way finishes before the flag is set again.
    timer_->Stop();
  }
  resetArmed_.store(true, std::memory_order_release);
  // Arming again restarts the whole window.
  if (timer_) timer_->Start(kResetWindowMs);
}

void NetworkDecoders::CancelResetWindow() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (timer_) timer_->Stop();
}

void NetworkDecoders::OnResetWindowExpired() {
  resetArmed_.store(false, std::memory_order_release);
  RequestRestartApp();
}
