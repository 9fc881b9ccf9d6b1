// The SQLite backend: procedures as tables and rows (sqlite_backend.h).
#include "platform/db/sqlite_backend.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include "platform/base/strings.h"

namespace platform::db {

namespace {

// Run in one transaction at every open, so it must stay rerunnable: IF NOT EXISTS keeps existing
// tables, and INSERT OR IGNORE keeps any row already present with the same name and position.
// Position 0 of each procedure is its return value. The NOCASE name makes lookups such as 'login'
// find 'Login'.
constexpr char kSqliteSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS procedures(
  name TEXT NOT NULL COLLATE NOCASE,
  position INTEGER NOT NULL,
  parameter TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('integer', 'real', 'text')),
  PRIMARY KEY (name, position));
CREATE TABLE IF NOT EXISTS logins(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_name TEXT,
  workstation TEXT,
  logged_in TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  logged_out TEXT);
CREATE TABLE IF NOT EXISTS test_sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  login_id INTEGER NOT NULL REFERENCES logins(id),
  serial_number TEXT,
  pcb_assembly_number TEXT,
  os_image_version TEXT,
  app_version TEXT,
  product_type_id INTEGER,
  started TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));
CREATE TABLE IF NOT EXISTS log_calls(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  procedure TEXT NOT NULL,
  called TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));
CREATE TABLE IF NOT EXISTS log_call_parameters(
  call_id INTEGER NOT NULL REFERENCES log_calls(id),
  position INTEGER NOT NULL,
  parameter TEXT NOT NULL,
  value,
  PRIMARY KEY (call_id, position));
INSERT OR IGNORE INTO procedures VALUES
  ('Login', 0, '@RETURN_VALUE', 'integer'),
  ('Login', 1, '@UserName', 'text'),
  ('Login', 2, '@Workstation', 'text'),
  ('StartTestSession', 0, '@RETURN_VALUE', 'integer'),
  ('StartTestSession', 1, '@LoginId', 'integer'),
  ('StartTestSession', 2, '@SerialNumber', 'text'),
  ('StartTestSession', 3, '@PCBAssemblyNumber', 'text'),
  ('StartTestSession', 4, '@OSImageVersion', 'text'),
  ('StartTestSession', 5, '@AppVersion', 'text'),
  ('StartTestSession', 6, '@ProductTypeId', 'integer'),
  ('Logout', 0, '@RETURN_VALUE', 'integer'),
  ('Logout', 1, '@LoginId', 'integer');
)sql";

// How long a call waits for another process that holds the file locked.
constexpr int kSqliteBusyMilliseconds = 5000;

// Where the disk or the file refused to be written: what that means for
// the call and which file it is; empty for any other failure.
std::string SqliteWriteRefusal(sqlite3* db) {
  // The message is read before anything else is asked of the handle, so it still belongs to the
  // failed call.
  const std::string own = sqlite3_errmsg(db);
  const char* file = sqlite3_db_filename(db, "main");
  // A null or empty file name is reported as "(in memory)" rather than as a blank.
  const std::string named = file && *file ? std::string(file) : std::string("(in memory)");
  // Masking with 0xFF reduces an extended result code to its primary code, so an extended I/O
  // error code still lands on the SQLITE_IOERR case.
  switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_FULL:
      return "The disk that holds the database " + named + " is full (" + own +
             "): nothing of this call was recorded. Free some space on that disk before the next sample.";
    case SQLITE_READONLY:
      return "The database " + named + " cannot be written (" + own + "): nothing of this call was recorded.";
    case SQLITE_IOERR:
      return "The database " + named + " cannot be written (" + own + ", " +
             std::strerror(sqlite3_system_errno(db)) + "): nothing of this call was recorded.";
    default:
      // An empty result tells the callers to use their own message.
      return std::string();
  }
}

// Raises the failure of `what` on the database: SQLite's own words, or the
// refusal of the disk or the file.
[[noreturn]] void ThrowSqlite(sqlite3* db, const std::string& what) {
  // With no handle there is no SQLite message to read.
  if (!db) throw Error(what + ": out of memory");
  const std::string refusal = SqliteWriteRefusal(db);
  throw Error(refusal.empty() ? what + ": " + sqlite3_errmsg(db) : refusal);
}

// The open database, shared by the connection and its procedures. call_mu
// is held by every call that works on the file (one at a time: a file
// another program holds locked is waited for), mu only for the data below
// and the procedures' values, so that neither waits for the file. Lock
// order: call_mu, then mu.
struct SqliteShared {
  std::mutex call_mu;
  std::mutex mu;
  sqlite3* db = nullptr;  // null once closed
};

