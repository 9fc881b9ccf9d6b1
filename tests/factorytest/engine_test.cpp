// The engine against the simulated boot monitor on a pseudo-terminal, with
// an SQLite database for its logging: whole test sessions from the first
// prompt to the last state, a new sample, a garbled line, and the failures
// the operator must see without the engine stalling.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "factorytest/ado_command.h"
#include "factorytest/arm_handler.h"
#include "factorytest/boot_monitor_simulator.h"
#include "factorytest/test_text.h"
#include "platform/base/strings.h"
#include "platform/db/gateway.h"
#include "platform/db/sqlite_backend.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace fabrio {
namespace {

using COMMUNICATION_CHANNEL::CSerialChannel;

struct StateReport {
  std::string state;
  std::string prompt;
  std::string input;
  int idle;
};

class RecordingWatcher : public CARMmonWatcher {
 public:
  void OnDataSent(const std::string& bytes) override {
    std::lock_guard<std::mutex> hold(mutex_);
    sent_.push_back(bytes);
  }
  void OnDataReceived(const std::string& bytes) override {
    if (failOn_ && bytes.find(failOn_) != std::string::npos) {
      failOn_ = nullptr;
      throw std::runtime_error("the watcher failed");
    }
    std::lock_guard<std::mutex> hold(mutex_);
    received_.push_back(bytes);
  }
  void OnStateChanged(const std::u16string& state, const std::u16string& prompt, const std::u16string& input,
                      int idle) override {
    std::lock_guard<std::mutex> hold(mutex_);
    states_.push_back(StateReport{Utf8(state), Utf8(prompt), Utf8(input), idle});
  }
  void OnError(const std::u16string& text) override {
    if (onError_) onError_();
    std::lock_guard<std::mutex> hold(mutex_);
    errors_.push_back(Utf8(text));
  }

  bool Busy() override { return busy_.load(); }
  void SetBusy(bool busy) { busy_.store(busy); }

  // The watcher throws from OnDataReceived for the first line that holds
  // `text` (the line stays unconsumed and comes again with the next data).
  void FailOn(const char* text) { failOn_ = text; }
  void OnErrorDo(std::function<void()> action) { onError_ = std::move(action); }

