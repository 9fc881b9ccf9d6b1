#include "camera/mjpg_connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace camera {

namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// libcurl's process-wide set-up, once, before the first handle.
void InitCurlOnce() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

// One open of the URL and the read of its body, on the reader thread.
class CMJPGConnection::Reader {
 public:
  enum class Outcome {
    kOpenFailed,  // no reply (refused, unreachable, no headers in time)
    kTextReply,   // an error page rather than a stream
    kEnded,       // the stream was read and has ended (closed, stalled, broken)
    kStopped,     // Stop, or the parser found the stream unusable
  };

  explicit Reader(CMJPGConnection* connection) : connection_(connection) {}

  Outcome Transfer(const std::string& url) {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
      if (easy) curl_easy_cleanup(easy);
      if (multi) curl_multi_cleanup(multi);
      return Outcome::kOpenFailed;
    }
    easy_ = easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Lumivane");
    // Only the web: a URL cannot make the panel read its own files.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connection_->options_.openTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Reader::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Reader::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi, easy);
    connection_->SetMulti(multi);

    const Clock::time_point started = Clock::now();
    Clock::time_point lastData = started;
    Outcome outcome = Outcome::kEnded;
    for (;;) {
      if (connection_->stopRequested_.load() || connection_->streamError_.load()) {
        outcome = Outcome::kStopped;
        break;
      }
      if (textReply_) {
        outcome = Outcome::kTextReply;
        break;
      }
      int running = 0;
      dataInBurst_ = false;
      curl_multi_perform(multi, &running);
      if (textReply_) {
        outcome = Outcome::kTextReply;
        break;
      }
      if (dataInBurst_) {
        lastData = Clock::now();
        connection_->events_->OnData();
      }
      if (!running) {
        outcome = opened_ ? Outcome::kEnded : Outcome::kOpenFailed;
        break;
      }
      if (!opened_ && ElapsedMs(started) >= connection_->options_.openTimeoutMs) {
        outcome = Outcome::kOpenFailed;
        break;
      }
      if (opened_ && ElapsedMs(lastData) >= connection_->options_.stallTimeoutMs) {
        outcome = Outcome::kEnded;
        break;
      }
      // Woken at once by Stop (curl_multi_wakeup) or by the socket.
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    connection_->SetMulti(nullptr);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    easy_ = nullptr;
    return outcome;
  }

 private:
  // Each header line; the blank line ends a header block. A final reply's
  // block decides: a text reply is refused, anything else opens the stream.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* reader = static_cast<Reader*>(self);
    const size_t length = size * count;
    const bool blank =
        (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
    if (!blank || reader->opened_) return length;
    long code = 0;
    curl_easy_getinfo(reader->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0 && code < 200) return length;  // an interim reply
    const char* type = nullptr;
    curl_easy_getinfo(reader->easy_, CURLINFO_CONTENT_TYPE, &type);
    if (type && std::strncmp(type, "text/", 5) == 0) {
      reader->textReply_ = true;
      return 0;  // ends the transfer
    }
    reader->opened_ = true;
    reader->connection_->SetReaderState(kStateStreaming);
    return length;
  }

  // The body, straight on into the queue's blocks.
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* reader = static_cast<Reader*>(self);
    CMJPGConnection* connection = reader->connection_;
    const size_t length = size * count;
    if (connection->stopRequested_.load()) return 0;
    CBlockQueue& queue = connection->queue_;
    // A queue that the parser does not empty (no boundary learnt, or the
    // boundary lost) is cleared rather than grown; the parser starts over.
    if (static_cast<size_t>(queue.GetSize()) + length >
        static_cast<size_t>(connection->options_.maxQueueBytes)) {
      queue.Clear();
      connection->queueCleared_.store(true);
    }
    size_t done = 0;
    while (done < length) {
      CBlockQueue::Block* block = queue.GetWriteBlock();
      const size_t n = std::min(length - done, static_cast<size_t>(block->FreeBytes()));
      std::memcpy(block->WritePointer(), data + done, n);
      block->Publish(static_cast<int>(n));
      done += n;
    }
    reader->dataInBurst_ = true;
    return length;
  }

  CMJPGConnection* connection_;
  CURL* easy_ = nullptr;
  bool opened_ = false;
  bool textReply_ = false;
  bool dataInBurst_ = false;
};

CMJPGConnection::CMJPGConnection(IConnectionEvents* events, CRenderer* renderer)
    : CMJPGConnection(events, renderer, Options()) {}

