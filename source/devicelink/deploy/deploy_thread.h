// The deploy thread: all work on a panel happens on it, so that the window
// that drives a deploy never blocks on the link. The window side posts
// requests (each takes the next cookie); the thread carries them out in
// the order posted on the transport that last connected and hands one
// answer per request, tagged with the request's cookie, to the answer sink.
//
// Ownership: a request's data are copied into the request, which the
// thread frees after the work on every path. An answer owns what it
// carries (the panel's file time, an invoke's output); whoever receives it
// frees it by letting it go, used or not.
//
// Stopping: Stop sets the stop flag (a copy in progress gives up before its
// next chunk, a transport waiting for its peer's answer or a connect gives
// up at once, a discovery after its current quiet wait), wakes the thread,
// drops the requests still queued and joins.
// The destructor stops.
//
// Threads: Post*, Start, Stop and the destructor on the owner's thread;
// the sink is called on the deploy thread (UiAnswerSink carries answers into
// the owner's queue). Devices, ConnectedDevice and PanelVersion may be read
// on any thread; they change only while a connect or a query is worked on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/refcounted.h"
#include "devicelink/deploy.h"

namespace devicelink {

enum class DeployAnswerKind {
  kConnected,             // result 1 connected, 0 not
  kDeviceQueryCompleted,  // result 1 when a transport reported a device
  kRegCreate,
  kRegDeleteValue,
  kRegSetValue,
  kRegClose,     // registry: result 1 on success
  kFileDeleted,  // always 1
  kFileDate,     // time set when the panel's file time was read
  kFileCopyProgress,
  kFileCopyCompleted,  // result 1 when the copy succeeded
  kInvokeComplete,     // output set (possibly empty) when the invoke succeeded
  kExeStarted,         // result 1 when the panel started the program, else 0
};

struct DeployAnswer {
  DeployAnswerKind kind = DeployAnswerKind::kConnected;
  DWORD cookie = 0;
  LONG result = 0;
  std::optional<SYSTEMTIME> time;
  std::optional<std::vector<std::uint8_t>> output;
  // An invoke's answer: the export's own result when the invoke succeeded.
  std::int32_t invokeResult = 0;
  // A connect that failed: why, as the Ethernet link recorded it
  // (kErrorAccessDenied: the panel refused the pairing code;
  // kErrorPanelUnproven, kErrorBusy, kErrorNoPairingCode, ...), 0 when
  // there is no Ethernet link. A start, an invoke or a copy that failed:
  // the panel's error, when it refused.
  LONG error = 0;
  // A start or an invoke that failed without an answer from the panel (the
  // link went down, or there was none): what it did is not known.
  bool unanswered = false;
};

using DeployAnswerSink = std::function<void(DeployAnswer)>;

// What the deploy sequence asks of the thread (a test scripts it).
class DeployRequests {
 public:
  virtual ~DeployRequests() = default;
  virtual DWORD PostConnect(const std::u16string& device) = 0;
  virtual DWORD PostQuery() = 0;
  virtual DWORD PostRegCreateKey(HKEY root, const std::u16string& subKey, const std::u16string& keyClass) = 0;
  virtual DWORD PostRegDeleteValue(HKEY root, const std::u16string& subKey, const std::u16string& name) = 0;
  virtual DWORD PostRegSetValue(HKEY root, const std::u16string& subKey, const std::u16string& name,
                                DWORD type, std::vector<std::uint8_t> data) = 0;
  virtual DWORD PostRegClose(HKEY root, const std::u16string& subKey) = 0;
  virtual DWORD PostDeleteFile(const std::u16string& remotePath) = 0;
  virtual DWORD PostReadRemoteDate(const std::u16string& remotePath) = 0;
  virtual DWORD PostCopy(const std::string& localPath, const std::u16string& remotePath,
                         const SYSTEMTIME* time) = 0;
  virtual DWORD PostInvoke(const std::u16string& library, const std::u16string& exportName,
                           std::vector<std::uint8_t> input) = 0;
  virtual DWORD PostStartProgram(const std::u16string& program, const std::u16string& commandLine) = 0;
  // After the last copy of a run: makes sure the copied files are in place
  // on the panel (CDeploy::SettleCopies), answered as a copy
  // (kFileCopyCompleted: result 1 when they are, else the panel's error).
  // 0 (nothing posted) where there is nothing to ask.
  virtual DWORD PostSettle() { return 0; }

