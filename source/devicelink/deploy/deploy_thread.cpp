/*
 * Runs the deploy requests on one worker thread and hands each answer back through a sink. Post
 * and its typed wrappers give each request a cookie from a counter, queue it under the mutex and
 * wake the worker; Run takes the requests in order and Work carries each out on the transport that
 * connected, answering with that request's cookie. A connect chooses the transport that later
 * requests use; registry requests find their key handle in openKeys_ by root and subkey, so a key
 * must be created before it is set, cleared or closed. The device list, discovery problem,
 * connected device and panel version are read from other threads under the mutex. UiAnswerSink
 * carries each answer to the thread that built it as a queued task.
 */
#include "devicelink/deploy/deploy_thread.h"

#include <cstring>

#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"

namespace devicelink {

CDeployThread::CDeployThread(std::function<DeployTransports()> makeTransports, DeployAnswerSink sink)
    : makeTransports_(std::move(makeTransports)), sink_(std::move(sink)) {}

// Stop joins the worker, so Run never outlives the object.
CDeployThread::~CDeployThread() { Stop(); }

void CDeployThread::Start() {
  // A running worker is stopped and joined first, so a second Start begins with one worker and an
  // empty queue.
  Stop();
  stop_ = false;
  // The transports are made on the worker thread itself (Run), from a copy of the factory.
  worker_ = std::thread([this, make = makeTransports_] { Run(make); });
}

void CDeployThread::Stop() {
  {
    // Under the lock, so that a thread about to wait cannot miss the wake.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // A request being worked is finished, or cut short by a transport that sees the stop flag,
  // before the join returns.
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Requests never worked are dropped here: their cookies get no answer.
  queue_.clear();
}

DWORD CDeployThread::Post(Request request) {
  // Cookies rise by one per post (the first is 1, the next 2), so the owner can tell an answer to
  // an earlier request from the one it waits for.
  request.cookie = ++counter_;
  const DWORD cookie = request.cookie;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(request));
  }
  wake_.notify_one();
  return cookie;
}

DWORD CDeployThread::PostConnect(const std::u16string& device) {
  Request r;
  r.kind = Kind::kConnect;
  r.first = device;
  return Post(std::move(r));
}

DWORD CDeployThread::PostQuery() {
  Request r;
  r.kind = Kind::kQuery;
  return Post(std::move(r));
}

DWORD CDeployThread::PostRegCreateKey(HKEY root, const std::u16string& subKey,
                                      const std::u16string& keyClass) {
  Request r;
  r.kind = Kind::kRegCreateKey;
  r.root = root;
  r.first = subKey;
  r.second = keyClass;
  return Post(std::move(r));
}

DWORD CDeployThread::PostRegDeleteValue(HKEY root, const std::u16string& subKey, const std::u16string& name) {
  Request r;
  r.kind = Kind::kRegDeleteValue;
  r.root = root;
  r.first = subKey;
  r.second = name;
  return Post(std::move(r));
}

DWORD CDeployThread::PostRegSetValue(HKEY root, const std::u16string& subKey, const std::u16string& name,
                                     DWORD type, std::vector<std::uint8_t> data) {
  Request r;
  r.kind = Kind::kRegSetValue;
  r.root = root;
  r.first = subKey;
  r.second = name;
  r.type = type;
  r.data = std::move(data);
  return Post(std::move(r));
}

DWORD CDeployThread::PostRegClose(HKEY root, const std::u16string& subKey) {
  Request r;
  r.kind = Kind::kRegClose;
  r.root = root;
  r.first = subKey;
  return Post(std::move(r));
}

DWORD CDeployThread::PostDeleteFile(const std::u16string& remotePath) {
  Request r;
  r.kind = Kind::kDeleteFile;
  r.first = remotePath;
  return Post(std::move(r));
}

DWORD CDeployThread::PostReadRemoteDate(const std::u16string& remotePath) {
  Request r;
  r.kind = Kind::kReadRemoteDate;
  r.first = remotePath;
  return Post(std::move(r));
}

