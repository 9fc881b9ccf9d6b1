// The frame decoders: how a received (or looped-back) Orbel frame becomes a
// Global event.
//
// The built-in incoming filter DefaultPacketFilters
// (objects/link/builtin_filters.h) owns one NetworkDecoders and runs it on every frame
// that reaches the network handler's incoming list. A correct 8-byte logical
// or physical frame selects a decoder by its opcode; the decoder writes
// typed fields (Channel, Fade) and named values ("Level", "Preset", ...)
// onto the packet record and raises the named event ("LogicalLevel",
// "PhysicalLevel", "Preset", "Panic", "SignOn", "Reset", "Button",
// "IRButton", "ScheduledEvent") on the current Global with a new packet
// script object around the same record. Besides events the decoders keep
// the area join table, drive the project's schedules by event number and
// run the network reset window, which asks the application to restart.
//
// Levels travel inverted on the wire (0 full, 255 off); the decoders turn
// them back, so script sees 0 to 255. Fades travel in 20 ms units; every
// Fade the decoders write is in milliseconds.
//
// The two filter steps of one packet, Match then OnMatch, share what Match
// found (the decoder chosen and the frame's bytes) through a FrameDecode
// that belongs to that one call: the same NetworkDecoders runs on the
// dispatch thread and on every sending thread at once.
//
//   FrameDecode decode;
//   if (decoders.Match(packet, &decode)) consumed = decoders.OnMatch(packet, decode);
//
// Threads: Match, OnMatch and Decode from any thread, several at once. The
// reset window's expiry runs on the schedule thread (objects/timers) with
// the default timer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "common/refcounted.h"
#include "objects/link/packet.h"

// ---- The area join table ----
//
// One process-wide byte per logical area: the joins linked to that area. A
// logical frame with opcode 0x14 sets an entry; the logical decoder and the
// outgoing filter widen the join of a frame for that area with it (when the
// frame's join shares a bit with the entry). Entries are single bytes read
// and written without a lock.

BYTE AreaJoins(BYTE area);
void SetAreaJoins(BYTE area, BYTE joins);
// The first call in the process clears the table, with area 255 starting at
// 0x01; later calls leave what has been learnt. Every NetworkDecoders calls
// it when it is built.
void InitAreaJoinTableOnce();
// The join a logical frame for `area` carries after widening.
BYTE WidenJoin(BYTE area, BYTE join);

// ---- What the decoders ask of Global ----
//
// The part of the Global object that the decoders need beyond IGlobalLink.
// The Global class implements it beside IGlobalLink; the decoders find it on
// the current Global (GlobalHold). A Global without it owns no address and
// has no schedules.
class IGlobalDecoderLink {
 public:
  // True when high x 256 + low equals the panel's own box number.
  virtual bool IsOwnAddress(BYTE high, BYTE low) = 0;
  // Enables (or disables) every schedule whose EventNumber is `eventNumber`;
  // each schedule tells its handler only when its state changes.
  virtual void EnableSchedulesByEvent(LONG eventNumber, bool enable) = 0;
  // Runs every schedule whose EventNumber is `eventNumber` now, as when it
  // comes due (each raises its own "ScheduledEvent"); answers how many ran.
  virtual size_t RunSchedulesByEvent(LONG eventNumber) = 0;

 protected:
  ~IGlobalDecoderLink() = default;
};

// IsOwnAddress of the current Global; false without one.
bool IsOwnAddressOfGlobal(BYTE high, BYTE low);

// ---- The reset window's timer ----

// A one-shot timer, the decoders' way to the reset window's time-out; tests
// give one they fire themselves.
class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  // Starts the timer anew: its expiry runs once, `ms` (below 2^31) from
  // now, unless Stop or Start comes first. Waits for an expiry that is
  // running.
  virtual void Start(DWORD ms) = 0;
  // Once Stop returns, the expiry of an earlier Start no longer runs (nor
  // is running), except when Stop is called from the expiry itself.
  // Destroying the timer stops it.
  virtual void Stop() = 0;
};
using OneShotTimerFactory = std::function<std::unique_ptr<OneShotTimer>(std::function<void()> onExpiry)>;

