// The engine's logging into a real PostgreSQL server (started by the test,
// reached through the psqlODBC driver) while the server restarts in the
// middle of a session, as a factory's server does for an update: the engine
// notices the lost connection, says so in the log, connects again and goes
// on logging in the same login and session; with the server away it says
// that logging stopped, and "New Sample" takes it up again once the server
// is back. Either way the login's row is closed when the engine ends.
// The engine prepared every logging call's procedure again from the
// server's catalog, and the driver crashes on a catalog call over a lost
// connection.
//
// Through a relay that loses the answer to one call after the server ran
// it, the call is not sent again: the operator is told that the database
// may have recorded it. The reconnection sent it again and the database
// held it twice, with nothing said.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "factorytest/ado_command.h"
#include "factorytest/arm_handler.h"
#include "factorytest/boot_monitor_simulator.h"
#include "factorytest/factory_procedures.h"
#include "factorytest/test_text.h"
#include "platform/base/strings.h"
#include "postgres_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "tcp_relay.h"

namespace fabrio {
namespace {

class NoticeWatcher : public CARMmonWatcher {
 public:
  void OnDataSent(const std::string&) override {}
  void OnDataReceived(const std::string&) override {}
  void OnStateChanged(const std::u16string& state, const std::u16string&, const std::u16string&,
                      int) override {
    std::lock_guard<std::mutex> hold(mutex_);
    state_ = Utf8(state);
  }
  void OnError(const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    errors_.push_back(Utf8(text));
  }
  // The notice of a slow answer says how fast the machine is, not what
  // the engine did: on a loaded machine any call may give one, so it is
  // kept out of the notices the tests count.
  void OnNotice(const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string line = Utf8(text);
    if (line.rfind("The database is not answering ", 0) == 0) return;
    notices_.push_back(std::move(line));
  }
  std::string State() {
    std::lock_guard<std::mutex> hold(mutex_);
    return state_;
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return errors_;
  }
  std::vector<std::string> Notices() {
    std::lock_guard<std::mutex> hold(mutex_);
    return notices_;
  }

 private:
  std::mutex mutex_;
  std::string state_;
  std::vector<std::string> errors_;
  std::vector<std::string> notices_;
};

class DatabaseLoggingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_.Start(factorytest_support::kFactoryProcedures); }
  static void TearDownTestSuite() { server_.Stop(); }
  void SetUp() override {
    if (!server_.Missing().empty()) GTEST_SKIP() << "PostgreSQL tests skipped: " << server_.Missing();
    ASSERT_TRUE(server_.StartError().empty()) << server_.StartError();
    ASSERT_TRUE(monitor.ok());
    server_->Psql("TRUNCATE logins, sessions, steps");
    ASSERT_TRUE(connection.Open(ConnectionString(server_->port())));
  }
  static std::u16string ConnectionString(int port) {
    return server_->OdbcConnectionString(port) + u"LowerCaseIdentifier=1;";
  }
  // Every login of the test logged out (on the database thread, which
  // nobody waits for).
  bool AllLoggedOut() {
    return test_support::WaitUntil(
        [&] { return Query("SELECT count(*) FROM logins WHERE NOT logged_out") == "0\n"; }, kLongestStep);
  }
  void StartEngine() {
    EngineOptions options;
    options.openLine = [this](const std::u16string&) { return monitor.Line(); };
    engine = std::make_unique<CARMmonHandler>(platform::FromUtf8(monitor.DevicePath()),
                                              platform::FromUtf8(LV_FACTORYTEST_SCRIPTS "/ARMmonScript.xml"),
                                              &watcher, &connection, u"/srv/images/module.bin", options);
    monitor.Start();
  }
  void TearDown() override {
    engine.reset();
    monitor.Stop();
  }

  // A run goes through the database at each step: on a busy machine under
  // a sanitizer a step can take seconds, so the waits allow a minute.
  static constexpr std::chrono::seconds kLongestStep{60};
  bool WaitForState(const std::string& state) {
    return test_support::WaitUntil([&] { return watcher.State() == state; }, kLongestStep);
  }
  static std::string Query(const std::string& sql) { return server_->Psql(sql); }

  static inline db_test::SuiteServer server_;
  test_support::TempFolder folder{"fabrio-pg"};
  test_support::ScopedVariable registry{"LUMIVANE_REGISTRY_DIR", folder.File("registry")};
  factorytest_support::BootMonitorSimulator monitor;
  NoticeWatcher watcher;
  CAdoConnection connection;
  std::unique_ptr<CARMmonHandler> engine;
};

TEST_F(DatabaseLoggingTest, TheServerRestartingMidSessionLosesNoLogEntry) {
  StartEngine();
  ASSERT_TRUE(WaitForState("AskBox"));
  // The address and the serial are logged; then the server restarts.
  server_->Restart();
  engine->InjectInput(u"42");
  ASSERT_TRUE(WaitForState("Done")) << (watcher.Errors().empty() ? "" : watcher.Errors()[0]);
  EXPECT_TRUE(watcher.Errors().empty()) << watcher.Errors()[0];
  const std::vector<std::string> notices = watcher.Notices();
  ASSERT_EQ(notices.size(), 2u) << testing::PrintToString(notices);
  EXPECT_EQ(notices[0].rfind("The database connection is lost: ", 0), 0u) << notices[0];
  EXPECT_EQ(notices[1], "Connected to the database again");
  // One session, its three steps, the box's after the restart.
  EXPECT_EQ(Query("SELECT step || '=' || value FROM steps WHERE session_id = (SELECT max(id) FROM sessions) "
                  "ORDER BY step"),
            "address=10.0.0.50\nbox=42\nserial=2\n");
  EXPECT_EQ(Query("SELECT count(*) FROM sessions"), "1\n");

  // The next sample goes on in the same login.
  engine->Restart();
  monitor.PowerOn();
  ASSERT_TRUE(WaitForState("AskBox"));
  EXPECT_EQ(Query("SELECT count(DISTINCT login_id) || ' ' || count(*) FROM sessions"), "1 2\n");
  engine.reset();
  EXPECT_TRUE(AllLoggedOut());
}

