// The SQLite backend on files in a temporary folder: the factory's
// procedures as tables and rows, read back with SQLite itself.
#include "platform/db/sqlite_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/strings.h"
#include "platform/db/gateway.h"
#include "support/temp_folder.h"

namespace {

using platform::db::Connection;
using platform::db::ReturnValue;
using platform::db::Value;

// The rows a query gives, "a|b" per line, NULL as "NULL".
std::string QueryRows(const std::string& path, const std::string& sql) {
  // SQLite may hand back a connection handle even when opening fails, so it is closed on that path
  // too; the file is opened read-only, so a missing file yields "cannot open" and is never
  // created.
  sqlite3* db = nullptr;
  std::string rows;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  sqlite3_stmt* stmt = nullptr;
  // A query that does not prepare leaves stmt null, so the loop below is skipped and the error
  // text becomes the whole result; finalizing a null statement does nothing.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    rows = std::string("bad query: ") + sqlite3_errmsg(db);
  }
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      // An SQL NULL comes back as a null pointer and is written as "NULL"; a separator goes only
      // between columns, so a row of 1 and 'alice' gives "1|alice\n".
      rows += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows += "\n";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Each test gets a new temporary folder, and Path names the same file every time, so a second
// OpenDb sees whatever an earlier connection wrote.
class SqliteBackendTest : public ::testing::Test {
 protected:
  std::string Path() const { return folder_.File("station.sqlite3"); }
  std::shared_ptr<Connection> OpenDb() {
    return platform::db::Open(platform::db::SqliteConnectionString(platform::FromUtf8(Path())));
  }

  // Calls a procedure with values by position (after the return value);
  // its return value.
  static std::int64_t Call(Connection& db, const char16_t* name, std::vector<Value> values) {
    // Position 0 is the return value, so the given values fill positions 1 to n; std::get throws
    // if the return value is not held as an integer.
    auto procedure = db.Prepare(name);
    for (std::size_t i = 0; i < values.size(); ++i) procedure->Set(i + 1, values[i]);
    procedure->Execute(ReturnValue::kWanted);
    return std::get<std::int64_t>(procedure->Get(0));
  }
  static std::int64_t Login(Connection& db) {
    return Call(db, u"Login", {std::u16string(u"alice"), std::u16string(u"bench-7")});
  }

