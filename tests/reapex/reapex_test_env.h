// The helper library as the panel's host meets it: the built libreapex.so
// loaded with dlopen and its exports called by name, in private data and
// runtime folders (the traces, the recorded display settings, the local
// bus), with its services replaced for the time of a test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "reapex/exports.h"
#include "reapex/services.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace reapex_test {

using test_support::ScopedVariable;
using test_support::TempFolder;

// A path as the exports take it: UTF-16LE code units and a zero unit.
inline std::vector<std::uint8_t> PathInput(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  for (unsigned char c : path) {
    bytes.push_back(c);
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

// What one export call gave back.
struct Call {
  std::int32_t result = -1;
  std::uint32_t outputSize = 0xDEAD;
  std::vector<std::uint8_t> output;
  bool outputGiven = false;  // a buffer came back (and was freed)
};

class ReapexLibrary {
 public:
  ReapexLibrary() : handle_(::dlopen(LV_REAPEX_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_) {
      override_ =
          reinterpret_cast<void (*)(const reapex::Services*)>(::dlsym(handle_, "ReapexOverrideServices"));
    }
  }
  ~ReapexLibrary() {
    if (override_) override_(nullptr);
    if (auto usePanelUnit = reinterpret_cast<void (*)(const char*)>(Entry(reapex::kPanelUnitEntryName)))
      usePanelUnit("");
    if (handle_) ::dlclose(handle_);
  }
  ReapexLibrary(const ReapexLibrary&) = delete;
  ReapexLibrary& operator=(const ReapexLibrary&) = delete;

  bool Loaded() const { return handle_ && override_; }
  const char* LoadError() const { return handle_ ? "no ReapexOverrideServices" : ::dlerror(); }

  void Override(const reapex::Services& services) { override_(&services); }

  reapex::ExportFunction Export(const char* name) const {
    return reinterpret_cast<reapex::ExportFunction>(::dlsym(handle_, name));
  }
  // Any other entry of the library, by name; null when it has none.
  void* Entry(const char* name) const { return ::dlsym(handle_, name); }

  // Calls `name` as the host does: output size and buffer cleared, the
  // buffer freed afterwards.
  Call Invoke(const char* name, const std::vector<std::uint8_t>& input) const {
    return Invoke(name, static_cast<std::uint32_t>(input.size()), input.empty() ? nullptr : input.data());
  }
  Call Invoke(const char* name, std::uint32_t size, const std::uint8_t* input) const {
    Call call;
    const reapex::ExportFunction function = Export(name);
    EXPECT_NE(function, nullptr) << name;
    if (!function) return call;
    std::uint8_t* output = nullptr;
    call.outputSize = 0xDEAD;
    call.result = function(size, input, &call.outputSize, &output, nullptr);
    if (output) {
      call.outputGiven = true;
      call.output.assign(output, output + call.outputSize);
      std::free(output);
    }
    return call;
  }

 private:
  void* handle_;
  void (*override_)(const reapex::Services*) = nullptr;
};

// Private data and runtime folders, and the library loaded.
class ReapexTest : public ::testing::Test {
 protected:
  ReapexTest() {
    for (const char* name : {"/run", "/data", "/program"}) {
      std::filesystem::create_directories(temp_.path() + name);
      std::filesystem::permissions(temp_.path() + name, std::filesystem::perms::owner_all);
    }
  }
  void SetUp() override { ASSERT_TRUE(library_.Loaded()) << library_.LoadError(); }

  std::string Data() const { return temp_.path() + "/data"; }
  std::string Program() const { return temp_.path() + "/program"; }
  std::string Protocol() const { return temp_.path() + "/run/lumivane"; }

  TempFolder temp_{"lv-reapex"};
  ScopedVariable runtime_{"XDG_RUNTIME_DIR", temp_.path() + "/run"};
  ScopedVariable data_{"LUMIVANE_DATA", temp_.path() + "/data"};
  ReapexLibrary library_;
};

}  // namespace reapex_test
