// The factory utility's database commands over the SQLite backend, on a
// station database in a temporary folder.
#include "factorytest/ado_command.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/base/strings.h"
#include "platform/db/sqlite_backend.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using fabrio::AdoException;
using fabrio::CAdoCommand;
using fabrio::CAdoConnection;

// A VARIANT that clears itself.
struct Var {
  // VariantInit leaves VT_EMPTY, so the destructor's VariantClear has nothing to free on an unset
  // Var.
  Var() { VariantInit(&v); }
  explicit Var(long value) : Var() {
    v.vt = VT_I4;
    v.lVal = value;
  }
  explicit Var(const char16_t* text) : Var() {
    v.vt = VT_BSTR;
    // The Var owns this BSTR and VariantClear frees it. Copies are deleted so that it is freed
    // exactly once.
    v.bstrVal = SysAllocString(text);
  }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  VARIANT v;
};

// Rows reads through its own read-only handle. It joins each row's columns with "|", ends the row
// with "\n" and writes SQL NULL as "NULL". If the SQL cannot be prepared, the result is the error
// message instead, because stmt stays null and no rows are read.
std::string Rows(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string rows;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) rows = sqlite3_errmsg(db);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      // The separator goes before every column except the first, so two columns give "alice|1".
      rows += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows += "\n";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

class AdoCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The connection opens the station file inside folder_. If it fails, the assertion stops the
    // test before its body runs.
    ASSERT_TRUE(connection_.Open(platform::db::SqliteConnectionString(platform::FromUtf8(Path()))));
  }
  std::string Path() const { return folder_.File("station.sqlite3"); }
  // The text of the AdoException that call raises.
  template <typename Call>
  static std::string AdoText(Call call) {
    try {
      call();
    } catch (const AdoException& error) {
      return error.what();
    }
    return "no AdoException";
  }

  // folder_ is declared before connection_, so it is built first and destroyed only after the
  // connection.
  test_support::TempFolder folder_{"lv-ado"};
  CAdoConnection connection_;
};

TEST_F(AdoCommandTest, UnknownParameterNamesTheProcedureAndTheParameter) {
  CAdoCommand login(connection_, u"Login");
  Var value(u"x");
  // The error text is the procedure name, then "Parameter <name> not found".
  EXPECT_EQ(AdoText([&] { login.SetParameter(u"@Nope", value.v); }), "Login. Parameter @Nope not found");
  Var out;
  // Login has no @LoginId, so reading one fails with the same form of text.
  EXPECT_EQ(AdoText([&] { login.GetParameterValue(u"@LoginId", &out.v); }),
            "Login. Parameter @LoginId not found");
  // Names are matched without regard to ASCII case.
  EXPECT_TRUE(login.SetParameter(u"@username", value.v));
  EXPECT_TRUE(login.SetParameter(u"@WORKSTATION", value.v));

  // Asking a procedure without a return value for one: it runs, and the
  // value is not found.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
  // This adds a procedures row for NoResult with the single parameter @A of type integer.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO procedures VALUES ('NoResult', 1, '@A', 'integer')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  CAdoCommand no_result(connection_, u"NoResult");
  long result = 0;
  // The throwing call still runs the procedure: log_calls then shows two calls, this one and the
  // plain Execute below.
  EXPECT_EQ(AdoText([&] { no_result.Execute(&result); }), "NoResult. Parameter @RETURN_VALUE not found");
  EXPECT_TRUE(no_result.Execute());
  EXPECT_EQ(Rows(Path(), "SELECT procedure FROM log_calls"), "NoResult\nNoResult\n");
}

TEST_F(AdoCommandTest, LoginSessionLogoutWithReturnValues) {
  CAdoCommand login(connection_, u"Login");
  login.SetParameter(u"@UserName", Var(u"alice").v);
  login.SetParameter(u"@Workstation", Var(u"bench-7").v);
  long login_id = 0;
  // The database is new in this folder, so the first login gets id 1.
  ASSERT_TRUE(login.Execute(&login_id));
  EXPECT_EQ(login_id, 1);

  CAdoCommand session(connection_, u"StartTestSession");
  session.SetParameter(u"@LoginId", Var(login_id).v);
  // An empty text is still sent as a BSTR value.
  session.SetParameter(u"@SerialNumber", Var(u"").v);
  long session_id = 0;
  ASSERT_TRUE(session.Execute(&session_id));
  EXPECT_EQ(session_id, 1);
  // Running the same command again with the same values inserts a new row and returns its id, 2.
  ASSERT_TRUE(session.Execute(&session_id));  // "New Sample": a second session
  EXPECT_EQ(session_id, 2);

  CAdoCommand logout(connection_, u"Logout");
  logout.SetParameter(u"@LoginId", Var(login_id).v);
  ASSERT_TRUE(logout.Execute());
  // The second column is 1 because logged_out was set.
  EXPECT_EQ(Rows(Path(), "SELECT user_name, logged_out IS NOT NULL FROM logins"), "alice|1\n");
  // A database refusal is a ComError with the database's words.
  try {
    logout.Execute();
    FAIL() << "a second logout went through";
  } catch (const fabrio::ComError& error) {
    // Only the presence of "logged out" in the formatted text is checked.
    EXPECT_NE(platform::ToUtf8(fabrio::FormatComError(error)).find("logged out"), std::string::npos);
  }
}