  virtual std::vector<std::u16string> Devices() const = 0;
  // What kept the last query from looking as it should (the transports'
  // DiscoveryProblem); empty when nothing did.
  virtual std::u16string DevicesProblem() const { return {}; }
  virtual std::u16string ConnectedDevice() const = 0;
  // Major version of the connected panel's system; 0 before a connect.
  virtual DWORD PanelMajorVersion() const = 0;
};

struct DeployTransports {
  ref<CDeploy> ethernet;
  ref<CDeploy> activeSync;
};

class CDeployThread : public DeployRequests {
 public:
  // `makeTransports` runs on the deploy thread when it starts.
  CDeployThread(std::function<DeployTransports()> makeTransports, DeployAnswerSink sink);
  ~CDeployThread() override;
  CDeployThread(const CDeployThread&) = delete;
  CDeployThread& operator=(const CDeployThread&) = delete;

  // Starts the thread; a running one is stopped first.
  void Start();
  void Stop();
  bool Running() const { return worker_.joinable(); }

  DWORD PostConnect(const std::u16string& device) override;
  DWORD PostQuery() override;
  DWORD PostRegCreateKey(HKEY root, const std::u16string& subKey, const std::u16string& keyClass) override;
  DWORD PostRegDeleteValue(HKEY root, const std::u16string& subKey, const std::u16string& name) override;
  DWORD PostRegSetValue(HKEY root, const std::u16string& subKey, const std::u16string& name, DWORD type,
                        std::vector<std::uint8_t> data) override;
  DWORD PostRegClose(HKEY root, const std::u16string& subKey) override;
  DWORD PostDeleteFile(const std::u16string& remotePath) override;
  DWORD PostReadRemoteDate(const std::u16string& remotePath) override;
  DWORD PostCopy(const std::string& localPath, const std::u16string& remotePath,
                 const SYSTEMTIME* time) override;
  DWORD PostInvoke(const std::u16string& library, const std::u16string& exportName,
                   std::vector<std::uint8_t> input) override;
  DWORD PostStartProgram(const std::u16string& program, const std::u16string& commandLine) override;
  DWORD PostSettle() override;

  std::vector<std::u16string> Devices() const override;
  std::u16string DevicesProblem() const override;
  std::u16string ConnectedDevice() const override;
  DWORD PanelMajorVersion() const override;
  CEOSVERSIONINFO PanelVersion() const;

 private:
  enum class Kind {
    kConnect,
    kQuery,
    kRegCreateKey,
    kRegDeleteValue,
    kRegSetValue,
    kRegClose,
    kDeleteFile,
    kReadRemoteDate,
    kCopy,
    kInvoke,
    kStartProgram,
    kSettle,
  };
  struct Request {
    Kind kind = Kind::kQuery;
    DWORD cookie = 0;
    HKEY root = nullptr;
    std::u16string first;   // device, path, subkey, library, program
    std::u16string second;  // remote path, value name or class, export, command line
    std::string local;      // local path of a copy
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    std::optional<SYSTEMTIME> time;
  };

  DWORD Post(Request request);
  void Run(std::function<DeployTransports()> makeTransports);
  void Work(Request& request);
  void Answer(DeployAnswerKind kind, DWORD cookie, LONG result);

  std::function<DeployTransports()> makeTransports_;
  DeployAnswerSink sink_;
  std::atomic<DWORD> counter_{0};
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  std::vector<std::u16string> devices_;
  std::u16string devicesProblem_;
  std::u16string connectedDevice_;
  CEOSVERSIONINFO version_{};

  // Deploy thread only.
  DeployTransports transports_;
  ref<CDeploy> current_;
  std::map<std::pair<HKEY, std::u16string>, HKEY> openKeys_;

  std::thread worker_;
};

// Carries answers from the deploy thread into the queue of the thread that
// made the sink (its UI loop), where `handler` gets them. Answers that
// arrive after the sink is gone are dropped (and freed). Make and destroy
// on that thread.
class UiAnswerSink {
 public:
  explicit UiAnswerSink(std::function<void(DeployAnswer)> handler);
  ~UiAnswerSink();
  UiAnswerSink(const UiAnswerSink&) = delete;
  UiAnswerSink& operator=(const UiAnswerSink&) = delete;
  DeployAnswerSink Sink() const;

 private:
  struct Target {
    std::function<void(DeployAnswer)> handler;
    bool alive = true;
  };
  std::shared_ptr<Target> target_;
  DWORD threadId_;
};

}  // namespace devicelink
