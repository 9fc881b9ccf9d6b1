// Reads a camera's Motion-JPEG stream over HTTP and cuts it into single
// JPEG frames for the renderer.
//
// A reader thread (CURLReader) opens the URL, rejects text replies, writes
// the body into a block queue, and opens the URL again after a growing
// pause whenever an open fails or the stream ends, breaks or stalls, until
// Stop; the connection
// reports its state and each burst of data through IConnectionEvents (the
// control posts them to its window). The multipart parser (Pump) runs on
// the UI thread: it takes the part boundary that the reply's Content-Type
// gives, or, when that gives none, learns it from the first part's header
// block, then hands every frame that has come in whole to the renderer. A
// frame ends at the end of the header block that the next boundary begins;
// the parts' own headers are not read. What comes before the first part's
// head with the header's boundary (a preamble, parts with another
// boundary) is dropped, and parts with another boundary later are part of
// the frame before them: the stream cannot make the parser take another
// boundary. A queue's worth of a stream none of whose parts began with
// the header's boundary says so in a log line.
//
//   CMJPGConnection connection(&events, &renderer);
//   connection.SetURL("http://camera.example/video.mjpg");
//   connection.Start();
//   ...  connection.Pump();   // on each data event and timer tick
//   connection.Stop();        // ends the retries and joins the reader
//
// The parser's cost is linear in what it receives: a run goes on from where
// the last one stopped, the boundary is learnt in one pass over what comes
// before the first part, then looked for by skipping to the bytes it
// begins with, and the blank line that ends a part's header block only in
// the few hundred bytes after a boundary, each byte at most once. Each run
// does a bounded amount of that work (kPumpWorkBytes) and says when it has
// more to do, so no camera holds the UI thread for long. The
// queue holds at most Options::maxQueueBytes: the reader waits for a
// parser that is behind (so a busy UI thread loses no frame), and a queue
// the parser cannot cut a frame from is dropped, after which the stream is
// said to yield no frame (FramesMissing) until the next frame comes.
// The stream is said to yield no frame as well when it has been open for
// Options::noFrameTimeoutMs without a whole frame, or gone as long since
// its last one (a camera that trickles bytes, or whose parts never end):
// the parser looks at the time at each run.
//
// Threads: Start, Stop, SetURL, Pump and the destructor on the UI thread;
// the events are called on the reader thread, except the stopped state,
// which Stop reports on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/block_queue.h"
#include "camera/curl_reader.h"
#include "camera/renderer.h"

namespace camera {

class IConnectionEvents {
 public:
  virtual ~IConnectionEvents() = default;
  virtual void OnStateChanged(int state) = 0;
  // The reader started: the control starts its polling timer.
  virtual void OnDataStarted() = 0;
  // A burst of data arrived: the control runs Pump.
  virtual void OnData() = 0;
};

// Finds one pattern in bytes that come one at a time, across any number of
// calls (Knuth-Morris-Pratt): a search resumes exactly where it stopped.
class StreamMatcher {
 public:
  void SetPattern(const std::string& pattern);
  // Forgets a partial match.
  void Restart() { matched_ = 0; }
  // Whether the bytes fed last are the beginning of an occurrence.
  bool Partial() const { return matched_ > 0; }
  // Takes the next byte; true when an occurrence of the pattern ends with it.
  bool Feed(std::uint8_t byte) {
    const int size = static_cast<int>(pattern_.size());
    if (size == 0) return false;
    while (matched_ > 0 && static_cast<std::uint8_t>(pattern_[matched_]) != byte)
      matched_ = fallback_[matched_ - 1];
    if (static_cast<std::uint8_t>(pattern_[matched_]) == byte) ++matched_;
    if (matched_ < size) return false;
    matched_ = fallback_[size - 1];
    return true;
  }
  int Length() const { return static_cast<int>(pattern_.size()); }
  // The byte every occurrence begins with.
  char First() const { return pattern_.empty() ? '\0' : pattern_[0]; }

 private:
  std::string pattern_;
  std::vector<int> fallback_;
  int matched_ = 0;
};

class CMJPGConnection : private IConnectionSink {
 public:
  using Options = CURLReader::Limits;