  StateReport LastState() {
    std::lock_guard<std::mutex> hold(mutex_);
    return states_.empty() ? StateReport{} : states_.back();
  }
  bool WaitForState(const std::string& state) {
    return test_support::WaitUntil([&] { return LastState().state == state; });
  }
  std::vector<std::string> States() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> names;
    for (const StateReport& report : states_) names.push_back(report.state);
    return names;
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<StateReport> states_;
  std::vector<std::string> received_;
  std::vector<std::string> sent_;
  std::vector<std::string> errors_;
  const char* failOn_ = nullptr;
  std::function<void()> onError_;
  std::atomic<bool> busy_{false};
};

class FactoryEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor.ok());
    // The station's logging procedures of the example script.
    platform::db::DeclareSqliteProcedure(
        database, u"LogAddress", {{u"@SessionId", "integer"}, {u"@Address", "text"}, {u"@Step", "text"}});
    platform::db::DeclareSqliteProcedure(database, u"LogSerial",
                                         {{u"@SessionId", "integer"}, {u"@Serial", "integer"}});
    platform::db::DeclareSqliteProcedure(database, u"LogBox",
                                         {{u"@SessionId", "integer"}, {u"@Box", "integer"}});
  }
  void TearDown() override {
    engine.reset();
    monitor.Stop();
  }

  void OpenDatabase() {
    ASSERT_TRUE(connection.Open(platform::db::SqliteConnectionString(platform::FromUtf8(database))));
  }
  // The engine opens the monitor's line as the held line it is.
  EngineOptions MonitorLine() {
    EngineOptions options;
    options.openLine = [this](const std::u16string&) { return monitor.Line(); };
    return options;
  }
  void StartEngine() {
    engine =
        std::make_unique<CARMmonHandler>(platform::FromUtf8(monitor.DevicePath()), ScriptPath(), &watcher,
                                         &connection, u"/srv/images/module.bin", MonitorLine());
  }
  static std::u16string ScriptPath() {
    return platform::FromUtf8(LV_FACTORYTEST_SCRIPTS "/ARMmonScript.xml");
  }

  // One sample from the monitor's banner to the last state, with the box
  // number the operator types.
  void RunSample(const char16_t* box) { RunSample(box, monitor); }
  void RunSample(const char16_t* box, factorytest_support::BootMonitorSimulator& on) {
    ASSERT_TRUE(watcher.WaitForState("AskBox"));
    EXPECT_EQ(watcher.LastState().prompt, "Enter the box number");
    EXPECT_EQ(watcher.LastState().input, "$BoxNumber");
    engine->InjectInput(box);
    ASSERT_TRUE(watcher.WaitForState("Done"));
    ASSERT_TRUE(on.WaitForReceived("reset\n"));
  }

  // The rows of a query, each row's columns joined with " ".
  std::vector<std::string> Rows(const char* sql) { return Rows(database, sql); }
  // Waits (bounded) until the query gives `rows`: the work of the database
  // thread that nobody waits for (a logout).
  bool RowsBecome(const char* sql, const std::vector<std::string>& rows) {
    return test_support::WaitUntil([&] { return Rows(sql) == rows; });
  }
  static std::vector<std::string> Rows(const std::string& file, const char* sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << file;
      sqlite3_close(db);
      return rows;
    }
    // The engine may be writing meanwhile (on its database thread).
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          const unsigned char* text = sqlite3_column_text(statement, i);
          row += (i ? " " : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }
  std::vector<std::string> LogRows(const std::string& file = std::string()) {
    return Rows(file.empty() ? database : file,
                "SELECT c.procedure, p.parameter, p.value FROM log_calls c JOIN log_call_parameters p ON "
                "p.call_id = c.id ORDER BY c.id, p.position");
  }

  test_support::TempFolder folder{"fabrio-engine"};
  test_support::ScopedVariable registry{"LUMIVANE_REGISTRY_DIR", folder.File("registry")};
  std::string database = folder.File("station.sqlite3");
  factorytest_support::BootMonitorSimulator monitor;
  RecordingWatcher watcher;
  CAdoConnection connection;
  std::unique_ptr<CARMmonHandler> engine;
};

