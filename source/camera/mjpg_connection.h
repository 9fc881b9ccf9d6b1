// Reads a camera's Motion-JPEG stream over HTTP and cuts it into single
// JPEG frames for the renderer.
//
// A reader thread opens the URL (libcurl), retries failed opens, rejects
// text replies, and writes the body into a block queue; it reports its
// state and each burst of data through IConnectionEvents (the control posts
// them to its window). The multipart parser (Pump) runs on the UI thread: it
// learns the part boundary from the first part's header block, then
// delivers one frame per run to the renderer. Frames are cut at the header
// block that follows each boundary; the parts' own headers are not read.
//
//   CMJPGConnection connection(&events, &renderer);
//   connection.SetURL("http://camera.example/video.mjpg");
//   connection.Start();
//   ...  connection.Pump();   // on each data event and timer tick
//   connection.Stop();        // joins the reader
//
// States (bit 0 set: active, the reader runs):
//    24 never started           1 starting
//     7 open, frames flowing   65 reconnecting or waiting before a retry
//   128 an open failed, or every attempt failed
//    32 the reader has ended    8 stopped
//
// Threads: Start, Stop, SetURL, Pump and the destructor on the UI thread;
// the events are called on the reader thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "camera/block_queue.h"
#include "camera/renderer.h"

namespace camera {

enum ConnectionState : int {
  kStateIdle = 24,
  kStateStarting = 1,
  kStateStreaming = 7,
  kStateRetrying = 65,
  kStateFailed = 128,
  kStateClosed = 32,
  kStateStopped = 8,
};

inline bool IsActive(int state) { return (state & 1) != 0; }

class IConnectionEvents {
 public:
  virtual ~IConnectionEvents() = default;
  virtual void OnStateChanged(int state) = 0;
  // The reader started: the control starts its polling timer.
  virtual void OnDataStarted() = 0;
  // A burst of data arrived: the control runs Pump.
  virtual void OnData() = 0;
};

class CMJPGConnection {
 public:
  struct Options {
    // How long an open may take until the reply's headers are in.
    int openTimeoutMs = 2000;
    // The wait after a failed open, and how many opens are tried.
    int retryPauseMs = 500;
    int maxAttempts = 5;
    // A stream that brings no byte for this long has ended.
    int stallTimeoutMs = 5000;
    // The queue never holds more: a stream whose boundary is lost is
    // cleared and its boundary learnt again.
    int maxQueueBytes = 4 * 1024 * 1024;
  };

  // The longest boundary line kept: 70 characters and the leading "--".
  static constexpr int kMaxBoundary = 72;

  // `events` and `renderer` outlive the connection.
  CMJPGConnection(IConnectionEvents* events, CRenderer* renderer);
  CMJPGConnection(IConnectionEvents* events, CRenderer* renderer, const Options& options);
  ~CMJPGConnection();
  CMJPGConnection(const CMJPGConnection&) = delete;
  CMJPGConnection& operator=(const CMJPGConnection&) = delete;

  void SetURL(const std::string& url);
  std::string URL() const;
  // Starts the reader with the current URL; a running reader is stopped
  // first.
  bool Start();
  // Stops a running reader (state 8) and joins it; answers whether the
  // state is active afterwards (never).
  bool Stop();
  // The parser: learns the boundary or delivers at most one frame.
  void Pump();
  int GetState() const { return state_.load(); }
  // The boundary learnt from the stream (for tests).
  std::string Boundary() const { return boundary_; }
  CBlockQueue& Queue() { return queue_; }

 private:
  class Reader;
  // The reader's state changes; none once a stop was asked for.
  void SetReaderState(int state);
  // Asks the reader to end, wakes it and joins it.
  void StopReader();
  void WakeReader();
  void SetMulti(void* multi);
  void Run();
  // Sleeps `ms`, or less when the connection stops.
  void Pause(int ms);
  bool LearnBoundary();
  bool FindFrameEnd(int* end);
  void DeliverFrame(int start, int end);
  // Parser state back to learning the boundary.
  void Relearn();

  IConnectionEvents* events_;
  CRenderer* renderer_;
  Options options_;
  std::atomic<int> state_{kStateIdle};
  std::mutex stateLock_;
  mutable std::mutex urlLock_;
  std::string url_;
  CBlockQueue queue_;
  std::thread thread_;
  // Set by Stop and by the parser's stream errors; the reader ends its
  // transfer at the next look.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> streamError_{false};
  // Set by the reader when it cleared an overflowing queue: the parser
  // starts over.
  std::atomic<bool> queueCleared_{false};
  // The reader's transfer handle while it runs, for waking it.
  std::mutex multiLock_;
  void* multi_ = nullptr;
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;
  // Parser state (UI thread).
  std::string boundary_;
  bool boundaryKnown_ = false;
  int frameStart_ = 0;
  int frameEnd_ = 0;
  int searchFrom_ = 0;
};

}  // namespace camera