// The default timer: a one-shot TimerBase of the current Global's scheduler
// for each Start, its expiry run on the schedule thread. Without a Global
// that has a scheduler at Start, that start never runs out.
std::unique_ptr<OneShotTimer> MakeScheduledOneShotTimer(std::function<void()> onExpiry);

// ---- The decoders ----

// The decoder that OnMatch runs for a packet.
enum class FrameDecoder : BYTE {
  kNone,     // matches nothing, consumes nothing
  kConsume,  // consumes the packet, raises nothing (the reset frames)
  kPresetRecall,
  kSetAreaJoin,
  kPanic,
  kLevelReport,
  kPresetReply,
  kAreaLevel,
  kAllChannelsLevel,
  kChannelLevel,
  kSignOn,
  kReset,
  kDeviceEvent,
  kButton,
  kIRButton,
  kPhysicalLevelReport,
  kPhysicalLevel,
};

// What Match found for one packet, handed to OnMatch for the same packet.
struct FrameDecode {
  static constexpr size_t kCopySize = 32;
  FrameDecoder decoder = FrameDecoder::kNone;
  BYTE frame[kCopySize] = {};  // the first bytes of the frame, join widened
  size_t length = 0;           // how many of them were copied
};

// The reset window lasts this long after an arm frame.
constexpr DWORD kResetWindowMs = 30000;

class NetworkDecoders {
 public:
  // With the default timer for the reset window.
  NetworkDecoders();
  // With timers from `makeTimer` (tests give a timer they fire themselves).
  explicit NetworkDecoders(OneShotTimerFactory makeTimer);
  // Stops the reset window's timer (waiting for an expiry under way).
  ~NetworkDecoders();
  NetworkDecoders(const NetworkDecoders&) = delete;
  NetworkDecoders& operator=(const NetworkDecoders&) = delete;

  // The filter's Match: copies the frame into `decode` and selects its
  // decoder. Nonzero when this filter applies to the packet. The logical
  // decoder widens the packet's join here (byte 6, under the packet's lock)
  // and decodes the packet again; the reset frames arm, cancel or act on
  // the reset window here.
  LONG Match(const ref<PacketBase>& packet, FrameDecode* decode);
  // The filter's OnMatch: runs the decoder Match selected; 1 when the packet
  // is consumed (only the reset arm, disarm and confirm frames are), else 0.
  // Raises std::bad_alloc when a named value cannot be stored.
  LONG OnMatch(const ref<PacketBase>& packet, const FrameDecode& decode);
  // Both steps; answers whether the packet was consumed, and in *matched
  // (may be null) whether Match applied.
  LONG Decode(const ref<PacketBase>& packet, LONG* matched = nullptr);

  // True while a reset request from the network is armed.
  bool ResetArmed() const { return resetArmed_.load(std::memory_order_acquire); }
  // The reset window ran out: disarms and asks the application to restart.
  // Runs where the timer runs its expiry (the schedule thread).
  void OnResetWindowExpired();

 private:
  LONG DecodeFrame(const ref<PacketBase>& packet, FrameDecode* decode);
  LONG DecodeLogical(const ref<PacketBase>& packet, FrameDecode* decode);
  LONG DecodePhysical(FrameDecode* decode);

  void ArmResetWindow();
  void CancelResetWindow();

  OneShotTimerFactory makeTimer_;
  std::atomic<bool> resetArmed_{false};
  // Guards the timer's creation, start and stop. The expiry never takes it
  // (a stop waits for a running expiry).
  std::mutex timerMutex_;
  std::unique_ptr<OneShotTimer> timer_;  // made on the first arm
};

// Raises `name` on the current Global with a new packet script object
// around the record. False when there is no Global or no object could be
// made (nothing is raised then).
bool RaisePacketEvent(std::u16string_view name, const ref<PacketBase>& packet);