TEST_F(FactoryEngineTest, WholeSessionFromTheFirstPromptToTheLastState) {
  OpenDatabase();
  StartEngine();
  // The startup state asks the operator to power the module on.
  EXPECT_EQ(watcher.LastState().state, "Boot");
  EXPECT_EQ(watcher.LastState().idle, 1);
  EXPECT_EQ(Utf8(engine->GetVariableText(u"$imagefile")), "module.bin");

  monitor.Start();
  RunSample(u"42");
  // One break, then each command with its variables put in.
  EXPECT_EQ(monitor.Received(), "\x03setip  10.0.0.50 \nserial  2 \nsetbox  42 \nreset\n");
  const StateReport last = watcher.LastState();
  EXPECT_EQ(last.prompt, "Test passed: take the next sample");
  EXPECT_EQ(last.idle, 1);
  // The operator's answer is logged as a received line.
  const std::vector<std::string> lines = watcher.Received();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "$BoxNumber @value=42"), lines.end());
  EXPECT_EQ(Utf8(engine->GetVariableText(u"$ModuleIP")), "10.0.0.50");

  EXPECT_EQ(Rows("SELECT COUNT(*) FROM test_sessions"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(LogRows(),
            (std::vector<std::string>{"LogAddress @SessionId 1", "LogAddress @Address 10.0.0.50",
                                      "LogAddress @Step address", "LogSerial @SessionId 1",
                                      "LogSerial @Serial 2", "LogBox @SessionId 1", "LogBox @Box 42"}));

  // The engine's end logs the workstation out, on the database thread.
  engine.reset();
  EXPECT_TRUE(RowsBecome("SELECT logged_out IS NOT NULL FROM logins", {"1"}));
}

// The station's offline database records every logging call of the script
// with the parameters the script names, without any declaration.
TEST_F(FactoryEngineTest, TheOfflineDatabaseRecordsEveryLoggingCallAsItIs) {
  const std::string offline = folder.File("offline.sqlite3");
  ASSERT_TRUE(connection.Open(platform::db::SqliteConnectionString(platform::FromUtf8(offline))));
  StartEngine();
  monitor.Start();
  RunSample(u"42");
  EXPECT_EQ(LogRows(offline),
            (std::vector<std::string>{"LogAddress @Address 10.0.0.50", "LogAddress @SessionId 1",
                                      "LogAddress @Step address", "LogSerial @Serial 2",
                                      "LogSerial @SessionId 1", "LogBox @Box 42", "LogBox @SessionId 1"}));
}

TEST_F(FactoryEngineTest, NewSampleOpensANewSession) {
  OpenDatabase();
  StartEngine();
  monitor.Start();
  RunSample(u"42");

  // The restart goes back to the start-up state (what the line still brings
  // from the first sample may move it on at once).
  const size_t before = watcher.States().size();
  engine->Restart();
  EXPECT_TRUE(test_support::WaitUntil([&] {
    const std::vector<std::string> states = watcher.States();
    return std::find(states.begin() + before, states.end(), "Boot") != states.end();
  }));
  monitor.PowerOn();
  RunSample(u"43");

  const std::string sent = monitor.Received();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\x03'), 2);  // one break per sample
  EXPECT_EQ(Rows("SELECT id FROM test_sessions ORDER BY id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Rows("SELECT p.value FROM log_calls c JOIN log_call_parameters p ON p.call_id = c.id "
                 "WHERE c.procedure = 'LogBox' ORDER BY c.id, p.position"),
            (std::vector<std::string>{"1", "42", "2", "43"}));
  EXPECT_EQ(Utf8(engine->GetVariableText(u"$SessionId")), "2");
}

TEST_F(FactoryEngineTest, GarbledLineIsDroppedAndTheNextPromptRecovers) {
  OpenDatabase();
  StartEngine();
  monitor.GarbleNextAnswer();  // the answer to the first command
  monitor.Start();
  RunSample(u"7");
  EXPECT_EQ(monitor.Received(), "\x03setip  10.0.0.50 \nsetip  10.0.0.50 \nserial  2 \nsetbox  7 \nreset\n");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM log_calls WHERE procedure = 'LogAddress'"),
            (std::vector<std::string>{"1"}));
}

TEST_F(FactoryEngineTest, ProcessingErrorReachesTheWatcherWithTheEngineFree) {
  watcher.FailOn("Autoboot");
  // While the operator looks at the error, the UI thread must still get
  // into the engine.
  std::atomic<bool> engineFree{false};
  std::atomic<CARMmonHandler*> running{nullptr};
  watcher.OnErrorDo([&] {
    auto read = std::async(std::launch::async, [&] { return running.load()->GetVariableText(u"$TargetIP"); });
    engineFree = test_support::WaitUntil(
        [&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    read.get();
  });
  StartEngine();  // no database
  running = engine.get();
  monitor.Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return !watcher.Errors().empty(); }));
  EXPECT_EQ(watcher.Errors(), (std::vector<std::string>{"the watcher failed"}));
  EXPECT_TRUE(engineFree.load()) << "the error was reported with the engine lock held";
  // No state from now on: every line reports "Not Ready".
  ASSERT_TRUE(monitor.WaitForReceived("\x03"));
  EXPECT_EQ(watcher.LastState().state, "Not Ready");
  EXPECT_EQ(monitor.CommandsAnswered(), 0);
}

