// The ODBC backend end to end: a PostgreSQL server started for these tests,
// reached through the psqlODBC driver (directly, or through a relay that
// loses an answer), with PL/pgSQL stand-ins for the factory's procedures. PostgreSQL functions are the stored
// procedures here; the driver sends "{? = call f(?,...)}" as a query of the function and hands its result
// back as the return value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "factorytest/ado_command.h"
#include "platform/base/strings.h"
#include "platform/db/gateway.h"
#include "postgres_server.h"
#include "tcp_relay.h"

namespace {

using platform::db::DataType;
using platform::db::Direction;
using platform::db::ReturnValue;
using platform::db::Value;

// Unquoted names: PostgreSQL folds them to lower case, and the catalog
// lists them so. The parameters keep the factory's names ("@UserName")
// as quoted identifiers.
constexpr char kStandIns[] = R"sql(
CREATE TABLE logins(id serial PRIMARY KEY, user_name text, workstation text, logged_out boolean NOT NULL DEFAULT false);
CREATE TABLE sessions(id serial PRIMARY KEY, login_id integer NOT NULL, serial_number text, product_type_id integer);
CREATE TABLE power_tests(session_id integer, voltage double precision, passed boolean, note text);

CREATE FUNCTION login("@UserName" text, "@Workstation" text) RETURNS integer LANGUAGE plpgsql AS $$
DECLARE new_id integer;
BEGIN
  INSERT INTO logins(user_name, workstation) VALUES ("@UserName", "@Workstation") RETURNING id INTO new_id;
  RETURN new_id;
END $$;

CREATE FUNCTION starttestsession("@LoginId" integer, "@SerialNumber" text, "@PCBAssemblyNumber" text,
                                 "@OSImageVersion" text, "@AppVersion" text, "@ProductTypeId" integer)
RETURNS integer LANGUAGE plpgsql AS $$
DECLARE new_id integer;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM logins WHERE id = "@LoginId" AND NOT logged_out) THEN
    RAISE EXCEPTION 'login % is not logged in', "@LoginId";
  END IF;
  INSERT INTO sessions(login_id, serial_number, product_type_id)
    VALUES ("@LoginId", "@SerialNumber", "@ProductTypeId") RETURNING id INTO new_id;
  RETURN new_id;
END $$;

CREATE FUNCTION logout("@LoginId" integer) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  UPDATE logins SET logged_out = true WHERE id = "@LoginId";
END $$;

CREATE FUNCTION log_power("@SessionId" integer, "@Voltage" double precision, "@Passed" boolean, "@Note" text)
RETURNS integer LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO power_tests VALUES ("@SessionId", "@Voltage", "@Passed", "@Note");
  RETURN 0;
END $$;

-- The same name with "_" in place of any character: a catalog pattern that
-- is not escaped would list this one too.
CREATE FUNCTION logxpower("@Other" integer) RETURNS integer LANGUAGE sql AS 'SELECT 1';

-- Twenty inputs; with the return value the twentieth is the procedure's
-- twenty-first parameter, which is never sent (its default applies).
CREATE FUNCTION wide("@P1" int, "@P2" int, "@P3" int, "@P4" int, "@P5" int, "@P6" int, "@P7" int, "@P8" int,
                     "@P9" int, "@P10" int, "@P11" int, "@P12" int, "@P13" int, "@P14" int, "@P15" int,
                     "@P16" int, "@P17" int, "@P18" int, "@P19" int, "@P20" int DEFAULT 1000)
RETURNS integer LANGUAGE sql AS
'SELECT $1+$2+$3+$4+$5+$6+$7+$8+$9+$10+$11+$12+$13+$14+$15+$16+$17+$18+$19+$20';
)sql";

class OdbcPostgresTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_.Start(kStandIns); }
  static void TearDownTestSuite() { server_.Stop(); }
  void SetUp() override {
    if (!server_.Missing().empty()) GTEST_SKIP() << "PostgreSQL tests skipped: " << server_.Missing();
    ASSERT_TRUE(server_.StartError().empty()) << server_.StartError();
    connection_ = platform::db::Open(server_->OdbcConnectionString());
  }
  void TearDown() override {
    if (connection_) connection_->Close();
  }

  // The names of a prepared procedure's parameters, comma-separated.
  static std::string Names(const platform::db::Procedure& procedure) {
    std::string names;
    for (const auto& parameter : procedure.Parameters()) {
      names += (names.empty() ? "" : ",") + platform::ToUtf8(parameter.name);
    }
    return names;
  }

  std::int64_t CallLogin(const std::u16string& user) {
    auto login = connection_->Prepare(u"login");
    login->Set(1, user);
    login->Set(2, std::u16string(u"bench-7"));
    login->Execute(ReturnValue::kWanted);
    return std::get<std::int64_t>(login->Get(0));
  }

  static inline db_test::SuiteServer server_;
  std::shared_ptr<platform::db::Connection> connection_;
};

