// The script engine: runs a loaded test script against a CPU module's boot
// monitor on a serial line. Received bytes are cut into lines (and, for
// prompts without a line end, into pieces at blanks), each is matched
// against the entries of the current state, and a matched entry stores its
// variables, logs to the database, moves to its next state and sends its
// command. Everything the operator sees goes through the watcher.
//
//   CARMmonHandler engine(u"COM1", u"ARMmonScript.xml", &dialog, &connection, imagePath);
//   ... received lines drive it on its worker thread ...
//   engine.Restart();          // "New Sample"
//   engine.InjectInput(u"42"); // the operator's answer to an INPUT state
//
// Threads: the engine is created and destroyed on one thread (the UI
// thread), which also calls Restart, InjectInput and GetVariableText. The
// engine's worker thread does all the work: Restart and InjectInput only
// queue it and return at once. The serial reader hands received chunks
// (owned copies) to the worker through a bounded queue; the worker takes
// the next only while the watcher keeps up (CARMmonWatcher::Busy). Every
// database call runs on the connection's database thread (ado_command.h):
// the worker waits for each at most the connection's answer time, and
// holds nothing the UI thread needs meanwhile (the engine lock guards the
// variables alone, and only for moments). The watcher is called on the
// worker thread, and on the UI thread during construction.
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
#include <vector>

#include "factorytest/database_thread.h"
#include "factorytest/script_model.h"
#include "factorytest/serial_channel.h"
#include "factorytest/station_address.h"

namespace fabrio {

class CAdoCommand;
class CAdoConnection;
class DatabaseLink;

// What the engine reports. The engine calls these with its lock held,
// except OnError, which it calls after letting go of the lock; an
// implementation only copies what it is given and passes it on to its own
// thread, and never calls back into the engine from within a call.
class CARMmonWatcher {
 public:
  virtual ~CARMmonWatcher() = default;
  // Bytes written to the monitor.
  virtual void OnDataSent(const std::string& bytes) = 0;
  // One received line (without its line end), or a matched piece of one.
  virtual void OnDataReceived(const std::string& bytes) = 0;
  // idle: 1 when the new state shows a prompt, and after a processing
  // error; the operator may then start a new sample without confirming.
  virtual void OnStateChanged(const std::u16string& state, const std::u16string& prompt,
                              const std::u16string& inputVariable, int idle) = 0;
  // A failure while lines were processed, or while the engine logged out at
  // its end: the text for the operator's error box. The state has already
  // been reported as "Not Ready".
  virtual void OnError(const std::u16string& text) = 0;
  // Whether the watcher holds more reports than it wants to (it has not
  // shown them yet). The engine then takes no more received data, and the
  // line waits, until the watcher has caught up. Called on the worker
  // thread, without the engine lock.
  virtual bool Busy() { return false; }
  // Something the station did on its own that belongs in the log (the
  // database connection lost and made again, a database that does not
  // answer).
  virtual void OnNotice(const std::u16string& text) { static_cast<void>(text); }
};

// The state name reported when no state is current.
inline constexpr char16_t kNotReadyState[] = u"Not Ready";

// The script file used when the setting is empty.
inline constexpr char16_t kDefaultScriptFile[] = u"ARMmonScript.xml";

// What the loader gives the script's content to: the engine, or a plain
// model in tests.
class ScriptSink {
 public:
  virtual ~ScriptSink() = default;
  virtual void SetStartupState(const std::u16string& name) = 0;
  virtual void AddState(const CARMmonState& state) = 0;
  virtual void DefineVariable(const std::u16string& name, const CVariable& variable) = 0;
};

// Parses the script file into the sink. Raises ARMmonException "Failed to
// load script file %s.\n\n%s" with a "Line # %d, %s\n" line per line that
// had a fatal error, or "Failed to load script file %s" when none was
// recorded.
void ReadScriptFile(const std::u16string& path, ScriptSink* sink);

// Opens the serial line that a port name names; raises CommsException.
using LineOpener = std::function<SerialLine(const std::u16string& portName)>;

// What the station chooses beyond the port, script, database and image.
struct EngineOptions {
  // The network interface that reaches the modules' network, whose IPv4
  // address "$IP" gives (station_address.h); empty: the first one that is
  // up and not the loopback.
  std::u16string stationInterface;
  // How the port's line is opened; unset: its device is opened by its path
  // (COMMUNICATION_CHANNEL::DevicePathForPort), held exclusively. Tests hand
  // over a line they hold.
  LineOpener openLine;
  // The computer's network interfaces; unset: ListInterfaceAddresses.
  // Tests give theirs.
  std::function<std::vector<InterfaceAddress>()> listInterfaces;
};

class CARMmonHandler : public ScriptSink {
 public:
  // The most bytes a received line holds: a longer line, or that much text
  // without a line end, is taken as lines of this size.
  static constexpr size_t kMaxLineBytes = 1024;
  // The most received chunks that wait for the worker: with that many
  // waiting, the serial reader waits too, and the line's data stays in the
  // system's buffers (a line that goes faster than the engine and its
  // watcher take it is held back, not stored without end).
  static constexpr size_t kMaxWaitingChunks = 16;