TEST_F(FactoryEngineTest, ReceivedBytesAreCutIntoLinesAndGrowingPieces) {
  ASSERT_TRUE(folder.Write("script.xml", R"(<S><STARTUPSTATE>Wait</STARTUPSTATE>
<STATE><TAG>Wait</TAG><ENTRY><MESSAGE>boot ok</MESSAGE><NEXTSTATE>Ok</NEXTSTATE></ENTRY></STATE>
<STATE><TAG>Ok</TAG><PROMPT>ready</PROMPT>
<ENTRY><MESSAGE>again</MESSAGE><NEXTSTATE>Wait</NEXTSTATE></ENTRY></STATE></S>)"));
  engine = std::make_unique<CARMmonHandler>(platform::FromUtf8(monitor.DevicePath()),
                                            platform::FromUtf8(folder.File("script.xml")), &watcher, nullptr,
                                            u"", MonitorLine());
  const struct {
    const char* bytes;
    std::vector<std::string> received;  // everything reported so far
    const char* state;
  } steps[] = {
      // A piece without a line end that matches nothing stays and grows.
      {"boot ", {}, "Wait"},
      {"ok ", {"boot ok "}, "Ok"},
      // CR LF: the line, then the empty line after the removed CR.
      {"text\r\n", {"boot ok ", "text", ""}, "Ok"},
      {"again\n", {"boot ok ", "text", "", "again"}, "Wait"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.bytes);
    engine->ProcessReceivedData(step.bytes);
    EXPECT_EQ(watcher.Received(), step.received);
    EXPECT_EQ(watcher.LastState().state, step.state);
  }
  EXPECT_EQ(watcher.States(), (std::vector<std::string>{"Wait", "Ok", "Wait"}));
}

// A monitor that sends a long run of words without a line end: what waits
// for a line end stays bounded, nothing of it is lost (it is shown as lines
// of at most kMaxLineBytes), and the prompt after it is answered.
TEST_F(FactoryEngineTest, TextWithoutALineEndIsTakenInBoundedLines) {
  StartEngine();
  std::string words;
  while (words.size() < 40 * 1024) words += "noise ";
  for (size_t at = 0; at < words.size(); at += CSerialChannel::kChunkSize)
    engine->ProcessReceivedData(words.substr(at, CSerialChannel::kChunkSize));
  engine->ProcessReceivedData("\r\nARMmon> ");
  EXPECT_EQ(watcher.LastState().state, "Address");

  std::string shown;
  for (const std::string& line : watcher.Received()) {
    EXPECT_LE(line.size(), CARMmonHandler::kMaxLineBytes);
    if (line != "ARMmon> ") shown += line;
  }
  EXPECT_EQ(shown, words);
}

// A monitor that sends faster than the watcher shows what it sends (a line
// of nothing but line ends on a fast line, say): while the watcher is
// behind, the engine holds the line back rather than keep what waits to be
// shown without end (it kept all, 1.5 GB after 30 s of a pseudo-terminal's
// flood), and then goes on with every line, in order. An engine that is
// held back is still free for the operator, and stops.
TEST_F(FactoryEngineTest, AWatcherThatIsBehindHoldsTheLineBack) {
  watcher.SetBusy(true);
  StartEngine();
  std::string lines;
  for (int i = 0; lines.size() < 8 * 1024 * 1024; ++i) lines += "line " + std::to_string(i) + "\r\n";
  const size_t taken = monitor.SendWhatFits(lines, std::chrono::milliseconds(300));
  // What the pseudo-terminal buffers and the engine's few waiting chunks.
  EXPECT_LT(taken, 1024u * 1024u);
  EXPECT_EQ(Utf8(engine->GetVariableText(u"$ImageFile")), "module.bin");

  // Every whole line that the line took comes, in order, once the watcher
  // has caught up.
  std::vector<std::string> expected;
  for (size_t at = 0, end; (end = lines.find("\r\n", at)) != std::string::npos && end + 2 <= taken;
       at = end + 2) {
    expected.push_back(lines.substr(at, end - at));
    expected.push_back("");  // the LF after the CR
  }
  watcher.SetBusy(false);
  ASSERT_TRUE(test_support::WaitUntil([&] { return watcher.Received().size() >= expected.size(); }));
  std::vector<std::string> received = watcher.Received();
  received.resize(expected.size());
  EXPECT_EQ(received, expected);

  // Held back once more, with the line full: the engine still ends.
  watcher.SetBusy(true);
  monitor.SendWhatFits(lines, std::chrono::milliseconds(300));
  engine.reset();
}

// A monitor that goes away mid-session (its cable pulled, its adapter
// gone, here its end of the pseudo-terminal closed) is reported once: the
// engine has no state, "Not Ready", and the operator is told why. Nothing was said, and the window waited for
// the next line for ever.
TEST_F(FactoryEngineTest, AMonitorThatGoesAwayIsReported) {
  StartEngine();
  monitor.Start();
  ASSERT_TRUE(watcher.WaitForState("AskBox"));
  monitor.Vanish();
  ASSERT_TRUE(test_support::WaitUntil([&] { return !watcher.Errors().empty(); }));
  // With the system's reason (a hang-up, an input/output error).
  ASSERT_EQ(watcher.Errors().size(), 1u);
  const std::string error = watcher.Errors()[0];
  EXPECT_EQ(error.rfind("The serial line " + monitor.DevicePath() + " is gone: ", 0), 0u) << error;
  EXPECT_EQ(watcher.LastState().state, "Not Ready");
  EXPECT_EQ(watcher.LastState().idle, 1);
  // Once: the line stays gone, and the engine still ends.
  engine->ProcessReceivedData("ARMmon> ");
  EXPECT_EQ(watcher.Errors().size(), 1u);
  engine.reset();
}

// After the line has gone, "New Sample" opens it again: while it cannot be
// opened (the adapter still out) the engine stays "Not Ready", says why
// and opens no test session; once it can (here a new pseudo-terminal in
// its place), the next sample runs on it. It looked ready before, asked
// to power the module on and opened a session, and read nothing more.
TEST_F(FactoryEngineTest, NewSampleOpensALineThatHasGoneAgain) {
  OpenDatabase();
  factorytest_support::BootMonitorSimulator replacement;
  ASSERT_TRUE(replacement.ok());
  // Opened on the engine's worker, which New Sample hands the work to.
  std::atomic<int> opens{0};
  std::atomic<bool> adapterOut{false};
  EngineOptions options;
  options.openLine = [&](const std::u16string&) {
    if (++opens == 1) return monitor.Line();
    if (adapterOut) {
      throw COMMUNICATION_CHANNEL::CommsException(u"Failed openning /dev/ttyUSB0: No such file or directory");
    }
    return replacement.Line();
  };
  engine = std::make_unique<CARMmonHandler>(platform::FromUtf8(monitor.DevicePath()), ScriptPath(), &watcher,
                                            &connection, u"/srv/images/module.bin", options);
  monitor.Start();
  ASSERT_TRUE(watcher.WaitForState("AskBox"));
  monitor.Vanish();
  ASSERT_TRUE(test_support::WaitUntil([&] { return !watcher.Errors().empty(); }));

  adapterOut = true;
  engine->Restart();
  ASSERT_TRUE(test_support::WaitUntil([&] { return watcher.Errors().size() == 2; }));
  EXPECT_EQ(watcher.Errors()[1], "The serial line " + monitor.DevicePath() +
                                     " is gone and cannot be opened again: Failed openning /dev/ttyUSB0: No "
                                     "such file or directory");
  EXPECT_EQ(watcher.LastState().state, "Not Ready");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM test_sessions"), (std::vector<std::string>{"1"}));

  adapterOut = false;
  engine->Restart();
  ASSERT_TRUE(watcher.WaitForState("Boot"));
  replacement.Start();
  RunSample(u"9", replacement);
  EXPECT_EQ(opens.load(), 3);
  EXPECT_EQ(Rows("SELECT id FROM test_sessions ORDER BY id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Rows("SELECT p.value FROM log_calls c JOIN log_call_parameters p ON p.call_id = c.id "
                 "WHERE c.procedure = 'LogBox' ORDER BY p.position"),
            (std::vector<std::string>{"2", "9"}));
}

// "$IP" is read again at each "New Sample": a station without an address
// stops at the command that needs it, saying which setting chooses the
// interface, and sends nothing of it (it sent 'tftp $IP module.bin' as it
// stood); an interface that comes up, or changes its address, gives the
// next sample its address.
TEST_F(FactoryEngineTest, TheStationsAddressIsReadAtEachNewSample) {
  ASSERT_TRUE(folder.Write("tftp.xml", R"(<S><STARTUPSTATE>Boot</STARTUPSTATE>
<STATE><TAG>Boot</TAG><PROMPT>Power the module on</PROMPT>
<ENTRY><MESSAGE>ARMmon&gt;</MESSAGE><COMMAND>tftp $IP $ImageFile</COMMAND><NEXTSTATE>Fetch</NEXTSTATE></ENTRY></STATE>
<STATE><TAG>Fetch</TAG><ENTRY><MESSAGE>Unknown command</MESSAGE><NEXTSTATE>Done</NEXTSTATE></ENTRY></STATE>
<STATE><TAG>Done</TAG><PROMPT>Fetched</PROMPT></STATE></S>)"));
  std::vector<InterfaceAddress> interfaces = {{"lo", true, true, "127.0.0.1", true}};
  EngineOptions options = MonitorLine();
  options.listInterfaces = [&] { return interfaces; };
  engine = std::make_unique<CARMmonHandler>(platform::FromUtf8(monitor.DevicePath()),
                                            platform::FromUtf8(folder.File("tftp.xml")), &watcher, nullptr,
                                            u"/srv/images/module.bin", options);
  monitor.Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return !watcher.Errors().empty(); }));
  const std::string error = watcher.Errors()[0];
  EXPECT_NE(error.find("no address for $IP"), std::string::npos) << error;
  EXPECT_NE(error.find("(setting \"NetworkInterface\")"), std::string::npos) << error;
  EXPECT_EQ(watcher.LastState().state, "Not Ready");
  EXPECT_EQ(monitor.Received(), "\x03");

  for (const char* address : {"10.1.2.3", "10.1.2.4"}) {
    SCOPED_TRACE(address);
    interfaces = {{"lo", true, true, "127.0.0.1", true}, {"eth1", true, false, address, true}};
    const auto done = [&] {
      const std::vector<std::string> states = watcher.States();
      return std::count(states.begin(), states.end(), "Done");
    };
    const auto before = done();
    engine->Restart();
    monitor.PowerOn();
    ASSERT_TRUE(test_support::WaitUntil([&] { return done() > before; }));
    EXPECT_NE(monitor.Received().find(std::string("tftp  ") + address + " "), std::string::npos)
        << monitor.Received();
  }
  EXPECT_EQ(monitor.Received().find("IP"), std::string::npos) << monitor.Received();
  EXPECT_EQ(watcher.Errors().size(), 1u);
}

