// Writing a whole buffer to a file descriptor: write(2) may take fewer
// bytes than it was given, or be interrupted by a signal; this goes on
// until every byte is written or the descriptor fails.
//
// Threads: any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// True once all `size` bytes are written; false when a write fails (errno
// says why) or writes nothing.
bool WriteAllToDescriptor(int fd, const void* data, std::size_t size);
inline bool WriteAllToDescriptor(int fd, std::string_view text) {
  return WriteAllToDescriptor(fd, text.data(), text.size());
}

}  // namespace platform