  test_support::TempFolder folder_{"lv-sqlite"};
};

TEST_F(SqliteBackendTest, ProceduresAsTablesAndRows) {
  struct Case {
    const char* name;
    std::function<void(Connection&)> calls;
    const char* query;
    const char* rows;
  };
  // Every case below runs on a file of its own, so the ids it expects start at 1.
  const Case cases[] = {
      {"Login adds a login and returns its id, new each time",
       [](Connection& db) {
         EXPECT_EQ(Login(db), 1);
         // The name is matched whatever its case, and the non-ASCII user name is expected back as
         // its UTF-8 bytes.
         EXPECT_EQ(Call(db, u"login", {std::u16string(u"b\u00f6b"), std::u16string(u"bench-8")}), 2);
       },
       "SELECT id, user_name, workstation, logged_out IS NULL FROM logins",
       "1|alice|bench-7|1\n2|b\xc3\xb6"
       "b|bench-8|1\n"},
      {"StartTestSession opens a session of the login and returns its id",
       [](Connection& db) {
         const std::int64_t login = Login(db);
         EXPECT_EQ(Call(db, u"StartTestSession",
                        {login, std::u16string(u"SN-1"), std::u16string(), std::u16string(),
                         std::u16string(u"2.1"), std::int64_t{7}}),
                   1);
         // Only two values are set here, so the parameters left out are stored as NULL, as the
         // expected second row shows.
         EXPECT_EQ(Call(db, u"StartTestSession", {login, std::u16string(u"SN-2")}), 2);
       },
       "SELECT id, login_id, serial_number, app_version, product_type_id FROM test_sessions",
       "1|1|SN-1|2.1|7\n2|1|SN-2|NULL|NULL\n"},
      {"Logout marks the login as out and returns 0",
       [](Connection& db) {
         const std::int64_t login = Login(db);
         EXPECT_EQ(Call(db, u"Logout", {login}), 0);
       },
       "SELECT id, logged_out IS NOT NULL FROM logins", "1|1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder folder("lv-sqlite-case");
    const std::string path = folder.File("case.sqlite3");
    {
      // The inner block releases the connection before SQLite reads the file back.
      auto db = platform::db::Open(platform::db::SqliteConnectionString(platform::FromUtf8(path)));
      c.calls(*db);
    }
    EXPECT_EQ(QueryRows(path, c.query), c.rows);
  }
}

TEST_F(SqliteBackendTest, LogCallStoresARowWithItsParameters) {
  // Three parameters are declared; with the return value that makes the four parameters checked
  // below, @Voltage at index 2.
  platform::db::DeclareSqliteProcedure(
      Path(), u"LogPowerTest", {{u"@SessionId", "integer"}, {u"@Voltage", "real"}, {u"@Note", "text"}});
  auto db = OpenDb();
  auto log = db->Prepare(u"logpowertest");  // any case, as the server's
  ASSERT_EQ(log->Parameters().size(), 4u);
  EXPECT_EQ(log->Parameters()[2].type, platform::db::DataType::kReal);
  log->Set(1, std::int64_t{12});
  log->Set(2, 4.75);
  // @Note is not set yet, so the first call records it as NULL.
  log->Execute(ReturnValue::kWanted);
  EXPECT_EQ(std::get<std::int64_t>(log->Get(0)), 0);
  // Values set for the first call are kept, so the second call records 12 and 4.75 again beside
  // the new note.
  log->Set(3, std::u16string(u"second"));
  log->Execute(ReturnValue::kNone);

  EXPECT_EQ(QueryRows(Path(),
                      "SELECT c.id, c.procedure, p.position, p.parameter, p.value FROM log_calls c "
                      "JOIN log_call_parameters p ON p.call_id = c.id ORDER BY c.id, p.position"),
            "1|logpowertest|1|@SessionId|12\n"
            "1|logpowertest|2|@Voltage|4.75\n"
            "1|logpowertest|3|@Note|NULL\n"
            "2|logpowertest|1|@SessionId|12\n"
            "2|logpowertest|2|@Voltage|4.75\n"
            "2|logpowertest|3|@Note|second\n");
}

// A procedure the file does not list is recorded with whatever parameters
// it is given by name; a listed one takes no others.
TEST_F(SqliteBackendTest, AnUnlistedProcedureIsRecordedWithWhatItIsGiven) {
  auto db = OpenDb();
  auto log = db->Prepare(u"LogStep");
  // An unlisted procedure starts with its return value alone and grows by AddParameter.
  ASSERT_EQ(log->Parameters().size(), 1u);  // its return value
  EXPECT_EQ(log->AddParameter(u"@Step"), std::optional<std::size_t>(1));
  EXPECT_EQ(log->AddParameter(u"@Result"), std::optional<std::size_t>(2));
  // Names are compared without case, so this returns the index @Step already has instead of adding
  // a third parameter.
  EXPECT_EQ(log->AddParameter(u"@STEP"), std::optional<std::size_t>(1));  // there already
  log->Set(1, std::u16string(u"flash"));
  log->Execute(ReturnValue::kWanted);
  EXPECT_EQ(std::get<std::int64_t>(log->Get(0)), 0);
  // The return value at 0 and @Step and @Result at 1 and 2 are followed by @P3 up to index
  // kMaxParameters - 1, which fills all kMaxParameters slots, so the next name is refused.
  for (int i = 3; i < static_cast<int>(platform::db::kMaxParameters); ++i)
    ASSERT_TRUE(log->AddParameter(platform::FromUtf8("@P" + std::to_string(i))));
  EXPECT_FALSE(log->AddParameter(u"@OneTooMany"));
  // Login is listed in the file, so it takes no names beyond its declared ones.
  EXPECT_FALSE(db->Prepare(u"Login")->AddParameter(u"@Extra"));

  // Only the call made before the extra parameters were added is recorded: @Step with its value
  // and @Result as NULL.
  EXPECT_EQ(QueryRows(Path(),
                      "SELECT c.procedure, p.position, p.parameter, p.value FROM log_calls c "
                      "JOIN log_call_parameters p ON p.call_id = c.id ORDER BY p.position"),
            "LogStep|1|@Step|flash\nLogStep|2|@Result|NULL\n");
}

TEST_F(SqliteBackendTest, RefusesWhatTheServerWouldRefuse) {
  auto db = OpenDb();
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"a name that is not an identifier", [&] { db->Prepare(u"Login'; DROP TABLE logins; --"); }},
      {"a session without a login", [&] { Call(*db, u"StartTestSession", {std::int64_t{0}}); }},
      {"a session of an unknown login", [&] { Call(*db, u"StartTestSession", {std::int64_t{99}}); }},
      {"a second logout",
       [&] {
         const std::int64_t login = Login(*db);
         Call(*db, u"Logout", {login});
         Call(*db, u"Logout", {login});
       }},
      {"a parameter index past the last", [&] { db->Prepare(u"Logout")->Set(2, std::int64_t{1}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(), platform::db::Error);
  }
  // A refused call leaves nothing behind.
  EXPECT_EQ(QueryRows(Path(), "SELECT count(*) FROM test_sessions"), "0\n");
  EXPECT_EQ(QueryRows(Path(), "SELECT count(*) FROM logins"), "1\n");
}

TEST_F(SqliteBackendTest, SchemaIsMadeOnceAndDataKept) {
  { EXPECT_EQ(Login(*OpenDb()), 1); }
  auto db = OpenDb();
  EXPECT_EQ(Login(*db), 2);  // ids go on from the file's
  // StartTestSession is listed with seven rows: its return value and the six parameters passed in
  // the first table-driven test.
  EXPECT_EQ(QueryRows(Path(), "SELECT count(*) FROM procedures WHERE name = 'StartTestSession'"), "7\n");
  // A procedure without parameters is listed by its return value alone.
  platform::db::DeclareSqliteProcedure(Path(), u"Ping", {});
  auto ping = db->Prepare(u"Ping");
  ASSERT_EQ(ping->Parameters().size(), 1u);
  ping->Execute(ReturnValue::kWanted);
  EXPECT_EQ(QueryRows(Path(), "SELECT procedure FROM log_calls"), "Ping\n");

  auto login = db->Prepare(u"Login");
  // A procedure prepared before Close may no longer run.
  db->Close();
  EXPECT_FALSE(db->IsOpen());
  EXPECT_THROW(login->Execute(ReturnValue::kWanted), platform::db::Error);
  // Opening a file in a folder that does not exist fails instead of making the folders.
  EXPECT_THROW(platform::db::Open(u"sqlite:" + platform::FromUtf8(folder_.File("missing/folder/x.sqlite3"))),
               platform::db::Error);
}

// A file that is not a database (or cannot be one) is refused with its
// name, and left as it was: the station's error box said only "file is not
// a database", whichever file the setting had chosen.
TEST_F(SqliteBackendTest, AFileThatIsNotADatabaseIsNamedAndLeftAlone) {
  // 3000 bytes of one letter are enough to not be a valid database file; the file must still hold
  // exactly them after the failed open.
  const std::string junk(3000, 'j');
  ASSERT_TRUE(folder_.Write("station.sqlite3", junk));
  try {
    OpenDb();
    ADD_FAILURE() << "a junk file opened as a database";
  } catch (const platform::db::Error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot open " + Path() + ": file is not a database");
  }
  EXPECT_EQ(folder_.Read("station.sqlite3"), junk);
}

// What the full-disk test's child process does, in a mount namespace of
// its own with a small file system: fills the disk with logging calls,
// frees some room and calls again. Its findings, one "name=value" a line;
// "skip=..." where the system lets no namespace be made.
std::string FillTheDisk(const std::string& disk) {
  // Succeeds only when the whole text goes out in a single write.
  const auto writeFile = [](const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return ok;
  };
  // The ids are read before unshare, while they are still the outside ids that the maps below must
  // name.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("skip=unshare: ") + std::strerror(errno);
  // setgroups must be denied before an unprivileged process may write its gid_map; root inside is
  // mapped to the caller's own ids, and "/" is made private so the tmpfs mount stays inside this
  // namespace.
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=160k") != 0) {
    return std::string("skip=no mount namespace: ") + std::strerror(errno);
  }
  // Room that can be given back later.
  const std::string filler = disk + "/filler";
  // 48 KiB of the 160 KiB disk, freed later to make room again.
  std::ofstream(filler) << std::string(48 * 1024, 'f');
  const std::string path = disk + "/fabrio.sqlite3";
  std::string found;
  try {
    auto db = platform::db::Open(platform::db::SqliteConnectionString(platform::FromUtf8(path)));
    auto note = db->Prepare(u"LogNote");
    // AddParameter returns an index for an unlisted procedure; each call records a 3000-character
    // note.
    note->Set(*note->AddParameter(u"@Note"), std::u16string(3000, u'n'));
    int written = 0;
    // written counts the calls that went through, stopping at the first refusal or after 1000
    // calls.
    for (; written < 1000; ++written) {
      try {
        note->Execute(ReturnValue::kNone);
      } catch (const platform::db::Error& error) {
        found += "error=" + std::string(error.what()) + "\n";
        break;
      }
    }
    found += "written=" + std::to_string(written) + "\n";
    found += "recorded=" + QueryRows(path, "SELECT count(*) FROM log_calls");
    ::unlink(filler.c_str());
    try {
      note->Execute(ReturnValue::kNone);
      found += "again=ok\n";
    } catch (const platform::db::Error& error) {
      found += "again=" + std::string(error.what()) + "\n";
    }
    found += "after=" + QueryRows(path, "SELECT count(*) FROM log_calls");
  } catch (const platform::db::Error& error) {
    found += "open=" + std::string(error.what()) + "\n";
  }
  found += "path=" + path + "\n";
  return found;
}

// The station's database on a disk that fills up: the call that finds no
// room says so and names the file, records nothing, and takes nothing of
// what was recorded before; once there is room again the next call goes
// through. The operator read only "step: database or disk is full".
TEST(SqliteFullDiskTest, AFullDiskIsSaidAsSuchAndLosesNothing) {
  test_support::TempFolder folder("lv-sqlite-full");
  const std::string disk = folder.File("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The results travel back through the pipe as text, since the child cannot report through gtest.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child alone (one thread) may enter new namespaces.
    const std::string found = FillTheDisk(disk);
    [[maybe_unused]] const ssize_t ignored = ::write(fds[1], found.data(), found.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string found;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    found.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << found;
  // The child reports a skip as its very first line when no namespace can be made.
  if (found.rfind("skip=", 0) == 0) GTEST_SKIP() << found;

  // The text after "name=" up to the end of its line, or "(none)" when the child never wrote that
  // name.
  const auto value = [&](const std::string& name) {
    const size_t at = found.find(name + "=");
    if (at == std::string::npos) return std::string("(none)");
    const size_t start = at + name.size() + 1;
    return found.substr(start, found.find('\n', start) - start);
  };
  const std::string path = value("path");
  EXPECT_EQ(value("error"),
            "The disk that holds the database " + path +
                " is full (database or disk is full): nothing of this call was recorded. Free "
                "some space on that disk before the next sample.")
      << found;
  EXPECT_GT(std::stoi(value("written")), 0) << found;
  EXPECT_EQ(value("recorded"), value("written")) << found;
  EXPECT_EQ(value("again"), "ok") << found;
  // The call made after the filler was removed adds exactly one row to those written while the
  // disk filled.
  EXPECT_EQ(value("after"), std::to_string(std::stoi(value("written")) + 1)) << found;
}

TEST(GatewayTextTest, QuotesAndNames) {
  // Values are wrapped in braces and each '}' inside is doubled, so "}" becomes "{}}}"; a
  // semicolon or key text inside stays part of the value.
  EXPECT_EQ(platform::db::OdbcQuote(u"plain"), u"{plain}");
  EXPECT_EQ(platform::db::OdbcQuote(u"a}b;DATABASE=x"), u"{a}}b;DATABASE=x}");
  EXPECT_EQ(platform::db::OdbcQuote(u"}"), u"{}}}");
  // Each key gets its quoted value and a closing semicolon, in the order given.
  EXPECT_EQ(platform::db::OdbcConnectionString({{u"SERVER", u"db;UID=sa"}, {u"DATABASE", u"Fab}"}}),
            u"SERVER={db;UID=sa};DATABASE={Fab}}};");

  struct Case {
    const char16_t* name;
    bool ok;
  };
  // The expected results accept ASCII letters, digits and underscores not led by a digit, with at
  // most one dot between two non-empty parts; brackets, quotes, spaces, semicolons and non-ASCII
  // letters are refused.
  const Case cases[] = {
      {u"Login", true},      {u"dbo.Login", true}, {u"_x9", true},
      {u"Log_Power2", true}, {u"", false},         {u"9x", false},
      {u"a.b.c", false},     {u"a.", false},       {u".a", false},
      {u"a b", false},       {u"a'b", false},      {u"a]b", false},
      {u"[Login]", false},   {u"a;b", false},      {u"\u00e9t\u00e9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::db::IsProcedureName(c.name), c.ok) << platform::ToUtf8(c.name);
  }
}

}  // namespace