TEST_F(OdbcPostgresTest, DiscoversParametersWithTheReturnValueFirst) {
  struct Case {
    const char16_t* procedure;
    const char* names;
    Direction first_direction;
    DataType last_type;
  };
  const Case cases[] = {
      {u"login", "@RETURN_VALUE,@UserName,@Workstation", Direction::kReturnValue, DataType::kText},
      {u"starttestsession",
       "@RETURN_VALUE,@LoginId,@SerialNumber,@PCBAssemblyNumber,@OSImageVersion,@AppVersion,@ProductTypeId",
       Direction::kReturnValue, DataType::kInteger},
      // A function without a result has no return value.
      {u"logout", "@LoginId", Direction::kInput, DataType::kInteger},
      {u"log_power", "@RETURN_VALUE,@SessionId,@Voltage,@Passed,@Note", Direction::kReturnValue,
       DataType::kText},
      // Schema-qualified.
      {u"public.logxpower", "@RETURN_VALUE,@Other", Direction::kReturnValue, DataType::kInteger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.procedure));
    auto procedure = connection_->Prepare(c.procedure);
    EXPECT_EQ(Names(*procedure), c.names);
    EXPECT_EQ(procedure->Parameters().front().direction, c.first_direction);
    EXPECT_EQ(procedure->Parameters().back().type, c.last_type);
  }
  auto power = connection_->Prepare(u"log_power");
  EXPECT_EQ(power->Parameters()[2].type, DataType::kReal);
  EXPECT_EQ(power->Parameters()[2].type_name, "float8");
}

TEST_F(OdbcPostgresTest, ReturnValuesCarryTheNewIds) {
  const std::int64_t first = CallLogin(u"alice");
  const std::int64_t second = CallLogin(u"b\u00f6b");  // a name beyond ASCII
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(server_->Psql("SELECT user_name, workstation FROM logins WHERE id = " + std::to_string(second)),
            "b\xc3\xb6"
            "b|bench-7\n");

  auto session = connection_->Prepare(u"starttestsession");
  session->Set(1, second);
  session->Set(2, std::u16string(u"SN-0042"));
  session->Set(6, std::int64_t{7});
  session->Execute(ReturnValue::kWanted);
  const std::int64_t session_id = std::get<std::int64_t>(session->Get(0));
  EXPECT_EQ(server_->Psql("SELECT login_id, serial_number, product_type_id FROM sessions WHERE id = " +
                          std::to_string(session_id)),
            std::to_string(second) + "|SN-0042|7\n");

  // Logout has no return value: called without one. A session for the
  // login afterwards is refused by the server, with its own words.
  auto logout = connection_->Prepare(u"logout");
  logout->Set(0, second);
  EXPECT_THROW(logout->Execute(ReturnValue::kWanted), platform::db::Error);
  logout->Execute(ReturnValue::kNone);
  try {
    session->Execute(ReturnValue::kWanted);
    FAIL() << "a session for a logged-out login was opened";
  } catch (const platform::db::Error& error) {
    EXPECT_NE(std::string(error.what()).find("is not logged in"), std::string::npos) << error.what();
    EXPECT_EQ(error.state(), "P0001");
  }
}

TEST_F(OdbcPostgresTest, LogCallSendsEveryKindOfValue) {
  auto log = connection_->Prepare(u"log_power");
  log->Set(1, std::int64_t{12});
  log->Set(2, 4.75);
  log->Set(3, std::int64_t{1});
  // "@Note" never set: sent as NULL.
  log->Execute(ReturnValue::kNone);
  // Values of another kind than the parameter's are converted, as a
  // script's literals may need.
  log->Set(1, std::u16string(u"13"));
  log->Set(2, std::int64_t{5});
  log->Set(4, std::int64_t{42});
  log->Execute(ReturnValue::kNone);
  EXPECT_EQ(
      server_->Psql("SELECT session_id, voltage, passed, coalesce(note, '-') FROM power_tests ORDER BY 1"),
      "12|4.75|t|-\n13|5|t|42\n");
}

