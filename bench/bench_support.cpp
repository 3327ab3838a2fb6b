/*
 * Runs the benchmarked server as a child process, talks to it over loopback HTTP and reduces lists
 * of timings to figures. The constructor copies and starts the program, reads its output until the
 * address appears, then confirms through /proc that the port belongs to that child; the port then
 * serves as input to Http. The memory and processor readings look the child up in /proc by its
 * pid, so they have to be taken before Stop, which reaps the child and sets the pid back to -1.
 */
#include "bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a connection closed by
// the peer into an error return, where SIGPIPE would end the benchmark.
void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<size_t>(n);
  }
}

// True when `pid` holds the socket listening on 127.0.0.1 or 0.0.0.0 at
// `port`: the address printed may otherwise belong to another program.
bool OwnsListeningPort(pid_t pid, uint16_t port) {
  namespace fs = std::filesystem;
  // /proc/net/tcp writes ports as four upper-case hex digits, so 8080 is looked up as "1F90".
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::vector<std::string> inodes;
  std::getline(tcp, line);  // the header
  while (std::getline(tcp, line)) {
    char local[64], remote[64], state[8];
    unsigned long inode = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line.c_str(), " %*s %63s %63s %7s %*s %*s %*s %*s %*s %lu", local, remote, state, &inode) != 4)
      continue;
    std::string l(local);
    // State 0A is a listening socket. The local field reads like "0100007F:1F90", so its last four
    // characters are the port.
    if (std::string(state) == "0A" && l.size() > 5 && l.substr(l.size() - 4) == portHex)
      inodes.push_back("socket:[" + std::to_string(inode) + "]");
  }
  std::error_code ec;
  // Each open socket shows up here as a link to "socket:[inode]", which ties the inodes found
  // above to the process. A folder that cannot be opened gives an empty loop and the answer false.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    const std::string target = fs::read_symlink(entry.path(), ec2).string();
    if (!ec2 && std::find(inodes.begin(), inodes.end(), target) != inodes.end()) return true;
  }
  return false;
}

// Finds the line that starts with the field name and a colon, and reads the number after it:
// "VmHWM:   51200 kB" gives 51200, as strtol skips the blanks and stops at the unit. Returns -1
// when the file or the field is missing, as after Stop.
long StatusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace

// A status other than 200 is returned to the caller like any other; only a failed or malformed
// exchange throws.
THttpReply Http(uint16_t port, const std::string& method, const std::string& target, const std::string& body) {
  const auto start = Clock::now();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // Without this the last part of a request could wait for earlier data to be acknowledged, and
  // that wait would be counted in the timing.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{600, 0};  // the whole-register report at 300,000 sales is large
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");

  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  // A POST without a body still announces a length of 0.
  if (!body.empty() || method != "GET")
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n";
  SendAll(fd, request + body);

  std::string raw;
  char buf[65536];
  for (;;) {
    // The reply ends where the server closes the connection; its Content-Length is not read. A
    // negative result also covers the receive timeout set above.
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) throw std::runtime_error("receive failed");
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  THttpReply reply;
  // The clock stops before the reply is parsed, so parsing is not in the figure.
  reply.ms = MsSince(start);
  const size_t headEnd = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos)
    throw std::runtime_error("malformed reply to " + target);
  reply.status = std::atoi(raw.c_str() + 9);
  reply.body = raw.substr(headEnd + 4);
  return reply;
}

TServerChild::TServerChild(const std::string& program, const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string copy = (fs::path(folder) / "tendaro").string();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);

  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // A benchmark stopped half-way (Ctrl+C) leaves no server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execl(copy.c_str(), copy.c_str(), "--headless", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and buffered output inherited
    // from the benchmark.
    _exit(127);
  }
  // With the parent's write end closed, read reports end of file as soon as the child exits, and
  // the loop below stops early instead of waiting out its 30 seconds.
  close(pipefd[1]);
  out_ = pipefd[0];

  // The program prints the address it serves once it answers there.
  std::string line;
  const auto start = Clock::now();
  while (MsSince(start) < 30000) {
    pollfd p{out_, POLLIN, 0};
    // Wakes at least every 200 ms so that the deadline is checked even when the child prints
    // nothing.
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(out_, &c, 1) != 1) break;
    if (c == '\n') {
      const size_t at = line.find("http://127.0.0.1:");
      if (at != std::string::npos) {
        port_ = static_cast<uint16_t>(std::atoi(line.c_str() + at + 17));
        break;
      }
      line.clear();
    } else {
      line += c;
    }
  }
  if (port_ == 0) {
    // The destructor does not run when a constructor throws, so the child has to be stopped and
    // the pipe closed here.
    Stop();
    throw std::runtime_error("the program did not report its address");
  }
  if (!OwnsListeningPort(pid_, port_)) {
    Stop();
    throw std::runtime_error("port " + std::to_string(port_) + " is served by another program");
  }
}

TServerChild::~TServerChild() { Stop(); }

long TServerChild::PeakKiB() const { return StatusField(pid_, "VmHWM"); }
long TServerChild::ResidentKiB() const { return StatusField(pid_, "VmRSS"); }

bool TServerChild::ResetPeak() const {
  std::ofstream out("/proc/" + std::to_string(pid_) + "/clear_refs");
  out << "5";
  // Pushes the write out now, so that the stream state tested next tells whether the system took
  // it.
  out.flush();
  return static_cast<bool>(out);
}

double TServerChild::CpuMs() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks: the fields after it start past ")".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips ") ", which makes the first word field 3 of the line; the loop counter follows that
  // numbering, with user time in field 14 and system time in field 15. Both are in clock ticks: at
  // 100 ticks a second, 250 ticks become 2500 ms.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int TServerChild::Stop() {
  // Makes a second call harmless, and keeps kill from being called with -1, which would signal
  // every process the user may signal.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  int code = -1;
  // Asks every 10 ms, up to 3000 times, so the child has about 30 seconds to finish before
  // SIGKILL.
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (out_ >= 0) close(out_);
  out_ = -1;
  return code;
}

// Takes its own copy because it sorts. An empty series gives a count of 0 and zero figures.
TStats Summarise(std::vector<double> ms) {
  TStats s;
  s.count = ms.size();
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  s.median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  // Nearest rank: the smallest value with at least 99 % of the series at or
  // below it.
  size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n)));
  // For 150 values the rank is ceil(148.5) = 149, which is index 148.
  s.p99 = ms[std::max<size_t>(rank, 1) - 1];
  s.mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(n);
  s.min = ms.front();
  s.max = ms.back();
  return s;
}

// Counts only time spent running on a processor, so sleeping or waiting for a reply adds nothing.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Returns -1 when the system gives no figure.
double LoadAverage() {
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) return -1;
  return load[0];
}

}  // namespace bench
