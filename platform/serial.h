// Serial ports (a GSM modem, a receipt printer on a serial line), driven
// directly over the terminal interface. Only a terminal device is ever
// opened: a path that resolves under /dev to a character device that is a
// tty. A regular file, a pipe or anything else named as a port is refused, so
// a port name that comes from a request or a setting can never make the
// program write into a file.
#pragma once
#include <memory>
#include <string>

namespace platform {

class TSerialPort {
 public:
  // Opens the device at `baud` (115200, 57600, 38400, 19200 or 9600), 8 data
  // bits, no parity, one stop bit, no flow control, raw bytes, and discards
  // whatever was waiting in its buffers. The port is held exclusively while
  // open: a second open of the same device, from this program or another,
  // fails. Null on failure, with the reason in `error`.
  static std::unique_ptr<TSerialPort> Open(const std::string& path, int baud, std::string& error);
  ~TSerialPort();
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // Writes all bytes, waiting at most `timeoutMs` in all; false when they
  // could not all be written in time.
  bool Write(const std::string& bytes, int timeoutMs);
  // The bytes that have arrived so far, without waiting.
  std::string ReadAvailable();
  // Reads what arrives during `ms` milliseconds.
  std::string ReadFor(int ms);
  // True once the device has hung up or failed (a modem unplugged): nothing
  // more will come through this port; open it again.
  bool Gone() const { return gone_; }

 private:
  explicit TSerialPort(int fd) : fd_(fd) {}
  int fd_;
  bool gone_ = false;
};

// True when `path` resolves under /dev to a character device.
bool IsCharacterDevicePath(const std::string& path);

// True when `path` resolves to a character device directly in /dev whose
// name is a serial line's: ttyUSB*, ttyACM* or ttyS* (a link such as
// /dev/serial/by-id/... counts by what it points to). Other terminals (a
// console, a pseudo-terminal, a virtual terminal) are not such a name.
bool IsSerialLineDevicePath(const std::string& path);

}  // namespace platform
