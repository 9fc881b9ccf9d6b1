// The ODBC backend: stored-procedure calls through unixODBC's wide-character
// interface (odbc_backend.h).
#include "platform/db/odbc_backend.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "platform/db/odbc_text.h"

namespace platform::db {

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is UTF-16 here");

// How long the driver waits for a connection to open (the time ADO gives
// one) and for any answer on it; drivers that measure the query time
// themselves (FreeTDS) end a call the server does not answer then.
constexpr SQLULEN kOdbcLoginTimeoutSeconds = 15;
constexpr SQLULEN kOdbcQueryTimeoutSeconds = 15;

// TCP keep-alive probes and the user time-out for drivers that take them
// in the connection string (psqlODBC: idle seconds before the first probe,
// seconds between probes, and libpq's tcp_user_timeout in milliseconds): a
// server that drops off the network without a reset ends the call in about
// half a minute instead of the system's two hours.
constexpr char16_t kOdbcPostgresKeepalive[] =
    u"KeepaliveTime=10;KeepaliveInterval=5;pqopt={keepalives_count=3 tcp_user_timeout=20000};";

SQLWCHAR* OdbcText(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// The driver's diagnostics of a handle: "[SQLSTATE] text" per record.
Error OdbcError(const std::string& what, SQLSMALLINT type, SQLHANDLE handle) {
  std::string text = what;
  std::string first_state;
  for (SQLSMALLINT record = 1; handle; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    const std::string state_text = ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
    if (first_state.empty()) first_state = state_text;
    const std::size_t shown = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), std::size(message) - 1);
    text += "\n[" + state_text + "] " +
            ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(message), shown));
  }
  return Error(text, first_state);
}

// Whether a failed call on `dbc` found the connection gone: the driver
// says it is dead, or the failure is a connection exception (SQLSTATE class
// 08) or the server's shutdown of the session (57P01-57P03).
bool OdbcConnectionGone(SQLHDBC dbc, const std::string& state) {
  if (state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03") return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  return dbc != SQL_NULL_HDBC &&
         SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
         dead == SQL_CD_TRUE;
}

// A statement handle freed on every way out.
class OdbcStatement {
 public:
  explicit OdbcStatement(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
      stmt_ = SQL_NULL_HSTMT;
      throw OdbcError("cannot make a statement", SQL_HANDLE_DBC, dbc);
    }
  }
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;
  ~OdbcStatement() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
  SQLHSTMT get() const { return stmt_; }
  void Check(SQLRETURN rc, const std::string& what) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw OdbcError(what, SQL_HANDLE_STMT, stmt_);
  }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// A procedure parameter as the catalog describes it, with what binding it
// needs.
struct OdbcParameter {
  ParameterInfo info;
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
};

// The open connection, shared by the connection object and its procedures.
//
// Two locks: call_mu is held by every call that reaches the driver over
// the network (one at a time per connection), mu only for the data below
// and never while the network is waited for, so that values, clones and
// IsOpen are never held up by a database that does not answer. Lock order:
// call_mu, then mu.
struct OdbcShared {
  std::mutex call_mu;
  std::mutex mu;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;  // null once closed
  std::u16string pattern_escape;
  // What the connection was opened with, for Reconnect.
  std::u16string connection_string;
  // A call found the connection gone: nothing more is asked of the driver
  // on it (some drivers do not survive a catalog call on a lost
  // connection) until it is made anew.
  bool lost = false;
  // The procedures described on this connection, by upper-cased name.
  std::map<std::u16string, std::vector<OdbcParameter>> described;

  // Frees what is there; the error of a failing disconnect, if any.
  std::string Release() {
    std::string failure;
    if (dbc != SQL_NULL_HDBC) {
      if (!SQL_SUCCEEDED(SQLDisconnect(dbc))) failure = OdbcError("cannot close", SQL_HANDLE_DBC, dbc).what();
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      dbc = SQL_NULL_HDBC;
    }
    if (env != SQL_NULL_HENV) {
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      env = SQL_NULL_HENV;
    }
    return failure;
  }
};