CMJPGConnection::CMJPGConnection(IConnectionEvents* events, CRenderer* renderer, const Options& options)
    : events_(events), renderer_(renderer), options_(options) {
  InitCurlOnce();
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

void CMJPGConnection::SetMulti(void* multi) {
  std::lock_guard<std::mutex> guard(multiLock_);
  multi_ = multi;
}

void CMJPGConnection::WakeReader() {
  {
    std::lock_guard<std::mutex> guard(multiLock_);
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
  }
  std::lock_guard<std::mutex> guard(pauseLock_);
  pauseWake_.notify_all();
}

void CMJPGConnection::SetReaderState(int state) {
  std::lock_guard<std::mutex> guard(stateLock_);
  // Once stopped, the reader says nothing more.
  if (stopRequested_.load()) return;
  state_.store(state);
  events_->OnStateChanged(state);
}

bool CMJPGConnection::Start() {
  StopReader();
  stopRequested_.store(false);
  streamError_.store(false);
  queueCleared_.store(false);
  queue_.Clear();
  Relearn();
  SetReaderState(kStateStarting);
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool CMJPGConnection::Stop() {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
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
  pauseWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested_.load(); });
}

void CMJPGConnection::Run() {
  events_->OnDataStarted();
  const std::string url = URL();
  int attempts = 0;
  while (IsActive(state_.load()) && attempts < options_.maxAttempts) {
    Reader reader(this);
    const Reader::Outcome outcome = reader.Transfer(url);
    if (outcome == Reader::Outcome::kStopped && stopRequested_.load()) break;
    if (outcome == Reader::Outcome::kOpenFailed) {
      SetReaderState(kStateFailed);
      SetReaderState(kStateRetrying);
      ++attempts;
      if (attempts < options_.maxAttempts) Pause(options_.retryPauseMs);
      continue;
    }
    // A text reply counts as a failed attempt and ends the stream, as a
    // stream that ends, stalls or breaks does: no new attempt follows.
    if (outcome == Reader::Outcome::kTextReply) ++attempts;
    if (IsActive(state_.load())) SetReaderState(kStateRetrying);
    SetReaderState(kStateClosed);
    queue_.Clear();
  }
  SetReaderState(kStateClosed);
  queue_.Clear();
  if (attempts >= options_.maxAttempts) SetReaderState(kStateFailed);
}

void CMJPGConnection::Relearn() {
  boundary_.clear();
  boundaryKnown_ = false;
  frameStart_ = frameEnd_ = searchFrom_ = 0;
}

void CMJPGConnection::Pump() {
  queue_.Lock();
  if (queueCleared_.exchange(false)) Relearn();
  for (;;) {
    if (!boundaryKnown_) {
      if (!LearnBoundary()) break;
      continue;
    }
    int end = -1;
    if (FindFrameEnd(&end)) {
      DeliverFrame(frameStart_, end);
      frameStart_ = searchFrom_ = end;
      const int consumed = end - queue_.Consume(end);
      frameStart_ -= consumed;
      frameEnd_ = end - consumed;
      searchFrom_ -= consumed;
    }
    break;  // at most one frame per run
  }
  queue_.Unlock();
}

bool CMJPGConnection::LearnBoundary() {
  const int blank = queue_.Find(0, "\r\n\r\n", 4);
  if (blank < 0) return false;
  const int dashes = queue_.Find(std::max(0, blank - 256), "--", 2);
  if (dashes < 0) return false;
  const int lineEnd = queue_.Find(dashes, "\r\n", 2);
  if (lineEnd < 0) return false;
  const int length = lineEnd - dashes;
  if (length > kMaxBoundary) {
    // No camera sends such a boundary: the stream is unusable.
    streamError_.store(true);
    WakeReader();
    return false;
  }
  std::vector<char> text(static_cast<size_t>(length));
  queue_.CopyOut(text.data(), dashes, length);
  boundary_.assign(text.data(), strnlen(text.data(), text.size()));
  boundaryKnown_ = !boundary_.empty();
  frameStart_ = searchFrom_ = 0;
  // Everything up to and including the first blank line goes.
  queue_.Consume(blank + 4);
  return boundaryKnown_;
}

bool CMJPGConnection::FindFrameEnd(int* end) {
  *end = -1;
  const int length = static_cast<int>(boundary_.size());
  for (;;) {
    const int blank = queue_.Find(searchFrom_, "\r\n\r\n", 4);
    if (blank < 0) break;
    if (queue_.Find(std::max(0, blank - 256), boundary_.data(), length) >= 0) {
      *end = searchFrom_ = blank + 4;
      return true;
    }
    searchFrom_ = blank + 2;
  }
  searchFrom_ = std::max(0, queue_.GetSize() - length);
  return false;
}

void CMJPGConnection::DeliverFrame(int start, int end) {
  const int n = end - start;
  if (n <= 0 || !IsActive(state_.load())) return;
  auto frame = std::make_shared<std::vector<std::uint8_t>>(static_cast<size_t>(n));
  if (queue_.CopyOut(frame->data(), start, n) != 0) return;
  if (renderer_ && IsActive(state_.load())) renderer_->SetImage(std::move(frame));
}

}  // namespace camera
