#include "camera/mjpg_connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace camera {

namespace {

constexpr char kBlankLine[] = "\r\n\r\n";
constexpr int kBlankLineLength = 4;

// libcurl's process-wide set-up, once, before the first handle.
void InitCurlOnce() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

void LogStreamLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The camera's URL as the log names it: without the login, and without the
// query, where many cameras take theirs ("?user=admin&pwd=..."). Empty when
// the URL cannot be read.
std::string UrlWithoutLogin(const std::string& url) {
  CURLU* parts = curl_url();
  if (!parts) return {};
  std::string shown;
  if (curl_url_set(parts, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK) {
    for (const CURLUPart part :
         {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
      curl_url_set(parts, part, nullptr, 0);
    char* text = nullptr;
    if (curl_url_get(parts, CURLUPART_URL, &text, 0) == CURLUE_OK && text) shown = text;
    curl_free(text);
  }
  curl_url_cleanup(parts);
  return shown;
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

CMJPGConnection::CMJPGConnection(IConnectionEvents* events, IFrameSink* renderer)
    : CMJPGConnection(events, renderer, Options()) {}

CMJPGConnection::CMJPGConnection(IConnectionEvents* events, IFrameSink* renderer, const Options& options)
    : events_(events), renderer_(renderer), options_(options), log_(LogStreamLine) {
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
  parsedWhole_.store(-1);
  queue_.Unlock();
}

bool CMJPGConnection::MakeRoom(size_t length) {
  const size_t most = static_cast<size_t>(std::max(options_.maxQueueBytes, 0));
  for (;;) {
    if (StopRequested()) return false;
    // The parser's runs so far, read before the queue is looked at: a run
    // that ends after this is waited for no longer than it takes.
    std::uint64_t runs = 0;
    {
      std::lock_guard<std::mutex> guard(pauseLock_);
      runs = parserRuns_;
    }
    queue_.Lock();
    const int size = queue_.GetSize();
    const bool fits = static_cast<size_t>(size) + length <= most;
    // Everything held was looked at and no frame came of it: the bytes
    // are of no use (no boundary, or a frame larger than the queue).
    const bool useless = !fits && parsedWhole_.load() == size;
    if (useless) {
      queue_.Clear();
      queueCleared_.store(true);
      parsedWhole_.store(-1);
    }
    queue_.Unlock();
    if (useless) {
      if (!framesMissing_.exchange(true))
        LogStream("no frame in " + std::to_string(size) + " bytes; they are dropped");
      return true;
    }
    if (fits) return true;
    // The parser is behind: the next run, or a stop, wakes this.
    std::unique_lock<std::mutex> hold(pauseLock_);
    pauseWake_.wait_for(hold, std::chrono::milliseconds(100),
                        [&] { return StopRequested() || parserRuns_ != runs; });
  }
}

void CMJPGConnection::LogStream(const std::string& what) {
  if (log_) log_("Camera stream " + UrlWithoutLogin(URL()) + ": " + what);
}

bool CMJPGConnection::Start() {
  StopReader();
  stopRequested_.store(false);
  streamError_.store(false);
  framesMissing_.store(false);
  noFrameSince_ = Now();
  queue_.Lock();
  queue_.Clear();
  queueCleared_.store(false);
  parsedWhole_.store(-1);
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
  searchFrom_ = 0;
  boundaryLine_.SetPattern(std::string());
  RestartFrameSearch();
}

void CMJPGConnection::RestartFrameSearch() {
  frameStart_ = boundaryFrom_ = blankFrom_ = 0;
  candidate_ = blankAt_ = -1;
  blankLine_.Restart();
  boundaryLine_.Restart();
}

void CMJPGConnection::ConsumeFront(int n) {
  const int dropped = n - queue_.Consume(n);
  auto move = [dropped](int offset) { return std::max(0, offset - dropped); };
  searchFrom_ = move(searchFrom_);
  frameStart_ = move(frameStart_);
  boundaryFrom_ = move(boundaryFrom_);
  blankFrom_ = move(blankFrom_);
  candidate_ = candidate_ >= dropped ? candidate_ - dropped : -1;
  blankAt_ = blankAt_ >= dropped ? blankAt_ - dropped : -1;
}

std::chrono::steady_clock::time_point CMJPGConnection::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void CMJPGConnection::Pump() {
  // The time without a frame counts from the stream's open.
  if (state_.load() != kStateStreaming) noFrameSince_ = Now();
  queue_.Lock();
  if (queueCleared_.exchange(false)) Relearn();
  bool whole = false;  // every byte held was looked at
  // A stream found unusable is left alone until the reader has ended it.
  if (!streamError_.load()) {
    while (!boundaryKnown_ && LearnBoundary()) {
    }
    int delivered = 0;
    int end = -1;
    while (boundaryKnown_ && delivered < kMaxFramesPerPump && FindFrameEnd(&end)) {
      DeliverFrame(frameStart_, end);
      ++delivered;
      ConsumeFront(end);
      RestartFrameSearch();
    }
    whole = !streamError_.load() && delivered < kMaxFramesPerPump;
  }
  parsedWhole_.store(whole ? queue_.GetSize() : -1);
  queue_.Unlock();
  // An open stream that has brought no whole frame for a long time says so
  // (once, until the next frame).
  const std::chrono::steady_clock::time_point now = Now();
  if (state_.load() == kStateStreaming &&
      now - noFrameSince_ >= std::chrono::milliseconds(options_.noFrameTimeoutMs) &&
      !framesMissing_.exchange(true)) {
    LogStream("no frame in " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - noFrameSince_).count()) +
              " s");
  }
  // A reader waiting for room hears that the parser has run.
  {
    std::lock_guard<std::mutex> guard(pauseLock_);
    ++parserRuns_;
  }
  pauseWake_.notify_all();
}

int CMJPGConnection::Search(StreamMatcher& matcher, int from, int to, int* next) {
  *next = from;
  if (to <= from || matcher.Length() == 0) return -1;
  const std::uint8_t first = static_cast<std::uint8_t>(matcher.First());
  int found = -1;
  const int looked = queue_.Scan(from, to - from, [&](const std::uint8_t* bytes, int length, int offset) {
    int i = 0;
    while (i < length) {
      if (!matcher.Partial()) {
        // No occurrence has begun: on to the next byte that may begin one.
        const void* hit = std::memchr(bytes + i, first, static_cast<size_t>(length - i));
        if (!hit) return length;
        i = static_cast<int>(static_cast<const std::uint8_t*>(hit) - bytes);
      }
      if (matcher.Feed(bytes[i++])) {
        found = offset + i;
        return i;
      }
    }
    return length;
  });
  *next = from + looked;
  return found;
}

// Looks for the blank line that ends the first part's header block; the
// boundary is the line that begins with "--" in the 256 bytes before it.
// A header block without one is dropped and the next is looked for.
// Answers whether it made progress (learnt the boundary or dropped a block).
bool CMJPGConnection::LearnBoundary() {
  int next = 0;
  const int blankEnd = Search(blankLine_, searchFrom_, queue_.GetSize(), &next);
  searchFrom_ = next;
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
      LogStream("its part boundary is longer than " + std::to_string(kMaxBoundary - 2) +
                " characters; the stream is dropped");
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
  searchFrom_ = 0;
  RestartFrameSearch();
  return true;
}

void CMJPGConnection::SkipBoundarySearchTo(int offset) {
  if (offset <= boundaryFrom_) return;
  boundaryFrom_ = offset;
  boundaryLine_.Restart();
}

// Looks for the end of the frame being received: the blank line that ends
// the next part's header block, which the boundary begins at most 256
// bytes before the blank line. A blank line without a boundary before it
// (inside the JPEG data, say) ends nothing, nor does a boundary without a
// blank line after it.
//
// Both searches only go forward: a boundary whose window holds no blank
// line moves the boundary search on to where a boundary could still pair
// with the blank lines that remain, so no byte is looked at twice by
// either search, however the camera interleaves the two.
bool CMJPGConnection::FindFrameEnd(int* end) {
  *end = -1;
  const int size = queue_.GetSize();
  for (;;) {
    if (candidate_ < 0) {
      int next = 0;
      const int found = Search(boundaryLine_, std::max(boundaryFrom_, frameStart_), size, &next);
      boundaryFrom_ = next;
      if (found < 0) return false;
      candidate_ = found - boundaryLine_.Length();
    }
    if (blankAt_ <= candidate_) {
      // The first blank line that begins after the boundary, within its
      // window.
      if (blankFrom_ <= candidate_) {
        blankFrom_ = candidate_ + 1;
        blankLine_.Restart();
      }
      const int windowEnd = candidate_ + kHeaderWindow + kBlankLineLength;
      int next = 0;
      const int found = Search(blankLine_, blankFrom_, std::min(size, windowEnd), &next);
      blankFrom_ = std::max(blankFrom_, next);
      if (found >= 0) {
        blankAt_ = found - kBlankLineLength;
      } else {
        if (size < windowEnd) return false;  // the window is not all here yet
        // No part's header block follows this boundary: no blank line
        // begins before blankFrom_ - 3 (after the boundary), so only a
        // boundary from 256 bytes before that on may still head one.
        candidate_ = -1;
        SkipBoundarySearchTo(blankFrom_ - (kBlankLineLength - 1) - kHeaderWindow);
        continue;
      }
    }
    if (blankAt_ - candidate_ <= kHeaderWindow) {
      *end = blankAt_ + kBlankLineLength;
      return true;
    }
    // The blank line is too far from this boundary; a later boundary may
    // still head it.
    candidate_ = -1;
    SkipBoundarySearchTo(blankAt_ - kHeaderWindow);
  }
}

void CMJPGConnection::DeliverFrame(int start, int end) {
  const int n = end - start;
  if (n <= 0 || !IsActive(state_.load())) return;
  auto frame = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(n));
  if (queue_.CopyOut(frame->data(), start, n) != 0) return;
  framesMissing_.store(false);
  noFrameSince_ = Now();
  if (renderer_ && IsActive(state_.load())) renderer_->SetImage(std::move(frame));
}

}  // namespace camera
