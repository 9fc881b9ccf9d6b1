/*
 * Plays a boot monitor on the master end of a held pseudo-terminal pair. Start prints the banner
 * and runs Serve on its own thread. Serve records every byte the engine writes under the mutex,
 * answers a Ctrl-C with the prompt, and hands each non-blank line to Answer, which replies through
 * Send. Stop must join that thread before Vanish closes the master, because Serve reads master_
 * without a lock.
 */
#include "factorytest/boot_monitor_simulator.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <sstream>
#include <vector>

#include "support/wait_until.h"

namespace factorytest_support {

namespace {

constexpr char kMonitorPrompt[] = "ARMmon> ";

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::string Lower(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

BootMonitorSimulator::BootMonitorSimulator() = default;

BootMonitorSimulator::~BootMonitorSimulator() { Stop(); }

void BootMonitorSimulator::Start() {
  // A second Start neither repeats the banner nor starts a second thread.
  if (!ok() || server_.joinable()) return;
  PowerOn();
  // This is cleared so that a Start after Stop serves again.
  stop_ = false;
  server_ = std::thread([this] { Serve(); });
}

void BootMonitorSimulator::PowerOn() {
  Send("ARMmon boot monitor 2.1\r\nAutoboot in 3 s, press Ctrl-C to stop\r\n");
}

void BootMonitorSimulator::Stop() {
  stop_ = true;
  if (server_.joinable()) server_.join();
}

void BootMonitorSimulator::Vanish() {
  Stop();
  pty_.CloseMaster();
  master_ = -1;
}

// Loops over partial writes on the non-blocking master, waiting up to 100 ms for room on EAGAIN.
// On the server thread it gives up once stop_ is set, so Stop's join is not held up by a full
// line.
bool BootMonitorSimulator::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd entry{master_, POLLOUT, 0};
      ::poll(&entry, 1, 100);
      if (stop_.load() && server_.get_id() == std::this_thread::get_id()) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Unlike Send, this stops after `patience` with no room and returns the count, so a test can fill
// the line without blocking.
size_t BootMonitorSimulator::SendWhatFits(const std::string& bytes, std::chrono::milliseconds patience) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd entry{master_, POLLOUT, 0};
      if (::poll(&entry, 1, static_cast<int>(patience.count())) == 0) break;  // the line takes no more
    } else {
      break;
    }
  }
  return done;
}

std::string BootMonitorSimulator::Received() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return received_;
}

bool BootMonitorSimulator::WaitForReceived(const std::string& text, std::chrono::milliseconds bound) {
  return test_support::WaitUntil([&] { return Received().find(text) != std::string::npos; }, bound);
}

void BootMonitorSimulator::Serve() {
  char buffer[512];
  while (!stop_.load()) {
    pollfd entry{master_, POLLIN, 0};
    ::poll(&entry, 1, 10);
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        {
          std::lock_guard<std::mutex> hold(mutex_);
          received_ += c;
        }
        // A break answers at once and leaves any partly collected line as it is.
        if (c == '\x03') {
          Send(std::string("\r\n") + kMonitorPrompt);
        } else if (c == '\n' || c == '\r') {
          const std::string line = std::move(pendingLine_);
          pendingLine_.clear();
          if (line.find_first_not_of(" \t") != std::string::npos) Answer(line);
        } else {
          pendingLine_ += c;
        }
      }
    }
  }
}

void BootMonitorSimulator::Answer(const std::string& line) {
  const std::vector<std::string> words = SplitWords(line);
  const std::string command = words.empty() ? std::string() : Lower(words[0]);
  // Only the command is lower-cased; the argument keeps its case and further words are ignored.
  const std::string argument = words.size() > 1 ? words[1] : std::string();
  std::string reply;
  bool prompt = true;
  if (command == "setip") {
    reply = "IP @addr=" + argument + " ok";
  } else if (command == "serial") {
    reply = "Serial @serial=" + argument + " stored";
  } else if (command == "setbox") {
    reply = "Box " + argument + " stored";
  } else if (command == "reset") {
    reply = "Resetting";
    prompt = false;
  } else {
    reply = "Unknown command";
  }
  // exchange garbles exactly one answer: characters at indices 1, 4, 7, … become 0xB1, 0xB4, 0xB7,
  // …; the CR LF and prompt stay whole.
  if (garbleNext_.exchange(false)) {
    for (size_t i = 1; i < reply.size(); i += 3) reply[i] = static_cast<char>(0xB0 + i % 16);
  }
  Send(reply + "\r\n" + (prompt ? kMonitorPrompt : ""));
  ++answered_;
}

}  // namespace factorytest_support
