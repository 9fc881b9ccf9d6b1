// The small pieces of the telnet console's input handling that need no
// socket: the filter that takes telnet negotiation out of the byte stream,
// the widening of typed bytes to text, and the throttle that slows down
// password guessing.
//
//   TelnetNegotiationFilter  drops IAC command sequences, split anywhere
//   WidenTypedBytes          one UTF-16 unit per byte, 0x80-0xFF as U+0080-U+00FF
//   LoginThrottle            a delay after each failed password that doubles
//                            with every further failure
//
// Threads: plain data; the console guards each with its own lock.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

// The console speaks raw TCP and negotiates nothing, but ordinary telnet
// clients open with option requests and may send commands at any time. Those
// bytes are not input: left in, they would become stars in the password
// prompt and characters of the password or script line.
class TelnetNegotiationFilter {
 public:
  static constexpr BYTE kIAC = 0xFF;
  static constexpr BYTE kSE = 0xF0;  // end of a subnegotiation
  static constexpr BYTE kSB = 0xFA;  // start of a subnegotiation
  static constexpr BYTE kWILL = 0xFB;
  static constexpr BYTE kDONT = 0xFE;

  // Appends the data bytes of `input` to `out`. A sequence cut between two
  // calls is completed by the next call. IAC IAC is one data byte 0xFF.
  void Filter(std::string_view input, std::string* out);
  // Forgets a half-read sequence (a new connection).
  void Reset() { state_ = State::kData; }

 private:
  enum class State {
    kData,
    kCommand,     // after IAC
    kOption,      // after IAC WILL/WONT/DO/DONT: the option byte follows
    kSub,         // inside IAC SB ... IAC SE
    kSubCommand,  // IAC inside a subnegotiation
  };
  State state_ = State::kData;
};

// Typed bytes as text: each byte one unit, taken as unsigned, so that a
// Latin-1 character typed at the console reaches script as itself.
std::u16string WidenTypedBytes(std::string_view bytes);

// Console-wide, not per connection: a new connection must not buy a fresh
// series of guesses.
class LoginThrottle {
 public:
  static constexpr DWORD kFirstDelayMs = 1000;
  static constexpr DWORD kMaxDelayMs = 30000;

  // The delay after the n-th failure in a row (n >= 1): 1 s, 2 s, 4 s ...
  // up to 30 s.
  static DWORD DelayAfter(unsigned failures);

  // `now` is a tick of the replaceable clock.
  void RecordFailure(DWORD now);
  void RecordSuccess();
  // How long a password must still wait before it is checked; 0 when it
  // may be checked now. Ticks are compared by difference, so the wrap of
  // the tick after 49.7 days does no harm.
  DWORD RemainingMs(DWORD now) const;
  unsigned Failures() const { return failures_; }

 private:
  unsigned failures_ = 0;
  DWORD failedAt_ = 0;
  DWORD delay_ = 0;
};