TEST_F(AdoCommandTest, CopyTakesTheValuesAndThenGoesItsOwnWay) {
  // The procedure is declared before the command is built, because the constructor looks it up.
  platform::db::DeclareSqliteProcedure(
      Path(), u"LogPower", {{u"@SessionId", "integer"}, {u"@Voltage", "real"}, {u"@Note", "text"}});
  CAdoCommand prepared(connection_, u"LogPower");
  prepared.SetParameter(u"@SessionId", Var(5).v);
  Var voltage;
  voltage.v.vt = VT_R8;
  voltage.v.dblVal = 4.5;
  prepared.SetParameter(u"@Voltage", voltage.v);

  // The copy takes the values set so far, and values set on it afterwards stay on the copy.
  CAdoCommand copy(prepared);
  EXPECT_EQ(copy.ProcedureName(), u"LogPower");
  copy.SetParameter(u"@Note", Var(u"first").v);
  ASSERT_TRUE(copy.Execute());
  // prepared never had @Note set, so call 2 logs it as NULL.
  ASSERT_TRUE(prepared.Execute());  // the note set on the copy is not the original's

  Var read;
  ASSERT_TRUE(copy.GetParameterValue(u"@Voltage", &read.v));
  EXPECT_EQ(read.v.vt, VT_R8);
  EXPECT_EQ(read.v.dblVal, 4.5);
  EXPECT_EQ(
      Rows(Path(), "SELECT call_id, parameter, value FROM log_call_parameters ORDER BY call_id, position"),
      "1|@SessionId|5\n1|@Voltage|4.5\n1|@Note|first\n"
      "2|@SessionId|5\n2|@Voltage|4.5\n2|@Note|NULL\n");
}

// The offline database records a logging procedure it does not list with
// every parameter it is given, in the order they were named.
TEST_F(AdoCommandTest, AnUnlistedProcedureTakesEveryParameterByName) {
  CAdoCommand prepared(connection_, u"LogSerial");
  // Declared names keep their order, and that order becomes the logged positions.
  prepared.DeclareParameter(u"@SessionId");
  prepared.DeclareParameter(u"@Serial");
  prepared.DeclareParameter(u"@Never");  // sent as NULL
  prepared.SetParameter(u"@SessionId", Var(3).v);
  CAdoCommand copy(prepared);
  copy.SetParameter(u"@serial", Var(u"SN-7").v);  // any case, as listed ones
  // A name set without being declared is added after the declared ones, at position 4.
  copy.SetParameter(u"@Late", Var(1).v);          // set without being named first
  ASSERT_TRUE(copy.Execute());
  EXPECT_EQ(Rows(Path(),
                 "SELECT c.procedure, p.parameter, p.value FROM log_calls c JOIN log_call_parameters p "
                 "ON p.call_id = c.id ORDER BY p.position"),
            "LogSerial|@SessionId|3\nLogSerial|@Serial|SN-7\nLogSerial|@Never|NULL\nLogSerial|@Late|1\n");
  // A listed procedure still refuses what it lacks.
  CAdoCommand login(connection_, u"Login");
  // Declaring a name that Login does not list does not make it settable.
  login.DeclareParameter(u"@Nope");
  EXPECT_EQ(AdoText([&] { login.SetParameter(u"@Nope", Var(1).v); }), "Login. Parameter @Nope not found");
}