// What the operator types is taken whole, blanks inside included, and is
// not joined to what the monitor sent without a line end.
TEST_F(FactoryEngineTest, TypedValuesAreTakenWhole) {
  ASSERT_TRUE(folder.Write("input.xml", R"(<S><VARIABLE Name="$Name" Type="STRING">none</VARIABLE>
<STARTUPSTATE>Ask</STARTUPSTATE>
<STATE><TAG>Ask</TAG><INPUT Variable="$Name">Who tested it?</INPUT>
<ENTRY><PARAMETRIZEDMESSAGE><TEMPLATE>$Name @value=x</TEMPLATE>
<MESSAGEPARAMETER Name="@value" Type="STRING">$Name</MESSAGEPARAMETER></PARAMETRIZEDMESSAGE>
<COMMAND>tester $Name</COMMAND><NEXTSTATE>Ask</NEXTSTATE></ENTRY></STATE></S>)"));
  engine = std::make_unique<CARMmonHandler>(platform::FromUtf8(monitor.DevicePath()),
                                            platform::FromUtf8(folder.File("input.xml")), &watcher, nullptr,
                                            u"", MonitorLine());
  engine->ProcessReceivedData("half a line without its end ");
  const struct {
    const char16_t* typed;
    const char* stored;
  } cases[] = {
      {u"AB 12", "AB 12"},
      {u"J. van Dijk", "J. van Dijk"},
      {u"one", "one"},
  };
  for (const auto& c : cases) {
    engine->InjectInput(c.typed);  // the worker takes it
    ASSERT_TRUE(test_support::WaitUntil([&] { return Utf8(engine->GetVariableText(u"$Name")) == c.stored; }));
    EXPECT_EQ(watcher.Received().back(), std::string("$Name @value=") + c.stored);
  }
}

TEST_F(FactoryEngineTest, AWatcherThatFailsWhileShowingAnErrorDoesNotEndTheWorker) {
  watcher.FailOn("Autoboot");
  watcher.OnErrorDo([] { throw std::runtime_error("the error box failed"); });
  StartEngine();
  monitor.Start();
  // The failed line leaves the engine without a state; the worker goes on
  // and reports every later line as "Not Ready".
  ASSERT_TRUE(monitor.WaitForReceived("\x03"));
  ASSERT_TRUE(test_support::WaitUntil([&] {
    const std::vector<std::string> states = watcher.States();
    return std::count(states.begin(), states.end(), "Not Ready") >= 2;
  }));
}

TEST_F(FactoryEngineTest, FailedLoginOpensNoSession) {
  // A login database whose next login id is 0: the id of a failed Login.
  const auto refuseTheNextLogin = [&] {
    Rows("DELETE FROM logins WHERE id = 0");
    Rows("UPDATE sqlite_sequence SET seq = -1 WHERE name = 'logins'");
  };
  {
    CAdoConnection prepare;
    ASSERT_TRUE(prepare.Open(platform::db::SqliteConnectionString(platform::FromUtf8(database))));
  }
  Rows("INSERT INTO logins(id, user_name) VALUES(-1, 'earlier')");
  refuseTheNextLogin();
  OpenDatabase();
  StartEngine();
  ASSERT_TRUE(watcher.WaitForState("Not Ready"));
  EXPECT_EQ(engine->LoginId(), 0);
  EXPECT_EQ(Utf8(engine->GetVariableText(u"$SessionId")), "0");

  // The module talks; nothing runs and nothing is logged. New Sample asks
  // the database for a login again, and is refused again.
  monitor.Start();
  ASSERT_TRUE(monitor.WaitForReceived("\x03"));
  refuseTheNextLogin();
  engine->Restart();
  ASSERT_TRUE(RowsBecome("SELECT COUNT(*) FROM logins WHERE id = 0", {"1"}));
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return engine->LoginId() == 0 && watcher.LastState().state == "Not Ready"; }));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM test_sessions"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM log_calls"), (std::vector<std::string>{"0"}));
}

