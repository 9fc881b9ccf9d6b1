// The engine's database logging: the workstation's login, a test session
// per sample, and the logging procedure of each script entry that has a
// DBLOG, with parameters from literals in the script and from variables.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "factorytest/ado_command.h"
#include "factorytest/arm_handler.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"

namespace fabrio {
namespace {

std::u16string ProcessUserName() {
  // The reentrant lookup: the database driver looks users up on the
  // database thread meanwhile, and getpwuid's answer is one buffer for
  // the whole process.
  passwd entry{};
  passwd* user = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &user) != 0 || !user || !user->pw_name)
    return {};
  return platform::FromUtf8(user->pw_name);
}

std::u16string ComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return platform::FromUtf8(host);
}

ComVariant LongValue(long value) { return ComVariant(static_cast<LONG>(value)); }

// A literal of the script as the procedure takes it, by the parameter's
// type code: INTEGER as a 32-bit integer, FLOAT as a double, BOOLEAN as a
// byte (1 for "TRUE", 0 for "FALSE", else the low 8 bits of the number),
// STRING as text; any other code sends no value.
ComVariant LiteralValue(const ParameterRow& row) {
  switch (row.type) {
    case kIntegerType:
      return LongValue(ReadLong(row.text));
    case kFloatType:
      return ComVariant(ReadDouble(row.text));
    case kBooleanType: {
      ComVariant value;
      value.vt = VT_UI1;
      if (EqualsAsciiNoCase(row.text, u"TRUE")) {
        value.bVal = 1;
      } else if (EqualsAsciiNoCase(row.text, u"FALSE")) {
        value.bVal = 0;
      } else {
        value.bVal = static_cast<BYTE>(ReadLong(row.text) & 0xFF);
      }
      return value;
    }
    case kStringType:
      return ComVariant(std::u16string_view(row.text));
    default:
      return ComVariant();
  }
}

// What a call is for: a test's (its failure stops the test), or the
// logout of an engine that goes (no test waits for it).
enum class CallFor { kTest, kLogout };

// What the operator is told after a call failed, by what it was for.
std::u16string WhatFollows(CallFor callFor, const char16_t* forTest) {
  return callFor == CallFor::kLogout
             ? u"The station's login may be left open in the database; no test is affected."
             : forTest;
}

constexpr char16_t kTestStoppedTryAgain[] =
    u"The test has stopped and has not passed; New Sample tries again.";

// What the operator can do about a refusal the database's words alone do
// not make plain; empty when there is nothing to add.
std::u16string RefusalHint(const ComError& error) {
  // SQLite's words when another connection held the station's file
  // longer than a call waits for it.
  if (FormatComError(error).find(u"database is locked") != std::u16string::npos) {
    return u"Another program (another fabrio, or a tool reading the station's database) held the "
           u"database file longer than a call waits; close it. ";
  }
  return {};
}

// On the database thread: makes the connection again after a call found it
// lost; the log says so.
void ReconnectLink(DatabaseLink& link, std::vector<std::u16string>& notices, const std::u16string& why,
                   CallFor callFor) {
  notices.push_back(u"The database connection is lost: " + why);
  try {
    link.Reconnect();
  } catch (const ComError& error) {
    throw wruntime_error(u"The database connection is lost and cannot be made again: " +
                         FormatComError(error) + u"\n\n" +
                         WhatFollows(callFor, u"Logging has stopped; New Sample tries the database again."));
  }
  notices.push_back(u"Connected to the database again");
}

