#include "camera/mjpg_connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace camera {

namespace {

constexpr char kBlankLine[] = "\r\n\r\n";
constexpr int kBlankLineLength = 4;

// libcurl's process-wide set-up, once, before the first handle.
void InitCurlOnce() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

// ---------------------------------------------------------------- StreamMatcher

void StreamMatcher::SetPattern(const std::string& pattern) {
  pattern_ = pattern;
  matched_ = 0;
  // fallback_[k]: the longest proper prefix of pattern[0..k] that is also
  // its suffix, where a partial match continues after a mismatch.
  fallback_.assign(pattern_.size(), 0);
  int k = 0;
  for (size_t i = 1; i < pattern_.size(); ++i) {
    while (k > 0 && pattern_[i] != pattern_[static_cast<size_t>(k)])
      k = fallback_[static_cast<size_t>(k) - 1];
    if (pattern_[i] == pattern_[static_cast<size_t>(k)]) ++k;
    fallback_[i] = k;
  }
}

// ---------------------------------------------------------------- connection

CMJPGConnection::CMJPGConnection(IConnectionEvents* events, CRenderer* renderer)
    : CMJPGConnection(events, renderer, Options()) {}

CMJPGConnection::CMJPGConnection(IConnectionEvents* events, CRenderer* renderer, const Options& options)
    : events_(events), renderer_(renderer), options_(options) {
  InitCurlOnce();
  blankLine_.SetPattern(kBlankLine);
}

CMJPGConnection::~CMJPGConnection() { Stop(); }

void CMJPGConnection::SetURL(const std::string& url) {
  std::lock_guard<std::mutex> guard(urlLock_);
  url_ = url;
}

std::string CMJPGConnection::URL() const {
  std::lock_guard<std::mutex> guard(urlLock_);
  return url_;
}

void CMJPGConnection::WakeReader() {
  {
    std::lock_guard<std::mutex> guard(readerLock_);
    if (reader_) reader_->Wake();
  }
  std::lock_guard<std::mutex> guard(pauseLock_);
  pauseWake_.notify_all();
}

void CMJPGConnection::SetState(int state) {
  std::lock_guard<std::mutex> guard(stateLock_);
  // Once stopped, the reader says nothing more.
  if (stopRequested_.load()) return;
  state_.store(state);
  events_->OnStateChanged(state);
}

void CMJPGConnection::SetStateOnTheWay(int passing, int state) {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (stopRequested_.load()) return;
  events_->OnStateChanged(passing);
  state_.store(state);
  events_->OnStateChanged(state);
}

void CMJPGConnection::ClearQueue() {
  // Under the queue's lock, so that a parser run sees the queue and the
  // news of its clearing together.
  queue_.Lock();
  queue_.Clear();
  queueCleared_.store(true);
  queue_.Unlock();
}

bool CMJPGConnection::Start() {
  StopReader();
  stopRequested_.store(false);
  streamError_.store(false);
  queue_.Lock();
  queue_.Clear();
  queueCleared_.store(false);
  Relearn();
  queue_.Unlock();
  SetState(kStateStarting);
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool CMJPGConnection::Stop() {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // The reader hears of the stop before the state says so: it changes
    // nothing from here on, so the stopped state is final.
    stopRequested_.store(true);
    if (IsActive(state_.load())) {
      state_.store(kStateStopped);
      events_->OnStateChanged(kStateStopped);
    }
  }
  StopReader();
  return IsActive(state_.load());
}

void CMJPGConnection::StopReader() {
  stopRequested_.store(true);
  WakeReader();
  if (thread_.joinable()) thread_.join();
}

void CMJPGConnection::Pause(int ms) {
  std::unique_lock<std::mutex> lock(pauseLock_);
  pauseWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return StopRequested(); });
}

void CMJPGConnection::Run() {
  CURLReader reader(URL(), this, options_);
  {
    std::lock_guard<std::mutex> guard(readerLock_);
    reader_ = &reader;
  }
  reader.Run();
  std::lock_guard<std::mutex> guard(readerLock_);
  reader_ = nullptr;
}

// ---------------------------------------------------------------- parser

void CMJPGConnection::Relearn() {
  boundary_.clear();
  boundaryKnown_ = false;
  searchFrom_ = frameStart_ = 0;
  lastBoundary_ = -1;
  blankLine_.Restart();
  boundaryLine_.SetPattern(std::string());
}

void CMJPGConnection::ConsumeFront(int n) {
  const int dropped = n - queue_.Consume(n);
  searchFrom_ = std::max(0, searchFrom_ - dropped);
  frameStart_ = std::max(0, frameStart_ - dropped);
  lastBoundary_ = lastBoundary_ >= dropped ? lastBoundary_ - dropped : -1;
}

