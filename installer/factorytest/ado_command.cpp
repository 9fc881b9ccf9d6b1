// The database connection and stored-procedure commands over the procedure
// gateway (ado_command.h).
#include "factorytest/ado_command.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/base/strings.h"

namespace fabrio {

namespace {

using platform::FromUtf8;
namespace db = platform::db;

[[noreturn]] void ThrowDatabaseFailure(const db::Error& error) {
  if (error.connection_lost())
    throw DatabaseConnectionLost(E_FAIL, FromUtf8(error.what()), error.may_have_run());
  throw ComError(E_FAIL, FromUtf8(error.what()));
}

std::u16string AdoUpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

// A VARIANT as the value the gateway sends; false for a type it cannot take.
bool AdoValueFromVariant(const VARIANT& variant, db::Value* value) {
  switch (variant.vt) {
    case VT_EMPTY:
    case VT_NULL:
      *value = std::monostate();
      return true;
    case VT_I1:
      *value = std::int64_t{variant.cVal};
      return true;
    case VT_I2:
      *value = std::int64_t{variant.iVal};
      return true;
    case VT_I4:
      *value = std::int64_t{variant.lVal};
      return true;
    case VT_I8:
      *value = std::int64_t{variant.llVal};
      return true;
    case VT_INT:
      *value = std::int64_t{variant.intVal};
      return true;
    case VT_UI1:
      *value = std::int64_t{variant.bVal};
      return true;
    case VT_UI2:
      *value = std::int64_t{variant.uiVal};
      return true;
    case VT_UI4:
      *value = std::int64_t{variant.ulVal};
      return true;
    case VT_UINT:
      *value = std::int64_t{variant.uintVal};
      return true;
    case VT_UI8:
      if (variant.ullVal > static_cast<ULONGLONG>(INT64_MAX)) return false;
      *value = static_cast<std::int64_t>(variant.ullVal);
      return true;
    case VT_BOOL:
      *value = std::int64_t{variant.boolVal != VARIANT_FALSE ? 1 : 0};
      return true;
    case VT_R4:
      *value = double{variant.fltVal};
      return true;
    case VT_R8:
      *value = variant.dblVal;
      return true;
    case VT_BSTR:
      *value = platform::BstrString(variant.bstrVal);
      return true;
    default:
      break;
  }
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, &variant, 0, VT_BSTR))) return false;
  *value = platform::BstrString(text.bstrVal);
  VariantClear(&text);
  return true;
}

bool AdoVariantFromValue(const db::Value& value, VARIANT* variant) {
  VariantClear(variant);
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    if (*i >= INT32_MIN && *i <= INT32_MAX) {
      variant->vt = VT_I4;
      variant->lVal = static_cast<LONG>(*i);
    } else {
      variant->vt = VT_I8;
      variant->llVal = *i;
    }
  } else if (const auto* r = std::get_if<double>(&value)) {
    variant->vt = VT_R8;
    variant->dblVal = *r;
  } else if (const auto* t = std::get_if<std::u16string>(&value)) {
    BSTR text = SysAllocStringLen(t->data(), static_cast<UINT>(t->size()));
    if (!text) return false;
    variant->vt = VT_BSTR;
    variant->bstrVal = text;
  }
  return true;
}

std::string AdoHomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

std::u16string FormatComError(const ComError& error) {
  if (error.HasDescription()) return error.Description();
  switch (error.code()) {
    case E_FAIL:
      return u"Unspecified error";
    case E_OUTOFMEMORY:
      return u"Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG:
      return u"The parameter is incorrect.";
    case E_ACCESSDENIED:
      return u"Access is denied.";
    case E_NOTIMPL:
      return u"Not implemented";
    case E_POINTER:
      return u"Invalid pointer";
    case E_ABORT:
      return u"Operation aborted";
    case E_UNEXPECTED:
      return u"Catastrophic failure";
    default:
      break;
  }
  char text[48];
  std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<unsigned>(error.code()));
  return FromUtf8(text);
}