DWORD CDeployThread::PostCopy(const std::string& localPath, const std::u16string& remotePath,
                              const SYSTEMTIME* time) {
  Request r;
  r.kind = Kind::kCopy;
  r.local = localPath;
  r.second = remotePath;
  // An all-zero time means none, as the record has always had it.
  static const SYSTEMTIME kZero{};
  // A null or all-zero time leaves r.time unset, and the copy is then given no time (nullptr in
  // Work).
  if (time && std::memcmp(time, &kZero, sizeof kZero) != 0) r.time = *time;
  return Post(std::move(r));
}

DWORD CDeployThread::PostSettle() {
  Request r;
  r.kind = Kind::kSettle;
  return Post(std::move(r));
}

DWORD CDeployThread::PostInvoke(const std::u16string& library, const std::u16string& exportName,
                                std::vector<std::uint8_t> input) {
  Request r;
  r.kind = Kind::kInvoke;
  r.first = library;
  r.second = exportName;
  r.data = std::move(input);
  return Post(std::move(r));
}

DWORD CDeployThread::PostStartProgram(const std::u16string& program, const std::u16string& commandLine) {
  Request r;
  r.kind = Kind::kStartProgram;
  r.first = program;
  r.second = commandLine;
  return Post(std::move(r));
}

std::vector<std::u16string> CDeployThread::Devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_;
}

std::u16string CDeployThread::DevicesProblem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devicesProblem_;
}

std::u16string CDeployThread::ConnectedDevice() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectedDevice_;
}

DWORD CDeployThread::PanelMajorVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_.dwMajorVersion;
}

CEOSVERSIONINFO CDeployThread::PanelVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

void CDeployThread::Run(std::function<DeployTransports()> makeTransports) {
  transports_ = makeTransports ? makeTransports() : DeployTransports{};
  // The transports get a pointer to the stop flag, so a long call can see a Stop.
  if (transports_.ethernet) transports_.ethernet->SetStopFlag(&stop_);
  if (transports_.activeSync) transports_.activeSync->SetStopFlag(&stop_);
  for (;;) {
    Request request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_.load() || !queue_.empty(); });
      // Stop is checked before the queue, so requests still queued at a Stop are never worked.
      if (stop_) break;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    Work(request);
  }
  // Keys still open on the panel are let go with the session.
  openKeys_.clear();
  current_ = nullptr;
  transports_ = DeployTransports{};
}

// Only kind, cookie and result are set; every other field of the answer keeps its default.
void CDeployThread::Answer(DeployAnswerKind kind, DWORD cookie, LONG result) {
  DeployAnswer answer;
  answer.kind = kind;
  answer.cookie = cookie;
  answer.result = result;
  if (sink_) sink_(std::move(answer));
}