// On the database thread: runs a database call, with the connection opened
// first when it is not. A server that restarts ends every session on it;
// the next call finds the connection gone before it is sent (the gateway
// tries the connection first), and it is made again and the call sent, so
// that the sample's log goes on in the same login and test session (their
// rows live in the database, not in the connection). A connection that
// goes after the call was sent may have gone after the database ran it:
// the call is not sent again (it could be recorded twice), and the
// operator is told.
void WithDatabase(DatabaseLink& link, std::vector<std::u16string>& notices, const std::u16string& what,
                  const std::function<void()>& call, CallFor callFor = CallFor::kTest) {
  try {
    link.EnsureOpen();
  } catch (const ComError& error) {
    if (callFor == CallFor::kTest) {
      throw wruntime_error(u"The database cannot be reached for " + what + u": " + FormatComError(error) +
                           u"\n\nCheck that the database server runs and that this station reaches it (the "
                           u"settings' Database group names it). " +
                           WhatFollows(callFor, kTestStoppedTryAgain));
    }
    throw wruntime_error(u"The station was not logged out of the database: " + FormatComError(error) +
                         u"\n\n" + WhatFollows(callFor, u""));
  }
  if (link.IsLost()) ReconnectLink(link, notices, u"found before the call", callFor);
  for (int attempt = 0;; ++attempt) {
    try {
      call();
      return;
    } catch (const DatabaseConnectionLost& lost) {
      if (lost.MayHaveRun()) {
        throw wruntime_error(
            u"The connection to the database broke after " + what +
            u" was sent: the database may have recorded it, so it was not sent again (it would be recorded "
            u"twice). " +
            WhatFollows(callFor, u"The test has stopped and has not passed; New Sample starts it again.") +
            u"\n\n" + FormatComError(lost));
      }
      if (attempt > 0) {
        throw wruntime_error(
            u"The database connection is lost and cannot be made again: " + FormatComError(lost) + u"\n\n" +
            WhatFollows(callFor, u"Logging has stopped; New Sample tries the database again."));
      }
      ReconnectLink(link, notices, FormatComError(lost), callFor);
    } catch (const ComError& error) {
      // The database answered with a refusal: what it refused, its words,
      // and what follows.
      throw wruntime_error(u"The database refused " + what + u": " + FormatComError(error) + u"\n\n" +
                           RefusalHint(error) + WhatFollows(callFor, kTestStoppedTryAgain));
    }
  }
}

std::u16string FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ComError& error) {
    return FormatComError(error);
  } catch (const wruntime_error& error) {
    return error.text();
  } catch (const std::exception& error) {
    return platform::FromUtf8(error.what());
  } catch (...) {
  }
  return u"The database call failed.";
}

// On the database thread: the logout of an engine that goes, which nobody
// waits for; its failure goes to the connection's owner.
void LogOut(DatabaseLink& link, CAdoCommand& command) {
  std::vector<std::u16string> notices;
  try {
    WithDatabase(
        link, notices, u"the logout", [&] { command.Execute(); }, CallFor::kLogout);
  } catch (...) {
    link.ReportFailure(FailureText(std::current_exception()));
  }
}

// An entry's logging procedure prepared on the connection, with the
// literal parameters set.
std::unique_ptr<CAdoCommand> MakeLogCommand(std::shared_ptr<platform::db::Connection> connection,
                                            const std::u16string& procedure,
                                            const ParameterTable& parameters) {
  auto command = std::make_unique<CAdoCommand>(std::move(connection), procedure, adCmdStoredProc);
  // Every parameter the script names goes with each call, also to a
  // procedure that takes any (the offline database records them all).
  for (const auto& [name, row] : parameters) command->DeclareParameter(name);
  for (const auto& [name, row] : parameters) {
    if (row.text.find(u'$') != std::u16string::npos) continue;  // a variable, set at each match
    command->SetParameter(name, LiteralValue(row));
  }
  return command;
}

}  // namespace

// ---- Entries ----

bool CARMmonStateEntry::PrepareLogCommand(const CAdoConnection& connection) {
  if (procedure_.empty()) return false;
  logCommand_.reset();
  logCommand_ = MakeLogCommand(connection.GetConnection(), procedure_, procedureParameters_);
  return true;
}

void CARMmonStateEntry::SetLogCommand(std::unique_ptr<CAdoCommand> command) {
  logCommand_ = std::move(command);
}

std::unique_ptr<CAdoCommand> CARMmonStateEntry::TakeLogCommand() { return std::move(logCommand_); }

bool CARMmonStateEntry::SetLogParameter(const std::u16string& variable, const VARIANT& value) {
  if (!logCommand_) return false;
  for (const auto& [name, row] : procedureParameters_) {
    if (EqualsAsciiNoCase(row.text, variable)) return logCommand_->SetParameter(name, value);
  }
  return false;
}

