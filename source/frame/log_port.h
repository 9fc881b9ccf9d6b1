// The panel's serial log port: a copy of every text log line, as its bytes
// followed by CR LF, for a terminal plugged into the panel.
//
// The port is a number from 1 to 9, the REG_DWORD "LogPort" under
// HKEY_LOCAL_MACHINE "Software\Lumivane\RazurOduzi\" (4 when missing or not
// a number; 0 counts as 1, 10 and more as 9). The number's device path is
// the serial layer's (SerialDevicePath: /dev/ttyS{N-1}, or the "COM<N>"
// device setting). The device is opened for this program alone at 38400
// baud, 8 data bits, no parity, one stop bit, no flow control.
//
//   CLogPort port;
//   port.Open();                        // the device of "LogPort"; CR LF first
//   port.WriteLine("Project loaded");   // "Project loaded\r\n"
//   port.Close();
//
// Writing never waits for the far end: what the line cannot take at once
// is dropped, as with every other copy of a log line.
//
// Threads: WriteLine may run on any thread while another opens or closes
// the port; each line goes out whole or not at all in between.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "objects/link/serial_line.h"
#include "platform/base/types.h"

class CLogPort {
 public:
  static constexpr DWORD kDefaultPortNumber = 4;
  static constexpr DWORD kBaudRate = 38400;

  // The port number of the setting; its key is created when it is missing.
  static DWORD ReadPortNumber();

  // Closes the port and opens the device of the setting. False when it
  // cannot be opened (the reason then in LastOpenError); the port is then
  // closed.
  bool Open();
  // The same with a given device path.
  bool OpenDevice(const std::string& path);
  void Close();
  bool IsOpen() const;
  std::string LastOpenError() const;

  // `bytes` and CR LF, when the port is open.
  void WriteLine(std::string_view bytes);

 private:
  bool WriteAllLocked(std::string_view bytes);

  mutable std::mutex mutex_;
  SerialLine line_;
  std::string lastOpenError_;
};
