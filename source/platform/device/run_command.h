// Running one of the panel's helper programs (the network reload command,
// the touch calibration screen) and waiting for it to end. No shell is
// involved: a configured command line is split into words here, and the
// program gets exactly those words as its arguments.
//
//   auto words = platform::device::SplitCommandLine("networkctl reload");
//   platform::device::CommandOutcome outcome = platform::device::RunAndWait(words);
//   if (!outcome.Succeeded()) log(outcome.Describe(words));
//
// Threads: any thread; RunAndWait blocks its caller until the program ends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::device {

// The words of a command line: separated by blanks and tabs; a pair of
// double quotes keeps the blanks inside them ("a b" is one word) and a
// backslash takes the next character as it is. False, with the reason,
// for an unterminated quote or a trailing backslash.
bool SplitCommandLine(const std::string& line, std::vector<std::string>* words, std::string* error);

struct CommandOutcome {
  bool started = false;  // false: the program could not be started (startError says why)
  int startError = 0;    // errno of the failed start
  bool exited = false;   // it ended by itself (exitStatus), else by a signal (signal)
  int exitStatus = -1;
  int signal = 0;
  // It was still running when its time was up, and was ended (with
  // whatever it had started).
  bool timedOut = false;
  std::chrono::milliseconds limit{0};  // the time it had, when timedOut

  bool Succeeded() const { return started && exited && exitStatus == 0 && !timedOut; }
  // "program" ended with status 3 / was ended by signal 9 / could not be
  // started: No such file or directory / did not finish within 20 s and
  // was ended.
  std::string Describe(const std::vector<std::string>& words) const;
};

// What the waiting thread does while the program runs: `tick` every
// `every` (a caller that waits for a user, say, shows meanwhile that it
// still lives). No tick: it only waits.
struct WaitTick {
  std::chrono::milliseconds every{0};
  std::function<void()> tick;
};

// Starts words[0] (a name without a slash is looked up in PATH) with the
// other words as its arguments, with none of this process's files but
// standard input, output and error, and waits for it to end. With a
// `limit`, the program runs in a process group of its own, and when it has
// not ended within the limit, the group is killed (SIGKILL) and collected:
// the call returns by then, whatever the program does. `whileWaiting`
// ticks on the calling thread until the program has ended. A bounded program,
// and one waited on with ticks, also ends (SIGKILL) with the thread that
// started it: killed in the middle, this process leaves nothing running
// behind it.
CommandOutcome RunAndWait(const std::vector<std::string>& words,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt,
                          const WaitTick& whileWaiting = {});

}  // namespace platform::device