void CARMmonStateEntry::ExecuteLog() {
  if (logCommand_) logCommand_->Execute();
}

void CARMmonState::PrepareLogCommands(const CAdoConnection& connection) {
  for (auto& [text, slot] : entries_) slot.second.PrepareLogCommand(connection);
}

// ---- The engine ----

bool CARMmonHandler::DatabaseInUse() const { return connection_ && connection_->InUse(); }

void CARMmonHandler::Notice(const std::u16string& text) {
  if (watcher_) watcher_->OnNotice(text);
}

void CARMmonHandler::CallDatabase(const std::u16string& what, DatabaseWork work) {
  DatabaseThread& thread = connection_->Thread();
  // What the call leaves for the engine: written on the database thread,
  // read once the wait has seen it end.
  struct Outcome {
    std::vector<std::u16string> notices;
    std::optional<std::u16string> failure;
  };
  auto outcome = std::make_shared<Outcome>();
  const std::shared_ptr<DatabaseThread::Call> call =
      thread.Queue([link = connection_->Link(), outcome, what, work = std::move(work)] {
        try {
          WithDatabase(*link, outcome->notices, what, [&] { work(*link); });
        } catch (...) {
          outcome->failure = FailureText(std::current_exception());
        }
      });
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (stopWorker_) call->Interrupt();
    waitingCall_ = call;
  }
  const auto answer = connection_->AnswerTime();
  const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(answer).count());
  const auto start = DatabaseThread::Clock::now();
  const DatabaseThread::Waited waited = thread.Wait(
      call, start + connection_->SlowTime(),
      [&] {
        Notice(platform::FormatW(u"The database is not answering %s: the test waits for it (at most %ld s)",
                                 what.c_str(), seconds));
      },
      start + answer);
  bool stopping = false;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    waitingCall_.reset();
    stopping = stopWorker_;
  }
  if (waited == DatabaseThread::Waited::kDone) {
    for (const std::u16string& notice : outcome->notices) Notice(notice);
    if (outcome->failure) throw wruntime_error(*outcome->failure);
    return;
  }
  if (stopping) throw EngineStopping();
  if (waited == DatabaseThread::Waited::kNotStarted) {
    throw wruntime_error(platform::FormatW(
        u"The database has not answered within %ld s (an earlier call still waits for it), so %s was not "
        u"sent: the test has stopped and has not passed. New Sample tries again.",
        seconds, what.c_str()));
  }
  throw wruntime_error(platform::FormatW(
      u"The database has not answered %s within %ld s: the test has stopped and has not passed (the call "
      u"may still reach the database once it answers). New Sample tries again.",
      what.c_str(), seconds));
}

void CARMmonHandler::StartSession() {
  Login();
  // Without a login id nothing may be logged: a session opened now would
  // carry no login, and every later sample would be logged under it.
  if (loginId_ == 0) {
    current_ = nullptr;
    ReportNotReady(0);
    return;
  }
  // The logging procedures, then the session: a procedure that cannot be
  // prepared leaves no empty session; a start that fails logs out again.
  try {
    PrepareLogCommands();
    StartTestSession();
  } catch (...) {
    QueueLogout();
    throw;
  }
}

void CARMmonHandler::Login() {
  struct Result {
    std::unique_ptr<CAdoCommand> session;
    std::unique_ptr<CAdoCommand> logout;
    bool executed = false;
    long id = 0;
  };
  auto result = std::make_shared<Result>();
  try {
    CallDatabase(u"the login", [result, user = ProcessUserName(), host = ComputerName()](DatabaseLink& link) {
      // The session's and the logout's procedures first: a station whose
      // database lacks one logs nothing in, and neither needs the catalog
      // of a connection that may be gone by the time it is called.
      const std::shared_ptr<platform::db::Connection> connection = link.GetConnection();
      result->session = std::make_unique<CAdoCommand>(connection, u"StartTestSession", adCmdStoredProc);
      result->logout = std::make_unique<CAdoCommand>(connection, u"Logout", adCmdStoredProc);
      CAdoCommand command(connection, u"Login", adCmdStoredProc);
      command.SetParameter(u"@UserName", ComVariant(std::u16string_view(user)));
      command.SetParameter(u"@Workstation", ComVariant(std::u16string_view(host)));
      result->executed = command.Execute(&result->id);
    });
  } catch (const EngineStopping&) {
    // The engine goes while its login is on the way (the window closes,
    // the settings change): the login, should it land, is closed again by
    // the next call on the database thread.
    connection_->Thread().Queue([link = connection_->Link(), result] {
      if (!result->executed || result->id == 0 || !result->logout) return;
      result->logout->SetParameter(u"@LoginId", LongValue(result->id));
      LogOut(*link, *result->logout);
    });
    throw;
  }
  sessionCommand_ = std::move(result->session);
  logoutCommand_ = std::move(result->logout);
  if (result->executed) {
    loginId_ = result->id;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    variables_[u"$LoginId"] = std::make_unique<CLongVariable>(result->id);
  } else {
    loginId_ = 0;
  }
}