  // The longest boundary line kept: 70 characters and the leading "--".
  static constexpr int kMaxBoundary = 72;
  // How far before the blank line that ends a part's header block its
  // boundary may begin.
  static constexpr int kHeaderWindow = 256;
  // The most frames one parser run hands over; the rest wait for the next
  // run (a camera that sends nothing but tiny parts cannot keep the UI
  // thread copying them).
  static constexpr int kMaxFramesPerPump = 8;
  // The most work one parser run does, in bytes looked at by its searches
  // and copied out of the queue (a frame is copied whole, so a run that
  // hands one over may go past it by that frame). A few milliseconds: a
  // run that stops there with bytes left says so, and the control runs the
  // parser again on its loop's next turn.
  static constexpr int kPumpWorkBytes = 512 * 1024;
  // The share of the UI thread that the parsers of all started cameras
  // may take together, each an equal part of it: a camera that keeps its
  // parser busy (floods of boundaries or of tiny parts, as fast as the
  // network brings them) is held back to its part, its reader waiting,
  // while a camera's real stream, 4K at 25 frames a second, takes a few
  // percent. What a run takes is the processor time the UI thread spent
  // in it (SetCpuClock), so that a run during which the kernel put the
  // thread off (a busy panel) is not charged for the time it waited; what
  // comes back to a parser is its share of the time on the connection's
  // clock (SetClock). Each clock is read at a run's start and at its end.
  static constexpr double kParseShare = 0.25;
  // The most one run is charged. A run does a bounded amount of work, a
  // few milliseconds at most; processor time beyond that is not the
  // stream's doing (the thread's page faults on a first large frame, say),
  // and its camera does not pay for it in seconds without frames: with 16
  // cameras a run charged this much is paid back in 0.64 s.
  static constexpr std::chrono::milliseconds kMostChargedPerRun{10};
  // How far a parser may run ahead of its part after a quiet while. What
  // comes back to it beyond that is left to the others: a parser that has
  // used up its part takes up to kSpareSlice at a time of what the others
  // left, so that a camera that needs more than its equal part (4K beside
  // light or failed cameras) has the quarter that they do not use.
  static constexpr std::chrono::milliseconds kParseBurst{50};
  static constexpr std::chrono::milliseconds kSpareSlice{5};
  // What one call on the queue counts for in a run's work, beyond the
  // bytes it goes through: a camera whose stream is nothing but short
  // patterns (boundaries without header blocks, say) makes the searches
  // stop and start again every few bytes.
  static constexpr int kCallWork = 64;

  // `events` and `renderer` (the control's CRenderer) outlive the
  // connection.
  CMJPGConnection(IConnectionEvents* events, IFrameSink* renderer);
  CMJPGConnection(IConnectionEvents* events, IFrameSink* renderer, const Options& options);
  ~CMJPGConnection() override;
  CMJPGConnection(const CMJPGConnection&) = delete;
  CMJPGConnection& operator=(const CMJPGConnection&) = delete;

  void SetURL(const std::string& url);
  std::string URL() const;
  // Starts the reader with the current URL; a running reader is stopped
  // first.
  bool Start();
  // Stops a running reader (state 8, final: nothing the reader does
  // afterwards changes it) and joins it; answers whether the state is
  // active afterwards (never).
  bool Stop();
  // The parser: learns the boundary and hands every frame that is whole
  // to the renderer (at most kMaxFramesPerPump, and no more work than
  // kPumpWorkBytes). True when it stopped at one of those bounds with
  // bytes left to look at: the caller runs it again soon (after the other
  // work of its loop), not only at the next data event.
  bool Pump();
  int GetState() const override { return state_.load(); }
  // The boundary the parser cuts frames at (for tests).
  std::string Boundary() const { return boundary_; }
  CBlockQueue& Queue() { return queue_; }
  // Whether the stream has brought a queue's worth of bytes without a frame
  // that could be cut from them (until the next frame).
  bool FramesMissing() const { return framesMissing_.load(); }
  // Where the lines about the stream go (standard error unless set); set
  // it before Start.
  using LogFunction = std::function<void(const std::string& line)>;
  void SetLog(LogFunction log) { log_ = std::move(log); }
  // The clock the parser reads for Options::noFrameTimeoutMs and for the
  // time its share of the UI thread comes back in (steady_clock unless
  // set; tests give their own); set it before Start.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  // The processor time the calling thread has used, which the parser's
  // runs are charged in (the thread's own clock, CLOCK_THREAD_CPUTIME_ID,
  // unless set; tests give their own); set it before Start.
  using CpuClock = std::function<std::chrono::nanoseconds()>;
  void SetCpuClock(CpuClock clock) { cpuClock_ = std::move(clock); }

 private:
  // IConnectionSink (the reader thread).
  void SetState(int state) override;
  void SetStateOnTheWay(int passing, int state) override;
  CBlockQueue& GetQueue() override { return queue_; }
  void SetContentType(const std::string& type) override;
  void NotifyDataStarted() override { events_->OnDataStarted(); }
  void NotifyData() override;
  bool MakeRoom(size_t length) override;
  void ClearQueue() override;
  bool StopRequested() const override { return stopRequested_.load() || streamError_.load(); }
  void Pause(int ms) override;
  // The parser's own lines about the stream go here too.
  void LogStream(const std::string& what) override;

