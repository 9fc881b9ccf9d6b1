// A TCP relay on 127.0.0.1 between a database client and its server, for
// the tests of what a station does when the network between them
// misbehaves. It passes everything both ways, and on request:
//  - loses the answer to a call: the client's bytes that hold a given text
//    reach the server, the server's answer to them is dropped and both
//    connections end (the server has run the call, the client never hears
//    of it);
//  - stalls: passes nothing more either way and ends nothing, as a network
//    that drops its packets without a reset does, until it is let go.
// Every connection the client makes goes through to the server anew.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace db_test {

class TcpRelay {
 public:
  // Listens on a free port of 127.0.0.1 and relays to serverPort there.
  // Throws std::runtime_error when it cannot listen.
  explicit TcpRelay(int serverPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // The next client bytes that hold `text` (ASCII case ignored) reach the
  // server; the answer to them is lost and both connections end.
  void LoseTheAnswerTo(const std::string& text);
  // How many answers were lost so far.
  int AnswersLost() const { return lost_.load(); }
  // Passes nothing more (on any connection, old or new) until Release.
  void Stall();
  void Release();

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    bool losing = false;  // the next answer from the server is lost
  };
  void Serve();
  void Wake();

  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::string loseText_;  // lower-cased; empty: none
  bool stalled_ = false;
  bool stop_ = false;
  std::atomic<int> lost_{0};
  std::vector<Pair> pairs_;  // the relay thread's own
  std::thread thread_;
};

}  // namespace db_test
