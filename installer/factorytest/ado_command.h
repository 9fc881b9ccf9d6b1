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
// Threads: the objects are not synchronised with each other; the engine
// calls them under its lock, the main dialog only while no engine exists or
// from the UI thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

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
// commands prepared before go on working on the new one.
class DatabaseConnectionLost : public ComError {
 public:
  using ComError::ComError;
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

class CAdoConnection {
 public:
  CAdoConnection() = default;
  CAdoConnection(const CAdoConnection&) = delete;
  CAdoConnection& operator=(const CAdoConnection&) = delete;
  // Closes, ignoring errors.
  ~CAdoConnection();

  // False without doing anything when a connection was already opened.
  // mode and options are accepted for the callers' sake and not used.
  // A connection that cannot be opened raises ComError.
  bool Open(const std::u16string& connectionString, long mode = 0, long options = -1);
  bool IsOpen() const;
  // Closes and forgets the connection; a failing close raises ComError
  // (the connection is forgotten all the same).
  void Close();
  // Whether the connection was opened and a call has found it gone since.
  bool IsLost() const { return connection_ && !connection_->IsOpen(); }
  // Opens the connection anew with the same connection string; raises
  // ComError when it cannot be opened.
  void Reconnect();
  // Null while not opened.
  std::shared_ptr<platform::db::Connection> GetConnection() const { return connection_; }

 private:
  std::shared_ptr<platform::db::Connection> connection_;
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
