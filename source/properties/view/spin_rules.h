// The number rules of the spin field: how a step changes the text, what
// each key steps by, and the auto-repeat of a held arrow button. Kept apart
// from the widget so that the rules are plain functions of their inputs.
#pragma once

#include <string>

namespace properties::view {

// Reads the value (hexadecimal after "0x"/"0X" when the text is longer
// than two characters, else a decimal integer; unreadable text is 0), adds
// `delta`, clamps to [minimum, maximum] (minimum first) and writes it back
// in the form it was read: "0x" and lower-case digits, or decimal. A delta
// of 0 only normalises the text.
std::u16string SpinStepText(const std::u16string& text, long long delta, int minimum, int maximum);

// What a key does to a spin field.
struct SpinKeyAction {
  enum class Kind { kNone, kCommit, kCancel, kStep, kSetMaximum, kSetMinimum };
  Kind kind = Kind::kNone;
  int delta = 0;  // kStep
};
// Tab and Enter commit, Esc cancels, Page Up/Down step by 10, Up/Down by 1,
// Home sets the maximum and End the minimum. Key codes are the system's
// virtual keys (VK_*).
SpinKeyAction SpinKey(int virtualKey);
// Applies a key action's step or jump to the text (kStep, kSetMaximum,
// kSetMinimum); other actions leave it.
std::u16string ApplySpinKey(const SpinKeyAction& action, const std::u16string& text, int minimum,
                            int maximum);
// True for the keys whose release reports the final value.
bool IsSpinStepKey(int virtualKey);

// The auto-repeat of a held arrow button: the first step comes 500 ms
// after the press, then one every 200 ms; after more than 20 steps of one
// size the step grows tenfold (1, 10, 100, never beyond). The release
// steps once more by 1 when it is inside the buttons.
class SpinAutoRepeat {
 public:
  static constexpr unsigned kFirstDelayMs = 500;
  static constexpr unsigned kRepeatMs = 200;

  // A press on the upper (+) or lower (-) button.
  void Press(bool upper);
  // A tick of the timer: the signed step to apply now.
  int Tick();
  // The release: the signed final step (0 when released outside).
  int Release(bool inside);
  bool Pressed() const { return pressed_; }
  bool Upper() const { return upper_; }
  int StepSize() const { return step_; }

 private:
  bool pressed_ = false;
  bool upper_ = true;
  int step_ = 1;
  int count_ = 0;
};

}  // namespace properties::view