TEST_F(FactoryEngineTest, LogParametersTakeLiteralsByTypeAndVariablesByName) {
  platform::db::DeclareSqliteProcedure(database, u"LogKinds",
                                       {{u"@Count", "integer"},
                                        {u"@Flag", "integer"},
                                        {u"@Name", "text"},
                                        {u"@Never", "text"},
                                        {u"@Ratio", "real"},
                                        {u"@SerialA", "integer"},
                                        {u"@SerialB", "integer"}});
  OpenDatabase();
  ParameterTable parameters;
  parameters[u"@Count"] = ParameterRow{kIntegerType, u" 12x"};
  parameters[u"@Flag"] = ParameterRow{kBooleanType, u"2"};  // sent as the byte 2, not as a flag
  parameters[u"@Name"] = ParameterRow{kStringType, u"abc"};
  parameters[u"@Never"] = ParameterRow{kStringType, u"x$y"};  // names no variable: never set
  parameters[u"@Ratio"] = ParameterRow{kFloatType, u"2.5"};
  parameters[u"@SerialA"] = ParameterRow{kIntegerType, u"$SerialNumber"};
  parameters[u"@SerialB"] =
      ParameterRow{kIntegerType, u"$serialnumber"};  // a later row for the same variable
  CARMmonStateEntry entry(u"", u"next", u"LogKinds", parameters);
  ASSERT_TRUE(entry.PrepareLogCommand(connection));

  // At a match the engine works on a copy of the entry, with its own command.
  CARMmonStateEntry matched(entry);
  EXPECT_TRUE(matched.SetLogParameter(u"$SERIALNUMBER", ComVariant(LONG{7})));
  EXPECT_FALSE(matched.SetLogParameter(u"$y", ComVariant(LONG{1})));
  matched.ExecuteLog();
  entry.ExecuteLog();  // the prepared original kept its own values

  EXPECT_EQ(LogRows(),
            (std::vector<std::string>{"LogKinds @Count 12", "LogKinds @Flag 2", "LogKinds @Name abc",
                                      "LogKinds @Never NULL", "LogKinds @Ratio 2.5", "LogKinds @SerialA 7",
                                      "LogKinds @SerialB NULL", "LogKinds @Count 12", "LogKinds @Flag 2",
                                      "LogKinds @Name abc", "LogKinds @Never NULL", "LogKinds @Ratio 2.5",
                                      "LogKinds @SerialA NULL", "LogKinds @SerialB NULL"}));
}

