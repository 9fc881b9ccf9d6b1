// The short 8-bit text traces that some exports leave, each in a file of its
// own in the panel's data folder ("SetTime.out", "Test.out",
// "Installer.out"), made anew on every call. A trace that cannot be written
// changes nothing else.
#pragma once

#include <string>
#include <string_view>

namespace reapex {

class TraceFile {
 public:
  // Creates (or empties) the file `name` in the data folder.
  explicit TraceFile(const char* name);
  ~TraceFile();  // closes
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  void Write(std::string_view text);
  // A wide text, narrowed: the low byte of each unit, at most 1023 units.
  void Write(std::u16string_view text);

 private:
  int fd_ = -1;
};

}  // namespace reapex