// Tries the connection with a plain statement (call_mu held): one found
// gone is marked lost and raises Error, before anything else is sent on
// it. A statement the database refuses for another reason proves the
// connection alive all the same. Also keeps catalog calls off a connection
// that has gone, which some drivers do not survive.
void OdbcProbe(OdbcShared& shared) {
  OdbcStatement probe(shared.dbc);
  SQLSetStmtAttr(probe.get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kOdbcQueryTimeoutSeconds),
                 0);
  std::u16string text = u"SELECT 1";
  if (SQL_SUCCEEDED(SQLExecDirectW(probe.get(), OdbcText(text), SQL_NTS))) {
    // Its row is not wanted: the cursor goes before the call is sent.
    SQLFreeStmt(probe.get(), SQL_CLOSE);
    return;
  }
  Error error = OdbcError("the connection to the database", SQL_HANDLE_STMT, probe.get());
  if (!OdbcConnectionGone(shared.dbc, error.state())) return;
  std::lock_guard<std::mutex> lock(shared.mu);
  shared.lost = true;
  throw Error(error.what(), error.state(), true);
}

DataType OdbcDataType(SQLSMALLINT type) {
  switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return DataType::kInteger;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return DataType::kReal;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return DataType::kText;
    default:
      return DataType::kOther;
  }
}

Direction OdbcDirection(SQLSMALLINT column_type) {
  switch (column_type) {
    case SQL_PARAM_INPUT_OUTPUT:
      return Direction::kInputOutput;
    case SQL_PARAM_OUTPUT:
      return Direction::kOutput;
    case SQL_RETURN_VALUE:
      return Direction::kReturnValue;
    default:
      return Direction::kInput;
  }
}

// The text of a column of the current catalog row (empty for NULL).
std::u16string OdbcColumnText(const OdbcStatement& stmt, SQLUSMALLINT column) {
  SQLWCHAR buffer[256] = {};
  SQLLEN indicator = 0;
  stmt.Check(SQLGetData(stmt.get(), column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator), "catalog");
  if (indicator == SQL_NULL_DATA) return {};
  const std::size_t units =
      indicator >= 0 ? std::min<std::size_t>(static_cast<std::size_t>(indicator) / 2, 255) : 0;
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), units);
}

std::int64_t OdbcColumnInt(const OdbcStatement& stmt, SQLUSMALLINT column) {
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  stmt.Check(SQLGetData(stmt.get(), column, SQL_C_SBIGINT, &value, 0, &indicator), "catalog");
  return indicator == SQL_NULL_DATA ? 0 : value;
}

// A catalog pattern that matches only the name itself.
std::u16string OdbcLiteralPattern(std::u16string_view name, const std::u16string& escape) {
  std::u16string pattern;
  for (char16_t c : name) {
    if (!escape.empty() && (c == u'_' || c == u'%')) pattern += escape;
    pattern += c;
  }
  return pattern;
}

// Whether the catalog's procedure name is the one asked for (some servers
// add a group number: "Name;1").
bool OdbcSameProcedure(std::u16string_view listed, std::u16string_view name) {
  if (const std::size_t semicolon = listed.find(u';'); semicolon != std::u16string_view::npos) {
    listed = listed.substr(0, semicolon);
  }
  return listed.size() == name.size() && CompareNoCase(listed, name) == 0;
}

class OdbcProcedure : public Procedure {
 public:
  OdbcProcedure(std::shared_ptr<OdbcShared> shared, std::u16string name,
                std::vector<OdbcParameter> parameters)
      : shared_(std::move(shared)),
        name_(std::move(name)),
        parameters_(std::move(parameters)),
        values_(parameters_.size()) {
    for (const OdbcParameter& parameter : parameters_) infos_.push_back(parameter.info);
  }

