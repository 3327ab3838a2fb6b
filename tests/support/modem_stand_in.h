// A GSM modem on the far end of a pseudo-terminal, for the listener of the
// till's SMS: it answers the AT commands of text mode, keeps messages on a
// pretend SIM, announces each new one with "+CMTI", lists ("AT+CMGL"),
// reads ("AT+CMGR") and deletes ("AT+CMGD") them, and can be unplugged and
// plugged back. Its port is a link in a folder of its own that always
// points at the current terminal, as a by-id name would.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace testing_support {

class TModemStandIn {
 public:
  TModemStandIn();
  ~TModemStandIn();
  TModemStandIn(const TModemStandIn&) = delete;
  TModemStandIn& operator=(const TModemStandIn&) = delete;

  // The port to name in the settings.
  const std::string& Port() const { return link_; }
  // Puts a message on the SIM; with `announce`, tells the listener with
  // "+CMTI" (a message that came while unplugged is not announced).
  void Receive(const std::string& from, const std::string& text, bool announce = true);
  // Takes the modem away: the terminal hangs up and the port is gone.
  void Unplug();
  // Brings it back on a new terminal, with the messages still on the SIM.
  void PlugIn();
  // The commands received so far, without their "\r".
  std::vector<std::string> Commands();
  // How many messages are on the SIM.
  size_t Stored();
  // Waits (up to `ms`) until a command starting with `prefix` has come
  // `times` times in all; false when it has not.
  bool WaitForCommand(const std::string& prefix, size_t times = 1, int ms = 5000);

 private:
  void Open();
  void Close();
  void Run();
  void Answer(const std::string& command);
  void Send(const std::string& text);

  TempFolder folder_;
  std::string link_;
  std::mutex mutex_;
  int master_ = -1, slave_ = -1;  // guarded by mutex_
  std::map<int, std::pair<std::string, std::string>> sim_;
  int nextIndex_ = 1;
  std::vector<std::string> commands_;
  std::string line_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support