void CARMmonHandler::PrepareLogCommands() {
  // What the database thread prepares, from a copy of what each entry
  // names: the entries stay the worker's alone, and are given their
  // commands once all are prepared.
  struct Plan {
    std::u16string procedure;
    ParameterTable parameters;
    std::unique_ptr<CAdoCommand> command;
  };
  auto plans = std::make_shared<std::vector<Plan>>();
  for (auto& [name, state] : states_) {
    state.ForEachEntryToChange([&](CARMmonStateEntry& entry) {
      if (!entry.GetProcedureName().empty())
        plans->push_back({entry.GetProcedureName(), entry.GetProcedureParameters(), nullptr});
    });
  }
  if (plans->empty()) return;
  CallDatabase(u"the preparation of the logging procedures", [plans](DatabaseLink& link) {
    for (Plan& plan : *plans)
      plan.command = MakeLogCommand(link.GetConnection(), plan.procedure, plan.parameters);
  });
  size_t next = 0;
  for (auto& [name, state] : states_) {
    state.ForEachEntryToChange([&](CARMmonStateEntry& entry) {
      if (!entry.GetProcedureName().empty()) entry.SetLogCommand(std::move((*plans)[next++].command));
    });
  }
}

void CARMmonHandler::StartTestSession() {
  // A copy made by the login that gave the id a session is started for:
  // the call owns it.
  auto command = std::make_shared<CAdoCommand>(*sessionCommand_);
  command->SetParameter(u"@LoginId", LongValue(loginId_));
  for (const char16_t* name : {u"@SerialNumber", u"@PCBAssemblyNumber", u"@OSImageVersion", u"@AppVersion"}) {
    command->SetParameter(name, ComVariant(std::u16string_view()));
  }
  const auto productType = variables_.find(u"$ProductTypeId");
  if (productType != variables_.end())
    command->SetParameter(u"@ProductTypeId", productType->second->GetValue());
  struct Result {
    bool executed = false;
    long id = 0;
  };
  auto result = std::make_shared<Result>();
  CallDatabase(u"the start of the test session",
               [command, result](DatabaseLink&) { result->executed = command->Execute(&result->id); });
  if (result->executed) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    variables_[u"$SessionId"] = std::make_unique<CLongVariable>(result->id);
  }
}

void CARMmonHandler::LogEntry(CARMmonStateEntry& entry) {
  std::shared_ptr<CAdoCommand> command = entry.TakeLogCommand();
  CallDatabase(u"the logging call " + entry.GetProcedureName(),
               [command](DatabaseLink&) { command->Execute(); });
}

void CARMmonHandler::QueueLogout() {
  if (loginId_ == 0 || !logoutCommand_ || !connection_) return;
  // A copy made by the login that gave the id logged out; nobody waits for
  // it (the window may be closing), and its failure goes to the
  // connection's owner. A connection that was lost is made again for it:
  // the login's row is closed.
  auto command = std::make_shared<CAdoCommand>(*logoutCommand_);
  command->SetParameter(u"@LoginId", LongValue(loginId_));
  loginId_ = 0;
  connection_->Thread().Queue([link = connection_->Link(), command] { LogOut(*link, *command); });
}

}  // namespace fabrio