void CMJPGConnection::Pump() {
  queue_.Lock();
  if (queueCleared_.exchange(false)) Relearn();
  int budget = kPumpScanBytes;
  // A stream found unusable is left alone until the reader has ended it.
  if (!streamError_.load()) {
    while (!boundaryKnown_ && budget > 0 && LearnBoundary(&budget)) {
    }
    int end = -1;
    if (boundaryKnown_ && budget > 0 && FindFrameEnd(&end, &budget)) {
      // At most one frame per run.
      DeliverFrame(frameStart_, end);
      ConsumeFront(end);
      frameStart_ = searchFrom_ = 0;
      lastBoundary_ = -1;
      blankLine_.Restart();
      boundaryLine_.Restart();
    }
  }
  queue_.Unlock();
}

// Looks for the blank line that ends the first part's header block; the
// boundary is the line that begins with "--" in the 256 bytes before it.
// A header block without one is dropped and the next is looked for.
// Answers whether it made progress (learnt the boundary or dropped a block).
bool CMJPGConnection::LearnBoundary(int* budget) {
  int blankEnd = -1;
  const int handed =
      queue_.Scan(searchFrom_, *budget, [&](const std::uint8_t* bytes, int length, int offset) {
        for (int i = 0; i < length; ++i) {
          if (blankLine_.Feed(bytes[i])) {
            blankEnd = offset + i + 1;
            return false;
          }
        }
        return true;
      });
  const int looked = blankEnd >= 0 ? blankEnd - searchFrom_ : handed;
  *budget -= looked;
  searchFrom_ += looked;
  if (blankEnd < 0) return false;

  const int blank = blankEnd - kBlankLineLength;
  const int from = std::max(0, blank - kHeaderWindow);
  // Up to and including the CR LF that ends the header block's last line.
  std::string header(static_cast<size_t>(blank + 2 - from), '\0');
  queue_.CopyOut(header.data(), from, static_cast<int>(header.size()));
  const size_t dashes = header.find("--");
  if (dashes != std::string::npos) {
    const size_t lineEnd = header.find("\r\n", dashes);
    const int length = static_cast<int>(lineEnd - dashes);
    if (length > kMaxBoundary) {
      // No camera sends such a boundary: the stream is unusable.
      streamError_.store(true);
      WakeReader();
      return false;
    }
    const std::string line = header.substr(dashes, static_cast<size_t>(length));
    boundary_.assign(line.c_str(), strnlen(line.c_str(), line.size()));
    boundaryKnown_ = true;
    boundaryLine_.SetPattern(boundary_);
  }
  // Everything up to and including the blank line goes.
  ConsumeFront(blankEnd);
  frameStart_ = searchFrom_ = 0;
  lastBoundary_ = -1;
  blankLine_.Restart();
  return true;
}

// Looks for the end of the frame being received: the blank line that ends
// the next part's header block, which the boundary begins at most 256
// bytes before the blank line. A blank line without a boundary before it
// (inside the JPEG data, say) ends nothing.
bool CMJPGConnection::FindFrameEnd(int* end, int* budget) {
  *end = -1;
  const int boundaryLength = boundaryLine_.Length();
  int found = -1;
  const int handed =
      queue_.Scan(searchFrom_, *budget, [&](const std::uint8_t* bytes, int length, int offset) {
        for (int i = 0; i < length; ++i) {
          const std::uint8_t byte = bytes[i];
          if (boundaryLine_.Feed(byte)) lastBoundary_ = offset + i + 1 - boundaryLength;
          if (blankLine_.Feed(byte)) {
            const int blank = offset + i + 1 - kBlankLineLength;
            if (lastBoundary_ >= frameStart_ && lastBoundary_ < blank &&
                lastBoundary_ >= blank - kHeaderWindow) {
              found = offset + i + 1;
              return false;
            }
          }
        }
        return true;
      });
  const int looked = found >= 0 ? found - searchFrom_ : handed;
  *budget -= looked;
  searchFrom_ += looked;
  if (found < 0) return false;
  *end = found;
  return true;
}

void CMJPGConnection::DeliverFrame(int start, int end) {
  const int n = end - start;
  if (n <= 0 || !IsActive(state_.load())) return;
  auto frame = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(n));
  if (queue_.CopyOut(frame->data(), start, n) != 0) return;
  if (renderer_ && IsActive(state_.load())) renderer_->SetImage(std::move(frame));
}

}  // namespace camera