// Prepares one statement and finalizes it when the object goes, including when a later bind or
// step throws. Copying is deleted so that no statement is finalized twice. Bind indices start at 1
// and column indices at 0, as in SQLite.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
    // A length of -1 reads the SQL up to its terminating NUL, and only the first statement in it
    // is compiled.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) ThrowSqlite(db, "prepare");
  }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement() { sqlite3_finalize(stmt_); }

  // An integer binds as INTEGER, a double as REAL and UTF-16 text as UTF-8 TEXT. Any other
  // alternative, such as a value never set, binds as NULL.
  void Bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* r = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt_, index, *r);
    } else if (const auto* t = std::get_if<std::u16string>(&value)) {
      const std::string utf8 = ToUtf8(*t);
      // SQLITE_TRANSIENT makes SQLite copy the text, because utf8 is destroyed when this block
      // ends, before the statement runs.
      rc = sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt_, index);
    }
    if (rc != SQLITE_OK) ThrowSqlite(db_, "bind");
  }
  void BindText(int index, const std::string& text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
      ThrowSqlite(db_, "bind");
    }
  }
  // True while a row is there.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // ThrowSqlite never returns, so no value is needed after it.
    ThrowSqlite(db_, "step");
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const auto* text = sqlite3_column_text(stmt_, column);
    // A NULL column comes back as an empty string, so the caller cannot tell NULL from ''.
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column))
                : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Unlike SqliteStatement, this runs every statement in sql, which the schema needs. Other failures
// carry the prefix "sqlite: ", which SqliteOpenFile strips; write refusals replace the message
// whole.
void SqliteExec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    const std::string refusal = SqliteWriteRefusal(db);
    throw Error(refusal.empty() ? "sqlite: " + text : refusal);
  }
}

