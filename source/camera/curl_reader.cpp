#include "camera/curl_reader.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "camera/curl_library.h"
#include "camera/host_lookup.h"

namespace camera {

namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

CURLReader::CURLReader(std::string url, IConnectionSink* sink, const Limits& limits)
    : url_(std::move(url)), sink_(sink), limits_(limits) {}

int CURLReader::Run() {
  sink_->NotifyDataStarted();
  // Opens in a row that came to nothing (failed, refused with a text
  // reply, or a stream that ended without a byte of its body), and the
  // pauses since the last stream that brought bytes.
  int failures = 0;
  int pauses = 0;
  // A stop (or a stream the parser found unusable) ends the loop.
  while (!sink_->StopRequested()) {
    const Outcome outcome = Transfer();
    if (outcome == Outcome::kStopped) break;
    if (outcome == Outcome::kEnded) {
      // The stream ended, broke or stalled: it is opened again.
      sink_->SetState(kStateRetrying);
    } else {
      sink_->SetStateOnTheWay(kStateFailed, kStateRetrying);
    }
    sink_->ClearQueue();
    // A stream that brought bytes starts the pauses over, so a camera that
    // restarts streams again after the first pause.
    if (outcome == Outcome::kEnded && bodyArrived_) {
      failures = pauses = 0;
    } else if (failures < std::numeric_limits<int>::max()) {
      ++failures;
    }
    if (limits_.maxAttempts > 0 && failures >= limits_.maxAttempts) {
      sink_->SetState(kStateClosed);
      sink_->SetState(kStateFailed);
      return 0;
    }
    WaitBeforeRetry(RetryPauseMs(pauses));
    if (pauses < 64) ++pauses;
  }
  sink_->SetState(kStateClosed);
  sink_->ClearQueue();
  return 0;
}

int CURLReader::RetryPauseMs(int times) const {
  const long long most = std::max(limits_.maxRetryPauseMs, 0);
  long long pause = std::max(limits_.retryPauseMs, 0);
  for (int i = 0; i < times && pause < most; ++i) pause = std::max(1LL, pause * 2);
  return static_cast<int>(std::min(pause, most));
}

void CURLReader::WaitBeforeRetry(int ms) {
  if (limits_.retryWait) {
    limits_.retryWait(ms, [this] { return sink_->StopRequested(); });
  } else {
    sink_->Pause(ms);
  }
}

void CURLReader::Wake() {
  std::lock_guard<std::mutex> guard(wakeLock_);
  if (multi_) Curl()->multi_wakeup(static_cast<CURLM*>(multi_));
  if (lookup_) lookup_->Wake();
}

namespace {

// Whether `host` (as a URL gives it, IPv6 in brackets) is an address.
bool IsAddress(const std::string& host) {
  unsigned char bytes[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), bytes) == 1;
  return inet_pton(AF_INET, host.c_str(), bytes) == 1;
}

}  // namespace

