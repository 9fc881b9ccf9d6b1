// The factory utility's database access: one connection to the test
// database and one command per stored procedure that the utility calls,
// with the procedure's parameters discovered from the database and set by
// name. They stand on the procedure gateway of platform/db, which reaches
// the factory's database server through ODBC or, on a station without a
// server, a local SQLite file.
//
// Failures of the database itself (a connection that cannot be opened, a
// procedure the database does not know, an execution it refuses) raise
// ComError with the database's text; misuse of a command (a parameter the
// procedure does not have) raises AdoException.
//
// A station reaches its database on a thread of its own (database_thread.h,
// CAdoConnection::Thread): the engine queues its calls there and waits for
// each at most the connection's answer time, so that a database that does
// not answer never holds the window or the engine.
//
// Threads: a command is used by one thread at a time (the engine prepares
// and fills it, the database thread executes it). A connection's Open,
// Close, Reconnect and EnsureOpen reach the database and belong on the
// database thread (or a test's own); IsOpen, InUse, NotAnswering and the
// listener may be used from any thread and never wait for the database.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "factorytest/database_thread.h"
#include "factorytest/errors.h"
#include "platform/com/automation.h"
#include "platform/db/gateway.h"

namespace fabrio {

// The command type of a stored procedure, the only one the utility uses.
constexpr long adCmdStoredProc = 4;

class AdoException : public wruntime_error {
 public:
  using wruntime_error::wruntime_error;
};

// A database call that found the connection gone (the server restarted,
// the network broke): CAdoConnection::Reconnect makes it anew, and the
// commands prepared before go on working on the new one. MayHaveRun: the
// connection went after the call was sent, so the database may have run
// it and only its answer was lost; sending it again could record it twice.
class DatabaseConnectionLost : public ComError {
 public:
  DatabaseConnectionLost(HRESULT code, std::u16string description, bool mayHaveRun)
      : ComError(code, std::move(description)), mayHaveRun_(mayHaveRun) {}
  bool MayHaveRun() const noexcept { return mayHaveRun_; }

 private:
  bool mayHaveRun_;
};

// The text shown for a failed database call: the database's description
// when it gave one, else the message of the status code.
std::u16string FormatComError(const ComError& error);

// Which database the settings choose.
enum class DatabaseChoice { kNone, kServer, kOffline };
// "OfflineDatabase" set: the station's offline SQLite database; else the
// server when "SQLServer" and "Database" are both set; else none.
DatabaseChoice ChooseDatabase(const std::u16string& server, const std::u16string& database, bool offline);

// The connection string for the settings "SQLServer", "Database" and
// "OfflineDatabase" (ChooseDatabase): the server through ODBC (the FreeTDS
// driver, integrated security by the user's Kerberos ticket, no password),
// or the offline SQLite database in the user's data folder
// (OfflineDatabasePath). Empty when they choose none: no connection is
// opened.
std::u16string BuildConnectionString(const std::u16string& server, const std::u16string& database,
                                     bool offline);

// $XDG_DATA_HOME/lumivane/fabrio.sqlite3 (or ~/.local/share/...); the
// folder is made when it is missing.
std::u16string OfflineDatabasePath();

// What a connection tells its owner (the main window). Called on the
// database thread or on a thread that waits for it; an implementation only
// passes it on to its own thread.
class CAdoConnectionListener {
 public:
  virtual ~CAdoConnectionListener() = default;
  // Whether the connection is open, or the database answering, may have
  // changed.
  virtual void OnDatabaseStateChanged() = 0;
  // A call that nobody waited for failed (a logout after its engine
  // ended): the text for the operator.
  virtual void OnDatabaseFailure(const std::u16string& text) = 0;
};

// The connection itself, shared by its CAdoConnection and the calls queued
// on its database thread, so that a call the station stopped waiting for
// still has it when it ends. All but Choose, InUse and IsOpen reach the
// database.
class DatabaseLink {
 public:
  DatabaseLink() = default;
  DatabaseLink(const DatabaseLink&) = delete;
  DatabaseLink& operator=(const DatabaseLink&) = delete;
  ~DatabaseLink();

  bool Open(const std::u16string& connectionString);
  bool IsOpen() const;
  // Closes the connection, and chooses no database.
  void Close();
  // Closes the connection and keeps the database chosen.
  void Drop();
  bool IsLost() const;
  void Reconnect();
  std::shared_ptr<platform::db::Connection> GetConnection() const;

  // The database the settings choose, opened by EnsureOpen (Open chooses
  // the one it opens).
  void Choose(const std::u16string& connectionString);
  // A database is chosen.
  bool InUse() const;
  // Opens the chosen database when no connection is open; ComError when it
  // cannot be opened.
  void EnsureOpen();

  void SetListener(CAdoConnectionListener* listener);
  void NotifyChanged();
  void ReportFailure(const std::u16string& text);

 private:
  mutable std::mutex mu_;
  std::u16string chosen_;
  std::shared_ptr<platform::db::Connection> connection_;
  std::mutex listenerMu_;  // held while the listener is called, and to change it
  CAdoConnectionListener* listener_ = nullptr;
};

class CAdoConnection {
 public:
  // How long the engine waits for the database to answer one call, and
  // after how long it says that the database is not answering.
  static constexpr std::chrono::milliseconds kAnswerTime{20000};
  static constexpr std::chrono::milliseconds kSlowTime{3000};