// Runs body inside one write transaction: all of it lands, or none. A
// COMMIT that fails (a full disk) leaves the transaction open: it is
// rolled back, so that the next call starts afresh.
template <typename Body>
void SqliteTransaction(sqlite3* db, Body&& body) {
  // IMMEDIATE takes the write lock at the start, so waiting for another process happens here,
  // under the busy timeout, before any row is touched.
  SqliteExec(db, "BEGIN IMMEDIATE");
  try {
    body();
    SqliteExec(db, "COMMIT");
  } catch (...) {
    // Autocommit being on means no transaction is open any more, and then a ROLLBACK would only
    // fail. The rollback's own result is ignored, so the original exception is the one rethrown.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Creates the file if it is absent and prepares it for use: busy timeout, foreign keys, then the
// schema. The caller owns the returned handle, and on any failure the handle is closed before the
// throw.
sqlite3* SqliteOpenFile(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text =
        std::string("cannot open ") + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    // A failed open can still return a handle, which must be closed. Closing a null one does
    // nothing.
    sqlite3_close_v2(db);
    throw Error(text);
  }
  try {
    sqlite3_busy_timeout(db, kSqliteBusyMilliseconds);
    // Foreign keys are a per-connection setting, so they are set at every open, Reconnect's
    // included. This makes REFERENCES such as test_sessions.login_id enforced.
    SqliteExec(db, "PRAGMA foreign_keys = ON");
    SqliteTransaction(db, [&] { SqliteExec(db, kSqliteSchema); });
  } catch (const Error& error) {
    // SQLite opens any file and finds out what it holds only here: a file
    // that is no database is named, as a file that cannot be opened is.
    sqlite3_close_v2(db);
    std::string text = error.what();
    constexpr char kPrefix[] = "sqlite: ";
    // "sqlite: <message>" becomes "cannot open <path>: <message>". A write refusal has no prefix
    // and is kept whole after the path.
    if (text.rfind(kPrefix, 0) == 0) text.erase(0, sizeof kPrefix - 1);
    throw Error("cannot open " + path + ": " + text, error.state());
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  return db;
}

// Maps the type words allowed by the schema's CHECK, and anything else maps to kOther.
DataType SqliteDataType(const std::string& type) {
  if (type == "integer") return DataType::kInteger;
  if (type == "real") return DataType::kReal;
  if (type == "text") return DataType::kText;
  return DataType::kOther;
}

// Chooses which of Execute's bodies runs; kNone records the call generically.
enum class SqliteBuiltIn { kNone, kLogin, kStartTestSession, kLogout };

// parameters_ and values_ stay index-aligned, and both are read and written only under
// shared_->mu. Every copy shares one SqliteShared, and with it the database handle.
class SqliteProcedure : public Procedure {
 public:
  // open: the procedure is not listed; it takes parameters by name.
  SqliteProcedure(std::shared_ptr<SqliteShared> shared, std::u16string name,
                  std::vector<ParameterInfo> parameters, bool open)
      : shared_(std::move(shared)),
        name_(std::move(name)),
        parameters_(std::move(parameters)),
        values_(parameters_.size()),
        open_(open) {
    // The match ignores case, so a procedure prepared as "LOGIN" still runs the Login body.
    if (EqualsNoCase(name_, u"Login")) built_in_ = SqliteBuiltIn::kLogin;
    if (EqualsNoCase(name_, u"StartTestSession")) built_in_ = SqliteBuiltIn::kStartTestSession;
    if (EqualsNoCase(name_, u"Logout")) built_in_ = SqliteBuiltIn::kLogout;
  }

  const std::u16string& Name() const override { return name_; }
  const std::vector<ParameterInfo>& Parameters() const override { return parameters_; }

  // The copy shares the same open database and starts with the values set so far.
  std::unique_ptr<Procedure> Clone() const override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    auto copy = std::make_unique<SqliteProcedure>(shared_, name_, parameters_, open_);
    copy->values_ = values_;
    return copy;
  }

  void Set(std::size_t index, Value value) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    CheckIndex(index);
    values_[index] = std::move(value);
  }
  Value Get(std::size_t index) const override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    CheckIndex(index);
    return values_[index];
  }

  // Only an unlisted (open) procedure grows. A name already present, compared without case,
  // returns its existing index. Beyond kMaxParameters, nullopt is returned. A new parameter is an
  // input of type kOther.
  std::optional<std::size_t> AddParameter(std::u16string_view name) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (!open_) return std::nullopt;
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
      if (EqualsNoCase(parameters_[i].name, name)) return i;
    }
    if (parameters_.size() >= kMaxParameters) return std::nullopt;
    parameters_.push_back({std::u16string(name), Direction::kInput, DataType::kOther, std::string()});
    values_.emplace_back();
    return parameters_.size() - 1;
  }

  // call_mu is held for the whole call. mu is released once the snapshot is taken, so Set and Get
  // do not wait for the file. Reading shared_->db outside mu is sound because Close and Reconnect
  // change it only while holding call_mu, which this call holds.
  void Execute(ReturnValue want) override {
    std::lock_guard<std::mutex> call(shared_->call_mu);
    std::vector<ParameterInfo> parameters;
    std::vector<Value> values;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      if (!shared_->db) throw Error("the connection is closed");
      // The return value exists only when the first parameter is marked as one. Prepare marks
      // position 0, and an unlisted procedure starts with it.
      const bool has_return = !parameters_.empty() && parameters_[0].direction == Direction::kReturnValue;
      if (want == ReturnValue::kWanted && !has_return) throw Error(ToUtf8(name_) + " has no return value");
      parameters = parameters_;
      values = values_;
    }
    sqlite3* db = shared_->db;
    std::int64_t result = 0;
    // Call refers to the local copies, so changes made meanwhile through Set do not reach this
    // call.
    const Call call_values{parameters, values};
    // The built-in's check and its write commit together, and a failure rolls both back.
    SqliteTransaction(db, [&] {
      switch (built_in_) {
        case SqliteBuiltIn::kLogin:
          result = Login(db, call_values);
          break;
        case SqliteBuiltIn::kStartTestSession:
          result = StartTestSession(db, call_values);
          break;
        case SqliteBuiltIn::kLogout:
          // Logout and LogCall leave result at 0, so a wanted return value reads 0 for them.
          Logout(db, call_values);
          break;
        case SqliteBuiltIn::kNone:
          LogCall(db, call_values);
          break;
      }
    });
    // The return value is the first parameter (position 0).
    if (want == ReturnValue::kWanted) {
      std::lock_guard<std::mutex> lock(shared_->mu);
      values_[0] = result;
    }
  }

 private:
  // The parameters and values of one call, taken when it starts.
  struct Call {
    const std::vector<ParameterInfo>& parameters;
    const std::vector<Value>& values;
    // The value set for the parameter of that name (none when the
    // procedure's listing lacks it or it was never set).
    Value Of(std::u16string_view name) const {
      for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (EqualsNoCase(parameters[i].name, name)) return values[i];
      }
      return {};
    }
  };

  void CheckIndex(std::size_t index) const {
    if (index >= values_.size()) throw Error("parameter index out of range");
  }

  // A missing login binds NULL, and "id = NULL" matches no row, so the count is 0 and the call
  // throws.
  void RequireActiveLogin(sqlite3* db, const Value& login) {
    SqliteStatement check(db, "SELECT count(*) FROM logins WHERE id = ? AND logged_out IS NULL");
    check.Bind(1, login);
    check.Step();
    if (check.Int(0) == 0) throw Error(ToUtf8(name_) + ": the login is unknown or logged out");
  }

  // Returns the new row id of logins, which StartTestSession and Logout take as @LoginId.
  std::int64_t Login(sqlite3* db, const Call& call) {
    SqliteStatement insert(db, "INSERT INTO logins(user_name, workstation) VALUES (?, ?)");
    insert.Bind(1, call.Of(u"@UserName"));
    insert.Bind(2, call.Of(u"@Workstation"));
    insert.Step();
    // The last insert id belongs to the connection. call_mu keeps other calls out until it is
    // read.
    return sqlite3_last_insert_rowid(db);
  }

  std::int64_t StartTestSession(sqlite3* db, const Call& call) {
    const Value login = call.Of(u"@LoginId");
    RequireActiveLogin(db, login);
    SqliteStatement insert(db,
                           "INSERT INTO test_sessions(login_id, serial_number, pcb_assembly_number, "
                           "os_image_version, app_version, product_type_id) VALUES (?, ?, ?, ?, ?, ?)");
    insert.Bind(1, login);
    insert.Bind(2, call.Of(u"@SerialNumber"));
    insert.Bind(3, call.Of(u"@PCBAssemblyNumber"));
    insert.Bind(4, call.Of(u"@OSImageVersion"));
    insert.Bind(5, call.Of(u"@AppVersion"));
    insert.Bind(6, call.Of(u"@ProductTypeId"));
    insert.Step();
    return sqlite3_last_insert_rowid(db);
  }

  void Logout(sqlite3* db, const Call& call) {
    const Value login = call.Of(u"@LoginId");
    RequireActiveLogin(db, login);
    // The second condition makes a repeated Logout change nothing, and RequireActiveLogin has
    // already thrown in that case anyway.
    SqliteStatement update(db,
                           "UPDATE logins SET logged_out = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = "
                           "? AND logged_out IS NULL");
    update.Bind(1, login);
    update.Step();
  }

  // Writes one log_calls row, then one row per parameter except the return value. Position is the
  // list index, so with the return value at 0 the first logged parameter has position 1.
  void LogCall(sqlite3* db, const Call& call) {
    SqliteStatement insert(db, "INSERT INTO log_calls(procedure) VALUES (?)");
    insert.BindText(1, ToUtf8(name_));
    insert.Step();
    const std::int64_t id = sqlite3_last_insert_rowid(db);
    for (std::size_t i = 0; i < call.parameters.size(); ++i) {
      if (call.parameters[i].direction == Direction::kReturnValue) continue;
      SqliteStatement row(
          db, "INSERT INTO log_call_parameters(call_id, position, parameter, value) VALUES (?, ?, ?, ?)");
      row.Bind(1, id);
      row.Bind(2, static_cast<std::int64_t>(i));
      row.Bind(3, call.parameters[i].name);
      row.Bind(4, call.values[i]);
      row.Step();
    }
  }

  std::shared_ptr<SqliteShared> shared_;
  std::u16string name_;
  std::vector<ParameterInfo> parameters_;
  std::vector<Value> values_;
  bool open_ = false;
  SqliteBuiltIn built_in_ = SqliteBuiltIn::kNone;
};