std::u16string OfflineDatabasePath() {
  std::string folder;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    folder = data;
  } else {
    folder = AdoHomeFolder() + "/.local/share";
  }
  folder += "/lumivane";
  std::error_code ignored;  // a folder that cannot be made shows when the file is opened
  std::filesystem::create_directories(folder, ignored);
  return FromUtf8(folder + "/fabrio.sqlite3");
}

DatabaseChoice ChooseDatabase(const std::u16string& server, const std::u16string& database, bool offline) {
  if (offline) return DatabaseChoice::kOffline;
  return server.empty() || database.empty() ? DatabaseChoice::kNone : DatabaseChoice::kServer;
}

std::u16string BuildConnectionString(const std::u16string& server, const std::u16string& database,
                                     bool offline) {
  switch (ChooseDatabase(server, database, offline)) {
    case DatabaseChoice::kNone:
      return {};
    case DatabaseChoice::kOffline:
      return db::SqliteConnectionString(OfflineDatabasePath());
    case DatabaseChoice::kServer:
      break;
  }
  // The driver by its library when it is installed where Debian puts it, so
  // that no driver registration is needed; else by its registered name.
  std::u16string driver = db::FindOdbcDriver("libtdsodbc.so");
  if (driver.empty()) driver = u"FreeTDS";
  // Trusted_Connection: FreeTDS signs in with the user's Kerberos ticket;
  // no user name or password is stored or sent.
  return db::OdbcConnectionString(
      {{u"DRIVER", driver}, {u"SERVER", server}, {u"DATABASE", database}, {u"Trusted_Connection", u"Yes"}});
}

// ---- DatabaseLink ----

DatabaseLink::~DatabaseLink() {
  try {
    Close();
  } catch (const ComError&) {
    // Closing on the way out: nobody is left to tell.
  }
}

bool DatabaseLink::Open(const std::u16string& connectionString) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (connection_) return false;
  }
  std::shared_ptr<db::Connection> opened;
  try {
    opened = db::Open(connectionString);
  } catch (const db::Error& error) {
    ThrowDatabaseFailure(error);
  }
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (connection_) return false;
    connection_ = std::move(opened);
    chosen_ = connectionString;
  }
  NotifyChanged();
  return true;
}

bool DatabaseLink::IsOpen() const {
  std::lock_guard<std::mutex> hold(mu_);
  return connection_ && connection_->IsOpen();
}

bool DatabaseLink::IsLost() const {
  std::lock_guard<std::mutex> hold(mu_);
  return connection_ && !connection_->IsOpen();
}

void DatabaseLink::Close() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    chosen_.clear();
  }
  Drop();
}

void DatabaseLink::Drop() {
  // Forgotten even when closing fails: a broken connection is not reused.
  std::shared_ptr<db::Connection> connection;
  {
    std::lock_guard<std::mutex> hold(mu_);
    connection = std::move(connection_);
    connection_.reset();
  }
  if (!connection) return;
  NotifyChanged();
  try {
    connection->Close();
  } catch (const db::Error& error) {
    ThrowDatabaseFailure(error);
  }
}

void DatabaseLink::Reconnect() {
  std::shared_ptr<db::Connection> connection = GetConnection();
  if (!connection) throw ComError(E_FAIL, u"the database connection was never opened");
  try {
    connection->Reconnect();
  } catch (const db::Error& error) {
    NotifyChanged();
    ThrowDatabaseFailure(error);
  }
  NotifyChanged();
}

std::shared_ptr<db::Connection> DatabaseLink::GetConnection() const {
  std::lock_guard<std::mutex> hold(mu_);
  return connection_;
}

void DatabaseLink::Choose(const std::u16string& connectionString) {
  std::lock_guard<std::mutex> hold(mu_);
  chosen_ = connectionString;
}

bool DatabaseLink::InUse() const {
  std::lock_guard<std::mutex> hold(mu_);
  return !chosen_.empty();
}

