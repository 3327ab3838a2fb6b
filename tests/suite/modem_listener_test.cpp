// The listener of the GSM modem with the till's SIM, against a
// pseudo-terminal stand-in: what it reads, what it deletes, and how it
// comes back after the modem is unplugged.
#include "modem_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "modem_stand_in.h"
#include "serial.h"

namespace {

using suite::TModemListener;
using suite::TModemMessage;

TEST(ModemAnswers, ListsAndReadsAreParsedWithTheirTexts) {
  const std::string list =
      "\r\n+CMGL: 3,\"REC UNREAD\",\"MPESA\",,\"26/12/15,10:30:00+12\"\r\nBH45UU225 Confirmed.\r\non 5/4/11\r\n"
      "+CMGL: 7,\"REC READ\",\"+254700111222\",\"Jane\",\"26/12/15,10:31:00+12\"\r\nhello, there\r\n\r\nOK\r\n";
  std::vector<TModemMessage> messages = suite::ParseModemMessages(list);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].index, 3);
  EXPECT_EQ(messages[0].from, "MPESA");
  EXPECT_EQ(messages[0].time, "26/12/15,10:30:00+12");
  EXPECT_EQ(messages[0].text, "BH45UU225 Confirmed.\non 5/4/11");
  EXPECT_EQ(messages[1].index, 7);
  EXPECT_EQ(messages[1].from, "+254700111222");
  EXPECT_EQ(messages[1].text, "hello, there");

  // A +CMGR reply carries no index of its own, so the caller passes the one it asked for, here 4.
  messages = suite::ParseModemMessages(
      "\r\n+CMGR: \"REC UNREAD\",\"MPESA\",,\"26/12/15,10:30:00+12\"\r\nPaid\r\n\r\nOK\r\n", 4);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].index, 4);
  EXPECT_EQ(messages[0].text, "Paid");
  EXPECT_TRUE(suite::ParseModemMessages("\r\n+CMS ERROR: 321\r\n", 4).empty());
  EXPECT_TRUE(suite::ParseModemMessages("\r\nOK\r\n").empty());

  // An announcement cut in two is read once it is whole, and only once.
  std::string received = "\r\n+CMTI: \"SM\",2\r\n\r\n+CMTI: \"SM\",1";
  // The second announcement stops after its first digit: taking it now would give message 1
  // instead of 11. The cut tail has to stay in received so that the next piece can complete it.
  EXPECT_EQ(suite::TakeNewMessageIndices(received), std::vector<int>{2});
  received += "1\r\n";
  EXPECT_EQ(suite::TakeNewMessageIndices(received), std::vector<int>{11});
  EXPECT_TRUE(suite::TakeNewMessageIndices(received).empty());
}

class ModemListenerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TModemListener> Listen(const std::string& port) {
    // The port is captured by copy, so the callback does not depend on the caller's string. The
    // other two callbacks capture the fixture, so a listener must be destroyed before it, as a
    // local in the test body is.
    return std::make_unique<TModemListener>([port] { return port; },
                                            [this](const TModemMessage& message) {
                                              std::lock_guard<std::mutex> guard(mutex_);
                                              texts_.push_back(message.text);
                                              return true;
                                            },
                                            [this](const std::string& note) {
                                              std::lock_guard<std::mutex> guard(mutex_);
                                              notes_.push_back(note);
                                            },
                                            TModemListener::TTiming{100, 100, 1000, 60000});
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return texts_;
  }
  size_t NotesWith(const std::string& part) {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    // The comparison adds 0 or 1, so a note counts once however often it contains the part.
    for (const std::string& note : notes_) n += note.find(part) != std::string::npos;
    return n;
  }
  std::mutex mutex_;
  std::vector<std::string> texts_, notes_;
};

TEST_F(ModemListenerTest, ReadsWhatCameWhileAwayAndEachNewMessageDeletesItAndSurvivesAnUnplug) {
  testing_support::TModemStandIn modem;
  // Stored before the listener exists, so it has to be found by listing the messages at start.
  modem.Receive("MPESA", "first, while away", false);
  auto listener = Listen(modem.Port());
  ASSERT_TRUE(modem.WaitForCommand("AT+CMGD=1"));
  for (const char* setUp : {"AT+CMGF=1", "AT+CNMI=2,1,0,0,0", "AT+CMGL=\"ALL\""})
    EXPECT_TRUE(modem.WaitForCommand(setUp, 1, 0)) << setUp;
  modem.Receive("MPESA", "second\non two lines");
  ASSERT_TRUE(modem.WaitForCommand("AT+CMGD=2"));
  EXPECT_TRUE(modem.WaitForCommand("AT+CMGR=2", 1, 0));
  EXPECT_EQ(modem.Stored(), 0u);

  modem.Unplug();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(NotesWith("unplugged"), 1u);
  // Retried after a pause each time, not in a busy loop (about 7 in 800 ms).
  EXPECT_GE(NotesWith("cannot be opened"), 1u);
  // The upper bound leaves slack over the expected 7, yet a loop without a pause would far exceed
  // it.
  EXPECT_LE(NotesWith("cannot be opened"), 12u);
  modem.Receive("MPESA", "third, while unplugged", false);
  modem.PlugIn();
  ASSERT_TRUE(modem.WaitForCommand("AT+CMGD=3"));
  // Asked for with 2, because the first AT+CMGF=1 was sent before the unplug.
  EXPECT_TRUE(modem.WaitForCommand("AT+CMGF=1", 2, 0)) << "set up again";
  EXPECT_EQ(Texts(), (std::vector<std::string>{"first, while away", "second\non two lines", "third, while unplugged"}));

  const auto start = std::chrono::steady_clock::now();
  listener.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "stops at once";
}

TEST_F(ModemListenerTest, ASendThroughTheSameModemBorrowsThePort) {
  testing_support::TModemStandIn modem;
  auto listener = Listen(modem.Port());
  // Waiting for the list command makes sure the listener is already using the port when the loan
  // is asked for.
  ASSERT_TRUE(modem.WaitForCommand("AT+CMGL=\"ALL\""));
  {
    const auto start = std::chrono::steady_clock::now();
    suite::TModemPortLoan loan;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::string error;
    // The opened port is a temporary, closed at the end of this statement and so before the loan
    // ends with the block.
    EXPECT_NE(platform::TSerialPort::Open(modem.Port(), 115200, error), nullptr) << error;
  }
  EXPECT_TRUE(modem.WaitForCommand("AT+CMGL=\"ALL\"", 2)) << "listening again after the send";
  modem.Receive("MPESA", "after the send");
  ASSERT_TRUE(modem.WaitForCommand("AT+CMGD=1"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"after the send"});
}

}  // namespace