TEST_F(OdbcPostgresTest, OnlyTheFirstTwentyParametersTakePart) {
  auto wide = connection_->Prepare(u"wide");
  ASSERT_EQ(wide->Parameters().size(), platform::db::kMaxParameters);
  EXPECT_EQ(platform::ToUtf8(wide->Parameters().back().name), "@P19");
  for (std::size_t i = 1; i < wide->Parameters().size(); ++i) wide->Set(i, static_cast<std::int64_t>(i));
  wide->Execute(ReturnValue::kWanted);
  EXPECT_EQ(std::get<std::int64_t>(wide->Get(0)), 190 + 1000);  // 1 + ... + 19, and "@P20"'s default
}

TEST_F(OdbcPostgresTest, RefusesNamesThatAreNotIdentifiersBeforeAnySql) {
  // The log shows every statement the server runs: a good name reaches it.
  connection_->Prepare(u"login");
  ASSERT_NE(server_->Log().find("login"), std::string::npos);

  const char16_t* bad_names[] = {
      u"login'zz--", u"login(1); DROP TABLE logins", u"a.b.c", u"1login", u"", u"login\"", u".login",
      u"login."};
  for (const char16_t* name : bad_names) {
    SCOPED_TRACE(platform::ToUtf8(name));
    EXPECT_THROW(connection_->Prepare(name), platform::db::Error);
  }
  EXPECT_EQ(server_->Log().find("zz--"), std::string::npos);
  EXPECT_EQ(server_->Log().find("DROP TABLE"), std::string::npos);
  EXPECT_EQ(server_->Psql("SELECT count(*) FROM pg_tables WHERE tablename = 'logins'"), "1\n");
}

TEST_F(OdbcPostgresTest, UnknownProceduresAndClosedConnectionsFail) {
  EXPECT_THROW(connection_->Prepare(u"no_such_procedure"), platform::db::Error);
  // "_" matches only itself: logxpower is not log_power's namesake.
  EXPECT_EQ(connection_->Prepare(u"log_power")->Parameters().size(), 5u);

  auto login = connection_->Prepare(u"login");
  EXPECT_TRUE(connection_->IsOpen());
  connection_->Close();
  EXPECT_FALSE(connection_->IsOpen());
  EXPECT_THROW(login->Execute(ReturnValue::kWanted), platform::db::Error);
  EXPECT_THROW(connection_->Prepare(u"login"), platform::db::Error);
}

TEST_F(OdbcPostgresTest, AdoCommandCallsThroughOdbc) {
  fabrio::CAdoConnection connection;
  ASSERT_TRUE(connection.Open(server_->OdbcConnectionString()));
  fabrio::CAdoCommand login(connection, u"login");
  VARIANT user;
  VariantInit(&user);
  user.vt = VT_BSTR;
  user.bstrVal = SysAllocString(u"carol");
  EXPECT_TRUE(login.SetParameter(u"@username", user));  // any ASCII case
  EXPECT_TRUE(login.SetParameter(u"@WORKSTATION", user));
  VariantClear(&user);
  long id = 0;
  ASSERT_TRUE(login.Execute(&id));
  EXPECT_EQ(server_->Psql("SELECT user_name FROM logins WHERE id = " + std::to_string(id)), "carol\n");

  try {
    fabrio::CAdoCommand missing(connection, u"no_such_procedure");
    FAIL() << "an unknown procedure was prepared";
  } catch (const fabrio::ComError& error) {
    EXPECT_NE(platform::ToUtf8(fabrio::FormatComError(error)).find("no_such_procedure"), std::string::npos);
  }
}

// A procedure is described once per connection: preparing it again, or
// cloning a prepared one (which keeps its values), asks the server nothing
// (the server logs every statement it runs).
// Debian's psqlODBC is set to keep a communication log of each connection
// in /tmp; a connection and a call of ours leave no such file behind.
TEST_F(OdbcPostgresTest, LeavesNoDriverLogInTmp) {
  EXPECT_GT(CallLogin(u"log-check"), 0);
  connection_->Close();
  connection_.reset();
  const std::string pid = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    std::string name = entry.path().filename().string();
    if (name.rfind("psqlodbc_", 0) != 0 && name.rfind("mylog_", 0) != 0) continue;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    name.resize(name.size() - 4);
    const std::size_t digits = name.find_last_not_of("0123456789") + 1;
    EXPECT_NE(name.substr(digits), pid) << "the driver logged to " << entry.path();
  }
}