TEST_F(AdoCommandTest, OnlyTheFirstTwentyParametersAreThere) {
  // This builds 25 integer parameters named @P1 to @P25.
  std::vector<std::pair<std::u16string, std::string>> parameters;
  for (int i = 1; i <= 25; ++i)
    parameters.emplace_back(platform::FromUtf8("@P" + std::to_string(i)), "integer");
  platform::db::DeclareSqliteProcedure(Path(), u"Wide", parameters);
  CAdoCommand wide(connection_, u"Wide");
  // "@RETURN_VALUE" is the first of the twenty.
  EXPECT_TRUE(wide.SetParameter(u"@P19", Var(19).v));
  EXPECT_EQ(AdoText([&] { wide.SetParameter(u"@P20", Var(20).v); }), "Wide. Parameter @P20 not found");
  ASSERT_TRUE(wide.Execute());
  // 19 parameters are logged. max() compares text, so "@P9" sorts above "@P19".
  EXPECT_EQ(Rows(Path(), "SELECT count(*), max(parameter) FROM log_call_parameters"), "19|@P9\n");
}

TEST_F(AdoCommandTest, ConnectionStatesAndMisuse) {
  // Open on a connection that is already open returns false and keeps the first database.
  EXPECT_FALSE(connection_.Open(u"sqlite:/elsewhere"));  // already open: nothing happens
  EXPECT_TRUE(connection_.IsOpen());
  EXPECT_THROW(CAdoCommand(connection_, u"No such procedure"), fabrio::ComError);

  CAdoCommand login(connection_, u"Login");
  connection_.Close();
  EXPECT_FALSE(connection_.IsOpen());
  // A command made before Close cannot execute after it.
  EXPECT_THROW(login.Execute(), fabrio::ComError);
  // A command built on a closed connection fails in its constructor with an AdoException carrying
  // this text.
  EXPECT_EQ(AdoText([&] { CAdoCommand late(connection_, u"Login"); }),
            "CAdoCommand::ctor. putref_ActiveConnection failed");

  CAdoConnection never;
  EXPECT_FALSE(never.IsOpen());
  // The folder does not exist, so Open throws and the connection stays closed.
  EXPECT_THROW(never.Open(u"sqlite:" + platform::FromUtf8(folder_.File("no/such/folder/x.sqlite3"))),
               fabrio::ComError);
  EXPECT_FALSE(never.IsOpen());
}

TEST(AdoTextTest, ConnectionStringsAndErrorTexts) {
  test_support::TempFolder data("lv-ado-data");
  // XDG_DATA_HOME points into the temp folder, so the offline database path falls under data.
  test_support::ScopedVariable xdg("XDG_DATA_HOME", data.path());
  struct Case {
    const char16_t* server;
    const char16_t* database;
    bool offline;
    std::u16string expected;
  };
  // If no FreeTDS library is found, the expected driver name falls back to "FreeTDS".
  const std::u16string tds = platform::db::FindOdbcDriver("libtdsodbc.so");
  const std::u16string offline = u"sqlite:" + platform::FromUtf8(data.path()) + u"/lumivane/fabrio.sqlite3";
  // Inside braces a "}" is doubled, so "Fab}rio" becomes "{Fab}}rio}".
  const Case cases[] = {
      // No server, or a server without a database: no connection at all.
      {u"", u"", false, u""},
      {u"", u"Factory", false, u""},
      {u"db1", u"", false, u""},
      // The offline database, chosen: the station's own file, its folder
      // made, whatever the server's fields hold.
      {u"", u"", true, offline},
      {u"db1", u"Factory", true, offline},
      // Values are quoted: a "}" or ";" cannot end one or add a keyword.
      {u"db1\\sql;UID=sa", u"Fab}rio", false,
       u"DRIVER={" + (tds.empty() ? std::u16string(u"FreeTDS") : tds) +
           u"};SERVER={db1\\sql;UID=sa};DATABASE={Fab}}rio};Trusted_Connection={Yes};"},
  };
  for (const Case& c : cases) {
    // On a mismatch, the server and the offline flag identify the failing case.
    EXPECT_EQ(platform::ToUtf8(fabrio::BuildConnectionString(c.server, c.database, c.offline)),
              platform::ToUtf8(c.expected))
        << platform::ToUtf8(c.server) << " " << c.offline;
  }
  // Building the offline string created the lumivane folder.
  EXPECT_TRUE(std::filesystem::is_directory(data.File("lumivane")));

  EXPECT_EQ(fabrio::FormatComError(fabrio::ComError(E_FAIL, u"Login failed for user.")),
            u"Login failed for user.");
  // With an empty message, the code's own text is used: E_FAIL gives "Unspecified error".
  EXPECT_EQ(fabrio::FormatComError(fabrio::ComError(E_FAIL, u"")), u"Unspecified error");
  // A code with no known text prints as "Unknown error" followed by its hex value.
  EXPECT_EQ(fabrio::FormatComError(fabrio::ComError(LV_HR(0x80040E14), u"")), u"Unknown error 0x80040E14");
}

}  // namespace
