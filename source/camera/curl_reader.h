// Reads a camera's HTTP stream (libcurl) into the connection's block queue,
// on the connection's reader thread: opens the URL, retries failed opens,
// refuses text replies (a camera's error page), and reports its state and
// each burst of data to the connection through IConnectionSink.
//
//   CURLReader reader(url, &sink, limits);
//   reader.Run();     // the reader thread: until the stream ends, every
//                     // attempt failed, or the sink asks it to stop
//   reader.Wake();    // any thread: a transfer waiting for the network
//                     // looks at the sink's stop request at once
//
// Threads: Run on the reader thread; Wake on any thread while Run runs.
#pragma once

#include <mutex>
#include <string>

#include "camera/block_queue.h"

namespace camera {

// The connection's states (bit 0 set: active, the reader runs).
enum ConnectionState : int {
  kStateIdle = 24,      // never started
  kStateStarting = 1,   // the reader starts
  kStateStreaming = 7,  // open, frames flowing
  kStateRetrying = 65,  // reconnecting or waiting before a retry
  kStateFailed = 128,   // an open failed, or every attempt failed
  kStateClosed = 32,    // the reader has ended
  kStateStopped = 8,    // stopped
};

inline bool IsActive(int state) { return (state & 1) != 0; }

// What the reader calls on its connection (on the reader thread).
class IConnectionSink {
 public:
  virtual ~IConnectionSink() = default;
  // A state change of the reader; dropped once a stop was asked for.
  virtual void SetState(int state) = 0;
  // A change to `state` that passes through `passing` (a failed open on the
  // way to the next attempt): both are reported, and no one sees `passing`
  // as the state, so a stop cannot come between them.
  virtual void SetStateOnTheWay(int passing, int state) = 0;
  virtual int GetState() const = 0;
  virtual CBlockQueue& GetQueue() = 0;
  // The reader started: the control starts its polling timer.
  virtual void NotifyDataStarted() = 0;
  // A burst of data was written into the queue.
  virtual void NotifyData() = 0;
  // Empties the queue; the parser starts over.
  virtual void ClearQueue() = 0;
  // Stop, or the parser found the stream unusable: the transfer ends.
  virtual bool StopRequested() const = 0;
  // Waits `ms`, or less when a stop is asked for.
  virtual void Pause(int ms) = 0;
};

class CURLReader {
 public:
  struct Limits {
    // How long an open may take until the reply's headers are in.
    int openTimeoutMs = 2000;
    // The wait after a failed open, and how many opens are tried.
    int retryPauseMs = 500;
    int maxAttempts = 5;
    // A stream that brings no byte for this long has ended.
    int stallTimeoutMs = 5000;
    // The queue never holds more: a queue the parser does not empty (no
    // boundary, or the boundary lost) is cleared instead of grown.
    int maxQueueBytes = 4 * 1024 * 1024;
  };

  // `sink` outlives the reader.
  CURLReader(std::string url, IConnectionSink* sink, const Limits& limits);
  CURLReader(const CURLReader&) = delete;
  CURLReader& operator=(const CURLReader&) = delete;

  // The attempts and the reads. Answers 0.
  int Run();
  void Wake();

 private:
  enum class Outcome {
    kOpenFailed,  // no reply (refused, unreachable, no headers in time)
    kTextReply,   // an error page rather than a stream
    kEnded,       // the stream was read and has ended (closed, stalled, broken)
    kStopped,     // the sink asked the reader to stop
  };
  // One open of the URL and the read of its body.
  Outcome Transfer();
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);

  const std::string url_;
  IConnectionSink* const sink_;
  const Limits limits_;
  // The transfer under way (reader thread), and the handle that Wake
  // interrupts (any thread, under the lock).
  void* easy_ = nullptr;
  std::mutex wakeLock_;
  void* multi_ = nullptr;
  bool opened_ = false;
  bool textReply_ = false;
  bool dataInBurst_ = false;
};

}  // namespace camera
