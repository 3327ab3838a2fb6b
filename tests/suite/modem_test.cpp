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

#include "provider_stand_in.h"
#include "serial.h"

namespace {

using nlohmann::json;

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
    path_ = ttyname(slave_);
    thread_ = std::thread([this] { Run(); });
  }
  ~TFakeModem() {
    stop_ = true;
    thread_.join();
    close(master_);
    close(slave_);
  }
  const std::string& Path() const { return path_; }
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
  EXPECT_EQ(log[0]["recipients"], 3);
  EXPECT_NE(log[0]["channel"].get<std::string>().find(modem.Path()), std::string::npos);
  EXPECT_EQ(providers_.RequestCount(), 0u) << "nothing goes to MSpace";
}

TEST_F(ModemTest, TwoNumbersGoOneAfterTheOtherThroughTheRequestsPort) {
  TFakeModem modem(TFakeModem::TKind::kAnswers);
  testing_support::HttpResponse reply = SendSms({{"channel", " MODEM "},
                                                 {"modemPort", " " + modem.Path() + " "},
                                                 {"recipient", "0712345678,254722000000"},
                                                 {"message", "Hi"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Json()["sentCount"], 2);
  EXPECT_EQ(modem.Received(),
            "AT+CMGF=1\rAT+CMGS=\"+254712345678\"\rHi\x1a"
            "AT+CMGF=1\rAT+CMGS=\"+254722000000\"\rHi\x1a");
}

TEST_F(ModemTest, AModemAnsweringErrorSendsNothingAndLogsNothing) {
  TFakeModem modem(TFakeModem::TKind::kError);
  testing_support::HttpResponse reply =
      SendSms({{"channel", "modem"}, {"modemPort", modem.Path()}, {"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(reply.status, 422);
  json answer = reply.Json();
  EXPECT_EQ(answer["ok"], false);
  const std::string error = answer["error"];
  EXPECT_NE(error.find(modem.Path()), std::string::npos);
  EXPECT_NE(error.find("AT+CMGS"), std::string::npos);
  EXPECT_TRUE(EndsWith(error, "Check SIM card & signal.")) << error;
  EXPECT_EQ(SmsLog().size(), 0u);
}

TEST_F(ModemTest, ADeviceThatNeverAnswersFailsInBoundedTime) {
  TFakeModem modem(TFakeModem::TKind::kSilent);
  const auto start = std::chrono::steady_clock::now();
  testing_support::HttpResponse reply =
      SendSms({{"channel", "modem"}, {"modemPort", modem.Path()}, {"recipient", "0712345678"}, {"message", "Hi"}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, 422);
  EXPECT_LT(took, std::chrono::seconds(9));
  EXPECT_EQ(modem.Received(), "AT+CMGF=1\rAT+CMGS=\"+254712345678\"\rHi\x1a");
  EXPECT_EQ(SmsLog().size(), 0u);
}

TEST_F(ModemTest, OnlyATerminalDeviceIsOpened) {
  const std::string file = folder_.Path() + "COM3";
  { std::ofstream(file) << "untouched"; }
  for (const std::string& port :
       {file, std::string("/dev/null"), std::string("/dev/../") + file.substr(1), std::string("/dev/no-such-modem")}) {
    testing_support::HttpResponse reply =
        SendSms({{"channel", "modem"}, {"modemPort", port}, {"recipient", "0712345678"}, {"message", "Hi"}});
    EXPECT_EQ(reply.status, 422) << port;
    EXPECT_NE(reply.Json()["error"].get<std::string>().find("did not respond"), std::string::npos) << port;
  }
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "untouched");
  EXPECT_EQ(SmsLog().size(), 0u);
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
  auto first = platform::TSerialPort::Open(path, 115200, error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(platform::TSerialPort::Open(path, 115200, error)) << "a second send finds the port busy";
  ASSERT_TRUE(first->Write("AT\r", 1000));
  char buffer[8] = {};
  EXPECT_EQ(read(master, buffer, sizeof buffer), 3);
  EXPECT_EQ(write(master, "OK\r\n", 4), 4);
  EXPECT_EQ(first->ReadFor(200), "OK\r\n");
  first.reset();
  EXPECT_TRUE(platform::TSerialPort::Open(path, 115200, error)) << "free again once closed: " << error;
  close(master);
  close(slave);
}

}  // namespace
