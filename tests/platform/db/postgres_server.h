// A throw-away PostgreSQL server for the ODBC tests: a new cluster in a
// temporary folder, run as the postgres system user when the tests run as
// root, listening on 127.0.0.1 only on a free port (its socket file in the
// temporary folder), every statement it runs written to its log. Stopped
// and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/temp_folder.h"

namespace db_test {

class PostgresServer {
 public:
  // Why the server cannot run here (a Debian package missing), or empty.
  static std::string MissingPackages();

  // Throws std::runtime_error (with the server's log) when the server does
  // not start.
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int port() const { return port_; }
  // An ODBC connection string for the psqlODBC driver; through another
  // port of 127.0.0.1 (a relay's) when one is given.
  std::u16string OdbcConnectionString(int port = 0) const;
  // Runs SQL with psql; the rows it prints unaligned ("a|b" per line).
  // Throws std::runtime_error when psql fails.
  std::string Psql(const std::string& sql) const;
  // What the server logged so far (since it last started).
  std::string Log() const;
  // Stops the server (a fast shutdown: its sessions are ended) and starts
  // it again on the same port with the same data. Throws
  // std::runtime_error when it does not start again.
  void Restart();
  // The same in two steps: the server away, then back.
  void Stop();
  void Start();
  // The server and every process of it stop where they are (SIGSTOP), as
  // a server that hangs: connections stay open and nothing answers. Thaw
  // lets them go on.
  void Freeze();
  void Thaw();

 private:
  // Starts the server on port_; false (with its log in *failure) when it
  // did not start.
  bool Launch(const std::string& logName, std::string* failure);

  std::unique_ptr<test_support::TempFolder> folder_;
  std::string bin_;
  std::string log_;
  int port_ = 0;
  pid_t pid_ = -1;
  int restarts_ = 0;
  bool frozen_ = false;
};

// The server a test suite shares: started before its first test with the
// SQL that makes what the tests use, stopped after its last.
//
//   static void SetUpTestSuite() { server_.Start(kSetUpSql); }
//   static void TearDownTestSuite() { server_.Stop(); }
//   void SetUp() override {
//     if (!server_.Missing().empty()) GTEST_SKIP() << "PostgreSQL tests skipped: " << server_.Missing();
//     ASSERT_TRUE(server_.StartError().empty()) << server_.StartError();
//   }
//   static inline db_test::SuiteServer server_;
class SuiteServer {
 public:
  // Starts the server and runs `setUpSql` on it, unless a package is
  // missing; why it failed is kept for each test to report.
  void Start(const std::string& setUpSql);
  void Stop() { server_.reset(); }

  // Why the server cannot run here, or empty (MissingPackages).
  const std::string& Missing() const { return missing_; }
  // Why it did not start, or empty.
  const std::string& StartError() const { return startError_; }
  explicit operator bool() const { return server_ != nullptr; }
  PostgresServer* operator->() const { return server_.get(); }

 private:
  std::unique_ptr<PostgresServer> server_;
  std::string missing_;
  std::string startError_;
};

}  // namespace db_test
