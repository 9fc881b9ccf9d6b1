// SIGINT, SIGTERM and SIGHUP (the terminal the program runs from closes) as
// a request to close the program the way its Exit command does, instead of
// ending the process on the spot: the close routine saves the window
// placement and the settings, stops the console and joins the threads.
//
// A signal handler may do next to nothing, so the handler only writes the
// signal's number into a pipe (the self-pipe); the UI thread's loop watches
// the pipe's other end and calls the close request there, in the loop's own
// turn. So that the loop gets there whatever a page does (a script that
// loops, timers that always have more to do), the handler also holds every
// script (platform::HoldAllScripts: a run under way stops, as an
// interruption does, and so does any that begins) until the request has
// been handed on. A second signal of the same kind ends the process at
// once, so a close that hangs can still be interrupted.
//
//   CCloseSignals closeSignals([&](int) { PostMessage(frame, WM_CLOSE, 0, 0); });
//   loop.Run();
//   if (closeSignals.Received()) ...            // the program was asked to stop
//
// Threads: made, used and destroyed on the UI thread (it needs the
// window layer's Application). The handler runs on whatever thread the
// signal finds.
// One at a time per process: the handlers are the process's.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/descriptor_watch.h"

class CCloseSignals {
 public:
  // `onRequest` runs on the UI thread, once for each signal caught.
  explicit CCloseSignals(std::function<void(int signal)> onRequest);
  // Puts back the handlers that were there before.
  ~CCloseSignals();
  CCloseSignals(const CCloseSignals&) = delete;
  CCloseSignals& operator=(const CCloseSignals&) = delete;

  // Whether the signals are caught (false when the pipe or a handler could
  // not be set up, or another watch is active; the signals then keep
  // their effect).
  bool IsWatching() const { return watching_; }
  // The first signal that asked for the close; 0 when none did.
  int Received() const { return received_; }

 private:
  void OnReadable();
  // Handlers back, pipe closed; not watching.
  void Release();

  std::function<void(int)> onRequest_;
  int pipe_[2] = {-1, -1};
  bool watching_ = false;
  int received_ = 0;
  std::unique_ptr<platform::ui::DescriptorWatch> watch_;
  struct PreviousHandlers;
  std::unique_ptr<PreviousHandlers> previous_;
};