void DatabaseLink::EnsureOpen() {
  std::u16string chosen;
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (connection_ || chosen_.empty()) return;
    chosen = chosen_;
  }
  Open(chosen);
}

void DatabaseLink::SetListener(CAdoConnectionListener* listener) {
  std::lock_guard<std::mutex> hold(listenerMu_);
  listener_ = listener;
}

void DatabaseLink::NotifyChanged() {
  std::lock_guard<std::mutex> hold(listenerMu_);
  if (listener_) listener_->OnDatabaseStateChanged();
}

void DatabaseLink::ReportFailure(const std::u16string& text) {
  std::lock_guard<std::mutex> hold(listenerMu_);
  if (listener_) listener_->OnDatabaseFailure(text);
}

// ---- CAdoConnection ----

namespace {
std::unique_ptr<DatabaseThread> MakeDatabaseThread(const std::shared_ptr<DatabaseLink>& link,
                                                   std::chrono::milliseconds slowTime) {
  auto thread = std::make_unique<DatabaseThread>([link] { link->NotifyChanged(); });
  // A call that has run past the slow time at the end is not waited for.
  thread->SetHungAfter(slowTime);
  return thread;
}

// Closes the link's connection on its database thread, after the calls
// queued before (a logout).
void QueueDrop(DatabaseThread& thread, const std::shared_ptr<DatabaseLink>& link) {
  thread.Queue([link] {
    try {
      link->Drop();
    } catch (const ComError&) {
      // A connection that cannot even be closed is gone all the same.
    }
  });
}
}  // namespace

CAdoConnection::CAdoConnection() : link_(std::make_shared<DatabaseLink>()) {
  thread_ = MakeDatabaseThread(link_, slowTime_);
}

CAdoConnection::~CAdoConnection() {
  // The connection closes on the database thread too, after the calls
  // queued (a logout); the thread then ends, or is left to end on its own
  // with a call the database does not answer.
  QueueDrop(*thread_, link_);
  thread_.reset();
  link_->SetListener(nullptr);
}

bool CAdoConnection::Open(const std::u16string& connectionString, long /*mode*/, long /*options*/) {
  return link_->Open(connectionString);
}

void CAdoConnection::OpenLater(const std::u16string& connectionString) {
  if (thread_->Overdue()) {
    // The database chosen until now does not answer a call, which keeps
    // its thread: the old link and thread are left to end with it (the
    // link closes its connection as the last call lets go of it), and tell
    // nobody any more.
    link_->SetListener(nullptr);
    std::unique_ptr<DatabaseThread> old = std::move(thread_);
    link_ = std::make_shared<DatabaseLink>();
    link_->SetListener(listener_);
    thread_ = MakeDatabaseThread(link_, SlowTime());
    old.reset();
    link_->Choose(connectionString);
    link_->NotifyChanged();
    return;
  }
  link_->Choose(connectionString);
  // The connection open until now goes after what was queued for it.
  QueueDrop(*thread_, link_);
}

std::chrono::milliseconds CAdoConnection::AnswerTime() const {
  std::lock_guard<std::mutex> hold(timesMu_);
  return answerTime_;
}

std::chrono::milliseconds CAdoConnection::SlowTime() const {
  std::lock_guard<std::mutex> hold(timesMu_);
  return slowTime_;
}

void CAdoConnection::SetAnswerTime(std::chrono::milliseconds answer, std::chrono::milliseconds slow) {
  std::lock_guard<std::mutex> hold(timesMu_);
  answerTime_ = answer;
  slowTime_ = slow;
  thread_->SetHungAfter(slow);
}

// ---- CAdoCommand ----

CAdoCommand::CAdoCommand(const CAdoConnection& connection, const std::u16string& procedure, long commandType)
    : CAdoCommand(connection.GetConnection(), procedure, commandType) {}

