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
// Threads: the engine is created, restarted and destroyed on one thread
// (the UI thread), which also calls InjectInput and GetVariableText. The
// serial reader hands received chunks (owned copies) to the engine's
// worker thread through a bounded queue; the worker processes them under
// the engine lock, and takes the next only while the watcher keeps up
// (CARMmonWatcher::Busy). The watcher is called on the worker thread and,
// during the calls above, on the UI thread.
#pragma once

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

#include "factorytest/script_model.h"
#include "factorytest/serial_channel.h"
#include "factorytest/station_address.h"

namespace fabrio {

class CAdoCommand;
class CAdoConnection;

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
  // database connection lost and made again).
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
  // owned, may be null; when it is open the engine logs in, prepares every
  // DBLOG procedure and opens a test session. Raises ARMmonException (the
  // script), CommsException (the port), ComError or AdoException (the
  // database); a start that fails after the login logs out again.
  CARMmonHandler(const std::u16string& portName, const std::u16string& scriptPath, CARMmonWatcher* watcher,
                 CAdoConnection* connection, const std::u16string& imageFilePath,
                 const EngineOptions& options = EngineOptions());
  // Stops the worker, closes the port and logs out; failures of the last
  // two go to the watcher's OnError.
  ~CARMmonHandler() override;
  CARMmonHandler(const CARMmonHandler&) = delete;
  CARMmonHandler& operator=(const CARMmonHandler&) = delete;

  // Processes received bytes as the worker does for each chunk.
  void ProcessReceivedData(std::string_view bytes);
  // "New Sample": back to the startup state, with a new test session. A
  // line that has gone is opened again first, the station's address for
  // "$IP" read again, and a database connection that was lost made again.
  // Raises CommsException when the line cannot be opened again, and
  // wruntime_error when the database cannot be reached; no state is
  // current then, and no session is opened.
  void Restart();
  // The operator's answer to an INPUT state, processed as the received line
  // "<input variable> @value=<value>" with the whole value, blanks included.
  void InjectInput(const std::u16string& value);
  // The variable's text; empty when there is no such variable.
  std::u16string GetVariableText(const std::u16string& name);

  // The loader's calls.
  void SetStartupState(const std::u16string& name) override;
  void AddState(const CARMmonState& state) override;
  void DefineVariable(const std::u16string& name, const CVariable& variable) override;

  long LoginId();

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
  // Database logging (database_logging.cpp). StartTestSession and Logout
  // only with a login id: the login that gave it made their commands.
  void Login();
  void StartTestSession();
  void Logout();
  // Logs out when logged in; a failure goes to the watcher's OnError.
  void LogoutReporting();
  void PrepareLogCommands();
  // A connection was opened (it may have been lost since).
  bool DatabaseInUse() const;
  // Runs a database call. A connection found lost is made again (the log
  // says so) and the call made once more; when it cannot be made again,
  // raises wruntime_error saying that logging has stopped.
  void WithDatabase(const std::function<void()>& call);
  void ReconnectDatabase(const std::u16string& why);
  void Notice(const std::u16string& text);

  // How a candidate was cut from the received bytes: at a line end, at a
  // blank (a prompt without a line end), or at the most a line may hold.
  enum class Cut { kLine, kPiece, kOverlong };
  std::optional<std::u16string> ProcessLocked(std::string_view bytes);
  std::optional<std::u16string> ProcessInputLocked(const std::u16string& variable,
                                                   const std::u16string& value);
  // Runs a processing step; a failure leaves no current state, reports
  // "Not Ready" and answers the text for the operator.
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

  std::recursive_mutex lock_;  // the engine lock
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
  long loginId_ = 0;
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