// Procedures hold the same SqliteShared, so it outlives the connection. Once db is null, their
// Execute throws "the connection is closed".
class SqliteConnection : public Connection {
 public:
  SqliteConnection(sqlite3* db, std::string path)
      : shared_(std::make_shared<SqliteShared>()), path_(std::move(path)) {
    shared_->db = db;
  }
  // Errors from closing in the destructor are dropped.
  ~SqliteConnection() override {
    try {
      Close();
    } catch (const Error&) {
      // Nothing is left to tell at this point.
    }
  }

  // The name is checked before it reaches any SQL. Rows past kMaxParameters are skipped, but the
  // loop still runs to the end so that found is right.
  std::unique_ptr<Procedure> Prepare(std::u16string_view name) override {
    if (!IsProcedureName(name)) throw Error("not a procedure name: " + ToUtf8(name));
    std::lock_guard<std::mutex> call(shared_->call_mu);
    if (!shared_->db) throw Error("the connection is closed");
    std::vector<ParameterInfo> parameters;
    SqliteStatement query(
        shared_->db, "SELECT position, parameter, type FROM procedures WHERE name = ? ORDER BY position");
    query.BindText(1, ToUtf8(name));
    bool found = false;
    while (query.Step()) {
      found = true;
      if (parameters.size() < kMaxParameters) {
        const std::string type = query.Text(2);
        // Only position 0 becomes the return value, and every other row is an input.
        const Direction direction = query.Int(0) == 0 ? Direction::kReturnValue : Direction::kInput;
        parameters.push_back({FromUtf8(query.Text(1)), direction, SqliteDataType(type), type});
      }
    }
    // Not listed: recorded with whatever it is given, and its return value
    // (0) alone to begin with.
    if (!found)
      parameters.push_back(
          {std::u16string(kReturnValueName), Direction::kReturnValue, DataType::kInteger, "integer"});
    // A procedure that is not listed is opened so that AddParameter can grow it.
    return std::make_unique<SqliteProcedure>(shared_, std::u16string(name), std::move(parameters), !found);
  }

