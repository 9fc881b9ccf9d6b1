#include "factorytest/arm_handler.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "factorytest/ado_command.h"
#include "factorytest/profile.h"
#include "factorytest/station_address.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"

namespace fabrio {
namespace {

// The last component of a path written with either kind of slash.
std::u16string FileNamePart(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- Construction and destruction ----

CARMmonHandler::CARMmonHandler(const std::u16string& portName, const std::u16string& scriptPath,
                               CARMmonWatcher* watcher, CAdoConnection* connection,
                               const std::u16string& imageFilePath, const EngineOptions& options)
    : watcher_(watcher),
      portName_(portName),
      connection_(connection),
      imageFileName_(FileNamePart(imageFilePath)),
      openLine_(options.openLine),
      stationInterface_(options.stationInterface),
      listInterfaces_(options.listInterfaces ? options.listInterfaces : ListInterfaceAddresses) {
  DefineBuiltInVariables();
  LoadScript(scriptPath);
  // The port before anything reaches the database: a port that cannot be
  // opened leaves no login behind. Chunks that arrive before the worker
  // starts wait in the queue, and the worker never sees the engine without
  // its port.
  channel_ = OpenChannel();
  // The login, the logging procedures and the session are the worker's
  // first work: the window never waits for the database, and lines wait
  // until the sample can be logged.
  if (DatabaseInUse()) jobs_.push_back([this] { RunJob([this] { StartSession(); }); });
  try {
    worker_ = std::thread([this] { WorkerThreadProc(); });
  } catch (...) {
    // The reader may wait for room in the queue that no worker empties.
    StopWorker();
    channel_.reset();
    throw;
  }
}

std::unique_ptr<COMMUNICATION_CHANNEL::CSerialChannel> CARMmonHandler::OpenChannel() {
  auto consumer = [this](std::string chunk) {
    {
      // A full queue holds the reader back (and the line's data in the
      // system's buffers) until the worker takes a chunk; once the engine
      // stops, nothing waits and nothing more is kept.
      std::unique_lock<std::mutex> hold(queueLock_);
      roomInQueue_.wait(hold, [this] { return stopWorker_ || chunks_.size() < kMaxWaitingChunks; });
      if (stopWorker_) return;
      chunks_.push_back(std::move(chunk));
    }
    queueChanged_.notify_one();
  };
  // A line that goes away is reported by the worker, after what came
  // before it.
  auto gone = [this](const std::string& reason) {
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      lineGone_ = reason;
      lineDown_ = true;
    }
    queueChanged_.notify_one();
  };
  if (openLine_) {
    return std::make_unique<COMMUNICATION_CHANNEL::CSerialChannel>(openLine_(portName_), 38400, consumer,
                                                                   gone);
  }
  const std::string device = COMMUNICATION_CHANNEL::DevicePathForPort(portName_);
  if (device.empty()) {
    throw COMMUNICATION_CHANNEL::CommsException(
        platform::FormatW(u"Failed openning %s: not a serial port name", portName_.c_str()));
  }
  return std::make_unique<COMMUNICATION_CHANNEL::CSerialChannel>(device, 38400, consumer, 8, 0, 0, 0, gone);
}

void CARMmonHandler::ReopenLineIfGone() {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (!lineDown_) return;
  }
  // Closing waits for the old line's reader, which has ended: the line is
  // down.
  current_ = nullptr;
  std::unique_ptr<COMMUNICATION_CHANNEL::CSerialChannel> old = std::move(channel_);
  if (old) {
    try {
      old->Close();
    } catch (const COMMUNICATION_CHANNEL::CommsException&) {
      // The line is gone; its descriptor goes all the same.
    }
    old.reset();
  }
  {
    // What the old line left is of no use to the next sample.
    std::lock_guard<std::mutex> hold(queueLock_);
    chunks_.clear();
    lineGone_.reset();
    lineDown_ = false;
  }
  roomInQueue_.notify_all();
  try {
    channel_ = OpenChannel();
  } catch (const COMMUNICATION_CHANNEL::CommsException& error) {
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      lineDown_ = true;
    }
    throw COMMUNICATION_CHANNEL::CommsException(
        platform::FormatW(u"The serial line %s is gone and cannot be opened again: %s", portName_.c_str(),
                          error.text().c_str()));
  }
}

CARMmonHandler::~CARMmonHandler() {
  StopWorker();
  if (channel_) {
    try {
      channel_->Close();
    } catch (const std::exception& error) {
      if (watcher_) watcher_->OnError(platform::FromUtf8(error.what()));
    }
    channel_.reset();
  }
  QueueLogout();
}

