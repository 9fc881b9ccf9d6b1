/*
 * Byte-level helpers for the console's input. Filter is a state machine whose state_ outlives each
 * call, so an IAC sequence cut between two reads is finished by the next. The throttle keeps the
 * failure count, the tick of the last failure and the delay that failure set, and RemainingMs
 * counts down from that tick.
 */
#include "frame/telnet_input.h"

void TelnetNegotiationFilter::Filter(std::string_view input, std::string* out) {
  for (char c : input) {
    const BYTE b = static_cast<BYTE>(c);
    switch (state_) {
      case State::kData:
        if (b == kIAC) {
          state_ = State::kCommand;
        } else {
          out->push_back(c);
        }
        break;
      case State::kCommand:
        if (b == kIAC) {
          out->push_back(c);
          state_ = State::kData;
        } else if (b >= kWILL && b <= kDONT) {
          state_ = State::kOption;
        } else if (b == kSB) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // a two-byte command (NOP, AYT, GA ...)
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIAC) state_ = State::kSubCommand;
        break;
      case State::kSubCommand:
        // IAC IAC is an escaped data byte of the subnegotiation; anything
        // but SE keeps us inside it.
        state_ = b == kSE ? State::kData : State::kSub;
        break;
    }
  }
}

std::u16string WidenTypedBytes(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (char c : bytes) text.push_back(static_cast<char16_t>(static_cast<BYTE>(c)));
  return text;
}

DWORD LoginThrottle::DelayAfter(unsigned failures) {
  if (failures == 0) return 0;
  DWORD delay = kFirstDelayMs;
  // Doubling stops once the cap is reached, so a large count cannot overflow: 3 failures give
  // 1000, 2000, 4000 ms; 6 give 32000, cut to 30000.
  for (unsigned i = 1; i < failures && delay < kMaxDelayMs; ++i) delay *= 2;
  return delay < kMaxDelayMs ? delay : kMaxDelayMs;
}

void LoginThrottle::RecordFailure(DWORD now) {
  if (failures_ < 64) ++failures_;
  failedAt_ = now;
  delay_ = DelayAfter(failures_);
}

void LoginThrottle::RecordSuccess() {
  failures_ = 0;
  delay_ = 0;
}

DWORD LoginThrottle::RemainingMs(DWORD now) const {
  // An unsigned difference: failedAt_ 0xFFFFFF00 and now 0x100 give an elapsed time of 0x200,
  // which is 512 ms.
  const DWORD elapsed = now - failedAt_;
  return elapsed >= delay_ ? 0 : delay_ - elapsed;
}