  bool IsOpen() const override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return shared_->db != nullptr;
  }

  // db is cleared under mu before it is closed, so IsOpen turns false at once. A close that then
  // fails still leaves the connection closed, and a second Close returns quietly.
  void Close() override {
    std::lock_guard<std::mutex> call(shared_->call_mu);
    sqlite3* db = nullptr;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      if (!shared_->db) return;
      db = shared_->db;
      shared_->db = nullptr;
    }
    if (sqlite3_close_v2(db) != SQLITE_OK) throw Error("cannot close the database");
  }

  // The old handle is closed whatever its result, and path_ is opened afresh. If that open throws,
  // db stays null and the connection is closed. Prepared procedures keep working after a reconnect
  // because they share SqliteShared.
  void Reconnect() override {
    std::lock_guard<std::mutex> call(shared_->call_mu);
    sqlite3* old = nullptr;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      old = shared_->db;
      shared_->db = nullptr;
    }
    if (old) sqlite3_close_v2(old);
    sqlite3* db = SqliteOpenFile(path_);
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->db = db;
  }

 private:
  std::shared_ptr<SqliteShared> shared_;
  std::string path_;
};

}  // namespace

std::shared_ptr<Connection> OpenSqlite(const std::string& path) {
  // The file is opened and checked before the connection exists, so a failure throws and creates
  // no connection.
  return std::make_shared<SqliteConnection>(SqliteOpenFile(path), path);
}

// Uses its own handle and replaces every row of the procedure in one transaction: position 0 is
// the integer return value, then the parameters from 1 in the given order. A type outside the
// CHECK fails its insert, and the whole replacement is rolled back.
void DeclareSqliteProcedure(const std::string& path, std::u16string_view procedure,
                            const std::vector<std::pair<std::u16string, std::string>>& parameters) {
  if (!IsProcedureName(procedure)) throw Error("not a procedure name: " + ToUtf8(procedure));
  sqlite3* db = SqliteOpenFile(path);
  try {
    SqliteTransaction(db, [&] {
      // The name column is NOCASE, so this also removes rows stored under another casing of the
      // name.
      SqliteStatement remove(db, "DELETE FROM procedures WHERE name = ?");
      remove.BindText(1, ToUtf8(procedure));
      remove.Step();
      SqliteStatement result(
          db, "INSERT INTO procedures(name, position, parameter, type) VALUES (?, 0, ?, 'integer')");
      result.BindText(1, ToUtf8(procedure));
      result.Bind(2, std::u16string(kReturnValueName));
      result.Step();
      std::int64_t position = 1;
      for (const auto& [name, type] : parameters) {
        SqliteStatement insert(db,
                               "INSERT INTO procedures(name, position, parameter, type) VALUES (?, ?, ?, ?)");
        insert.BindText(1, ToUtf8(procedure));
        insert.Bind(2, position++);
        insert.Bind(3, name);
        insert.BindText(4, type);
        insert.Step();
      }
    });
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  sqlite3_close_v2(db);
}

}  // namespace platform::db