TEST_F(DatabaseLoggingTest, AServerThatStaysAwayStopsTheLoggingUntilItIsBack) {
  StartEngine();
  ASSERT_TRUE(WaitForState("AskBox"));
  server_->Stop();
  engine->InjectInput(u"42");
  ASSERT_TRUE(test_support::WaitUntil([&] { return !watcher.Errors().empty(); }, kLongestStep));
  EXPECT_EQ(watcher.Errors()[0].rfind("The database connection is lost and cannot be made again: ", 0), 0u)
      << watcher.Errors()[0];
  EXPECT_NE(watcher.Errors()[0].find("Logging has stopped"), std::string::npos) << watcher.Errors()[0];
  EXPECT_EQ(watcher.State(), "Not Ready");
  // No new sample runs unlogged while the server is away.
  engine->Restart();
  ASSERT_TRUE(test_support::WaitUntil([&] { return watcher.Errors().size() == 2; }, kLongestStep));
  EXPECT_EQ(watcher.State(), "Not Ready");

  server_->Start();
  engine->Restart();
  ASSERT_TRUE(WaitForState("Boot"));
  monitor.PowerOn();
  ASSERT_TRUE(WaitForState("AskBox"));
  EXPECT_EQ(Query("SELECT count(*) FROM sessions"), "2\n");
  engine.reset();
  EXPECT_TRUE(AllLoggedOut());
}

// The main window keeps its connection while it makes a new engine (after
// its settings are confirmed): the server may have restarted since the
// connection was opened, with nobody there to notice. The new engine's
// first call finds the connection gone, makes it again and logs in.
TEST_F(DatabaseLoggingTest, AnEngineMadeOnAConnectionLostSinceItWasOpenedLogsIn) {
  server_->Restart();
  StartEngine();
  ASSERT_TRUE(WaitForState("AskBox"));
  const std::vector<std::string> notices = watcher.Notices();
  EXPECT_EQ(notices.size(), 2u) << testing::PrintToString(notices);
  EXPECT_EQ(Query("SELECT count(*) FROM logins") + Query("SELECT count(*) FROM sessions"), "1\n1\n");
  engine.reset();
  EXPECT_TRUE(AllLoggedOut());
}

// A call whose answer is lost after the server ran it (the relay passes
// the call and drops the answer): the station cannot know whether it was
// recorded, so it is not sent again; the operator is told, the test stops
// ("Not Ready"), and New Sample goes on from a new connection. A call is
// still made again where the connection had gone before it was sent (the
// server restarting, above).
struct LostAnswer {
  const char* name;
  const char* call;  // what the call's text holds, as the relay sees it
  const char* what;  // how the operator's box names it
  const char* rows;  // how many rows of it the database holds
};

class LostAnswerTest : public DatabaseLoggingTest, public ::testing::WithParamInterface<LostAnswer> {};

TEST_P(LostAnswerTest, IsNotSentAgainAndTheOperatorIsTold) {
  const LostAnswer& c = GetParam();
  db_test::TcpRelay relay(server_->port());
  connection.Close();
  ASSERT_TRUE(connection.Open(ConnectionString(relay.port())));
  relay.LoseTheAnswerTo(c.call);
  StartEngine();
  // The test stops there, or (sending the call again) runs on to the box.
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return !watcher.Errors().empty() || watcher.State() == "AskBox"; }, kLongestStep));
  EXPECT_EQ(Query(c.rows), "1\n");
  ASSERT_FALSE(watcher.Errors().empty());
  const std::string error = watcher.Errors()[0];
  EXPECT_EQ(error.rfind(std::string("The connection to the database broke after ") + c.what +
                            " was sent: the database may have recorded it, so it was not sent again",
                        0),
            0u)
      << error;
  EXPECT_EQ(watcher.State(), "Not Ready");
  EXPECT_EQ(relay.AnswersLost(), 1);

  // The next sample starts on a new connection and runs.
  engine->Restart();
  ASSERT_TRUE(WaitForState("Boot"));
  monitor.PowerOn();
  ASSERT_TRUE(WaitForState("AskBox"));
  EXPECT_EQ(watcher.Errors().size(), 1u);
  engine.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LostAnswerTest,
    ::testing::Values(LostAnswer{"Login", "Login($", "the login", "SELECT count(*) FROM logins"},
                      LostAnswer{"StartTestSession", "StartTestSession($", "the start of the test session",
                                 "SELECT count(*) FROM sessions"},
                      LostAnswer{"LogAddress", "LogAddress($", "the logging call LogAddress",
                                 "SELECT count(*) FROM steps WHERE step = 'address'"}),
    [](const ::testing::TestParamInfo<LostAnswer>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fabrio