void CARMmonHandler::DefineBuiltInVariables() {
  // "$IP": the address a module on the line can reach this station at. An
  // interface the settings name but that cannot give one stops the engine:
  // the module would be sent a wrong address.
  const std::u16string why = ReadStationAddress();
  if (!why.empty()) throw wruntime_error(why + u" (setting \"NetworkInterface\")");
  std::lock_guard<std::recursive_mutex> hold(lock_);
  variables_[u"$Date"] = std::make_unique<CCurrentDateVariable>();
  variables_[u"$Time"] = std::make_unique<CCurrentTimeVariable>();
  variables_[u"$LoginId"] = std::make_unique<CLongVariable>(0);
  variables_[u"$SessionId"] = std::make_unique<CLongVariable>(0);
  variables_[u"$ImageFile"] = std::make_unique<CStringVariable>(imageFileName_);
  variables_[u"$SerialNumber"] =
      std::make_unique<CLongVariable>(NextSerialNumber(GetProfileInt(u"Variables", u"SerialNumber", 1)));
  variables_[u"$BoxNumber"] =
      std::make_unique<CLongVariable>(NextBoxNumber(GetProfileInt(u"Variables", u"BoxNumber", 1)));
}

std::u16string CARMmonHandler::ReadStationAddress() {
  if (scriptDefinesIp_) return {};
  std::u16string why;
  const std::u16string address = ChooseStationAddress(listInterfaces_(), stationInterface_, &why);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!address.empty()) {
    variables_[u"$IP"] = std::make_unique<CStringVariable>(address);
    stationAddressMissing_.clear();
  } else {
    variables_.erase(u"$IP");
    stationAddressMissing_ =
        why.empty() ? u"no network interface of this computer is up with an IPv4 address" : why;
  }
  return why;
}

void CARMmonHandler::LoadScript(const std::u16string& path) {
  ReadScriptFile(path, this);
  const auto found = states_.find(startupState_);
  if (found == states_.end()) {
    throw ARMmonException(platform::FormatW(u"Undefined Startup State in script file %s", path.c_str()));
  }
  current_ = &found->second;
  EnterState();
}

void CARMmonHandler::SetStartupState(const std::u16string& name) { startupState_ = name; }

void CARMmonHandler::AddState(const CARMmonState& state) {
  const auto found = states_.find(state.GetName());
  if (found != states_.end()) {
    // Replaced under the name it was stored with first; the current state
    // pointer (if it pointed there) stays valid.
    found->second = state;
  } else {
    states_.emplace(state.GetName(), state);
  }
}

void CARMmonHandler::DefineVariable(const std::u16string& name, const CVariable& variable) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  variables_[name] = variable.Clone();
  if (EqualsAsciiNoCase(name, u"$IP")) scriptDefinesIp_ = true;
}

std::u16string CARMmonHandler::GetVariableText(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto found = variables_.find(name);
  return found == variables_.end() ? std::u16string() : found->second->GetText();
}

// ---- The worker ----

void CARMmonHandler::WorkerThreadProc() {
  // How often a worker held back by its watcher looks whether it has
  // caught up.
  constexpr auto kBusyLook = std::chrono::milliseconds(10);
  for (;;) {
    std::function<void()> job;
    std::string chunk;
    std::optional<std::string> gone;
    {
      std::unique_lock<std::mutex> hold(queueLock_);
      queueChanged_.wait(hold,
                         [this] { return stopWorker_ || !jobs_.empty() || !chunks_.empty() || lineGone_; });
      // A watcher that has not shown what it was given holds the next chunk
      // back (without the engine lock, which its own thread may need); the
      // operator's work goes first.
      while (!stopWorker_ && jobs_.empty() && watcher_ && watcher_->Busy())
        queueChanged_.wait_for(hold, kBusyLook);
      if (stopWorker_) return;
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else if (!chunks_.empty()) {
        chunk = std::move(chunks_.front());
        chunks_.pop_front();
      } else {
        gone = std::move(lineGone_);
        lineGone_.reset();
      }
    }
    if (job) {
      job();
      continue;
    }
    if (gone) {
      ReportLineGone(*gone);
      continue;
    }
    roomInQueue_.notify_one();
    // Processing reports its own failures; whatever still escapes (a
    // watcher that throws while the failure is reported) must not end the
    // program from this thread; the worker goes on with the next chunk.
    try {
      ProcessReceivedData(chunk);
    } catch (...) {
    }
  }
}

void CARMmonHandler::ReportLineGone(const std::string& reason) {
  {
    std::lock_guard<std::mutex> hold(processLock_);
    current_ = nullptr;
    ReportNotReady(1);
  }
  if (watcher_) {
    watcher_->OnError(platform::FormatW(u"The serial line %s is gone: %s", portName_.c_str(),
                                        platform::FromUtf8(reason).c_str()));
  }
}

