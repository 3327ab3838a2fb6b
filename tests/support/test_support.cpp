/*
 * Gives tests a real server, temporary files and substitute programs without leaving the machine.
 * ServerTest opens a ledger in a fresh folder, asks FreePort for a port and starts the API thread
 * there; HttpCall then talks to it over a raw socket, so the server's own HTTP handling is
 * exercised. Environment variables and the pinned clock are shared by the whole process, so the
 * objects that change them must be created before the code that depends on them runs.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "clock.h"
#include "paths.h"
#include "text.h"

namespace {

// The suite shell calls its maker's service in the background (tickets,
// updates). Tests never reach out: unless a test points it at its own
// stand-in, the service is a loopback port where nothing listens, so every
// such call fails at once.
[[maybe_unused]] const bool kServiceKeptLocal = [] {
  // Runs during static initialisation, before any test body. The final 0 keeps a value already
  // present in the environment.
  setenv("ORVANE_API_BASE", "http://127.0.0.1:9", 0);
  return true;
}();

}  // namespace

namespace testing_support {

TempFolder::TempFolder() {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/tendaro-test-XXXXXX";
  char* made = mkdtemp(tmpl);
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(made) + "/";
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::filesystem::remove_all(path_, ec);
}

PinnedClock::PinnedClock(int year, int month, int day, int hour, int minute, int second) {
  platform::PinClock(platform::MakeLocalTime(year, month, day, hour, minute, second));
}

// Clears the pin and does not restore an earlier one, so pinned clocks must not be nested.
PinnedClock::~PinnedClock() { platform::PinClock(std::nullopt); }

nlohmann::json HttpResponse::Json() const { return nlohmann::json::parse(body); }

HttpResponse HttpCall(uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                      const std::map<std::string, std::string>& headers) {
  HttpResponse out;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return out;
  // The limit applies to each recv, not to the whole reply.
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return out;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  bool hasHost = false;
  // A caller's own Host header, in any letter case, replaces the default, so two are never sent.
  for (const auto& [k, v] : headers)
    if (platform::LowerCase(k) == "host") hasHost = true;
  if (!hasHost) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "Connection: close\r\n";
  // POST and PUT state a length even for an empty body, as "Content-Length: 0".
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type: application/json\r\n";
  req += "\r\n";
  req += body;
  size_t sent = 0;
  while (sent < req.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test program.
    ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  // Reads until the server closes, which is why the request asks for "Connection: close"; the
  // reply's Content-Length is not consulted.
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // A signal (the end of a child the server started) is not the end of the reply.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return out;
  std::string head = raw.substr(0, headEnd);
  std::string rest = raw.substr(headEnd + 4);
  auto lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  auto sp = statusLine.find(' ');
  // For "HTTP/1.1 404 Not Found" atoi starts after the first space and stops at the next, giving
  // 404.
  if (sp != std::string::npos) out.status = std::atoi(statusLine.c_str() + sp + 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    // The last header has no line end of its own, because head was cut just before the blank line.
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos)
      out.headers[platform::LowerCase(line.substr(0, colon))] = platform::Trim(line.substr(colon + 1));
    pos = e + 2;
  }
  // Indexing adds an empty "transfer-encoding" entry to the returned headers when the server sent
  // none.
  if (platform::LowerCase(out.headers["transfer-encoding"]) == "chunked") {
    std::string decoded;
    size_t p = 0;
    while (p < rest.size()) {
      auto e = rest.find("\r\n", p);
      if (e == std::string::npos) break;
      // Sizes are hexadecimal. For "5\r\nhello\r\n0\r\n", p is 0 and e is 1, so five bytes are
      // taken from offset 3; p becomes 1+2+5+2 = 10, where the zero size ends the loop.
      size_t len = std::strtoul(rest.substr(p, e - p).c_str(), nullptr, 16);
      if (len == 0) break;
      decoded += rest.substr(e + 2, len);
      p = e + 2 + len + 2;
    }
    out.body = decoded;
  } else {
    out.body = rest;
  }
  return out;
}

InboxRow ReadInboxRow(TShopDB& db, const std::string& code) {
  InboxRow r;
  auto q = db.NewQuery("SELECT * FROM mpesa_inbox WHERE tx_code = :c;");
  q->BindText(":c", code);
  q->Open();
  if (q->Eof()) return r;
  r.found = true;
  r.phone = q->Text("sender_phone");
  r.name = q->Text("sender_name");
  r.time = q->Text("tx_time");
  r.status = q->Text("status");
  r.linked = q->Text("linked_sale_no");
  r.amount = q->Float("amount_kes");
  return r;
}

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel choose; getsockname reads the choice back. Once the socket closes,
  // another process may take the port.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// folder_ is declared before db_, so the folder exists when the ledger opens and is removed only
// after it closes.
LedgerTest::LedgerTest() { db_ = std::make_unique<TShopDB>(DbPath()); }

ServerTest::ServerTest() {
  db_ = std::make_unique<TShopDB>(folder_.Path() + "data/tendaro.sqlite3");
  // Up to five ports are tried, since one can be taken between FreePort and the bind. Each attempt
  // waits about a second (200 times 5 ms) for the server.
  for (int attempt = 0; attempt < 5 && !port_; ++attempt) {
    uint16_t want = FreePort();
    api_ = std::make_unique<TTendaroApiThread>(*db_, folder_.Path(), want);
    api_->Start();
    for (int i = 0; i < 200 && !api_->Serving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (api_->Serving()) port_ = api_->Port();
  }
  if (!port_) throw std::runtime_error("the test server did not start");
}

ServerTest::~ServerTest() {
  if (api_) {
    // The thread was given a reference to the ledger, so it must be stopped and joined before db_
    // goes.
    api_->StopServer();
    api_->WaitFor();
    api_.reset();
  }
  db_.reset();
}

FakeProgram::FakeProgram(const std::string& name, int exitCode)
    : name_(name), oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
  std::filesystem::create_directories(folder_.Path() + "bin");
  // A run with the arguments a and "b c" appends three lines: 2, [a] and [b c].
  std::string script = "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '" +
                       Log() + "'\nexit " + std::to_string(exitCode) + "\n";
  std::string path = folder_.Path() + "bin/" + name;
  platform::WriteWholeFile(path, script);
  chmod(path.c_str(), 0755);
  // The old PATH is replaced, not extended: programs outside these three folders are not found
  // meanwhile.
  setenv("PATH", (folder_.Path() + "bin:/usr/bin:/bin").c_str(), 1);
}

FakeProgram::~FakeProgram() { setenv("PATH", oldPath_.c_str(), 1); }

std::string FakeProgram::Logged() const {
  std::string log;
  return platform::ReadWholeFile(Log(), log) ? log : "";
}

// A run adds one line more than its arguments, if none contains a line break. On time-out the
// incomplete log is returned, so callers must check it.
std::string FakeProgram::WaitForLines(size_t lines) const {
  std::string log;
  for (int i = 0; i < 500; ++i) {
    log = Logged();
    if (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return log;
}

Listener::Listener(uint16_t port, bool anyAddress) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  int yes = 1;
  // Lets bind succeed while old connections on the port linger in TIME_WAIT.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
  ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace testing_support
