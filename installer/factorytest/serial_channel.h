// The factory utility's serial line to a CPU module's boot monitor: a port
// opened raw (38400 8N1 for the engine), a reader thread that hands every
// received chunk, as its own copy, to a consumer, and a blocking write with
// a time limit of 10 ms per byte plus 1000 ms.
//
//   CSerialChannel channel("/dev/ttyS0", 38400, [&](std::string chunk) { queue.Push(std::move(chunk)); });
//   channel.Write("boot\n");
//   channel.Close();   // reports a port that cannot be closed
//
// Threads: the consumer runs on the reader thread and must not call back
// into the channel's Close. Write and WriteByte may be called from any
// thread (they are serialised); the channel is created and closed on one
// thread (the engine's owner).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "factorytest/errors.h"
#include "objects/link/serial_line.h"

namespace fabrio {
namespace COMMUNICATION_CHANNEL {

class CommsException : public wruntime_error {
 public:
  using wruntime_error::wruntime_error;
};

// Takes one received chunk (at most kChunkSize bytes). Called on the reader
// thread; whatever it throws is dropped there.
using ChunkConsumer = std::function<void(std::string chunk)>;
// Told once, on the reader thread, that the line has gone (the far end hung
// up, the device was removed), with the system's reason, after the last
// chunk; nothing is read from it afterwards.
using LineGoneHandler = std::function<void(const std::string& reason)>;

// The device a port name opens: "COM<n>" (ASCII case ignored) is the
// objects library's port n (/dev/ttyS<n-1>, or the device the registry
// names for it); an absolute path opens that device. Empty for any other
// name.
std::string DevicePathForPort(std::u16string_view portName);

class CSerialChannel {
 public:
  static constexpr size_t kChunkSize = 1024;

  // Opens the device (held exclusively) and starts the reader. dataBits
  // 5-8; stopBits 0 (one) or 2 (two); parity 0 none, 1 odd, 2 even;
  // flowControl is accepted and the line always runs without flow control.
  // Raises CommsException "Failed openning %s: %s" (the path and the
  // system's reason: "No such file or directory", "... is in use by
  // another program") when the device cannot be opened, or "SetCommState
  // failed" when it refuses the line settings.
  CSerialChannel(const std::string& devicePath, DWORD baud, ChunkConsumer consumer, int dataBits = 8,
                 int stopBits = 0, int parity = 0, int flowControl = 0, LineGoneHandler onGone = nullptr);
  // The same on a line opened elsewhere (a pseudo-terminal in tests); the
  // line is taken as it is held.
  CSerialChannel(SerialLine line, DWORD baud, ChunkConsumer consumer, LineGoneHandler onGone = nullptr);
  // Closes; a failure to close is not reported here (call Close for that).
  ~CSerialChannel();
  CSerialChannel(const CSerialChannel&) = delete;
  CSerialChannel& operator=(const CSerialChannel&) = delete;

  // Writes the bytes, waiting while the line is full, at most 10 ms per
  // byte plus 1000 ms; answers how many went out (0 once closed).
  size_t Write(std::string_view bytes);
  size_t WriteByte(unsigned char byte) {
    return Write(std::string_view(reinterpret_cast<const char*>(&byte), 1));
  }

  // Stops the reader (within one chunk, however busy the line is), drops
  // what waits to be sent or read, lowers DTR and RTS and closes the port.
  // Raises CommsException "Comm Port closing failed" when the descriptor
  // cannot be closed; the channel is closed all the same. A second call
  // does nothing.
  void Close();

 private:
  void Start(DWORD baud, int dataBits, int stopBits, int parity);
  void ReaderThreadProc();
  void StopReader();

  SerialLine line_;
  ChunkConsumer consumer_;
  LineGoneHandler onGone_;
  std::mutex writeLock_;
  std::atomic<bool> running_{false};
  int wake_[2] = {-1, -1};  // a pipe that wakes the reader for closing
  std::thread reader_;
  bool closed_ = false;
};

}  // namespace COMMUNICATION_CHANNEL
}  // namespace fabrio