CURLReader::Outcome CURLReader::LookUpHost(Clock::time_point deadline, std::string* entry) {
  entry->clear();
  std::string host;
  std::string port;
  std::string user;
  bool read = false;
  const CurlLibrary* curl = Curl();
  if (CURLU* parts = curl ? curl->url() : nullptr) {
    char* text = nullptr;
    // As libcurl reads it (a URL without a scheme is taken as http).
    if (curl->url_set(parts, CURLUPART_URL, url_.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK) {
      read = true;
      if (curl->url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK) host = text;
      curl->free(text);
      text = nullptr;
      if (curl->url_get(parts, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) port = text;
      curl->free(text);
      text = nullptr;
      if (curl->url_get(parts, CURLUPART_USER, &text, 0) == CURLUE_OK && text) user = text;
      curl->free(text);
    }
    curl->url_cleanup(parts);
  }
  // A URL that cannot be read opens nothing (libcurl would refuse it too).
  if (!read) return Outcome::kOpenFailed;
  hasLogin_ = !user.empty();
  if (host.empty() || port.empty() || IsAddress(host)) return Outcome::kEnded;

  std::shared_ptr<HostLookup> lookup;
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    // A lookup of an earlier attempt that still runs is waited for again
    // (Start answers it); one that has ended is made anew (the name may
    // have changed).
    lookup = lookup_ = HostLookup::Start(host, port);
  }
  // Why a lookup failed is told once for each reason, not at each attempt.
  const auto failed = [&](const std::string& why) {
    if (lookupFailures_.insert(why).second)
      sink_->LogStream("its host " + host + " cannot be looked up (" + why + ")");
    return Outcome::kOpenFailed;
  };
  switch (lookup->WaitUntil(deadline, [this] { return sink_->StopRequested(); })) {
    case HostLookup::Outcome::kStopped:
      return Outcome::kStopped;
    case HostLookup::Outcome::kTimedOut:
      return failed("no answer within " + std::to_string(limits_.openTimeoutMs) + " ms");
    case HostLookup::Outcome::kDone:
      break;
  }
  const std::vector<std::string> addresses = lookup->Addresses();
  if (addresses.empty()) return failed(lookup->Failure());
  *entry = host + ":" + port + ":";
  for (size_t i = 0; i < addresses.size(); ++i) *entry += (i ? "," : "") + addresses[i];
  return Outcome::kEnded;
}

CURLReader::Outcome CURLReader::Transfer() {
  const Clock::time_point started = Clock::now();
  bodyArrived_ = false;
  // The name first, within the open's time: libcurl's own resolver would
  // hold the end of the transfer (and so a stop) until the system's lookup
  // ends.
  std::string resolve;
  const Outcome lookedUp = LookUpHost(started + std::chrono::milliseconds(limits_.openTimeoutMs), &resolve);
  if (lookedUp != Outcome::kEnded) return lookedUp;
  const int openLeftMs = std::max(1, limits_.openTimeoutMs - ElapsedMs(started));

  const CurlLibrary* curl = Curl();
  if (!curl) return Outcome::kOpenFailed;
  CURL* easy = curl->easy_init();
  CURLM* multi = curl->multi_init();
  curl_slist* resolveList = resolve.empty() ? nullptr : curl->slist_append(nullptr, resolve.c_str());
  if (!easy || !multi || (!resolve.empty() && !resolveList)) {
    if (easy) curl->easy_cleanup(easy);
    if (multi) curl->multi_cleanup(multi);
    curl->slist_free_all(resolveList);
    return Outcome::kOpenFailed;
  }
  easy_ = easy;
  opened_ = false;
  textReply_ = false;
  challenged_ = false;
  curl->easy_setopt(easy, CURLOPT_URL, url_.c_str());
  curl->easy_setopt(easy, CURLOPT_USERAGENT, "Lumivane");
  // Only the web: a URL cannot make the panel read its own files.
  curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Credentials in the URL answer the camera's challenge, in the scheme it
  // asks for: basic, or digest, which many cameras ask for and which never
  // sends the password. The first request carries none.
  curl->easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  // Straight to the camera, as the panel always goes: a proxy from the
  // environment would be a name for libcurl's own resolver.
  curl->easy_setopt(easy, CURLOPT_PROXY, "");
  if (resolveList) curl->easy_setopt(easy, CURLOPT_RESOLVE, resolveList);
  curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(openLeftMs));
  curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CURLReader::OnHeader);
  curl->easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CURLReader::OnBody);
  curl->easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl->multi_add_handle(multi, easy);
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    multi_ = multi;
  }

  Clock::time_point lastData = started;
  Outcome outcome = Outcome::kEnded;
  for (;;) {
    if (sink_->StopRequested()) {
      outcome = Outcome::kStopped;
      break;
    }
    if (textReply_) {
      outcome = Outcome::kTextReply;
      break;
    }
    int running = 0;
    dataInBurst_ = false;
    burstBytes_ = 0;
    curl->multi_perform(multi, &running);
    if (textReply_) {
      outcome = Outcome::kTextReply;
      break;
    }
    if (dataInBurst_) {
      lastData = Clock::now();
      sink_->NotifyData();
    }
    // A read of a few bytes: more are let pile up in the socket before
    // the next one (a stop cuts the wait short).
    if (burstBytes_ > 0 && burstBytes_ < kSmallRead && running) sink_->Pause(limits_.smallReadPauseMs);
    if (!running) {
      outcome = opened_ ? Outcome::kEnded : Outcome::kOpenFailed;
      break;
    }
    if (!opened_ && ElapsedMs(started) >= limits_.openTimeoutMs) {
      outcome = Outcome::kOpenFailed;
      break;
    }
    if (opened_ && ElapsedMs(lastData) >= limits_.stallTimeoutMs) {
      outcome = Outcome::kEnded;
      break;
    }
    // Woken at once by Wake (curl_multi_wakeup) or by the socket.
    curl->multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    multi_ = nullptr;
  }
  curl->multi_remove_handle(multi, easy);
  curl->easy_cleanup(easy);
  curl->multi_cleanup(multi);
  curl->slist_free_all(resolveList);
  easy_ = nullptr;
  return outcome;
}

// Each header line; the blank line ends a header block. A final reply's
// block decides: a text reply is refused, anything else opens the stream.
size_t CURLReader::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* reader = static_cast<CURLReader*>(self);
  const size_t length = size * count;
  const bool blank = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
  if (!blank || reader->opened_) return length;
  long code = 0;
  const CurlLibrary* curl = Curl();  // loaded: the transfer under way is its
  curl->easy_getinfo(static_cast<CURL*>(reader->easy_), CURLINFO_RESPONSE_CODE, &code);
  if (code > 0 && code < 200) return length;  // an interim reply
  // The camera's challenge, which libcurl answers with the URL's
  // credentials in a request of its own: the reply to that one decides.
  if (code == 401 && reader->hasLogin_ && !reader->challenged_) {
    reader->challenged_ = true;
    return length;
  }
  const char* type = nullptr;
  curl->easy_getinfo(static_cast<CURL*>(reader->easy_), CURLINFO_CONTENT_TYPE, &type);
  if (type && std::strncmp(type, "text/", 5) == 0) {
    reader->textReply_ = true;
    return 0;  // ends the transfer
  }
  reader->opened_ = true;
  reader->sink_->SetContentType(type ? type : "");
  reader->sink_->SetState(kStateStreaming);
  return length;
}

// The body, straight on into the queue's blocks.
size_t CURLReader::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* reader = static_cast<CURLReader*>(self);
  const size_t length = size * count;
  if (reader->sink_->StopRequested()) return 0;
  // The body of a reply that opened no stream (a challenge) is no part of
  // it.
  if (!reader->opened_) return length;
  CBlockQueue& queue = reader->sink_->GetQueue();
  if (static_cast<size_t>(queue.GetSize()) + length > static_cast<size_t>(reader->limits_.maxQueueBytes)) {
    // The parser hears of what came so far before the reader waits for it.
    if (reader->dataInBurst_) reader->sink_->NotifyData();
    reader->dataInBurst_ = false;
    if (!reader->sink_->MakeRoom(length)) return 0;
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
  reader->bodyArrived_ = true;
  reader->burstBytes_ += length;
  return length;
}

}  // namespace camera