void CDeployThread::Work(Request& r) {
  // Built for every request but used only by the registry kinds.
  const auto key = std::make_pair(r.root, r.first);
  switch (r.kind) {
    case Kind::kConnect: {
      // A new connect forgets the earlier transport and its open key handles before trying again.
      current_ = nullptr;
      openKeys_.clear();
      // Ethernet is tried first; activeSync only when ethernet is missing or fails to connect.
      for (CDeploy* transport : {transports_.ethernet.Get(), transports_.activeSync.Get()}) {
        if (transport && transport->Connect(r.first)) {
          current_ = transport;
          break;
        }
      }
      if (current_) {
        CEOSVERSIONINFO version{};
        version.dwOSVersionInfoSize = static_cast<DWORD>(kVersionBlockSize);
        const bool haveVersion = current_->GetVersion(&version);
        std::lock_guard<std::mutex> lock(mutex_);
        connectedDevice_ = r.first;
        // When GetVersion fails, the version of an earlier connection stays.
        if (haveVersion) version_ = version;
      }
      // With a connection, or with no ethernet transport, the answer is just 1 or 0; a failed
      // ethernet connect instead carries ethernet's LastError and leaves result at its default.
      if (current_ || !transports_.ethernet) {
        Answer(DeployAnswerKind::kConnected, r.cookie, current_ ? 1 : 0);
        return;
      }
      DeployAnswer answer;
      answer.kind = DeployAnswerKind::kConnected;
      answer.cookie = r.cookie;
      answer.error = transports_.ethernet->LastError();
      if (sink_) sink_(std::move(answer));
      return;
    }
    case Kind::kQuery: {
      std::vector<std::u16string> found;
      std::u16string problem;
      bool any = false;
      // Both transports add to the same list; their problems are joined by CRLF, so "A" and "B"
      // give "A\r\nB". The result is 1 when either enumeration succeeded.
      for (CDeploy* transport : {transports_.activeSync.Get(), transports_.ethernet.Get()}) {
        if (!transport) continue;
        if (transport->EnumDevices(found)) any = true;
        const std::u16string said = transport->DiscoveryProblem();
        if (!said.empty()) problem += (problem.empty() ? u"" : u"\r\n") + said;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_ = std::move(found);
        devicesProblem_ = std::move(problem);
      }
      Answer(DeployAnswerKind::kDeviceQueryCompleted, r.cookie, any ? 1 : 0);
      return;
    }
    case Kind::kRegCreateKey: {
      bool ok = false;
      if (current_) {
        HKEY handle = nullptr;
        DWORD disposition = 0;
        // An empty class string is passed as null.
        ok = current_->RegCreateKey(r.root, r.first, r.second.empty() ? nullptr : r.second.c_str(), &handle,
                                    &disposition) == 0;
        if (ok) openKeys_[key] = handle;
      }
      Answer(DeployAnswerKind::kRegCreate, r.cookie, ok ? 1 : 0);
      return;
    }
    case Kind::kRegDeleteValue:
    case Kind::kRegSetValue:
    case Kind::kRegClose: {
      bool ok = false;
      const auto found = openKeys_.find(key);
      // Without a connection, or for a key never created with this root and subkey, the answer is
      // 0.
      if (current_ && found != openKeys_.end()) {
        if (r.kind == Kind::kRegDeleteValue) {
          ok = current_->RegDeleteValue(found->second, r.second) == 0;
        } else if (r.kind == Kind::kRegSetValue) {
          ok = current_->RegSetValue(found->second, r.second, r.type, r.data.data(),
                                     static_cast<DWORD>(r.data.size())) == 0;
        } else {
          ok = current_->RegCloseKey(found->second) == 0;
          // The entry is erased whether or not the close succeeded.
          openKeys_.erase(found);
        }
      }
      const DeployAnswerKind kind = r.kind == Kind::kRegDeleteValue ? DeployAnswerKind::kRegDeleteValue
                                    : r.kind == Kind::kRegSetValue  ? DeployAnswerKind::kRegSetValue
                                                                    : DeployAnswerKind::kRegClose;
      Answer(kind, r.cookie, ok ? 1 : 0);
      return;
    }
    case Kind::kDeleteFile:
      if (current_) current_->DeleteFile(r.first);
      // The answer is always 1, whatever the delete did and even with no connection.
      Answer(DeployAnswerKind::kFileDeleted, r.cookie, 1);
      return;
    case Kind::kReadRemoteDate: {
      DeployAnswer answer;
      answer.kind = DeployAnswerKind::kFileDate;
      answer.cookie = r.cookie;
      SYSTEMTIME time{};
      // The time stays absent when there is no connection or the read failed.
      if (current_ && current_->GetRemoteFileTime(r.first, &time)) answer.time = time;
      if (sink_) sink_(std::move(answer));
      return;
    }
    case Kind::kCopy: {
      // A progress answer with result 0 goes first, then the completion with the same cookie.
      Answer(DeployAnswerKind::kFileCopyProgress, r.cookie, 0);
      DeployAnswer answer;
      answer.kind = DeployAnswerKind::kFileCopyCompleted;
      answer.cookie = r.cookie;
      if (current_ && current_->CopyFileToDevice(r.local, r.second, r.time ? &*r.time : nullptr) == 0) {
        answer.result = 1;
      } else if (current_ && current_->LastFailureRefused()) {
        // The panel's reason, so that the user is told it (its disk full).
        answer.error = current_->LastError();
      }
      if (sink_) sink_(std::move(answer));
      return;
    }
    case Kind::kSettle: {
      DeployAnswer answer;
      answer.kind = DeployAnswerKind::kFileCopyCompleted;
      answer.cookie = r.cookie;
      // With no connection, settled is 0 and the answer is success; so a nonzero result always has
      // current_ set for LastError.
      const HRESULT settled = current_ ? current_->SettleCopies() : 0;
      if (settled == 0) {
        answer.result = 1;
      } else {
        answer.error = current_->LastError();
      }
      if (sink_) sink_(std::move(answer));
      return;
    }
    case Kind::kInvoke: {
      DeployAnswer answer;
      answer.kind = DeployAnswerKind::kInvokeComplete;
      answer.cookie = r.cookie;
      if (current_) {
        DWORD size = 0;
        BYTE* output = nullptr;
        const HRESULT hr =
            current_->Invoke(r.first.c_str(), r.second.c_str(), static_cast<DWORD>(r.data.size()),
                             r.data.empty() ? nullptr : r.data.data(), &size, &output, nullptr);
        // A non-negative HRESULT is success; its value is passed on as invokeResult.
        if (hr >= 0) {
          // A null output gives an empty vector.
          answer.output = std::vector<std::uint8_t>(output, output + (output ? size : 0));
          answer.result = 1;
          answer.invokeResult = static_cast<std::int32_t>(hr);
        } else {
          answer.error = current_->LastError();
          // Unanswered marks a failure the panel did not refuse itself, or no connection at all.
          answer.unanswered = !current_->LastFailureRefused();
        }
        if (output) current_->FreeBuffer(output);
      } else {
        answer.unanswered = true;
      }
      if (sink_) sink_(std::move(answer));
      return;
    }
    case Kind::kStartProgram: {
      // Whether the panel started it is told: a deploy that stopped the
      // panel's application says when it is not running again.
      DeployAnswer answer;
      answer.kind = DeployAnswerKind::kExeStarted;
      answer.cookie = r.cookie;
      if (current_ &&
          current_->StartProgram(r.first.c_str(), r.second.empty() ? nullptr : r.second.c_str()) > 0) {
        answer.result = 1;
      } else {
        answer.error = current_ ? current_->LastError() : 0;
        answer.unanswered = !current_ || !current_->LastFailureRefused();
      }
      if (sink_) sink_(std::move(answer));
      return;
    }
  }
}

