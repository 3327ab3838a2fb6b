/*
 * A background thread reads the terminal, gathers bytes into lines and answers each from the
 * stored messages, while the test's thread adds messages, unplugs the modem or looks at the
 * commands. mutex_ guards what both threads share. Send, Answer and Close rely on the caller
 * holding it, whereas Open locks it itself and must be called without it.
 */
#include "modem_stand_in.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace testing_support {

TModemStandIn::TModemStandIn() : link_(folder_.Path() + "modem") {
  Open();
  thread_ = std::thread([this] { Run(); });
}

TModemStandIn::~TModemStandIn() {
  stop_ = true;
  // Joined before locking, because Run needs the mutex to finish its round.
  thread_.join();
  std::lock_guard<std::mutex> guard(mutex_);
  Close();
}

void TModemStandIn::Open() {
  std::lock_guard<std::mutex> guard(mutex_);
  EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
  // symlink fails when the name exists, so the link to the previous terminal goes first.
  std::remove(link_.c_str());
  EXPECT_EQ(symlink(ttyname(slave_), link_.c_str()), 0);
}

void TModemStandIn::Close() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  // -1 marks the modem as unplugged: Run then idles and Send writes nothing.
  master_ = slave_ = -1;
}

void TModemStandIn::Unplug() {
  std::lock_guard<std::mutex> guard(mutex_);
  Close();
  line_.clear();
}

void TModemStandIn::PlugIn() { Open(); }

void TModemStandIn::Send(const std::string& text) {
  if (master_ >= 0) {
    EXPECT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size()));
  }
}

void TModemStandIn::Receive(const std::string& from, const std::string& text, bool announce) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Numbers only rise, so a deleted message's index is not given out again.
  const int index = nextIndex_++;
  sim_[index] = {from, text};
  if (announce) Send("\r\n+CMTI: \"SM\"," + std::to_string(index) + "\r\n");
}

std::vector<std::string> TModemStandIn::Commands() {
  std::lock_guard<std::mutex> guard(mutex_);
  return commands_;
}

size_t TModemStandIn::Stored() {
  std::lock_guard<std::mutex> guard(mutex_);
  return sim_.size();
}

// Counts every command since construction, so waiting for a second "AT+CMGL" needs times = 2.
bool TModemStandIn::WaitForCommand(const std::string& prefix, size_t times, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t seen = 0;
    for (const std::string& command : Commands())
      if (command.rfind(prefix, 0) == 0) ++seen;
    if (seen >= times) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The answers of a modem in text mode, messages as "+CMGL"/"+CMGR" give them.
void TModemStandIn::Answer(const std::string& command) {
  commands_.push_back(command);
  auto entry = [](const std::pair<std::string, std::string>& message) {
    return "\"REC UNREAD\",\"" + message.first + "\",,\"26/12/15,10:30:00+12\"\r\n" + message.second + "\r\n";
  };
  if (command == "AT+CMGL=\"ALL\"") {
    std::string answer = "\r\n";
    for (const auto& [index, message] : sim_) answer += "+CMGL: " + std::to_string(index) + "," + entry(message);
    Send(answer + "\r\nOK\r\n");
  } else if (command.rfind("AT+CMGR=", 0) == 0) {
    // Skips the 8 characters of "AT+CMGR=", so "AT+CMGR=3" looks up 3.
    auto it = sim_.find(std::atoi(command.c_str() + 8));
    Send(it == sim_.end() ? "\r\n+CMS ERROR: 321\r\n" : "\r\n+CMGR: " + entry(it->second) + "\r\nOK\r\n");
  } else if (command.rfind("AT+CMGD=", 0) == 0) {
    sim_.erase(std::atoi(command.c_str() + 8));
    Send("\r\nOK\r\n");
  } else if (command.rfind("AT", 0) == 0) {
    Send("\r\nOK\r\n");
  } else {
    Send("\r\nERROR\r\n");
  }
}

void TModemStandIn::Run() {
  while (!stop_) {
    int fd;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      fd = master_;
    }
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    // Polls without the mutex so the test's calls are not held up; the descriptor is therefore
    // compared again after locking.
    if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
    std::lock_guard<std::mutex> guard(mutex_);
    if (fd != master_) continue;  // unplugged meanwhile
    char buffer[256];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\r') {
        Answer(line_);
        line_.clear();
      } else if (buffer[i] != '\n') {
        line_.push_back(buffer[i]);
      }
    }
  }
}

}  // namespace testing_support
