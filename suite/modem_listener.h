// The GSM modem with the till's notification SIM as a source of the till's
// confirmation SMS: a thread that keeps the modem's port open, puts the
// modem in text mode, asks it to announce each new message ("+CMTI"), reads
// each one ("AT+CMGR", and "AT+CMGL" for those that came while it was
// away), hands it on and deletes it from the SIM. It opens the port again
// when the modem is unplugged and plugged back, after a pause, and gives the
// port up for a while whenever a message is sent through the same modem.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace suite {

// One message as the modem gives it in text mode.
struct TModemMessage {
  int index = -1;    // its place on the SIM
  std::string from;  // the sender ("MPESA", "+2547...")
  std::string time;  // the network's time stamp ("26/07/15,13:06:12+12")
  std::string text;  // line breaks kept
};

// The messages of a "+CMGL" or "+CMGR" answer (up to its final "OK"). A
// "+CMGR" answer carries no index: the one asked for is given.
std::vector<TModemMessage> ParseModemMessages(const std::string& answer, int readIndex = -1);
// The indices of the "+CMTI" announcements in `received`; what they used
// is taken out of it, so that each is seen once.
std::vector<int> TakeNewMessageIndices(std::string& received);

// A message send through the modem asks the listener for the port and gets
// it within about a second; the listener opens the port again afterwards.
class TModemPortLoan {
 public:
  TModemPortLoan();
  ~TModemPortLoan();
  TModemPortLoan(const TModemPortLoan&) = delete;
  TModemPortLoan& operator=(const TModemPortLoan&) = delete;
};

class TModemListener {
 public:
  struct TTiming {
    int retryPauseMs = 5000;     // between attempts to open the port
    int settingsCheckMs = 3000;  // how often the setting is read again
    int answerWaitMs = 3000;     // the longest wait for an answer to a command
    int aliveCheckMs = 30000;    // a silent modem is asked "AT" this often
  };
  // The port to listen on; empty while the till's SMS do not come from the
  // modem.
  using TPortSetting = std::function<std::string()>;
  // Takes one message; false when it cannot be taken now (it then stays on
  // the SIM and is read again when the port is next opened).
  using THandler = std::function<bool(const TModemMessage&)>;
  // What the listener is doing, in plain words for the owner.
  using TStateNote = std::function<void(const std::string&)>;

  TModemListener(TPortSetting port, THandler handler, TStateNote note, TTiming timing);
  ~TModemListener();
  TModemListener(const TModemListener&) = delete;
  TModemListener& operator=(const TModemListener&) = delete;
  // Ends the thread (within about half a second); safe to call twice.
  void Stop();

 private:
  void Run();
  void Listen(const std::string& port);
  bool Pause(int ms);  // false when stopping

  TPortSetting port_;
  THandler handler_;
  TStateNote note_;
  TTiming timing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The timing of the listener the program runs; tests make it quicker
// (std::nullopt: the built-in one).
TModemListener::TTiming ModemListenerTiming();
void OverrideModemListenerTiming(std::optional<TModemListener::TTiming> timing);

}  // namespace suite
