#include "camera/mjpg_connection.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "camera/curl_library.h"

namespace camera {

namespace {

constexpr char kBlankLine[] = "\r\n\r\n";
constexpr int kBlankLineLength = 4;

void LogStreamLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The camera's URL as the log names it: without the login, and without the
// query, where many cameras take theirs ("?user=admin&pwd=..."). Empty when
// the URL cannot be read.
std::string UrlWithoutLogin(const std::string& url) {
  const CurlLibrary* curl = Curl();
  CURLU* parts = curl ? curl->url() : nullptr;
  if (!parts) return {};
  std::string shown;
  if (curl->url_set(parts, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK) {
    for (const CURLUPart part :
         {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
      curl->url_set(parts, part, nullptr, 0);
    char* text = nullptr;
    if (curl->url_get(parts, CURLUPART_URL, &text, 0) == CURLUE_OK && text) shown = text;
    curl->free(text);
  }
  curl->url_cleanup(parts);
  return shown;
}

// The boundary a multipart Content-Type gives, as its delimiter lines
// begin: "--" and the token (quoted or not). Empty when it gives none. A
// token that already begins with "--" (as some cameras write it, and
// their parts' lines) is taken without adding more.
std::string HeaderBoundary(const std::string& type) {
  std::string lower(type);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.compare(0, 10, "multipart/") != 0) return {};
  size_t at = lower.find(';');
  while (at != std::string::npos) {
    size_t name = lower.find_first_not_of(" \t", at + 1);
    if (name == std::string::npos) break;
    const size_t equals = lower.find('=', name);
    if (equals == std::string::npos) break;
    std::string key = lower.substr(name, equals - name);
    key.erase(key.find_last_not_of(" \t") + 1);
    size_t value = type.find_first_not_of(" \t", equals + 1);
    if (value == std::string::npos) break;
    std::string token;
    size_t next = std::string::npos;
    if (type[value] == '"') {
      // A quoted string: up to the closing quote, a backslash taking the
      // character after it as it is.
      size_t i = value + 1;
      for (; i < type.size() && type[i] != '"'; ++i) {
        if (type[i] == '\\' && i + 1 < type.size()) ++i;
        token += type[i];
      }
      next = lower.find(';', i);
    } else {
      next = lower.find(';', value);
      token = type.substr(value, (next == std::string::npos ? type.size() : next) - value);
      token.erase(token.find_last_not_of(" \t") + 1);
    }
    if (key == "boundary") {
      if (token.compare(0, 2, "--") == 0) token.erase(0, 2);
      return token.empty() ? std::string() : "--" + token;
    }
    at = next;
  }
  return {};
}

// The connections started and not stopped since, whose parsers share
// kParseShare.
std::atomic<int> startedParsers{0};

// The parsers' time that their cameras left unused (what came back to a
// parser beyond the burst it may keep), for a parser that has used up its
// own: a light or failed camera's part goes to one that needs more, and
// the parsers together still take no more than kParseShare.
class SpareParseTime {
 public:
  using Duration = std::chrono::steady_clock::duration;
  void Give(Duration time) {
    std::lock_guard<std::mutex> guard(lock_);
    spare_ = std::min<Duration>(CMJPGConnection::kParseBurst, spare_ + time);
  }
  // Up to `most` of it.
  Duration Take(Duration most) {
    std::lock_guard<std::mutex> guard(lock_);
    const Duration taken = std::min(spare_, most);
    spare_ -= taken;
    return taken;
  }
  // No parser runs: nothing is left for later ones.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    spare_ = Duration::zero();
  }

 private:
  std::mutex lock_;
  Duration spare_{};
};

SpareParseTime& SpareTime() {
  static SpareParseTime spare;
  return spare;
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
  Curl();  // libcurl loaded and set up before the first handle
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

void CMJPGConnection::NotifyData() {
  if (!quiet_.load()) events_->OnData();
}

void CMJPGConnection::SetContentType(const std::string& type) {
  queue_.Lock();
  headerBoundary_ = HeaderBoundary(type);
  headerArrived_ = true;
  queue_.Unlock();
}

void CMJPGConnection::ClearQueue() {
  // What a stream brought before it ended goes to the parser first, so
  // that every frame that came in whole is handed on: the reader waits
  // for a run that has looked at all of it, as it waits for room, but not
  // past a stop and no longer than it waits for the network's next byte.
  const std::chrono::steady_clock::time_point end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(options_.stallTimeoutMs, 0));
  while (!StopRequested()) {
    std::uint64_t runs = 0;
    {
      std::lock_guard<std::mutex> guard(pauseLock_);
      runs = parserRuns_;
    }
    queue_.Lock();
    const int size = queue_.GetSize();
    const bool looked = size == 0 || parsedWhole_.load() == size;
    queue_.Unlock();
    if (looked) break;
    std::unique_lock<std::mutex> hold(pauseLock_);
    if (!pauseWake_.wait_until(hold, end, [&] { return StopRequested() || parserRuns_ != runs; })) break;
  }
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
      queueUseless_ = true;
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
  if (!counted_) {
    counted_ = true;
    startedParsers.fetch_add(1);
  }
  credit_ = kParseBurst;
  creditAt_ = std::chrono::steady_clock::time_point();
  quiet_.store(false);
  queue_.Lock();
  queue_.Clear();
  queueCleared_.store(false);
  queueUseless_ = false;
  headerBoundary_.clear();
  headerArrived_ = false;
  headerSeen_ = headerMissTold_ = false;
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
  if (counted_) {
    counted_ = false;
    if (startedParsers.fetch_sub(1) == 1) SpareTime().Clear();
  }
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
  synced_ = true;
  learnFrom_ = blockStart_ = blankMatched_ = 0;
  afterHyphen_ = false;
  dashFirst_ = dashCount_ = 0;
  boundaryLine_.SetPattern(std::string());
  RestartFrameSearch();
  if (headerBoundary_.empty()) return;
  if (static_cast<int>(headerBoundary_.size()) > kMaxBoundary) {
    RefuseLongBoundary();
    return;
  }
  boundary_ = headerBoundary_;
  boundaryKnown_ = true;
  synced_ = false;
  boundaryLine_.SetPattern(boundary_);
}

void CMJPGConnection::RefuseLongBoundary() {
  // No camera sends such a boundary: the stream is unusable.
  if (!streamError_.exchange(true)) {
    LogStream("its part boundary is longer than " + std::to_string(kMaxBoundary - 2) +
              " characters; the stream is dropped");
  }
  WakeReader();
}

void CMJPGConnection::RestartFrameSearch() {
  frameStart_ = boundaryFrom_ = blankFrom_ = 0;
  candidate_ = blankAt_ = -1;
  blankLine_.Restart();
  boundaryLine_.Restart();
}

void CMJPGConnection::ConsumeFront(int n) {
  const int dropped = n - queue_.Consume(n);
  Spend(kCallWork);
  auto move = [dropped](int offset) { return std::max(0, offset - dropped); };
  learnFrom_ = move(learnFrom_);
  blockStart_ = move(blockStart_);
  while (dashCount_ > 0 && dashes_[dashFirst_] < dropped) {
    dashFirst_ = (dashFirst_ + 1) % kDashRing;
    --dashCount_;
  }
  for (int i = 0; i < dashCount_; ++i) dashes_[(dashFirst_ + i) % kDashRing] -= dropped;
  frameStart_ = move(frameStart_);
  boundaryFrom_ = move(boundaryFrom_);
  blankFrom_ = move(blankFrom_);
  candidate_ = candidate_ >= dropped ? candidate_ - dropped : -1;
  blankAt_ = blankAt_ >= dropped ? blankAt_ - dropped : -1;
}

std::chrono::steady_clock::time_point CMJPGConnection::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::chrono::nanoseconds CMJPGConnection::CpuNow() const {
  if (cpuClock_) return cpuClock_();
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool CMJPGConnection::Pump() {
  // The clocks are read twice a run: here, and once the run is done.
  runStart_ = Now();
  const std::chrono::nanoseconds cpuStart = CpuNow();
  // The time without a frame counts from the stream's open.
  if (state_.load() != kStateStreaming) noFrameSince_ = runStart_;
  queue_.Lock();
  if (queueCleared_.exchange(false)) {
    // A queue's worth of a stream none of whose parts began with the
    // boundary its header gives: the log says so, once. The header's
    // boundary stays the one: a camera cannot make the parser take
    // another by sending it for long enough.
    if (queueUseless_ && !headerBoundary_.empty() && !headerSeen_ && !headerMissTold_) {
      headerMissTold_ = true;
      LogStream("its parts do not begin with the boundary its header gives (" + headerBoundary_.substr(2) +
                ")");
    }
    Relearn();
  }
  queueUseless_ = false;
  if (headerArrived_) {
    // A reply (and its stream) begins. What the log said of an earlier
    // reply of this start stays said: a stream opened again tells nothing
    // new.
    headerArrived_ = false;
    headerSeen_ = false;
    Relearn();
  }
  workLeft_ = kPumpWorkBytes;
  bool whole = false;  // every byte held was looked at
  bool more = false;   // a bound stopped the run before that
  // The parser's share of the UI thread: what it has used up comes back
  // at its share of the time since; with none left, this run does
  // nothing (the next tick comes back to it) and the reader waits.
  // What comes back beyond the burst is left to the other cameras; a
  // parser that has used up its own takes of what they left.
  if (creditAt_ != std::chrono::steady_clock::time_point() && runStart_ > creditAt_) {
    const double share = kParseShare / std::max(1, startedParsers.load());
    credit_ +=
        std::chrono::duration_cast<std::chrono::steady_clock::duration>((runStart_ - creditAt_) * share);
    if (credit_ > kParseBurst) {
      SpareTime().Give(credit_ - kParseBurst);
      credit_ = kParseBurst;
    }
  }
  creditAt_ = runStart_;
  if (credit_ <= std::chrono::steady_clock::duration::zero())
    credit_ += SpareTime().Take(kSpareSlice - credit_);
  const bool throttled = credit_ <= std::chrono::steady_clock::duration::zero();
  // A stream found unusable is left alone until the reader has ended it.
  if (!streamError_.load() && !throttled) {
    if (!boundaryKnown_) LearnBoundary();
    int delivered = 0;
    int end = -1;
    while (boundaryKnown_ && delivered < kMaxFramesPerPump && !OutOfWork() && FindFrameEnd(&end)) {
      // Up to the first part's head with the header's boundary there is
      // no frame.
      if (synced_) {
        DeliverFrame(frameStart_, end);
        ++delivered;
      }
      synced_ = headerSeen_ = true;
      ConsumeFront(end);
      RestartFrameSearch();
    }
    more = !streamError_.load() && (delivered >= kMaxFramesPerPump || OutOfWork());
    whole = !streamError_.load() && !more;
  }
  parsedWhole_.store(whole ? queue_.GetSize() : -1);
  queue_.Unlock();
  // The run is charged the processor time it took, no more than a run may
  // owe.
  if (!throttled) {
    credit_ -= std::min<std::chrono::steady_clock::duration>(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(CpuNow() - cpuStart),
        kMostChargedPerRun);
  }
  const std::chrono::steady_clock::time_point now = Now();
  quiet_.store(credit_ <= std::chrono::steady_clock::duration::zero());
  // An open stream that has brought no whole frame for a long time says so
  // (once, until the next frame).
  if (state_.load() == kStateStreaming &&
      now - noFrameSince_ >= std::chrono::milliseconds(options_.noFrameTimeoutMs) &&
      !framesMissing_.exchange(true)) {
    LogStream("no frame in " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - noFrameSince_).count()) +
              " s");
  }
  // A reader waiting for room hears that the parser has run; a run held
  // back by its part has done nothing the reader waits for (and waking it
  // would cost the UI thread as much as the run).
  if (!throttled) {
    {
      std::lock_guard<std::mutex> guard(pauseLock_);
      ++parserRuns_;
    }
    pauseWake_.notify_all();
  }
  return more;
}

int CMJPGConnection::Search(StreamMatcher& matcher, int from, int to, int* next) {
  *next = from;
  if (to <= from || matcher.Length() == 0) return -1;
  Spend(kCallWork);
  to = static_cast<int>(std::min<long long>(to, from + std::max<long long>(workLeft_, 0)));
  if (to <= from) return -1;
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
  Spend(looked);
  *next = from + looked;
  return found;
}

// Looks for the blank line that ends the first part's header block; the
// boundary is the line that begins with the first "--" of the 256 bytes
// before it (and after the block's beginning). A header block without one
// is dropped and the next is looked for. One pass over the bytes, each
// looked at once, however short the blocks are; what was dropped goes from
// the queue once, at the end of the run. Answers whether the boundary is
// known now.
bool CMJPGConnection::LearnBoundary() {
  const int size = queue_.GetSize();
  int blankEnd = -1;
  int dash = -1;
  Spend(kCallWork);
  const int limit =
      static_cast<int>(std::min<long long>(size - learnFrom_, std::max<long long>(workLeft_, 0)));
  const int looked = queue_.Scan(learnFrom_, limit, [&](const std::uint8_t* bytes, int length, int offset) {
    for (int i = 0; i < length; ++i) {
      const std::uint8_t byte = bytes[i];
      const int at = offset + i;
      if (byte == '-') {
        if (afterHyphen_) {
          // A "--" begins one byte back. Those that no blank line to come
          // can reach go first.
          while (dashCount_ > 0 && dashes_[dashFirst_] < at - (kHeaderWindow + 4)) {
            dashFirst_ = (dashFirst_ + 1) % kDashRing;
            --dashCount_;
          }
          if (dashCount_ < kDashRing) {
            dashes_[(dashFirst_ + dashCount_) % kDashRing] = at - 1;
            ++dashCount_;
          }
        }
        afterHyphen_ = true;
      } else {
        afterHyphen_ = false;
      }
      // How much of "\r\n\r\n" the bytes up to this one end with.
      switch (blankMatched_) {
        case 1:
          blankMatched_ = byte == '\n' ? 2 : byte == '\r' ? 1 : 0;
          break;
        case 2:
          blankMatched_ = byte == '\r' ? 3 : 0;
          break;
        case 3:
          blankMatched_ = byte == '\n' ? 4 : byte == '\r' ? 1 : 0;
          break;
        default:
          blankMatched_ = byte == '\r' ? 1 : 0;
          break;
      }
      if (blankMatched_ < 4) continue;
      blankMatched_ = 0;
      const int blank = at - 3;
      const int windowStart = std::max(blockStart_, blank - kHeaderWindow);
      while (dashCount_ > 0 && dashes_[dashFirst_] < windowStart) {
        dashFirst_ = (dashFirst_ + 1) % kDashRing;
        --dashCount_;
      }
      if (dashCount_ > 0) {
        dash = dashes_[dashFirst_];
        blankEnd = at + 1;
        return i + 1;
      }
      // A header block without a boundary: it goes, and the next one
      // begins after its blank line.
      blockStart_ = at + 1;
      afterHyphen_ = false;
      dashCount_ = 0;
    }
    return length;
  });
  Spend(looked);
  learnFrom_ += looked;
  if (blankEnd < 0) {
    ConsumeFront(blockStart_);
    return false;
  }

  // The boundary line: from its "--" to the CR LF that ends it, at the
  // latest the one the blank line begins with.
  const int blank = blankEnd - kBlankLineLength;
  std::string header(static_cast<size_t>(blank + 2 - dash), '\0');
  queue_.CopyOut(header.data(), dash, static_cast<int>(header.size()));
  Spend(static_cast<long long>(header.size()) + kCallWork);
  const int length = static_cast<int>(header.find("\r\n"));
  if (length > kMaxBoundary) {
    RefuseLongBoundary();
    return false;
  }
  header.resize(static_cast<size_t>(length));
  boundary_.assign(header.c_str(), strnlen(header.c_str(), header.size()));
  boundaryKnown_ = true;
  boundaryLine_.SetPattern(boundary_);
  // Everything up to and including the blank line goes.
  ConsumeFront(blankEnd);
  learnFrom_ = blockStart_ = blankMatched_ = 0;
  afterHyphen_ = false;
  dashFirst_ = dashCount_ = 0;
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
      const int to = std::min(size, windowEnd);
      const int found = Search(blankLine_, blankFrom_, to, &next);
      blankFrom_ = std::max(blankFrom_, next);
      if (found >= 0) {
        blankAt_ = found - kBlankLineLength;
      } else {
        if (blankFrom_ < to) return false;   // the run's work is used up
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
  Spend(static_cast<long long>(n) + kCallWork);
  if (queue_.CopyOut(frame->data(), start, n) != 0) return;
  framesMissing_.store(false);
  noFrameSince_ = runStart_;
  if (renderer_ && IsActive(state_.load())) renderer_->SetImage(std::move(frame));
}

}  // namespace camera
