// The engine's database logging: the workstation's login, a test session
// per sample, and the logging procedure of each script entry that has a
// DBLOG, with parameters from literals in the script and from variables.
#include <pwd.h>
#include <unistd.h>

#include "factorytest/ado_command.h"
#include "factorytest/arm_handler.h"
#include "platform/base/strings.h"

namespace fabrio {
namespace {

std::u16string ProcessUserName() {
  const passwd* user = getpwuid(geteuid());
  return user && user->pw_name ? platform::FromUtf8(user->pw_name) : std::u16string();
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

}  // namespace

// ---- Entries ----

bool CARMmonStateEntry::PrepareLogCommand(const CAdoConnection& connection) {
  if (procedure_.empty()) return false;
  logCommand_.reset();
  auto command = std::make_unique<CAdoCommand>(connection, procedure_, adCmdStoredProc);
  // Every parameter the script names goes with each call, also to a
  // procedure that takes any (the offline database records them all).
  for (const auto& [name, row] : procedureParameters_) command->DeclareParameter(name);
  for (const auto& [name, row] : procedureParameters_) {
    if (row.text.find(u'$') != std::u16string::npos) continue;  // a variable, set at each match
    command->SetParameter(name, LiteralValue(row));
  }
  logCommand_ = std::move(command);
  return true;
}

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

bool CARMmonHandler::DatabaseInUse() const { return connection_ && connection_->GetConnection(); }

void CARMmonHandler::Notice(const std::u16string& text) {
  if (watcher_) watcher_->OnNotice(text);
}

void CARMmonHandler::ReconnectDatabase(const std::u16string& why) {
  Notice(u"The database connection is lost: " + why);
  try {
    connection_->Reconnect();
  } catch (const ComError& error) {
    throw wruntime_error(u"The database connection is lost and cannot be made again: " +
                         FormatComError(error) +
                         u"\n\nLogging has stopped; New Sample tries the database again.");
  }
  Notice(u"Connected to the database again");
}

// A server that restarts ends every session on it; the next call finds the
// connection gone. The connection is made again and the call repeated, so
// that the sample's log goes on in the same login and test session (their
// rows live in the database, not in the connection).
void CARMmonHandler::WithDatabase(const std::function<void()>& call) {
  if (connection_ && connection_->IsLost()) ReconnectDatabase(u"found before the call");
  try {
    call();
    return;
  } catch (const DatabaseConnectionLost& lost) {
    ReconnectDatabase(FormatComError(lost));
  }
  call();
}

void CARMmonHandler::Login() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The session's and the logout's procedures first: a station whose
  // database lacks one logs nothing in, and neither needs the catalog of a
  // connection that may be gone by the time it is called.
  sessionCommand_ = std::make_unique<CAdoCommand>(*connection_, u"StartTestSession", adCmdStoredProc);
  logoutCommand_ = std::make_unique<CAdoCommand>(*connection_, u"Logout", adCmdStoredProc);
  CAdoCommand command(*connection_, u"Login", adCmdStoredProc);
  command.SetParameter(u"@UserName", ComVariant(std::u16string_view(ProcessUserName())));
  command.SetParameter(u"@Workstation", ComVariant(std::u16string_view(ComputerName())));
  long id = 0;
  if (command.Execute(&id)) {
    loginId_ = id;
    variables_[u"$LoginId"] = std::make_unique<CLongVariable>(id);
  } else {
    loginId_ = 0;
  }
}

void CARMmonHandler::StartTestSession() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Made by the login that gave the id a session is started for.
  CAdoCommand& command = *sessionCommand_;
  command.SetParameter(u"@LoginId", LongValue(loginId_));
  for (const char16_t* name : {u"@SerialNumber", u"@PCBAssemblyNumber", u"@OSImageVersion", u"@AppVersion"}) {
    command.SetParameter(name, ComVariant(std::u16string_view()));
  }
  const auto productType = variables_.find(u"$ProductTypeId");
  if (productType != variables_.end())
    command.SetParameter(u"@ProductTypeId", productType->second->GetValue());
  long session = 0;
  bool started = false;
  WithDatabase([&] { started = command.Execute(&session); });
  if (started) variables_[u"$SessionId"] = std::make_unique<CLongVariable>(session);
}

void CARMmonHandler::Logout() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A connection that was lost is made again for it: the login's row is
  // closed.
  if (!DatabaseInUse()) return;
  // Made by the login that gave the id logged out.
  logoutCommand_->SetParameter(u"@LoginId", LongValue(loginId_));
  WithDatabase([&] { logoutCommand_->Execute(); });
}

void CARMmonHandler::PrepareLogCommands() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (auto& [name, state] : states_) state.PrepareLogCommands(*connection_);
}

}  // namespace fabrio