void CARMmonHandler::StopWorker() {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    stopWorker_ = true;
    // A worker that waits for the database stops waiting: the call goes on
    // alone on the database thread.
    if (waitingCall_) waitingCall_->Interrupt();
  }
  queueChanged_.notify_all();
  roomInQueue_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// ---- Processing received bytes ----

void CARMmonHandler::ProcessReceivedData(std::string_view bytes) {
  std::optional<std::u16string> error;
  {
    std::lock_guard<std::mutex> hold(processLock_);
    error = ProcessLocked(bytes);
  }
  // The error goes to the operator once the processing is over.
  if (error && watcher_) watcher_->OnError(*error);
}

template <typename Step>
void CARMmonHandler::RunJob(Step step) {
  std::optional<std::u16string> error;
  {
    std::lock_guard<std::mutex> hold(processLock_);
    error = Guarded(step);
  }
  if (error && watcher_) watcher_->OnError(*error);
}

void CARMmonHandler::QueueJob(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (stopWorker_) return;
    jobs_.push_back(std::move(job));
  }
  queueChanged_.notify_one();
}

std::optional<std::u16string> CARMmonHandler::ProcessLocked(std::string_view bytes) {
  buffer_.append(bytes.data(), bytes.size());
  return Guarded([&] {
    while (!buffer_.empty()) {
      // 1. A line ends at the first CR or LF; without one, a piece (a
      //    prompt that has no line end) ends at the next blank. A line is
      //    at most kMaxLineBytes: a longer one (or that much text without
      //    a line end) is cut into lines of that size, so that what waits
      //    in the buffer stays bounded. Every byte is searched once: the
      //    search for a line end goes on where the last one stopped, and a
      //    piece that did not match is not tried again.
      size_t lineEnd = std::string::npos;
      if (noLineEndBefore_ < buffer_.size()) {
        lineEnd = buffer_.find_first_of("\r\n", std::max(pieceFrom_, noLineEndBefore_));
        noLineEndBefore_ = lineEnd == std::string::npos ? buffer_.size() : lineEnd;
      }
      Cut kind = Cut::kLine;
      size_t cut = lineEnd;
      if (lineEnd == std::string::npos || lineEnd >= kMaxLineBytes) {
        const size_t piece =
            lineEnd == std::string::npos ? buffer_.find_first_of("\t ", pieceFrom_) : std::string::npos;
        if (piece != std::string::npos && piece < kMaxLineBytes) {
          kind = Cut::kPiece;
          cut = piece;
        } else if (lineEnd != std::string::npos || buffer_.size() >= kMaxLineBytes) {
          kind = Cut::kOverlong;
          cut = kMaxLineBytes - 1;
        } else {
          return;  // wait for more
        }
      }
      const size_t candidate = cut + 1;
      if (kind != Cut::kPiece && watcher_)
        watcher_->OnDataReceived(buffer_.substr(0, kind == Cut::kLine ? cut : candidate));
      if (kind == Cut::kLine && breakPending_) {
        breakPending_ = false;
        SendBytes(std::string(1, '\x03'));
      }

      // 2. Match the candidate, which always starts at the front.
      bool matched = false;
      if (!current_) {
        ReportNotReady(0);
      } else {
        const std::u16string text = TrimBlanks(BytesToText(std::string_view(buffer_).substr(0, candidate)));
        CARMmonStateEntry entry;
        bool found = false;
        {
          std::lock_guard<std::recursive_mutex> hold(lock_);
          found = current_->Match(text, &entry, &variables_);
        }
        if (found) {
          matched = true;
          RunEntry(entry, kind == Cut::kPiece ? candidate : 0);
        }
      }

      // 3. Consume: a line always; a piece only when it matched, else the
      //    candidate grows by the next piece.
      if (kind != Cut::kPiece || matched) {
        buffer_.erase(0, candidate);
        pieceFrom_ = 0;
        noLineEndBefore_ =
            kind == Cut::kLine || noLineEndBefore_ < candidate ? 0 : noLineEndBefore_ - candidate;
      } else {
        pieceFrom_ = candidate;
        if (pieceFrom_ >= buffer_.size()) return;
      }
    }
  });
}

template <typename Step>
std::optional<std::u16string> CARMmonHandler::Guarded(Step step) {
  try {
    step();
  } catch (const EngineStopping&) {
    // The engine goes: nobody is left to tell.
  } catch (const ComError& error) {
    current_ = nullptr;
    ReportNotReady(1);
    return FormatComError(error);
  } catch (const wruntime_error& error) {
    current_ = nullptr;
    ReportNotReady(1);
    return error.text();
  } catch (const std::exception& error) {
    current_ = nullptr;
    ReportNotReady(1);
    return platform::FromUtf8(error.what());
  } catch (...) {
    current_ = nullptr;
    ReportNotReady(0);
  }
  return std::nullopt;
}