  std::chrono::steady_clock::time_point Now() const;
  std::chrono::nanoseconds CpuNow() const;
  // Asks the reader to end, wakes it and joins it.
  void StopReader();
  void WakeReader();
  void Run();
  // Feeds `matcher` the queue's bytes from `from` up to `to`, skipping to
  // the pattern's first byte while no occurrence has begun. The offset just
  // past the first occurrence that ends there, or -1; *next: where the
  // search stopped (where the next one goes on). It looks at no more than
  // the run's work left allows, and counts what it looked at.
  int Search(StreamMatcher& matcher, int from, int to, int* next);
  // Counts `work` against the run's bound.
  void Spend(long long work) { workLeft_ -= work; }
  bool OutOfWork() const { return workLeft_ <= 0; }
  // The parser's steps.
  bool LearnBoundary();
  bool FindFrameEnd(int* end);
  // The boundary search goes on at `offset` (when that is further on).
  void SkipBoundarySearchTo(int offset);
  void DeliverFrame(int start, int end);
  // Drops the queue's first `n` bytes and moves the parser's offsets with
  // them.
  void ConsumeFront(int n);
  // Parser state back to the beginning of a stream: the header's boundary
  // when it gave one (what comes before its first part's head is
  // dropped), else learning the boundary.
  void Relearn();
  // The frame search starts over at the front of the queue.
  void RestartFrameSearch();
  // Ends a stream whose boundary is longer than a boundary may be.
  void RefuseLongBoundary();

  IConnectionEvents* events_;
  IFrameSink* renderer_;
  Options options_;
  std::atomic<int> state_{kStateIdle};
  std::mutex stateLock_;
  mutable std::mutex urlLock_;
  std::string url_;
  CBlockQueue queue_;
  std::thread thread_;
  // Set by Stop (under the state lock, before the stopped state is
  // published) and by the parser's stream errors; the reader ends its
  // transfer at the next look.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> streamError_{false};
  // Set by the reader when it cleared an overflowing queue: the parser
  // starts over.
  std::atomic<bool> queueCleared_{false};
  // Under the queue's lock: the reader cleared it for holding a queue's
  // worth without a frame; the boundary the reply's Content-Type gives
  // ("--" and its token; empty: none), and whether the parser has yet to
  // take it up.
  bool queueUseless_ = false;
  std::string headerBoundary_;
  bool headerArrived_ = false;
  // The queue's size when the parser last looked at all of it without
  // finding more to cut; -1 while it has not (it stopped at its frame
  // limit, or has not run since bytes came).
  std::atomic<int> parsedWhole_{-1};
  std::atomic<bool> framesMissing_{false};
  LogFunction log_;
  Clock clock_;
  CpuClock cpuClock_;
  // Since when the stream has been open without a frame (UI thread): its
  // open or its last frame; reset while it is not open.
  std::chrono::steady_clock::time_point noFrameSince_;
  // The running reader, for waking it.
  std::mutex readerLock_;
  CURLReader* reader_ = nullptr;
  // Pause and MakeRoom wait here; parserRuns_ counts the parser's runs
  // (under the lock). Where both are held the queue's lock comes first (a
  // parser run that wakes the reader); MakeRoom lets go of this one before
  // it looks at the queue.
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;
  std::uint64_t parserRuns_ = 0;
  // Parser state (UI thread). Offsets are logical queue offsets.
  std::string boundary_;
  bool boundaryKnown_ = false;
  // Cutting at the header's boundary: whether its first part's head has
  // been found (what comes before it is no frame), since the parser last
  // started over and since the stream began.
  bool synced_ = true;
  bool headerSeen_ = false;
  // The log has said that the parts do not begin with the header's
  // boundary (since Start: a stream opened again is not told about again).
  bool headerMissTold_ = false;
  // The work the running parser run may still do, and when it began.
  long long workLeft_ = 0;
  std::chrono::steady_clock::time_point runStart_;
  // The parser's share of the UI thread: the time it may still take now
  // (less than none: what it took beyond that, which its part pays back),
  // and when that was reckoned (never, since Start: the clock's epoch);
  // whether the connection counts among the started parsers.
  std::chrono::steady_clock::duration credit_ = kParseBurst;
  std::chrono::steady_clock::time_point creditAt_;
  bool counted_ = false;
  // The parser has used up its part: the reader's bursts do not wake the
  // UI thread for it (which would cost it as much as the parsing it
  // waits with); the control's tick runs it until it has time again.
  std::atomic<bool> quiet_{false};
  // Learning the boundary (one pass, each byte looked at once): the next
  // byte to look at; where the header block being read begins (what lies
  // before it goes); how much of a blank line the last bytes are; whether
  // the last byte was a hyphen that may begin "--"; and where the "--"
  // of the last few hundred bytes begin, oldest first, in a ring.
  int learnFrom_ = 0;
  int blockStart_ = 0;
  int blankMatched_ = 0;
  bool afterHyphen_ = false;
  static constexpr int kDashRing = kHeaderWindow + 8;
  int dashes_[kDashRing] = {};
  int dashFirst_ = 0;
  int dashCount_ = 0;
  // Cutting frames: the frame being looked for begins at frameStart_; the
  // boundary search goes on at boundaryFrom_; candidate_ is the beginning
  // of the last boundary found that may head the next part's header block
  // (-1: none); the blank-line search goes on at blankFrom_, and blankAt_
  // is the beginning of the last blank line it found (-1: none).
  int frameStart_ = 0;
  int boundaryFrom_ = 0;
  int candidate_ = -1;
  int blankFrom_ = 0;
  int blankAt_ = -1;
  StreamMatcher blankLine_;     // "\r\n\r\n"
  StreamMatcher boundaryLine_;  // the boundary
};

}  // namespace camera
