// SMS through the GSM modem, against a pseudo-terminal whose other end a test
// thread reads and answers like a modem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "messaging.h"
#include "provider_stand_in.h"
#include "serial.h"

namespace {

using nlohmann::json;

// Tests SMS sending through a GSM modem by posting to the send endpoint and comparing three
// things: the HTTP reply, the exact bytes the modem received, and the SMS log. TFakeModem owns a
// pseudo-terminal pair; its thread reads and answers on the master side while the code under test
// opens the slave side by its path. Such a path is not a serial line name, so a test has to save
// it in the settings before sending. Two further tests call the serial port functions directly.
bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A modem on the far end of a pseudo-terminal: it answers "OK" to the text
// mode command, the "> " prompt to AT+CMGS, and "+CMGS" and "OK" to the
// message ended by Ctrl-Z; or "ERROR" to AT+CMGS; or nothing at all.
class TFakeModem {
 public:
  enum class TKind { kAnswers, kError, kSilent };
  explicit TFakeModem(TKind kind) : kind_(kind) {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // ttyname returns a pointer to storage that a later call may overwrite, so the name is copied
    // at once.
    path_ = ttyname(slave_);
    // Started in the body, not in the initializer list: stop_, mutex_ and received_ are declared
    // after thread_ and would not be constructed yet when Run uses them.
    thread_ = std::thread([this] { Run(); });
  }
  ~TFakeModem() {
    // The order matters: the thread must have ended before the descriptors close, or it could poll
    // a closed or reused one. Run sees the flag within about one 20 ms poll.
    stop_ = true;
    thread_.join();
    close(master_);
    close(slave_);
  }
  const std::string& Path() const { return path_; }
  // Run holds the mutex for a whole chunk, answers included, so a caller that has just seen the
  // final OK still gets the bytes that led to it.
  std::string Received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }

 private:
  void Answer(const std::string& text) {
    if (kind_ != TKind::kSilent) {
      EXPECT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size()));
    }
  }
  void Run() {
    // Kept across reads, because a command may arrive in several pieces.
    std::string line;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char buffer[256];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> guard(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        received_.push_back(c);
        line.push_back(c);
        // rfind with position 0 tests for a prefix. The line is cleared only after a recognised
        // ending, so each command must start right after the previous one; command text inside a
        // message does not match.
        if (c == '\r' && line.rfind("AT+CMGF=1", 0) == 0) {
          Answer("\r\nOK\r\n");
          line.clear();
        } else if (c == '\r' && line.rfind("AT+CMGS=", 0) == 0) {
          Answer(kind_ == TKind::kError ? "\r\nERROR\r\n" : "\r\n> ");
          line.clear();
        } else if (c == '\x1a') {
          Answer("\r\n+CMGS: 17\r\n\r\nOK\r\n");
          line.clear();
        }
      }
    }
  }
  TKind kind_;
  // The slave stays open here for the object's whole life; on Linux, reading the master fails once
  // no slave descriptor is left open.
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
};

class ModemTest : public testing_support::ProviderServerTest {
 protected:
  testing_support::HttpResponse SendSms(const json& body) { return Post("/api/orvane/sms/send", body); }
};