// An engine that cannot start (a port that cannot be opened, a logging
// procedure that lacks a parameter the script gives it) leaves no login
// open and no session behind in the database. The port fails the
// constructor before anything reaches the database; the procedure fails
// the worker's start, which says why and logs out again.
// A database that refuses a call says which call, in its own words, why
// where that is not plain, and what follows: here another program holds
// the station's file for longer than a call waits (the box said only
// "database is locked").
TEST_F(FactoryEngineTest, ARefusedCallIsToldWithWhatItWasAndWhatFollows) {
  OpenDatabase();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  StartEngine();
  // A call waits some seconds for the file before it gives up.
  ASSERT_TRUE(test_support::WaitUntil([&] { return !watcher.Errors().empty(); }, std::chrono::seconds(60)));
  const std::string error = watcher.Errors()[0];
  EXPECT_EQ(error.rfind("The database refused the login: ", 0), 0u) << error;
  for (const char* part : {"database is locked", "Another program", "New Sample tries again"})
    EXPECT_NE(error.find(part), std::string::npos) << part << " in: " << error;
  EXPECT_EQ(watcher.LastState().state, "Not Ready");

  // Let go, New Sample logs in.
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  engine->Restart();
  EXPECT_TRUE(test_support::WaitUntil([&] { return engine->LoginId() != 0; }, std::chrono::seconds(60)));
}