  // portName: "COM1" or a device path. connection: the main dialog's, not
  // owned, may be null; it outlives the engine. When it has a database in
  // use, the worker first logs in, prepares every DBLOG procedure and opens
  // a test session; lines wait until it has, and a failure there leaves no
  // state ("Not Ready", the text to OnError, logged out again). Raises
  // ARMmonException (the script) and CommsException (the port).
  CARMmonHandler(const std::u16string& portName, const std::u16string& scriptPath, CARMmonWatcher* watcher,
                 CAdoConnection* connection, const std::u16string& imageFilePath,
                 const EngineOptions& options = EngineOptions());
  // Stops the worker (without waiting for its database), closes the port
  // (a failure goes to OnError) and queues the logout on the database
  // thread (a failure goes to the connection's listener).
  ~CARMmonHandler() override;
  CARMmonHandler(const CARMmonHandler&) = delete;
  CARMmonHandler& operator=(const CARMmonHandler&) = delete;

  // Processes received bytes as the worker does for each chunk (on the
  // calling thread, one at a time with the worker).
  void ProcessReceivedData(std::string_view bytes);
  // "New Sample", queued for the worker: back to the startup state, with a
  // new test session. A line that has gone is opened again first, the
  // station's address for "$IP" read again, a database connection that
  // was lost made again, and a login that failed tried again. When the
  // line cannot be opened again or the database cannot be reached, no
  // state is current and no session is opened ("Not Ready", OnError).
  void Restart();
  // The operator's answer to an INPUT state, queued for the worker: the
  // received line "<input variable> @value=<value>" with the whole value,
  // blanks included.
  void InjectInput(const std::u16string& value);
  // The variable's text; empty when there is no such variable.
  std::u16string GetVariableText(const std::u16string& name);

  // The loader's calls.
  void SetStartupState(const std::u16string& name) override;
  void AddState(const CARMmonState& state) override;
  void DefineVariable(const std::u16string& name, const CVariable& variable) override;

  long LoginId() const { return loginId_.load(); }

 private:
  void DefineBuiltInVariables();
  // "$IP" from the station's interfaces now (a script's own "$IP" stays);
  // without an address "$IP" is undefined and stationAddressMissing_ says
  // why. The reason when the interface the settings name cannot give one.
  std::u16string ReadStationAddress();
  void LoadScript(const std::u16string& path);
  // The serial line by the port name (or the opener the options give).
  std::unique_ptr<COMMUNICATION_CHANNEL::CSerialChannel> OpenChannel();
  // Opens the line again when it has gone; raises CommsException when it
  // cannot.
  void ReopenLineIfGone();
  // Database logging (database_logging.cpp), on the worker. StartSession:
  // the login, the logging procedures and the first session; a failure
  // after the login logs out again. StartTestSession and QueueLogout only
  // with a login id: the login that gave it made their commands.
  void StartSession();
  void Login();
  void PrepareLogCommands();
  void StartTestSession();
  // Queues the logout on the database thread, nobody waiting for it.
  void QueueLogout();
  // A database is chosen or open.
  bool DatabaseInUse() const;
  // Runs `work` (`what`, in what the operator is told) on the database
  // thread, the connection opened first and made again when a call finds it
  // lost, and waits for it, at most the connection's answer time (saying
  // meanwhile that the database is not answering). Raises wruntime_error
  // with the text of what `work` raised, or saying that the time is up;
  // EngineStopping when the engine stops meanwhile.
  using DatabaseWork = std::function<void(DatabaseLink& link)>;
  struct EngineStopping {};
  void CallDatabase(const std::u16string& what, DatabaseWork work);
  void LogEntry(CARMmonStateEntry& entry);
  void Notice(const std::u16string& text);