TEST_F(ModemTest, SendsToEachValidNumberWithTheMessageIntact) {
  TFakeModem modem(TFakeModem::TKind::kAnswers);
  SaveSettings({{"defaultSmsChannel", "modem"}, {"modemPort", modem.Path()}});
  const std::string message = "Asante, it's paid \xE2\x80\x94 Mama Njeri's shop";
  // Splits at the commas into three pieces: a number with spaces, a blank and a word. Only the
  // first is a valid number, hence sentCount 1 of totalCount 3, and it goes out as +254712345678.
  testing_support::HttpResponse reply = SendSms({{"recipients", "0712 345 678, ,Mama"}, {"message", message}});
  EXPECT_EQ(reply.status, 200);
  json answer = reply.Json();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["channel"], "modem");
  EXPECT_EQ(answer["sentCount"], 1);
  EXPECT_EQ(answer["totalCount"], 3);
  EXPECT_NE(answer["message"].get<std::string>().find(modem.Path()), std::string::npos);
  // Text mode takes plain ASCII: a letter beyond it goes as "?".
  EXPECT_EQ(modem.Received(), "AT+CMGF=1\rAT+CMGS=\"+254712345678\"\rAsante, it's paid ? Mama Njeri's shop\x1a");
  ojson log = SmsLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["status"], "Sent");
  // The log counts the pieces given, 3, not the one message sent.
  EXPECT_EQ(log[0]["recipients"], 3);
  EXPECT_NE(log[0]["channel"].get<std::string>().find(modem.Path()), std::string::npos);
  EXPECT_EQ(providers_.RequestCount(), 0u) << "nothing goes to MSpace";
}