TEST_F(FactoryEngineTest, AnEngineThatCannotStartLeavesNoLoginOrSessionOpen) {
  ASSERT_TRUE(folder.Write("lacking.xml", R"(<S><STARTUPSTATE>Boot</STARTUPSTATE>
<STATE><TAG>Boot</TAG><ENTRY><MESSAGE>ok</MESSAGE><NEXTSTATE>Boot</NEXTSTATE>
<DBLOG><STOREDPROCEDURE><NAME>LogBox</NAME>
<PARAMETER Name="@Crate" Type="INTEGER">1</PARAMETER></STOREDPROCEDURE></DBLOG></ENTRY></STATE></S>)"));
  OpenDatabase();
  try {
    CARMmonHandler broken(u"/dev/fabrio-no-such-port", ScriptPath(), &watcher, &connection, u"");
    ADD_FAILURE() << "the engine started";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Failed openning /dev/fabrio-no-such-port: No such file or directory");
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM logins"), (std::vector<std::string>{"0"}));
  EXPECT_TRUE(watcher.Errors().empty());

  engine = std::make_unique<CARMmonHandler>(platform::FromUtf8(monitor.DevicePath()),
                                            platform::FromUtf8(folder.File("lacking.xml")), &watcher,
                                            &connection, u"", MonitorLine());
  ASSERT_TRUE(test_support::WaitUntil([&] { return !watcher.Errors().empty(); }));
  EXPECT_EQ(watcher.Errors(), (std::vector<std::string>{"LogBox. Parameter @Crate not found"}));
  EXPECT_EQ(watcher.LastState().state, "Not Ready");
  EXPECT_TRUE(RowsBecome("SELECT COUNT(*) FROM logins WHERE logged_out IS NULL", {"0"}));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM logins"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM test_sessions"), (std::vector<std::string>{"0"}));
}

}  // namespace
}  // namespace fabrio
