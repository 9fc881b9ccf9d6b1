// The factory utility's engine on received text: a monitor that sends a
// long run of words without a line end, then its prompt, handed over in
// chunks of 1024 bytes as the serial reader does (the argument is the
// run's size in bytes). The time is what the engine's worker spends before
// the prompt is answered; the operator's "New Sample" waits for it too.
//
// And one logging call into the station's offline database (SQLite, a
// file in a temporary folder), made on the calling thread (argument 0) or
// as the engine makes it, on the connection's database thread while the
// caller waits (argument 1): what the hand-over to that thread costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "factorytest/ado_command.h"
#include "factorytest/arm_handler.h"
#include "factorytest/claimed_pty.h"
#include "platform/base/strings.h"
#include "support/temp_folder.h"

namespace {

class QuietWatcher : public fabrio::CARMmonWatcher {
 public:
  void OnDataSent(const std::string&) override { ++sent; }
  void OnDataReceived(const std::string&) override {}
  void OnStateChanged(const std::u16string&, const std::u16string&, const std::u16string&, int) override {}
  void OnError(const std::u16string&) override {}
  int sent = 0;
};

void BM_TextWithoutALineEnd(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::string words;
  while (words.size() < size) words += "noise ";
  factorytest_support::ClaimedPty pty;
  fabrio::EngineOptions options;
  options.openLine = [&](const std::u16string&) { return pty.Line(); };
  for (auto _ : state) {
    QuietWatcher watcher;
    fabrio::CARMmonHandler engine(platform::FromUtf8(pty.path()),
                                  platform::FromUtf8(LV_FACTORYTEST_SCRIPTS "/ARMmonScript.xml"), &watcher,
                                  nullptr, u"", options);
    for (size_t at = 0; at < words.size(); at += 1024) engine.ProcessReceivedData(words.substr(at, 1024));
    engine.ProcessReceivedData("\r\nARMmon> ");
    if (watcher.sent == 0) state.SkipWithError("the prompt was not answered");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_TextWithoutALineEnd)
    ->Arg(5 * 1024)
    ->Arg(20 * 1024)
    ->Arg(40 * 1024)
    ->Unit(benchmark::kMillisecond);

void BM_LoggingCall(benchmark::State& state) {
  test_support::TempFolder folder("fabrio-bench");
  fabrio::CAdoConnection connection;
  connection.Open(platform::db::SqliteConnectionString(platform::FromUtf8(folder.File("station.sqlite3"))));
  fabrio::CAdoCommand prepared(connection, u"LogAddress");
  prepared.SetParameter(u"@SessionId", ComVariant(LONG{1}));
  prepared.SetParameter(u"@Address", ComVariant(std::u16string_view(u"10.0.0.50")));
  const bool onItsThread = state.range(0) != 0;
  for (auto _ : state) {
    auto command = std::make_shared<fabrio::CAdoCommand>(prepared);
    if (!onItsThread) {
      command->Execute();
      continue;
    }
    auto call = connection.Thread().Queue([command] { command->Execute(); });
    const auto now = fabrio::DatabaseThread::Clock::now();
    if (connection.Thread().Wait(call, now + std::chrono::seconds(3), nullptr,
                                 now + std::chrono::seconds(20)) != fabrio::DatabaseThread::Waited::kDone) {
      state.SkipWithError("the call did not end");
      break;
    }
  }
}
BENCHMARK(BM_LoggingCall)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