CAdoCommand::CAdoCommand(std::shared_ptr<db::Connection> connection, const std::u16string& procedure,
                         long commandType)
    : connection_(std::move(connection)), procedure_(procedure), command_type_(commandType) {
  if (!connection_ || !connection_->IsOpen()) {
    throw AdoException(u"CAdoCommand::ctor. putref_ActiveConnection failed");
  }
  if (command_type_ != adCmdStoredProc) throw AdoException(u"CAdoCommand::ctor. put_CommandType failed");
  BuildParameters();
}

CAdoCommand::CAdoCommand(const CAdoCommand& other)
    : connection_(other.connection_),
      procedure_(other.procedure_),
      command_type_(other.command_type_),
      parameters_(other.parameters_) {
  // Each matched logging entry is copied: the copy asks the database
  // nothing (a catalog query on a connection that has gone is what some
  // drivers do not survive).
  if (!other.command_) throw AdoException(u"CAdoCommand::ctor. get_ActiveConnection failed");
  command_ = other.command_->Clone();
}

CAdoCommand::~CAdoCommand() = default;

void CAdoCommand::BuildParameters() {
  try {
    command_ = connection_->Prepare(procedure_);
  } catch (const db::Error& error) {
    ThrowDatabaseFailure(error);
  }
  if (!command_) throw AdoException(u"CAdoCommand::build_parameters. m_pCommand == NULL");
  parameters_.clear();
  const std::vector<db::ParameterInfo>& parameters = command_->Parameters();
  for (std::size_t i = 0; i < parameters.size() && i < db::kMaxParameters; ++i) {
    if (parameters[i].name.empty()) throw AdoException(u"CAdoCommand::build_parameters. get_Name failed");
    parameters_.emplace(AdoUpperAscii(parameters[i].name), i);
  }
}

std::optional<std::size_t> CAdoCommand::IndexOf(const std::u16string& name) {
  const std::u16string key = AdoUpperAscii(name);
  const auto found = parameters_.find(key);
  if (found != parameters_.end()) return found->second;
  if (!command_) return std::nullopt;
  const std::optional<std::size_t> added = command_->AddParameter(name);
  if (added) parameters_.emplace(key, *added);
  return added;
}

void CAdoCommand::DeclareParameter(const std::u16string& name) { IndexOf(name); }

bool CAdoCommand::SetParameter(const std::u16string& name, const VARIANT& value) {
  if (!command_) return false;
  const std::optional<std::size_t> index = IndexOf(name);
  if (!index) throw AdoException(procedure_ + u". Parameter " + name + u" not found");
  db::Value converted;
  if (!AdoValueFromVariant(value, &converted)) return false;
  try {
    command_->Set(*index, std::move(converted));
  } catch (const db::Error&) {
    return false;
  }
  return true;
}

bool CAdoCommand::GetParameterValue(const std::u16string& name, VARIANT* value) const {
  if (!command_ || !value) return false;
  const auto found = parameters_.find(AdoUpperAscii(name));
  if (found == parameters_.end()) throw AdoException(procedure_ + u". Parameter " + name + u" not found");
  try {
    return AdoVariantFromValue(command_->Get(found->second), value);
  } catch (const db::Error&) {
    return false;
  }
}

bool CAdoCommand::Execute(long* returnValue) {
  if (!command_ || !connection_) return false;
  // A procedure without a return value runs all the same; reading the
  // value afterwards then raises the not-found exception.
  const bool has_return = parameters_.count(AdoUpperAscii(db::kReturnValueName)) != 0;
  try {
    command_->Execute(returnValue && has_return ? db::ReturnValue::kWanted : db::ReturnValue::kNone);
  } catch (const db::Error& error) {
    ThrowDatabaseFailure(error);
  }
  if (!returnValue) return true;
  VARIANT result;
  VariantInit(&result);
  if (!GetParameterValue(db::kReturnValueName, &result)) return false;
  bool ok = true;
  if (result.vt == VT_I4) {
    *returnValue = result.lVal;
  } else if (result.vt == VT_I8) {
    *returnValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(result.llVal));
  } else {
    ok = false;  // no value, or not a number
  }
  VariantClear(&result);
  return ok;
}

}  // namespace fabrio