  const std::u16string& Name() const override { return name_; }
  const std::vector<ParameterInfo>& Parameters() const override { return infos_; }

  std::unique_ptr<Procedure> Clone() const override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    auto copy = std::make_unique<OdbcProcedure>(shared_, name_, parameters_);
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

  void Execute(ReturnValue want) override {
    std::lock_guard<std::mutex> call(shared_->call_mu);
    std::vector<Value> values;
    bool has_return = false;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      if (shared_->dbc == SQL_NULL_HDBC) throw Error("the connection is closed");
      if (shared_->lost) throw Error("the connection to the database is lost", "08S01", true);
      has_return = !parameters_.empty() && parameters_[0].info.direction == Direction::kReturnValue;
      if (want == ReturnValue::kWanted && !has_return) throw Error(ToUtf8(name_) + " has no return value");
      values = values_;
    }
    // 1. The connection is tried first: a connection that went since the
    //    last call (a server that restarted) fails here, before anything of
    //    the call has been sent.
    OdbcProbe(*shared_);
    // 2. The call. A connection that goes now may go after the database ran
    //    the call: only its answer is known to be lost.
    std::optional<Value> result;
    try {
      result = Call(values, want == ReturnValue::kWanted, has_return);
    } catch (const Error& error) {
      if (!OdbcConnectionGone(shared_->dbc, error.state())) throw;
      std::lock_guard<std::mutex> lock(shared_->mu);
      shared_->lost = true;
      throw Error(error.what(), error.state(), true, Reach::kMayHaveRun);
    }
    if (result) {
      std::lock_guard<std::mutex> lock(shared_->mu);
      values_[0] = *result;
    }
  }

 private:
  // The call itself, with call_mu held; the return value when it was
  // wanted.
  std::optional<Value> Call(const std::vector<Value>& values, bool with_return, bool has_return) {
    // 1. The call: the name was checked to be an identifier when the
    // procedure was prepared, and every value travels as a bound parameter.
    std::u16string sql = with_return ? u"{? = call " : u"{call ";
    sql += name_;
    sql += u'(';
    const std::size_t first_input = has_return ? 1 : 0;
    for (std::size_t i = first_input; i < parameters_.size(); ++i) sql += i == first_input ? u"?" : u",?";
    sql += u")}";

    OdbcStatement stmt(shared_->dbc);
    SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kOdbcQueryTimeoutSeconds),
                   0);

    // 2. Bind: the return value as an output, every other parameter as an
    // input with the value set (NULL when none was).
    SQLUSMALLINT marker = 1;
    SQLBIGINT result = 0;
    SQLLEN result_indicator = 0;
    if (with_return) {
      stmt.Check(SQLBindParameter(stmt.get(), marker++, SQL_PARAM_OUTPUT, SQL_C_SBIGINT,
                                  parameters_[0].sql_type, 0, 0, &result, 0, &result_indicator),
                 "bind the return value");
    }
    std::vector<Bound> bound(parameters_.size());
    for (std::size_t i = first_input; i < parameters_.size(); ++i)
      Bind(stmt, marker++, parameters_[i], values[i], &bound[i]);

    // 3. Run, and drain every result so that the return value arrives.
    std::u16string text = sql;
    stmt.Check(SQLExecDirectW(stmt.get(), OdbcText(text), SQL_NTS), "call " + ToUtf8(name_));
    for (;;) {
      const SQLRETURN rc = SQLMoreResults(stmt.get());
      if (rc == SQL_NO_DATA) break;
      stmt.Check(rc, "call " + ToUtf8(name_));
    }
    if (!with_return) return std::nullopt;
    return result_indicator == SQL_NULL_DATA ? Value() : Value(static_cast<std::int64_t>(result));
  }

  // The buffers of one bound input, alive until the call is done.
  struct Bound {
    SQLBIGINT integer = 0;
    double real = 0;
    std::u16string text;
    SQLLEN indicator = 0;
  };

  void CheckIndex(std::size_t index) const {
    if (index >= values_.size()) throw Error("parameter index out of range");
  }

  static void Bind(const OdbcStatement& stmt, SQLUSMALLINT marker, const OdbcParameter& parameter,
                   const Value& value, Bound* bound) {
    SQLRETURN rc;
    // A number goes as the parameter's own type (the driver converts it),
    // as a plain number where the type is one the driver does not know.
    const bool known = parameter.info.type != DataType::kOther;
    // A text column needs room for the number's digits.
    const SQLULEN number_size =
        parameter.info.type == DataType::kText ? std::max<SQLULEN>(parameter.size, 32) : parameter.size;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      bound->integer = *i;
      rc = SQLBindParameter(stmt.get(), marker, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                            known ? parameter.sql_type : SQL_BIGINT, number_size, parameter.digits,
                            &bound->integer, 0, &bound->indicator);
    } else if (const auto* r = std::get_if<double>(&value)) {
      bound->real = *r;
      rc = SQLBindParameter(stmt.get(), marker, SQL_PARAM_INPUT, SQL_C_DOUBLE,
                            known ? parameter.sql_type : SQL_DOUBLE, number_size, parameter.digits,
                            &bound->real, 0, &bound->indicator);
    } else {
      const auto* t = std::get_if<std::u16string>(&value);
      bound->text = t ? *t : std::u16string();
      bound->indicator = t ? static_cast<SQLLEN>(bound->text.size() * sizeof(char16_t)) : SQL_NULL_DATA;
      const bool text_type =
          parameter.info.type == DataType::kText || parameter.info.type == DataType::kOther;
      const SQLULEN size = std::max<SQLULEN>({parameter.size, bound->text.size(), 1});
      rc = SQLBindParameter(stmt.get(), marker, SQL_PARAM_INPUT, SQL_C_WCHAR,
                            text_type ? SQL_WVARCHAR : parameter.sql_type, text_type ? size : parameter.size,
                            parameter.digits, OdbcText(bound->text),
                            static_cast<SQLLEN>(bound->text.size() * sizeof(char16_t)), &bound->indicator);
    }
    stmt.Check(rc, "bind " + ToUtf8(parameter.info.name));
  }

  std::shared_ptr<OdbcShared> shared_;
  std::u16string name_;
  std::vector<OdbcParameter> parameters_;
  std::vector<ParameterInfo> infos_;
  std::vector<Value> values_;
};

