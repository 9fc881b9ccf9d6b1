// Reads a camera's HTTP stream (libcurl) into the connection's block queue,
// on the connection's reader thread: opens the URL, refuses text replies (a
// camera's error page), and reports its state and each burst of data to the
// connection through IConnectionSink. A failed open, a text reply and a
// stream that ends, breaks or brings no byte for a while are followed by a
// new open after a pause that grows with each one in a row (up to a bound),
// so a camera that restarts, or whose network comes back, streams again
// without a new Start: the state is "retrying" meanwhile.
//
// A camera named by its host name is looked up by the reader itself
// (host_lookup.h) and handed to libcurl by address, so that neither a stop
// nor the end of an attempt ever waits for the system's resolver: an open,
// its lookup included, takes at most the open time limit, and a lookup
// still running then is abandoned (a later attempt of the same reader
// takes it up again while it runs). Why a lookup failed (the resolver's
// error, no answer in time, too many lookups waiting) is logged once for
// each reason while the reader runs, not at each attempt. No proxy is used.
//
//   CURLReader reader(url, &sink, limits);
//   reader.Run();     // the reader thread: until the sink asks it to
//                     // stop (or Limits::maxAttempts opens failed)
//   reader.Wake();    // any thread: a transfer waiting for the network
//                     // looks at the sink's stop request at once
//
// Threads: Run on the reader thread; Wake on any thread while Run runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "camera/block_queue.h"

namespace camera {

class HostLookup;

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
  // The reply's Content-Type (empty when it has none), before the first
  // byte of its body is written into the queue.
  virtual void SetContentType(const std::string& type) = 0;
  // The reader started: the control starts its polling timer.
  virtual void NotifyDataStarted() = 0;
  // A burst of data was written into the queue.
  virtual void NotifyData() = 0;
  // Waits until the queue can take `length` more bytes: while the parser
  // has not yet looked at what the queue holds, it is given the time to;
  // a queue the parser has looked at whole without cutting a frame from it
  // (no boundary, or a frame larger than the queue may hold) is emptied
  // instead. False when a stop was asked for meanwhile.
  virtual bool MakeRoom(size_t length) = 0;
  // Empties the queue, once the parser has looked at what it holds (so a
  // stream's last frames are handed on), not waiting past a stop or the
  // stall time; the parser starts over.
  virtual void ClearQueue() = 0;
  // Stop, or the parser found the stream unusable: the transfer ends.
  virtual bool StopRequested() const = 0;
  // Waits `ms`, or less when a stop is asked for.
  virtual void Pause(int ms) = 0;
  // Writes a line about the stream: `what` after the stream's name.
  virtual void LogStream(const std::string& what) = 0;
};

class CURLReader {
 public:
  struct Limits {
    // How long an open may take until the reply's headers are in.
    int openTimeoutMs = 2000;
    // A failed open, a text reply, or a stream that ends, breaks or stalls
    // is followed by another open after a pause: retryPauseMs after the
    // first, twice the last one after each further one in a row, never
    // more than maxRetryPauseMs. A stream that brought bytes starts the
    // pauses over. The reader goes on until it is stopped, or until
    // maxAttempts opens in a row have come to nothing (0: no limit).
    int retryPauseMs = 500;
    int maxRetryPauseMs = 30000;
    int maxAttempts = 0;
    // How the reader waits a retry pause: the connection's own wait (empty),
    // which a stop cuts short, or one that tests give, which is handed the
    // pause and what tells it of a stop.
    std::function<void(int ms, const std::function<bool()>& stopRequested)> retryWait;
    // A stream that brings no byte for this long has ended.
    int stallTimeoutMs = 5000;
    // A stream open for this long without a whole frame, or this long past
    // its last one, is said to bring no frame (until the next one comes):
    // as long as a stream may go without a byte, far longer than any
    // camera, at one frame a second or more, takes from one frame to the
    // next.
    int noFrameTimeoutMs = 5000;
    // The queue never holds more, and no frame may be larger: the reader
    // waits for a parser that is behind, and a queue the parser cannot cut
    // a frame from is cleared instead of grown (IConnectionSink::MakeRoom).
    // Two frames of the largest picture the renderer takes (4096 x 4096;
    // at quality 95, of a detailed scene, about 10.5 MB; a 4K camera's
    // frame of 3840 x 2160 at that quality is 4 to 6 MB), so that a parser
    // a frame behind loses nothing.
    int maxQueueBytes = 24 * 1024 * 1024;
    // After a read that brought less than kSmallRead bytes, the reader
    // waits this long before it reads again, so that a camera sending its
    // stream in small pieces (down to a byte per TCP segment) is read, and
    // parsed, a few kilobytes at a time instead of a piece at a time. A
    // stream of any rate worth showing comes in larger reads and never
    // waits.
    int smallReadPauseMs = 10;
  };
  static constexpr size_t kSmallRead = 4096;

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
  // Limits::retryPauseMs doubled `times` times, at most
  // Limits::maxRetryPauseMs.
  int RetryPauseMs(int times) const;
  void WaitBeforeRetry(int ms);
  // The address of the URL's host, for libcurl: *entry becomes the
  // "host:port:address,..." of CURLOPT_RESOLVE, or stays empty when the
  // host is an address already. kEnded when curl may go on; kOpenFailed
  // when the URL cannot be read, the name has no address or the deadline
  // passed first; kStopped on a stop.
  Outcome LookUpHost(std::chrono::steady_clock::time_point deadline, std::string* entry);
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
  // The lookup of the host name, kept from one attempt to the next while
  // it runs (under wakeLock_).
  std::shared_ptr<HostLookup> lookup_;
  // Why the lookups of the host failed, each logged once (reader thread).
  std::set<std::string> lookupFailures_;
  bool opened_ = false;
  bool textReply_ = false;
  // The URL carries a login (reader thread, from its lookup); the transfer
  // under way has had the camera's challenge, which libcurl answers.
  bool hasLogin_ = false;
  bool challenged_ = false;
  bool dataInBurst_ = false;
  // The transfer under way has written bytes of its body into the queue.
  bool bodyArrived_ = false;
  // The bytes of the read under way.
  size_t burstBytes_ = 0;
};

}  // namespace camera
