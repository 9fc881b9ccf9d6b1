// A desktop's pairing codes kept in memory, for tests: never the user's
// registry.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "devicelink/eth_deploy.h"

namespace devicelink_test {

class MemoryCodeStore : public devicelink::PairingCodeStore {
 public:
  MemoryCodeStore() = default;
  MemoryCodeStore(std::uint32_t serial, const std::string& code) { codes[serial] = code; }

  bool Load(std::uint32_t serial, std::string* code) override {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = codes.find(serial);
    if (found == codes.end()) return false;
    *code = found->second;
    return true;
  }
  void Save(std::uint32_t serial, const std::string& code) override {
    std::lock_guard<std::mutex> hold(lock_);
    codes[serial] = code;
  }
  void Forget(std::uint32_t serial) override {
    std::lock_guard<std::mutex> hold(lock_);
    codes.erase(serial);
  }

  // Read by the test when the target is not at work.
  std::map<std::uint32_t, std::string> codes;

 private:
  std::mutex lock_;
};

}  // namespace devicelink_test