// Whether `text` holds `word`, ASCII case ignored.
bool OdbcContainsNoCase(std::u16string_view text, std::u16string_view word) {
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && lower(text[at + i]) == lower(word[i])) ++i;
    if (i == word.size()) return true;
  }
  return false;
}

// The connection string as it is handed to the driver: with the network
// time-outs of a driver that takes them in the string, unless the string
// sets its own.
std::u16string OdbcDriverConnectionString(const std::u16string& given) {
  std::u16string text = given;
  const bool postgres = OdbcContainsNoCase(given, u"psqlodbc") || OdbcContainsNoCase(given, u"{PostgreSQL");
  if (postgres && !OdbcContainsNoCase(given, u"keepalive") && !OdbcContainsNoCase(given, u"pqopt")) {
    if (!text.empty() && text.back() != u';') text += u';';
    text += kOdbcPostgresKeepalive;
  }
  return text;
}

// Opens shared.dbc with shared.connection_string (the environment made
// first when there is none), with call_mu held; the new handle is put in
// place under mu. Throws Error with the driver's diagnostics; shared.dbc
// stays null then.
void OdbcConnect(OdbcShared& shared) {
  if (shared.env == SQL_NULL_HENV) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &shared.env))) {
      shared.env = SQL_NULL_HENV;
      throw Error("cannot start ODBC");
    }
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(shared.env, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
      throw OdbcError("cannot start ODBC", SQL_HANDLE_ENV, shared.env);
    }
  }
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, shared.env, &dbc))) {
    throw OdbcError("cannot start ODBC", SQL_HANDLE_ENV, shared.env);
  }
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kOdbcLoginTimeoutSeconds), 0);
  // Taken by the drivers that know it (FreeTDS) as the time any answer on
  // the connection may take; others ignore it.
  SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(kOdbcQueryTimeoutSeconds),
                    0);
  std::u16string text = OdbcDriverConnectionString(shared.connection_string);
  const SQLRETURN rc =
      SQLDriverConnectW(dbc, nullptr, OdbcText(text), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    Error error = OdbcError("cannot connect", SQL_HANDLE_DBC, dbc);
    // A connection that never opened is freed without a disconnect.
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    throw error;
  }
  // The escape that makes "_" in a name match only itself in the catalog.
  SQLWCHAR escape[8] = {};
  SQLSMALLINT length = 0;
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &length)) &&
      length > 0) {
    shared.pattern_escape.assign(reinterpret_cast<const char16_t*>(escape),
                                 std::min<std::size_t>(static_cast<std::size_t>(length) / 2, 7));
  }
  std::lock_guard<std::mutex> lock(shared.mu);
  shared.dbc = dbc;
}