  CAdoConnection();
  CAdoConnection(const CAdoConnection&) = delete;
  CAdoConnection& operator=(const CAdoConnection&) = delete;
  // Lets the calls queued end (a logout), up to a few seconds and not at
  // all while the database is not answering; then closes, ignoring errors.
  ~CAdoConnection();

  // False without doing anything when a connection was already opened.
  // mode and options are accepted for the callers' sake and not used.
  // A connection that cannot be opened raises ComError. Reaches the
  // database on the calling thread.
  bool Open(const std::u16string& connectionString, long mode = 0, long options = -1);
  // Never waits: what the last call found.
  bool IsOpen() const { return link_->IsOpen(); }
  // Closes and forgets the connection (no database is chosen any more); a
  // failing close raises ComError (the connection is forgotten all the
  // same).
  void Close() { link_->Close(); }
  // Whether the connection was opened and a call has found it gone since.
  bool IsLost() const { return link_->IsLost(); }
  // Opens the connection anew with the same connection string; raises
  // ComError when it cannot be opened.
  void Reconnect() { link_->Reconnect(); }
  // Null while not opened.
  std::shared_ptr<platform::db::Connection> GetConnection() const { return link_->GetConnection(); }

  // The station's way: chooses the database without reaching it (an empty
  // string chooses none); the first call on the database thread opens it.
  // A connection open until then is closed on the database thread, after
  // the calls queued before. While the database chosen until then is not
  // answering, the new choice gets a database thread of its own: the old
  // one ends with the call it waits for (what was queued behind that call
  // is dropped), so that the new database is not held up by the old one.
  // Not while an engine uses the connection.
  void OpenLater(const std::u16string& connectionString);
  bool InUse() const { return link_->InUse(); }
  const std::shared_ptr<DatabaseLink>& Link() const { return link_; }
  DatabaseThread& Thread() { return *thread_; }
  // A call has waited longer than kSlowTime and not ended.
  bool NotAnswering() const { return thread_->Overdue(); }
  std::chrono::milliseconds AnswerTime() const;
  std::chrono::milliseconds SlowTime() const;
  // Tests use short times.
  void SetAnswerTime(std::chrono::milliseconds answer, std::chrono::milliseconds slow);
  // The owner that hears of changes; null: none (the owner goes).
  void SetListener(CAdoConnectionListener* listener) {
    listener_ = listener;
    link_->SetListener(listener);
  }

 private:
  std::shared_ptr<DatabaseLink> link_;
  mutable std::mutex timesMu_;
  std::chrono::milliseconds answerTime_ = kAnswerTime;
  std::chrono::milliseconds slowTime_ = kSlowTime;
  CAdoConnectionListener* listener_ = nullptr;
  // Last: it goes first, before what its calls report to.
  std::unique_ptr<DatabaseThread> thread_;
};

class CAdoCommand {
 public:
  // Prepares the procedure on the connection and discovers its first 20
  // parameters (the return value "@RETURN_VALUE" among them when the
  // procedure has one). A connection that is not open raises AdoException
  // "CAdoCommand::ctor. putref_ActiveConnection failed"; a procedure the
  // database does not know (or a name that is not an identifier) raises
  // ComError.
  CAdoCommand(const CAdoConnection& connection, const std::u16string& procedure,
              long commandType = adCmdStoredProc);
  CAdoCommand(std::shared_ptr<platform::db::Connection> connection, const std::u16string& procedure,
              long commandType = adCmdStoredProc);
  // A new command for the same procedure on the same connection, with the
  // other's parameter values copied; the database is not asked again.
  CAdoCommand(const CAdoCommand& other);
  CAdoCommand& operator=(const CAdoCommand&) = delete;
  ~CAdoCommand();

  const std::u16string& ProcedureName() const { return procedure_; }

  // The name is looked up without regard to ASCII case. A name the
  // procedure does not have raises AdoException "%s. Parameter %s not
  // found" (procedure, parameter); a procedure whose parameters the
  // database leaves open (the offline database's logging procedures) takes
  // it. False when the value cannot be converted.
  bool SetParameter(const std::u16string& name, const VARIANT& value);
  // Lists `name` for a procedure whose parameters the database leaves open,
  // so that it is sent (as NULL until it is set); does nothing for one
  // whose parameters the database fixes.
  void DeclareParameter(const std::u16string& name);
  // value: initialised by the caller (VariantInit); cleared, then set.
  // Integers come back as VT_I4 (VT_I8 when they do not fit), reals as
  // VT_R8, texts as VT_BSTR, no value as VT_EMPTY.
  bool GetParameterValue(const std::u16string& name, VARIANT* value) const;
  // Executes the procedure. With returnValue, reads "@RETURN_VALUE" into it
  // (its low 32 bits), raising the not-found AdoException when the
  // procedure has none. Execution errors raise ComError, or
  // DatabaseConnectionLost when the connection was found gone.
  bool Execute(long* returnValue = nullptr);

 private:
  void BuildParameters();
  // The parameter's index, added when the procedure takes any name; none
  // when it does not have it.
  std::optional<std::size_t> IndexOf(const std::u16string& name);

  std::shared_ptr<platform::db::Connection> connection_;
  std::u16string procedure_;
  long command_type_ = adCmdStoredProc;
  std::unique_ptr<platform::db::Procedure> command_;
  // Upper-cased name → index into the procedure's parameters.
  std::map<std::u16string, std::size_t> parameters_;
};

}  // namespace fabrio
