// The service doubles (platform/device/doubles/service_doubles.h) in tests.
// Every test program runs with them on, in a folder of its own
// (support/main/test_main.cpp). A test that wants to read what the services
// were asked to do points them at a folder of its own for a scope; a test
// of a real service's own code, on harmless stand-ins of the test's
// choosing (a command that writes a file, a socket of its own), turns them
// off for a scope.
//
//   test_support::TempFolder temp;
//   test_support::ServiceDoublesIn doubles(temp.path());
//   ... start the program, let it reboot ...
//   EXPECT_EQ(doubles.Record(platform::device::kRebootRecord), std::vector<std::string>{"reboot"});
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/doubles/service_doubles.h"
#include "support/scoped_env.h"

namespace test_support {

// The doubles on, recording into `folder`, for the scope (and for every
// program started in it). The folder is made private to the test's user
// (the doubles refuse any other), when it is missing.
class ServiceDoublesIn {
 public:
  explicit ServiceDoublesIn(std::string folder)
      : folder_(MadePrivate(std::move(folder))),
        variable_(platform::device::kServiceDoublesVariable, folder_) {}

  const std::string& folder() const { return folder_; }

  // The lines of one record file, oldest first (none when nothing was
  // recorded).
  std::vector<std::string> Record(const char* record) const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ + "/" + record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static std::string MadePrivate(std::string folder) {
    ::mkdir(folder.c_str(), 0700);
    return folder;
  }

  std::string folder_;
  ScopedVariable variable_;
};

// The doubles off for the scope: only around a test of a real service's
// own code whose every command, node and socket is a harmless stand-in.
class ServiceDoublesOff {
 public:
  ServiceDoublesOff() : variable_(platform::device::kServiceDoublesVariable, std::nullopt) {}

 private:
  ScopedVariable variable_;
};

}  // namespace test_support