class OdbcConnection : public Connection {
 public:
  explicit OdbcConnection(std::shared_ptr<OdbcShared> shared) : shared_(std::move(shared)) {}
  ~OdbcConnection() override {
    std::lock_guard<std::mutex> call(shared_->call_mu);
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->Release();
  }

  std::unique_ptr<Procedure> Prepare(std::u16string_view name) override {
    // The name goes into a call's text later: nothing but an identifier
    // ever gets that far.
    if (!IsProcedureName(name)) throw Error("not a procedure name: " + ToUtf8(name));
    std::u16string schema;
    std::u16string procedure(name);
    if (const std::size_t dot = name.find(u'.'); dot != std::u16string_view::npos) {
      schema = std::u16string(name.substr(0, dot));
      procedure = std::u16string(name.substr(dot + 1));
    }

    std::lock_guard<std::mutex> call(shared_->call_mu);
    const std::u16string key = UpperAscii(name);
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      if (shared_->dbc == SQL_NULL_HDBC) throw Error("the connection is closed");
      // Described once per connection: a procedure prepared again (each
      // logging call of a script prepares its procedure) asks nothing.
      if (const auto found = shared_->described.find(key); found != shared_->described.end())
        return std::make_unique<OdbcProcedure>(shared_, std::u16string(name), found->second);
      if (shared_->lost) throw Error("the connection to the database is lost", "08S01", true);
    }
    // A catalog query only reads: a description that failed on the way may
    // be asked for again, so no failure here counts as having run.
    OdbcProbe(*shared_);
    OdbcStatement stmt(shared_->dbc);
    std::u16string schema_pattern = OdbcLiteralPattern(schema, shared_->pattern_escape);
    std::u16string procedure_pattern = OdbcLiteralPattern(procedure, shared_->pattern_escape);
    stmt.Check(
        SQLProcedureColumnsW(stmt.get(), nullptr, 0, schema.empty() ? nullptr : OdbcText(schema_pattern),
                             schema.empty() ? 0 : SQL_NTS, OdbcText(procedure_pattern), SQL_NTS, nullptr, 0),
        "parameters of " + ToUtf8(name));