  // Queues work for the worker (the UI thread's calls).
  void QueueJob(std::function<void()> job);
  // Runs a job of the worker under the processing lock; its failure goes to
  // OnError.
  template <typename Step>
  void RunJob(Step step);
  void RestartOnWorker();

  // How a candidate was cut from the received bytes: at a line end, at a
  // blank (a prompt without a line end), or at the most a line may hold.
  enum class Cut { kLine, kPiece, kOverlong };
  std::optional<std::u16string> ProcessLocked(std::string_view bytes);
  // The operator's answer to the current INPUT state (a job's step).
  void ProcessInput(const std::u16string& value);
  // Runs a processing step; a failure leaves no current state, reports
  // "Not Ready" and answers the text for the operator (none when the
  // engine stops).
  template <typename Step>
  std::optional<std::u16string> Guarded(Step step);
  void RunEntry(CARMmonStateEntry& entry, size_t pieceLength);
  void ApplyVariables(CARMmonStateEntry& entry);
  void EnterState();
  void ReportNotReady(int idle);
  void SendBytes(const std::string& bytes);

  void WorkerThreadProc();
  void StopWorker();
  // The line has gone: no state, "Not Ready", and the operator is told.
  void ReportLineGone(const std::string& reason);

  // The engine lock: guards the variables, which the worker (and, before
  // it starts, the constructor) changes and other threads read. Held only
  // for moments, never while the database or the watcher is waited for.
  std::recursive_mutex lock_;
  // Held by whoever processes (the worker, or a caller of
  // ProcessReceivedData), which alone uses what follows after the
  // constructor.
  std::mutex processLock_;
  std::map<std::u16string, CARMmonState, StateNameLess> states_;
  CARMmonState* current_ = nullptr;
  std::u16string startupState_;
  VariableMap variables_;
  std::string buffer_;  // received bytes not yet consumed
  // Where the next piece is looked for (the pieces before it did not
  // match), and how far the buffer is known to hold no CR or LF.
  size_t pieceFrom_ = 0;
  size_t noLineEndBefore_ = 0;
  bool breakPending_ = true;
  CARMmonWatcher* watcher_;
  const std::u16string portName_;
  CAdoConnection* connection_;
  std::atomic<long> loginId_{0};
  std::u16string imageFileName_;
  // The session's and the logout's procedures, prepared with the login so
  // that neither needs the database's catalog later.
  std::unique_ptr<CAdoCommand> sessionCommand_;
  std::unique_ptr<CAdoCommand> logoutCommand_;
  // How the line is opened and the addresses found.
  LineOpener openLine_;
  std::u16string stationInterface_;
  std::function<std::vector<InterfaceAddress>()> listInterfaces_;
  // The script defines its own "$IP"; why there is no station address.
  bool scriptDefinesIp_ = false;
  std::u16string stationAddressMissing_;

  // The worker's queue of received chunks (at most kMaxWaitingChunks).
  // queueChanged_: a chunk came, or the worker must stop; roomInQueue_: the
  // worker took one, or it must stop.
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::condition_variable roomInQueue_;
  std::deque<std::string> chunks_;
  // The UI thread's work (Restart, InjectInput), taken before the chunks;
  // a restart is among it, not yet begun.
  std::deque<std::function<void()>> jobs_;
  bool restartQueued_ = false;
  // The database call the worker waits for: a stopping engine ends the
  // wait.
  std::shared_ptr<DatabaseThread::Call> waitingCall_;
  bool stopWorker_ = false;
  // Set by the reader once the line has gone; the worker reports it after
  // the chunks before it. lineDown_ stays set until the line is opened
  // again.
  std::optional<std::string> lineGone_;
  bool lineDown_ = false;
  std::thread worker_;

  std::unique_ptr<COMMUNICATION_CHANNEL::CSerialChannel> channel_;
};

}  // namespace fabrio
