// Reads a camera's Motion-JPEG stream over HTTP and cuts it into single
// JPEG frames for the renderer.
//
// A reader thread (CURLReader) opens the URL, retries failed opens, rejects
// text replies, and writes the body into a block queue; the connection
// reports its state and each burst of data through IConnectionEvents (the
// control posts them to its window). The multipart parser (Pump) runs on
// the UI thread: it learns the part boundary from the first part's header
// block, then delivers one frame per run to the renderer. A frame ends at
// the end of the header block that the next boundary begins; the parts'
// own headers are not read.
//
//   CMJPGConnection connection(&events, &renderer);
//   connection.SetURL("http://camera.example/video.mjpg");
//   connection.Start();
//   ...  connection.Pump();   // on each data event and timer tick
//   connection.Stop();        // joins the reader
//
// The parser looks at each received byte once: a run goes on from where
// the last one stopped, and looks at no more than kPumpScanBytes, so that
// one run never holds the UI thread for long however the camera sends.
//
// Threads: Start, Stop, SetURL, Pump and the destructor on the UI thread;
// the events are called on the reader thread, except the stopped state,
// which Stop reports on the UI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  // The most bytes one parser run looks at.
  static constexpr int kPumpScanBytes = 128 * 1024;

  // `events` and `renderer` outlive the connection.
  CMJPGConnection(IConnectionEvents* events, CRenderer* renderer);
  CMJPGConnection(IConnectionEvents* events, CRenderer* renderer, const Options& options);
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
  // The parser: learns the boundary or delivers at most one frame.
  void Pump();
  int GetState() const override { return state_.load(); }
  // The boundary learnt from the stream (for tests).
  std::string Boundary() const { return boundary_; }
  // Where the parser's next run begins to look (a logical queue offset).
  int SearchFrom() const { return searchFrom_; }
  CBlockQueue& Queue() { return queue_; }

 private:
  // IConnectionSink (the reader thread).
  void SetState(int state) override;
  void SetStateOnTheWay(int passing, int state) override;
  CBlockQueue& GetQueue() override { return queue_; }
  void NotifyDataStarted() override { events_->OnDataStarted(); }
  void NotifyData() override { events_->OnData(); }
  void ClearQueue() override;
  bool StopRequested() const override { return stopRequested_.load() || streamError_.load(); }
  void Pause(int ms) override;

  // Asks the reader to end, wakes it and joins it.
  void StopReader();
  void WakeReader();
  void Run();
  // The parser's steps; each looks at no more than *budget bytes and
  // takes what it looked at from it.
  bool LearnBoundary(int* budget);
  bool FindFrameEnd(int* end, int* budget);
  void DeliverFrame(int start, int end);
  // Drops the queue's first `n` bytes and moves the parser's offsets with
  // them.
  void ConsumeFront(int n);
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
  // Set by Stop (under the state lock, before the stopped state is
  // published) and by the parser's stream errors; the reader ends its
  // transfer at the next look.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> streamError_{false};
  // Set by the reader when it cleared an overflowing queue: the parser
  // starts over.
  std::atomic<bool> queueCleared_{false};
  // The running reader, for waking it.
  std::mutex readerLock_;
  CURLReader* reader_ = nullptr;
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;
  // Parser state (UI thread). Offsets are logical queue offsets.
  std::string boundary_;
  bool boundaryKnown_ = false;
  int searchFrom_ = 0;          // the next byte to look at
  int frameStart_ = 0;          // where the frame being looked for begins
  int lastBoundary_ = -1;       // where the last boundary seen begins; -1: none
  StreamMatcher blankLine_;     // "\r\n\r\n"
  StreamMatcher boundaryLine_;  // the boundary
};

}  // namespace camera