// ---- UiAnswerSink ----

namespace {

// A queued answer for the UI thread: the shared target keeps handler and alive flag valid while
// the task waits.
class AnswerTask : public platform::QueueTask {
 public:
  AnswerTask(std::shared_ptr<void> target, std::function<void(DeployAnswer)>* handler, const bool* alive,
             DeployAnswer answer)
      : target_(std::move(target)), handler_(handler), alive_(alive), answer_(std::move(answer)) {}
  void Run() override {
    // The handler runs only while the UiAnswerSink that made it is alive; later tasks do nothing.
    if (*alive_ && *handler_) (*handler_)(std::move(answer_));
  }
  // An abandoned task just drops its answer.
  void Abandon() override {}

 private:
  std::shared_ptr<void> target_;  // keeps handler and flag alive until the task is done
  std::function<void(DeployAnswer)>* handler_;
  const bool* alive_;
  DeployAnswer answer_;
};

}  // namespace

// The thread id is taken here, so the sink must be built on the thread whose queue is to run the
// handler.
UiAnswerSink::UiAnswerSink(std::function<void(DeployAnswer)> handler)
    : target_(std::make_shared<Target>()), threadId_(platform::GetCurrentThreadId()) {
  target_->handler = std::move(handler);
  // The thread's queue exists from now on, so the first answer finds it.
  platform::GetQueueTaskFd();
}

// Tasks already queued still run, but skip the handler; the target itself lives on in them.
UiAnswerSink::~UiAnswerSink() { target_->alive = false; }

DeployAnswerSink UiAnswerSink::Sink() const {
  std::shared_ptr<Target> target = target_;
  const DWORD threadId = threadId_;
  // The returned function may be called from the worker thread; each call posts a new task to the
  // saved thread.
  return [target, threadId](DeployAnswer answer) {
    platform::PostThreadTask(
        threadId, std::make_unique<AnswerTask>(target, &target->handler, &target->alive, std::move(answer)));
  };
}

}  // namespace devicelink
