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
// Nor does the program wait longer than kGrace for its UI thread: work that
// no stop reaches (the layout of a page, a call into a library) may hold it
// for long. A thread of the watch's own waits from the first signal; when
// the program is still there after kGrace it says so on standard error and
// ends the process with exit code 0 at once. What the close routine would
// have done is given up then: the settings and window placement it saves,
// the console's and threads' orderly end, and the recovery copy of an
// editor page with unsaved changes (the settings changed before are on
// disk already: each change is saved as it is made).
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

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/ui/descriptor_watch.h"

// Holds SIGINT, SIGTERM and SIGHUP back (blocked) from the calling thread
// on, and for the threads it starts from then on, until
// ReleaseCloseSignals: a stop asked for while the program starts waits for
// a CCloseSignals to serve it, instead of ending the process with the
// signal's default action. Called first thing in the UI thread.
void HoldCloseSignals();
// Lets the calling thread take the three signals again (also when they came
// blocked from whoever started the program); one held back meanwhile is
// delivered now, to the watch when a CCloseSignals is active.
void ReleaseCloseSignals();

class CCloseSignals {
 public:
  // How long the program may take to close once a signal asked it to.
  static constexpr std::chrono::milliseconds kGrace{4000};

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
  // The grace thread: from the first signal on, ends the process once
  // kGrace has passed, unless the watch is released before.
  void WatchTheClose();

  std::function<void(int)> onRequest_;
  int pipe_[2] = {-1, -1};
  // To the grace thread: a signal came ('s'), or the watch ends ('q').
  int gracePipe_[2] = {-1, -1};
  std::thread grace_;
  bool watching_ = false;
  int received_ = 0;
  std::unique_ptr<platform::ui::DescriptorWatch> watch_;
  struct PreviousHandlers;
  std::unique_ptr<PreviousHandlers> previous_;
};
