// A small gateway to a database that is reached through stored procedures
// only: open a connection, prepare a procedure (which asks the database for
// the procedure's parameters: name, direction, type), set parameter values,
// execute it with or without its return value, close. No result set is ever
// read.
//
// Two backends stand behind it, chosen by the connection string:
//  - ODBC (unixODBC), for a database server: any other string is an ODBC
//    connection string, handed to SQLDriverConnect as it is. Build it with
//    OdbcConnectionString so that every value is brace-quoted.
//  - SQLite, for a station without a server: "sqlite:" followed by the path
//    of the database file (SqliteConnectionString). See sqlite_backend.h for
//    the tables it keeps; a procedure it does not list is recorded with
//    whatever parameters it is given (AddParameter).
//
// Every failure of the database or the driver raises platform::db::Error
// with the database's own text. A call that finds the connection gone (the
// server restarted, the network broke) says so (Error::connection_lost),
// and whether the call itself may have reached the database before the
// connection went (Error::may_have_run): the ODBC backend tries the
// connection before it sends a call, so a connection that had gone before
// the call is told apart from an answer lost after the database ran it.
// Connection::Reconnect then makes the connection anew, and the procedures
// prepared on it go on working on the new one.
//
// A procedure is described once per connection: preparing it again, or
// cloning a prepared one, asks the database nothing.
//
// Threads: a connection and the procedures prepared on it may be used from
// any thread, one call at a time per connection (calls are serialised by the
// connection). Only the calls that reach the database wait for a call in
// progress (Prepare, Execute, Close, Reconnect); setting and reading values,
// cloning and IsOpen never do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::db {

// A procedure offers at most this many parameters (the return value, when
// it has one, counts as the first); later ones are left out of every call,
// so the database uses their defaults.
constexpr std::size_t kMaxParameters = 20;

// The name under which a procedure's return value is listed.
constexpr char16_t kReturnValueName[] = u"@RETURN_VALUE";

// Whether a call that failed may have reached the database.
enum class Reach { kNotSent, kMayHaveRun };

class Error : public std::runtime_error {
 public:
  // state: the five-character SQLSTATE when the database gave one.
  explicit Error(const std::string& text, std::string state = {}, bool connection_lost = false,
                 Reach reach = Reach::kNotSent)
      : std::runtime_error(text),
        state_(std::move(state)),
        connection_lost_(connection_lost),
        reach_(reach) {}
  const std::string& state() const noexcept { return state_; }
  // The call failed because the connection is gone.
  bool connection_lost() const noexcept { return connection_lost_; }
  // The connection went after the call was sent: the database may have run
  // it and lost only its answer, so sending it again could do it twice.
  // False when it failed before it was sent, or when the database answered
  // with a refusal.
  bool may_have_run() const noexcept { return reach_ == Reach::kMayHaveRun; }

 private:
  std::string state_;
  bool connection_lost_ = false;
  Reach reach_ = Reach::kNotSent;
};

enum class Direction { kInput, kInputOutput, kOutput, kReturnValue };

// The kind of data a parameter takes (what a value is converted to when it
// is sent).
enum class DataType { kInteger, kReal, kText, kOther };

struct ParameterInfo {
  std::u16string name;
  Direction direction = Direction::kInput;
  DataType type = DataType::kOther;
  std::string type_name;  // the database's own name of the type
};

// A parameter's value: none (SQL NULL), an integer, a real or a text.
using Value = std::variant<std::monostate, std::int64_t, double, std::u16string>;

enum class ReturnValue { kNone, kWanted };

class Procedure {
 public:
  virtual ~Procedure() = default;
  virtual const std::u16string& Name() const = 0;
  // In the procedure's own order, the return value first when it has one;
  // at most kMaxParameters.
  virtual const std::vector<ParameterInfo>& Parameters() const = 0;
  // index: into Parameters(). Throws Error for an index out of range.
  virtual void Set(std::size_t index, Value value) = 0;
  virtual Value Get(std::size_t index) const = 0;
  // A procedure whose parameters the database leaves open (one the SQLite
  // backend does not list) takes parameters by name: the name is added
  // after the others, unless it is there already, and its index answered.
  // A procedure whose parameters the database lists answers none, and so
  // does an open one that has kMaxParameters already.
  virtual std::optional<std::size_t> AddParameter(std::u16string_view name) {
    static_cast<void>(name);
    return std::nullopt;
  }
  // Calls the procedure with the values set (none for parameters never
  // set). With ReturnValue::kWanted the return value is read into its
  // parameter afterwards; a procedure without one raises Error.
  virtual void Execute(ReturnValue want) = 0;
  // The same procedure on the same connection, with the same parameters
  // and values, without asking the database.
  virtual std::unique_ptr<Procedure> Clone() const = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Asks the database for the procedure's parameters (the first time on
  // this connection). The name must be an identifier (letters, digits and
  // underscores, optionally qualified by a schema: "dbo.Name"); any other
  // name raises Error before the database sees it. A procedure the server
  // does not know raises Error.
  virtual std::unique_ptr<Procedure> Prepare(std::u16string_view name) = 0;
  // False once closed, and once a call has found the connection gone.
  // Never waits for a call in progress: it then tells what the last call
  // found.
  virtual bool IsOpen() const = 0;
  // Procedures prepared before raise Error when executed afterwards.
  virtual void Close() = 0;
  // Drops the connection and opens it anew with the same connection
  // string; the procedures prepared before work on the new one. Throws
  // Error when it cannot be opened (the connection stays closed).
  virtual void Reconnect() = 0;
};

// Opens the database the string names (see above). Throws Error.
std::shared_ptr<Connection> Open(std::u16string_view connection_string);

// Whether name is an identifier as Prepare accepts it.
bool IsProcedureName(std::u16string_view name);

// One value of an ODBC connection string, brace-quoted: "{" value "}" with
// every "}" doubled, so that no value can end the quoting or add a keyword.
std::u16string OdbcQuote(std::u16string_view value);

// An ODBC connection string from keyword/value pairs, each value quoted.
std::u16string OdbcConnectionString(const std::vector<std::pair<std::u16string, std::u16string>>& pairs);

// The connection string of an SQLite database file.
std::u16string SqliteConnectionString(std::u16string_view path);

// The path of an ODBC driver's library (library_file, e.g. "libtdsodbc.so")
// in the system's ODBC driver folders, for "DRIVER=" without a driver
// registration; empty when it is in none of them.
std::u16string FindOdbcDriver(std::string_view library_file);

}  // namespace platform::db