    // Catalog columns: 2 schema, 3 procedure, 4 parameter, 5 direction,
    // 6 SQL type, 7 type name, 8 size, 10 decimal digits.
    std::vector<OdbcParameter> parameters;
    std::u16string found_schema;
    bool found = false;
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt.get());
      if (rc == SQL_NO_DATA) break;
      stmt.Check(rc, "parameters of " + ToUtf8(name));
      if (!OdbcSameProcedure(OdbcColumnText(stmt, 3), procedure)) continue;
      // Without a schema the first one listed is taken, as a call would.
      const std::u16string row_schema = OdbcColumnText(stmt, 2);
      if (found && row_schema != found_schema) continue;
      found = true;
      found_schema = row_schema;
      const SQLSMALLINT column_type = static_cast<SQLSMALLINT>(OdbcColumnInt(stmt, 5));
      if (column_type == SQL_RESULT_COL) continue;  // a result set's column, not a parameter
      OdbcParameter parameter;
      parameter.info.direction = OdbcDirection(column_type);
      parameter.info.name = OdbcColumnText(stmt, 4);
      if (parameter.info.direction == Direction::kReturnValue) parameter.info.name = kReturnValueName;
      parameter.sql_type = static_cast<SQLSMALLINT>(OdbcColumnInt(stmt, 6));
      parameter.info.type = OdbcDataType(parameter.sql_type);
      parameter.info.type_name = ToUtf8(OdbcColumnText(stmt, 7));
      parameter.size = static_cast<SQLULEN>(std::max<std::int64_t>(OdbcColumnInt(stmt, 8), 0));
      parameter.digits = static_cast<SQLSMALLINT>(OdbcColumnInt(stmt, 10));
      parameters.push_back(std::move(parameter));
    }
    if (!found) throw Error("Could not find stored procedure '" + ToUtf8(name) + "'.");
    // The return value first, then the parameters in the procedure's order;
    // only the first kMaxParameters take part in a call.
    std::stable_partition(parameters.begin(), parameters.end(),
                          [](const OdbcParameter& p) { return p.info.direction == Direction::kReturnValue; });
    if (parameters.size() > kMaxParameters) parameters.resize(kMaxParameters);
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->described[key] = parameters;
    return std::make_unique<OdbcProcedure>(shared_, std::u16string(name), std::move(parameters));
  }

  bool IsOpen() const override {
    // The driver is asked only while no call is in progress: a call that
    // waits for the network may hold the driver's own lock too.
    std::unique_lock<std::mutex> call(shared_->call_mu, std::try_to_lock);
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (shared_->dbc == SQL_NULL_HDBC || shared_->lost) return false;
    if (!call.owns_lock()) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(shared_->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
      return true;
    return dead != SQL_CD_TRUE;
  }

  void Close() override {
    std::lock_guard<std::mutex> call(shared_->call_mu);
    std::lock_guard<std::mutex> lock(shared_->mu);
    const std::string failure = shared_->Release();
    if (!failure.empty()) throw Error(failure);
  }

  void Reconnect() override {
    std::lock_guard<std::mutex> call(shared_->call_mu);
    SQLHDBC old = SQL_NULL_HDBC;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      old = shared_->dbc;
      shared_->dbc = SQL_NULL_HDBC;
      shared_->described.clear();
      shared_->lost = false;
    }
    if (old != SQL_NULL_HDBC) {
      // A lost connection's disconnect fails or not; either way it goes.
      SQLDisconnect(old);
      SQLFreeHandle(SQL_HANDLE_DBC, old);
    }
    OdbcConnect(*shared_);
  }

 private:
  static std::u16string UpperAscii(std::u16string_view name) {
    std::u16string upper(name);
    for (char16_t& c : upper) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return upper;
  }

  std::shared_ptr<OdbcShared> shared_;
};

}  // namespace

std::shared_ptr<Connection> OpenOdbc(std::u16string_view connection_string) {
  auto shared = std::make_shared<OdbcShared>();
  shared->connection_string = std::u16string(connection_string);
  std::lock_guard<std::mutex> call(shared->call_mu);
  try {
    OdbcConnect(*shared);
  } catch (...) {
    shared->Release();
    throw;
  }
  return std::make_shared<OdbcConnection>(std::move(shared));
}

}  // namespace platform::db
