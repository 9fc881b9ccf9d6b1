#include "postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/base/strings.h"
#include "platform/db/gateway.h"
#include "support/loopback_port.h"
#include "support/proc_file.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"

extern char** environ;

namespace db_test {

namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

// The newest installed server's program folder, or empty.
std::string PostgresBinFolder() {
  glob_t found{};
  std::string folder;
  if (::glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0) {
    std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    // Versions sort as numbers: 9 before 15.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a.substr(std::strlen("/usr/lib/postgresql/"))) <
             std::stoi(b.substr(std::strlen("/usr/lib/postgresql/")));
    });
    folder = paths.back().substr(0, paths.back().size() - std::strlen("/postgres"));
  }
  ::globfree(&found);
  return folder;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

// The environment of the programs started: the tests' own, with the C
// locale, so that the cluster is made the same way everywhere.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "LC_", 3) != 0 && std::strncmp(*entry, "LANG", 4) != 0) env.emplace_back(*entry);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

// As the postgres user when the tests run as root (the server refuses to
// run as root).
std::vector<std::string> AsServerUser(std::vector<std::string> argv) {
  if (!RunningAsRoot()) return argv;
  std::vector<std::string> wrapped = {kSetpriv, "--reuid=postgres", "--regid=postgres", "--init-groups",
                                      "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Starts argv with stdout and stderr into output_fd; the child's pid.
pid_t Spawn(const std::vector<std::string>& argv, int output_fd) {
  std::vector<std::string> env_text = ChildEnvironment();
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (std::string& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::dup2(output_fd, STDOUT_FILENO);
    ::dup2(output_fd, STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  return pid;
}

// Runs argv to its end; its exit status, its output in *output.
int Run(const std::vector<std::string>& argv, std::string* output) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = Spawn(argv, fds[1]);
  ::close(fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A port nobody listens on at this moment.
int FreePort() {
  const int port = test_support::FreeLoopbackPort();
  if (port == 0) throw std::runtime_error("no free port on 127.0.0.1");
  return port;
}

}  // namespace

std::string PostgresServer::MissingPackages() {
  if (PostgresBinFolder().empty())
    return "the PostgreSQL server is not installed (Debian package postgresql)";
  if (platform::db::FindOdbcDriver("psqlodbcw.so").empty()) {
    return "the PostgreSQL ODBC driver is not installed (Debian package odbc-postgresql)";
  }
  if (::access("/usr/bin/psql", X_OK) != 0) return "psql is not installed (Debian package postgresql-client)";
  if (RunningAsRoot() && (::getpwnam("postgres") == nullptr || ::access(kSetpriv, X_OK) != 0)) {
    return "running as root needs the postgres user (Debian package postgresql) and setpriv (util-linux)";
  }
  return {};
}

void SuiteServer::Start(const std::string& setUpSql) {
  missing_ = PostgresServer::MissingPackages();
  if (!missing_.empty()) return;
  try {
    server_ = std::make_unique<PostgresServer>();
    server_->Psql(setUpSql);
  } catch (const std::exception& error) {
    startError_ = error.what();
  }
}

namespace {
// The server's folder. Run as the postgres user, the server must reach it:
// under /tmp, not in a TMPDIR of root's own.
std::unique_ptr<test_support::TempFolder> ServerFolder() {
  if (!RunningAsRoot()) return std::make_unique<test_support::TempFolder>("lv-pg");
  test_support::ScopedVariable tmpdir("TMPDIR", "/tmp");
  return std::make_unique<test_support::TempFolder>("lv-pg");
}
}  // namespace

PostgresServer::PostgresServer() : folder_(ServerFolder()), bin_(PostgresBinFolder()) {
  if (RunningAsRoot()) {
    const passwd* user = ::getpwnam("postgres");
    if (!user || ::chown(folder_->path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      throw std::runtime_error("cannot give the temporary folder to the postgres user");
    }
  }
  // The ODBC driver's defaults come from an empty configuration of the
  // server's own: Debian's sets psqlODBC to keep a communication log of
  // every connection in /tmp, which each test run would leave behind.
  if (!folder_->Write("odbc/odbcinst.ini", "") ||
      ::setenv("ODBCSYSINI", folder_->File("odbc").c_str(), 1) != 0) {
    throw std::runtime_error("cannot write the tests' ODBC configuration");
  }
  std::string output;
  const std::string data = folder_->File("data");
  if (Run(AsServerUser({bin_ + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                        "--locale=C", "--no-sync"}),
          &output) != 0) {
    throw std::runtime_error("initdb failed:\n" + output);
  }

  // Another program may take the free port before the server does: a few
  // tries, each on a new port.
  std::string failures;
  for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
    port_ = FreePort();
    Launch("server-" + std::to_string(attempt) + ".log", &failures);
  }
  if (pid_ < 0) throw std::runtime_error("the PostgreSQL server did not start:\n" + failures);
}

bool PostgresServer::Launch(const std::string& logName, std::string* failure) {
  const std::string log = folder_->File(logName);
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) throw std::runtime_error("cannot write " + log);
  const pid_t pid = Spawn(
      AsServerUser({bin_ + "/postgres", "-D", folder_->File("data"), "-c", "listen_addresses=127.0.0.1", "-c",
                    "port=" + std::to_string(port_), "-c", "unix_socket_directories=" + folder_->path(), "-c",
                    "fsync=off", "-c", "log_statement=all", "-c", "logging_collector=off"}),
      log_fd);
  ::close(log_fd);
  bool exited = false;
  const bool ready = test_support::WaitUntil(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) exited = true;
        return exited || folder_->Read(logName).find("ready to accept connections") != std::string::npos;
      },
      std::chrono::seconds(60));
  if (ready && !exited) {
    pid_ = pid;
    log_ = log;
    return true;
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  *failure += folder_->Read(logName);
  return false;
}

void PostgresServer::Restart() {
  Stop();
  Start();
}

void PostgresServer::Start() {
  if (pid_ >= 0) return;
  std::string failure;
  if (!Launch("server-restarted-" + std::to_string(++restarts_) + ".log", &failure))
    throw std::runtime_error("the PostgreSQL server did not start again:\n" + failure);
}

PostgresServer::~PostgresServer() { Stop(); }

void PostgresServer::Freeze() {
  if (pid_ < 0 || frozen_) return;
  // The server first, so that it starts nothing new meanwhile.
  ::kill(pid_, SIGSTOP);
  frozen_ = true;
  for (const pid_t child : test_support::ChildrenOf(pid_)) ::kill(child, SIGSTOP);
}

void PostgresServer::Thaw() {
  if (pid_ < 0 || !frozen_) return;
  for (const pid_t child : test_support::ChildrenOf(pid_)) ::kill(child, SIGCONT);
  ::kill(pid_, SIGCONT);
  frozen_ = false;
}

void PostgresServer::Stop() {
  if (pid_ < 0) return;
  Thaw();
  // Fast shutdown: the server ends its sessions and exits.
  ::kill(pid_, SIGINT);
  const bool gone = test_support::WaitUntil(
      [&] {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == pid_;
      },
      std::chrono::seconds(60));
  if (!gone) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::u16string PostgresServer::OdbcConnectionString(int port) const {
  // psqlODBC takes values as they stand (braces would become part of them),
  // so this string is written out plainly: every value here is our own.
  return u"DRIVER={" + platform::db::FindOdbcDriver("psqlodbcw.so") + u"};SERVER=127.0.0.1;PORT=" +
         platform::FromUtf8(std::to_string(port ? port : port_)) + u";DATABASE=postgres;UID=postgres;";
}

std::string PostgresServer::Psql(const std::string& sql) const {
  std::string output;
  const int status = Run({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                          "-p", std::to_string(port_), "-U", "postgres", "-d", "postgres", "-c", sql},
                         &output);
  if (status != 0) throw std::runtime_error("psql failed:\n" + output);
  return output;
}

std::string PostgresServer::Log() const {
  std::ifstream in(log_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace db_test
