// Serial ports over termios.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "serial.h"

namespace platform {

namespace {

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 115200:
      return B115200;
    case 57600:
      return B57600;
    case 38400:
      return B38400;
    case 19200:
      return B19200;
    case 9600:
      return B9600;
    default:
      // Zero is B0, the hang-up speed, so it is free to mean unsupported.
      return 0;
  }
}

// The path with every link and "..", resolved; empty when it does not exist.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return "";
  return buffer;
}

// Rounds down to whole milliseconds and never goes below 0, because poll takes a negative time-out
// as waiting without end. With 0.9 ms left the answer is 0.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool IsCharacterDevicePath(const std::string& path) {
  const std::string real = Resolved(path);
  // An unresolved path arrives here as an empty string and fails this comparison.
  if (real.compare(0, 5, "/dev/") != 0) return false;
  struct stat info {};
  return stat(real.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool IsSerialLineDevicePath(const std::string& path) {
  if (!IsCharacterDevicePath(path)) return false;
  const std::string real = Resolved(path);
  // Drops the five characters of "/dev/": "/dev/ttyUSB0" leaves "ttyUSB0", while "/dev/pts/3"
  // leaves "pts/3" and is turned away by its slash.
  const std::string name = real.substr(5);
  if (name.find('/') != std::string::npos) return false;
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    const size_t length = std::strlen(prefix);
    // Something must follow the prefix, so a bare "ttyS" does not match.
    if (name.size() > length && name.compare(0, length, prefix) == 0) return true;
  }
  return false;
}

std::unique_ptr<TSerialPort> TSerialPort::Open(const std::string& path, int baud, std::string& error) {
  const speed_t speed = BaudConstant(baud);
  if (speed == 0) {
    error = "unsupported speed";
    return nullptr;
  }
  if (path.empty() || !IsCharacterDevicePath(path)) {
    error = "not a terminal device";
    return nullptr;
  }
  const std::string real = Resolved(path);
  // O_NONBLOCK keeps the open from waiting for a carrier and lets later reads and writes return at
  // once; O_NOCTTY keeps the line from becoming the program's controlling terminal.
  int fd = ::open(real.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  // Checks the opened descriptor itself, since the path could have come to name something else
  // after the earlier test.
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !isatty(fd)) {
    ::close(fd);
    error = "not a terminal device";
    return nullptr;
  }
  // One holder at a time: our own sends through the lock, other programs
  // through the terminal's exclusive mode.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    error = "the port is busy";
    return nullptr;
  }
  // From here the object owns the descriptor, so the error returns below unlock and close it
  // through the destructor.
  std::unique_ptr<TSerialPort> port(new TSerialPort(fd));
  ioctl(fd, TIOCEXCL);
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  tcflush(fd, TCIOFLUSH);
  return port;
}

TSerialPort::~TSerialPort() {
  // Exclusive mode belongs to the terminal rather than to this descriptor, so it is lifted before
  // the close.
  ioctl(fd_, TIOCNXCL);
  flock(fd_, LOCK_UN);
  ::close(fd_);
}

// True means that the driver has taken the bytes, not that they have left the line. On false, a
// first part may already have been sent.
bool TSerialPort::Write(const std::string& bytes, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < bytes.size()) {
    // Tries before looking at the clock, so even a time-out of 0 gets one attempt.
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      gone_ = true;
      return false;
    }
    int left = RemainingMs(deadline);
    if (left == 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, left) < 0 && errno != EINTR) return false;
  }
  // No tcdrain: on a stuck line it could wait without end; the caller's
  // pauses leave the bytes time to go out.
  return true;
}

std::string TSerialPort::ReadAvailable() {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An error other than "nothing yet" (EIO): the line is gone. A read of
    // nothing is not one: with no minimum count the terminal answers 0.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;
    break;
  }
  return out;
}

// Waits in poll for the time left, so arriving bytes do not prolong the deadline. An interrupted
// poll just starts another round.
std::string TSerialPort::ReadFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string out = ReadAvailable();
  for (int left = RemainingMs(deadline); left > 0; left = RemainingMs(deadline)) {
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, left);
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      // Drains what came in before the hang-up, then stops.
      out += ReadAvailable();
      gone_ = true;  // hung up or failed: nothing more will come
      break;
    }
    if (ready > 0 && (p.revents & POLLIN)) out += ReadAvailable();
    if (gone_) break;
  }
  return out;
}

}  // namespace platform