TEST_F(OdbcPostgresTest, ProceduresAreDescribedOncePerConnection) {
  auto catalogQueries = [] {
    const std::string log = server_->Log();
    size_t count = 0;
    for (size_t at = log.find("pg_proc"); at != std::string::npos; at = log.find("pg_proc", at + 1)) ++count;
    return count;
  };
  const size_t before = catalogQueries();
  auto first = connection_->Prepare(u"log_power");
  const size_t described = catalogQueries();
  EXPECT_GT(described, before);
  first->Set(1, std::int64_t{21});
  auto again = connection_->Prepare(u"log_power");
  auto copy = first->Clone();
  EXPECT_EQ(catalogQueries(), described);
  EXPECT_EQ(Names(*again), Names(*first));
  EXPECT_EQ(std::get<std::int64_t>(copy->Get(1)), 21);
  copy->Set(2, 1.5);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(first->Get(2))) << "the copy has values of its own";
  copy->Execute(ReturnValue::kNone);
  EXPECT_EQ(server_->Psql("SELECT voltage FROM power_tests WHERE session_id = 21"), "1.5\n");
}

// The server restarts under an open connection: the next call fails with
// the connection lost (nothing more is asked of the driver on it, not even
// a description), the connection is no longer open, and Reconnect makes it
// anew; the procedures prepared before work on the new one.
TEST_F(OdbcPostgresTest, ALostConnectionIsToldAndMadeAgain) {
  auto login = connection_->Prepare(u"login");
  login->Set(1, std::u16string(u"dora"));
  login->Set(2, std::u16string(u"bench-9"));
  login->Execute(ReturnValue::kWanted);
  server_->Restart();
  try {
    login->Execute(ReturnValue::kWanted);
    FAIL() << "a call over a connection whose server restarted went through";
  } catch (const platform::db::Error& error) {
    EXPECT_TRUE(error.connection_lost()) << error.what() << " [" << error.state() << "]";
    EXPECT_FALSE(error.may_have_run()) << "the connection was found gone before the call was sent";
  }
  EXPECT_FALSE(connection_->IsOpen());
  try {
    connection_->Prepare(u"logout");
    FAIL() << "a procedure was described over a lost connection";
  } catch (const platform::db::Error& error) {
    EXPECT_TRUE(error.connection_lost()) << error.what();
  }
  connection_->Reconnect();
  EXPECT_TRUE(connection_->IsOpen());
  login->Execute(ReturnValue::kWanted);
  EXPECT_EQ(server_->Psql("SELECT count(*) FROM logins WHERE user_name = 'dora'"), "2\n");
  EXPECT_EQ(connection_->Prepare(u"logout")->Parameters().size(), 1u);
}

// The connection goes after the call was sent (a relay passes the call and
// loses the server's answer): the server ran it, and the failure says that
// it may have.
TEST_F(OdbcPostgresTest, AnAnswerLostAfterTheCallIsToldApart) {
  db_test::TcpRelay relay(server_->port());
  auto through = platform::db::Open(server_->OdbcConnectionString(relay.port()));
  auto power = through->Prepare(u"log_power");
  power->Set(1, std::int64_t{31});
  relay.LoseTheAnswerTo("log_power($");
  try {
    power->Execute(ReturnValue::kNone);
    FAIL() << "a call whose answer was lost went through";
  } catch (const platform::db::Error& error) {
    EXPECT_TRUE(error.connection_lost()) << error.what();
    EXPECT_TRUE(error.may_have_run()) << error.what();
  }
  EXPECT_EQ(relay.AnswersLost(), 1);
  EXPECT_EQ(server_->Psql("SELECT count(*) FROM power_tests WHERE session_id = 31"), "1\n");
  // Made again, the next call goes through.
  through->Reconnect();
  power->Execute(ReturnValue::kNone);
  EXPECT_EQ(server_->Psql("SELECT count(*) FROM power_tests WHERE session_id = 31"), "2\n");
}

TEST(OdbcOpenTest, AServerThatIsNotThereFailsWithTheDriversWords) {
  const std::u16string driver = platform::db::FindOdbcDriver("psqlodbcw.so");
  if (driver.empty())
    GTEST_SKIP() << "the PostgreSQL ODBC driver is not installed (Debian package odbc-postgresql)";
  // Port 1 on the loopback: nothing listens there.
  try {
    platform::db::Open(u"DRIVER={" + driver + u"};SERVER=127.0.0.1;PORT=1;DATABASE=postgres;UID=postgres;");
    FAIL() << "opened a connection to nothing";
  } catch (const platform::db::Error& error) {
    EXPECT_EQ(error.state(), "08001") << error.what();
  }
  EXPECT_THROW(platform::db::Open(u"DRIVER={/nonexistent/driver.so};"), platform::db::Error);
}

}  // namespace