TEST_F(ModemTest, TwoNumbersGoOneAfterTheOtherThroughTheSavedPortNamedInTheRequest) {
  TFakeModem modem(TFakeModem::TKind::kAnswers);
  SaveSettings({{"modemPort", modem.Path()}});
  // Channel and port are padded, and the channel is in capitals: both must be normalised before
  // they are compared. The port is accepted only because its trimmed form equals the saved one.
  testing_support::HttpResponse reply = SendSms({{"channel", " MODEM "},
                                                 {"modemPort", " " + modem.Path() + " "},
                                                 {"recipient", "0712345678,254722000000"},
                                                 {"message", "Hi"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Json()["sentCount"], 2);
  // Each number gets the full sequence, text mode included, and both the 07 and the 254 form
  // become +254.
  EXPECT_EQ(modem.Received(),
            "AT+CMGF=1\rAT+CMGS=\"+254712345678\"\rHi\x1a"
            "AT+CMGF=1\rAT+CMGS=\"+254722000000\"\rHi\x1a");
}

TEST_F(ModemTest, AModemAnsweringErrorSendsNothingAndLogsNothing) {
  TFakeModem modem(TFakeModem::TKind::kError);
  SaveSettings({{"modemPort", modem.Path()}});
  testing_support::HttpResponse reply =
      SendSms({{"channel", "modem"}, {"modemPort", modem.Path()}, {"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(reply.status, 422);
  json answer = reply.Json();
  EXPECT_EQ(answer["ok"], false);
  const std::string error = answer["error"];
  EXPECT_NE(error.find(modem.Path()), std::string::npos);
  // The error names the command that failed: this modem still answers OK to AT+CMGF=1 and refuses
  // only AT+CMGS.
  EXPECT_NE(error.find("AT+CMGS"), std::string::npos);
  EXPECT_TRUE(EndsWith(error, "Check SIM card & signal.")) << error;
  EXPECT_EQ(SmsLog().size(), 0u);
}

TEST_F(ModemTest, ADeviceThatNeverAnswersFailsInBoundedTime) {
  TFakeModem modem(TFakeModem::TKind::kSilent);
  SaveSettings({{"modemPort", modem.Path()}});
  const auto start = std::chrono::steady_clock::now();
  testing_support::HttpResponse reply =
      SendSms({{"channel", "modem"}, {"modemPort", modem.Path()}, {"recipient", "0712345678"}, {"message", "Hi"}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, 422);
  EXPECT_LT(took, std::chrono::seconds(9));
  // Missing answers do not stop the sequence: all three steps are written, and the failure is
  // reported only afterwards.
  EXPECT_EQ(modem.Received(), "AT+CMGF=1\rAT+CMGS=\"+254712345678\"\rHi\x1a");
  EXPECT_EQ(SmsLog().size(), 0u);
}

// A request may name only a serial line device (ttyUSB*, ttyACM*, ttyS*);
// any other port must be the one the owner saved, and even that must be a
// terminal device.
TEST_F(ModemTest, OnlyASerialLineOrTheSavedPortIsOpened) {
  const std::string file = folder_.Path() + "COM3";
  { std::ofstream(file) << "untouched"; }
  // It would answer a send properly, so only the port check can make its case fail.
  TFakeModem terminal(TFakeModem::TKind::kAnswers);  // another terminal on this computer
  // The unsaved ports must be refused by name, while the saved ones pass that check and fail
  // because they are no terminal. The path with "/dev/../" starts like a device but leads back to
  // the file: /tmp/x/COM3 would become /dev/../tmp/x/COM3.
  const struct {
    std::string port;
    bool saved;
    const char* error;
  } cases[] = {
      {terminal.Path(), false, "is not a GSM modem port"},
      {file, false, "is not a GSM modem port"},
      {"/dev/null", false, "is not a GSM modem port"},
      {"/dev/tty", false, "is not a GSM modem port"},
      {"/dev/../" + file.substr(1), false, "is not a GSM modem port"},
      {"/dev/ttyUSB-none", false, "is not a GSM modem port"},
      {file, true, "did not respond"},
      {"/dev/null", true, "did not respond"},
  };
  for (const auto& c : cases) {
    // Saving an empty port makes sure that an unsaved case cannot match a port left in the
    // settings.
    SaveSettings({{"modemPort", c.saved ? c.port : ""}});
    testing_support::HttpResponse reply =
        SendSms({{"channel", "modem"}, {"modemPort", c.port}, {"recipient", "0712345678"}, {"message", "Hi"}});
    EXPECT_EQ(reply.status, 422) << c.port;
    EXPECT_NE(reply.Json()["error"].get<std::string>().find(c.error), std::string::npos) << c.port << reply.body;
  }
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Opening the file for writing with truncation would already show here, even if no command was
  // written.
  EXPECT_EQ(content, "untouched");
  EXPECT_EQ(terminal.Received(), "") << "the terminal was never written to";
  EXPECT_EQ(SmsLog().size(), 0u);
}

TEST(SerialPort, SerialLineNamesAreTheModemsOwn) {
  EXPECT_FALSE(platform::IsSerialLineDevicePath("/dev/null"));
  EXPECT_FALSE(platform::IsSerialLineDevicePath("/dev/tty"));
  EXPECT_FALSE(platform::IsSerialLineDevicePath("/dev/ttyS"));
  EXPECT_FALSE(platform::IsSerialLineDevicePath("/dev/ttyUSB0-missing"));
  // Not every computer has this device, so the positive case is checked only where it exists.
  if (platform::IsCharacterDevicePath("/dev/ttyS0")) {
    EXPECT_TRUE(platform::IsSerialLineDevicePath("/dev/ttyS0"));
  }
}

// Text after a Ctrl-Z would run as modem commands, and an ESC would cancel
// the message: neither reaches the modem.
TEST_F(ModemTest, ControlBytesNeverReachTheModem) {
  TFakeModem modem(TFakeModem::TKind::kAnswers);
  SaveSettings({{"defaultSmsChannel", "modem"}, {"modemPort", modem.Path()}});
  // The message is split after \x1a because a hex escape takes every hex digit that follows, and
  // the A of AT is one.
  testing_support::HttpResponse reply = SendSms({{"recipient", "0712345678"},
                                                 {"message",
                                                  "Paid\x1a"
                                                  "AT+CMGS=\"+254700000000\"\r\x1b\x07 in full\nThanks\t!\x7f"}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  // Ctrl-Z, ESC, BEL and DEL are dropped, while CR, LF and tab each become a space. The CR's space
  // and the one before "in" make the double space, and the only Ctrl-Z left is the one that ends
  // the message.
  EXPECT_EQ(modem.Received(),
            "AT+CMGF=1\rAT+CMGS=\"+254712345678\"\rPaidAT+CMGS=\"+254700000000\"  in full Thanks !\x1a");
}

TEST_F(ModemTest, AtMostFiftyRecipientsInOneSend) {
  TFakeModem modem(TFakeModem::TKind::kAnswers);
  SaveSettings({{"defaultSmsChannel", "modem"}, {"modemPort", modem.Path()}});
  std::string fiftyOne = "0712345678";
  // Adds 50 distinct numbers ending in 11 to 60; two-digit endings keep each at ten digits.
  for (int i = 1; i < 51; ++i) fiftyOne += ",07123456" + std::to_string(10 + i);
  testing_support::HttpResponse reply = SendSms({{"recipients", fiftyOne}, {"message", "Hi"}});
  EXPECT_EQ(reply.status, 422);
  EXPECT_NE(reply.Json()["error"].get<std::string>().find("At most 50 recipients"), std::string::npos) << reply.body;
  EXPECT_EQ(modem.Received(), "") << "nothing is sent";
  // Fifty pieces, one of them a number: within the limit.
  reply = SendSms({{"recipients", "0712345678" + std::string(49, ',')}, {"message", "Hi"}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  // 49 commas after the number make 49 empty pieces, and these count towards the total and the
  // limit.
  EXPECT_EQ(reply.Json()["totalCount"], 50);
  EXPECT_EQ(reply.Json()["sentCount"], 1);
}

TEST_F(ModemTest, TheWholeSendKeepsToItsTimeBudget) {
  TFakeModem modem(TFakeModem::TKind::kAnswers);
  SaveSettings({{"defaultSmsChannel", "modem"}, {"modemPort", modem.Path()}});
  // After the first recipient about 0.3 s of the 2.5 s is left, too little for a second.
  suite::OverrideModemSendBudget(2500);  // one recipient takes about 2.2 s
  const auto start = std::chrono::steady_clock::now();
  testing_support::HttpResponse reply =
      SendSms({{"recipients", "0712345678,0722000000,0733000000"}, {"message", "Hi"}});
  const auto took = std::chrono::steady_clock::now() - start;
  // The override is not tied to one request, so it is lifted before the checks to keep it from
  // reaching later tests.
  suite::OverrideModemSendBudget(std::nullopt);
  // A send cut short still counts as a success once one message has gone; the reply's text tells
  // why the rest did not.
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Json()["sentCount"], 1);
  EXPECT_EQ(reply.Json()["totalCount"], 3);
  EXPECT_NE(reply.Json()["message"].get<std::string>().find("time allowed for one send ran out"), std::string::npos)
      << reply.body;
  // Three full sends would take about 6.6 s, so this bound fails if the budget is ignored.
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

TEST_F(ModemTest, NoPortSelected) {
  testing_support::HttpResponse reply = SendSms({{"channel", "modem"}, {"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(reply.status, 422);
  const std::string error = reply.Json()["error"];
  EXPECT_NE(error.find("No Modem Port"), std::string::npos);
  EXPECT_TRUE(EndsWith(error, "Click Scan Connected Hardware Now.")) << error;
}

TEST(SerialPort, IsHeldByOneUserAtATime) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string path = ttyname(slave);
  std::string error;
  // The test's own slave descriptor does not make the port busy; only another TSerialPort does.
  auto first = platform::TSerialPort::Open(path, 115200, error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(platform::TSerialPort::Open(path, 115200, error)) << "a second send finds the port busy";
  ASSERT_TRUE(first->Write("AT\r", 1000));
  char buffer[8] = {};
  EXPECT_EQ(read(master, buffer, sizeof buffer), 3);
  EXPECT_EQ(write(master, "OK\r\n", 4), 4);
  // CR and LF arrive as they were written, so the port does no line-ending translation on input.
  EXPECT_EQ(first->ReadFor(200), "OK\r\n");
  first.reset();
  EXPECT_TRUE(platform::TSerialPort::Open(path, 115200, error)) << "free again once closed: " << error;
  close(master);
  close(slave);
}

}  // namespace