void CARMmonHandler::RunEntry(CARMmonStateEntry& entry, size_t pieceLength) {
  // 1. A matched piece is shown only now (a line was shown when cut).
  if (pieceLength != 0 && watcher_) watcher_->OnDataReceived(buffer_.substr(0, pieceLength));
  // 2. Variables into the command and the logging parameters.
  ApplyVariables(entry);
  // 3. The database log.
  if (entry.HasLogCommand()) LogEntry(entry);
  // 4. The next state; none when the script does not define it.
  const auto next = states_.find(entry.GetNextState());
  current_ = next == states_.end() ? nullptr : &next->second;
  EnterState();
  // 5. The command to the monitor.
  if (!entry.GetCommandTemplate().empty()) {
    const std::string bytes = entry.GetCommandBytes();
    SendBytes(bytes);
    if (watcher_) watcher_->OnDataSent(bytes);
  }
}

void CARMmonHandler::ApplyVariables(CARMmonStateEntry& entry) {
  // A command that gives the module this station's address when the
  // station has none goes nowhere: the module would be sent "$IP".
  if (variables_.find(u"$IP") == variables_.end() && entry.UsesVariable(u"$IP")) {
    throw wruntime_error(u"This station has no address for $IP: " + stationAddressMissing_ +
                         u" (setting \"NetworkInterface\")");
  }
  entry.ResetCommand();
  for (const auto& [name, variable] : variables_) {
    if (!entry.GetCommandTemplate().empty()) entry.SubstituteVariable(name, variable->GetText());
    if (entry.HasLogCommand()) entry.SetLogParameter(name, variable->GetValue());
  }
}

void CARMmonHandler::EnterState() {
  if (!watcher_ || !current_) return;
  const std::u16string& prompt = current_->GetPrompt();
  if (!current_->GetInputVariable().empty()) {
    if (!prompt.empty())
      watcher_->OnStateChanged(current_->GetName(), prompt, current_->GetInputVariable(), 1);
    return;
  }
  watcher_->OnStateChanged(current_->GetName(), prompt, std::u16string(), prompt.empty() ? 0 : 1);
}

void CARMmonHandler::ReportNotReady(int idle) {
  if (watcher_) watcher_->OnStateChanged(kNotReadyState, std::u16string(), std::u16string(), idle);
}

void CARMmonHandler::SendBytes(const std::string& bytes) {
  if (channel_) channel_->Write(bytes);
}

// ---- Operator actions ----

void CARMmonHandler::Restart() {
  // One restart waiting is enough: clicks while the worker still waits
  // (for a database that does not answer) would each run it again.
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (restartQueued_) return;
    restartQueued_ = true;
  }
  QueueJob([this] {
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      restartQueued_ = false;
    }
    RunJob([this] { RestartOnWorker(); });
  });
}

void CARMmonHandler::RestartOnWorker() {
  ReopenLineIfGone();
  breakPending_ = true;
  buffer_.clear();
  pieceFrom_ = noLineEndBefore_ = 0;
  current_ = nullptr;
  ReadStationAddress();
  // The session first (after the login, when it failed before): a sample
  // that cannot be logged does not start.
  if (DatabaseInUse()) {
    if (loginId_ == 0) {
      StartSession();
      if (loginId_ == 0) return;
    } else {
      StartTestSession();
    }
  }
  const auto found = states_.find(startupState_);
  current_ = found == states_.end() ? nullptr : &found->second;
  EnterState();
}

void CARMmonHandler::InjectInput(const std::u16string& value) {
  QueueJob([this, value] { RunJob([&] { ProcessInput(value); }); });
}

// The operator's value is taken as the received line "<variable>
// @value=<value>" is, but whole: a line from the monitor carries a value up
// to its first blank, while what the operator typed may hold blanks ("AB
// 12"). It does not join what the monitor has sent without a line end.
void CARMmonHandler::ProcessInput(const std::u16string& value) {
  if (!current_ || current_->GetInputVariable().empty()) return;
  const std::u16string variable = current_->GetInputVariable();
  if (watcher_) watcher_->OnDataReceived(TextToBytes(variable + u" @value=" + value));
  if (breakPending_) {
    breakPending_ = false;
    SendBytes(std::string(1, '\x03'));
  }
  ReceivedParameters received;
  if (!value.empty()) received[u"@value"] = value;
  const std::u16string rest = SplitParameters(variable + u" @value=", nullptr);
  CARMmonStateEntry entry;
  bool found = false;
  if (current_) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    found = current_->Match(rest, received, &entry, &variables_);
  }
  if (found) RunEntry(entry, 0);
}

}  // namespace fabrio
