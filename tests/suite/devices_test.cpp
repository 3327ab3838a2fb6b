// The paired devices and the pairing requests: tokens kept only as hashes
// in a file only the shop's user can read, requests that expire and cannot
// pile up, and revoked devices that stay revoked after a restart.
#include "devices.h"

#include <sys/stat.h>

#include <regex>

#include "crypto.h"
#include "suite_support.h"

namespace {

using suite::TPairedDevices;
using suite::TPairingPoll;
using suite::TPairingTicket;
using suite_testing::ManagerTest;

// The store belongs to the fixture's manager. The request calls take the current time as a plain
// number of seconds, so the tests reach an expiry by passing a later number instead of waiting.
class PairedDevicesTest : public ManagerTest {
 protected:
  TPairedDevices& Store() { return manager_->devices; }
  // Makes a request in the fixture's store unless another is passed. A refusal is recorded as a
  // failure, but the test goes on with whatever the ticket then holds.
  TPairingTicket Ask(const std::string& address, int64_t now, TPairedDevices* store = nullptr) {
    TPairingTicket ticket;
    std::string error;
    EXPECT_TRUE((store ? *store : Store()).Request(address, "Mozilla/5.0 (Linux; Android 14)", now, ticket, error))
        << error;
    return ticket;
  }
  // Works on the fixture's store only and returns the new device's id. The token isn't given here:
  // the device must collect it by polling.
  std::string Approve(const TPairingTicket& ticket, const std::string& name, int64_t now) {
    std::string id, error;
    int status = 200;
    EXPECT_TRUE(Store().Approve(ticket.requestId, name, now, id, error, status)) << error;
    return id;
  }
  std::string FileText() { return Read(DataFile(suite::kDevicesFile)); }
};

TEST_F(PairedDevicesTest, AnApprovedDeviceGetsItsTokenOnceAndTheFileKeepsOnlyItsHash) {
  TPairingTicket ticket = Ask("192.168.1.50", 100);
  EXPECT_TRUE(std::regex_match(ticket.code, std::regex("[0-9]{6}"))) << ticket.code;
  EXPECT_TRUE(std::regex_match(ticket.pollKey, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(Store().Poll(ticket.requestId, ticket.pollKey, 101).status, "waiting");

  ojson waiting = Store().Waiting(102);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["code"], ticket.code);
  EXPECT_EQ(waiting[0]["address"], "192.168.1.50");
  EXPECT_EQ(waiting[0]["browser"], "Mozilla/5.0 (Linux; Android 14)");
  // Asked at 100 with 600 seconds to live, the request has 600 - 2 = 598 left at 102.
  EXPECT_EQ(waiting[0]["expiresInSeconds"], 598);
  EXPECT_EQ(waiting[0].dump().find(ticket.pollKey), std::string::npos) << "the poll key stays with the device";

  // Approval takes the request off the waiting list at once, yet keeps it for the device's next
  // poll. The blanks around the name are there to be trimmed.
  const std::string id = Approve(ticket, "  Mary's phone  ", 110);
  EXPECT_TRUE(Store().Waiting(111).empty());
  // Someone else who learnt the request id cannot collect the token.
  EXPECT_EQ(Store().Poll(ticket.requestId, std::string(64, 'a'), 111).status, "expired");
  // The poll with the wrong key just before must not have used up the approval: the right key
  // still collects the token.
  TPairingPoll poll = Store().Poll(ticket.requestId, ticket.pollKey, 112);
  EXPECT_EQ(poll.status, "approved");
  EXPECT_EQ(poll.deviceId, id);
  ASSERT_TRUE(std::regex_match(poll.deviceToken, std::regex("[0-9a-f]{64}")));
  // Collecting the token ends the request, so a repeated poll looks the same as one that ran out
  // of time.
  TPairingPoll again = Store().Poll(ticket.requestId, ticket.pollKey, 113);
  EXPECT_EQ(again.status, "expired");
  EXPECT_EQ(again.deviceToken, "");

  std::string foundId, name;
  ASSERT_TRUE(Store().Identify(poll.deviceToken, 114, foundId, name));
  EXPECT_EQ(foundId, id);
  EXPECT_EQ(name, "Mary's phone");
  // Near misses: nothing, a token one character short, a well-formed but unknown one, and the two
  // other values the device was given while pairing.
  for (const std::string& wrong :
       {std::string(""), poll.deviceToken.substr(1), std::string(64, '0'), ticket.pollKey, ticket.requestId}) {
    EXPECT_FALSE(Store().Identify(wrong, 115, foundId, name)) << wrong;
  }

  const std::string text = FileText();
  EXPECT_EQ(text.find(poll.deviceToken), std::string::npos);
  // The hash is taken over the token's 64 characters as text, not over the bytes they spell.
  // Finding it also shows that the right file was read, which gives the search for the token
  // itself its meaning.
  EXPECT_NE(text.find(platform::HexLower(platform::Sha256Bytes(poll.deviceToken))), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(DataFile(suite::kDevicesFile).c_str(), &info), 0);
  // The mask drops the file type bits. 0600 lets the owner read and write and gives nobody else
  // access.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  ojson list = Store().List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["address"], "192.168.1.50");
  EXPECT_FALSE(list[0].contains("tokenHash"));
}

TEST_F(PairedDevicesTest, PairingsRenamesRevocationsAndTrustSurviveARestart) {
  TPairingTicket first = Ask("192.168.1.50", 0);
  TPairingTicket second = Ask("192.168.1.51", 0);
  const std::string kept = Approve(first, "Counter phone", 1);
  const std::string revoked = Approve(second, "Old tablet", 1);
  // Each token can be collected once only, so both are taken now for use after the reload.
  const std::string keptToken = Store().Poll(first.requestId, first.pollKey, 2).deviceToken;
  const std::string revokedToken = Store().Poll(second.requestId, second.pollKey, 2).deviceToken;
  std::string error;
  int status = 200;
  ASSERT_TRUE(Store().Rename(kept, "Till 2 phone", error, status)) << error;
  // A name that is blank after cleaning gives 422 and an unknown device 404. The name read back
  // after the reload shows that neither attempt changed the first rename.
  EXPECT_FALSE(Store().Rename(kept, " \t ", error, status));
  EXPECT_EQ(status, 422);
  EXPECT_FALSE(Store().Rename("dev-none", "X", error, status));
  EXPECT_EQ(status, 404);
  ASSERT_TRUE(Store().Revoke(revoked));
  // Revoking removes the device, so a second attempt finds nothing and says so.
  EXPECT_FALSE(Store().Revoke(revoked));
  Store().SetTrustEveryDevice(true);

  // A second store on the same manager stands for a restart: it knows only what the first one
  // wrote to the file.
  TPairedDevices reloaded(*manager_);
  std::string id, name;
  ASSERT_TRUE(reloaded.Identify(keptToken, 10, id, name));
  EXPECT_EQ(id, kept);
  EXPECT_EQ(name, "Till 2 phone");
  EXPECT_FALSE(reloaded.Identify(revokedToken, 10, id, name));
  EXPECT_TRUE(reloaded.TrustEveryDevice());
  EXPECT_EQ(reloaded.List().size(), 1u);
  // Requests are not kept: a restart forgets them.
  EXPECT_EQ(reloaded.Poll(first.requestId, first.pollKey, 3).status, "expired");
}

TEST_F(PairedDevicesTest, RequestsExpireAfterTenMinutesAndRefusedOnesSaySo) {
  TPairingTicket late = Ask("192.168.1.50", 1000);
  TPairingTicket refused = Ask("192.168.1.51", 1000);
  EXPECT_TRUE(Store().Refuse(refused.requestId, 1001));
  EXPECT_FALSE(Store().Refuse(refused.requestId, 1001)) << "refused once";
  EXPECT_EQ(Store().Poll(refused.requestId, refused.pollKey, 1002).status, "refused");
  std::string id, error;
  int status = 200;
  // A refused request can't be approved afterwards. It gives the same 404 as an expired one.
  EXPECT_FALSE(Store().Approve(refused.requestId, "Phone", 1002, id, error, status));
  EXPECT_EQ(status, 404);

  // Made at 1000, the request lives while the time is below 1000 + 600: it waits at 1599 and is
  // gone at 1600.
  EXPECT_EQ(Store().Poll(late.requestId, late.pollKey, 1599).status, "waiting");
  EXPECT_EQ(Store().Poll(late.requestId, late.pollKey, 1600).status, "expired");
  EXPECT_FALSE(Store().Approve(late.requestId, "Phone", 1600, id, error, status));
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(Store().List().empty());

  TPairingTicket unnamed = Ask("192.168.1.52", 2000);
  // The name holds only a control character and a blank, so nothing is left of it. The request
  // must outlive this mistake, so that it can be approved again with a proper name.
  EXPECT_FALSE(Store().Approve(unnamed.requestId, "\x01 ", 2001, id, error, status));
  EXPECT_EQ(status, 422);
  EXPECT_EQ(Store().Poll(unnamed.requestId, unnamed.pollKey, 2002).status, "waiting") << "still waiting";
}

TEST_F(PairedDevicesTest, WaitingRequestsAreBoundedPerAddressAndInAll) {
  // A fourth request from one address pushes out that address's oldest.
  std::vector<TPairingTicket> one;
  // The rising times make the first request the oldest. The polls at 10 come long before any could
  // expire, so a status of expired can only mean it was pushed out.
  for (int i = 0; i < 4; ++i) one.push_back(Ask("192.168.1.50", i));
  EXPECT_EQ(Store().Poll(one[0].requestId, one[0].pollKey, 10).status, "expired");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(Store().Poll(one[i].requestId, one[i].pollKey, 10).status, "waiting") << i;

  // Twenty-one addresses: the oldest of all gives way.
  TPairedDevices store(*manager_);
  // Requests live in memory, so this new store starts with none and those above don't count
  // towards its limit.
  std::vector<TPairingTicket> many;
  // Each address asks once, which keeps the limit of three per address out of play and tests the
  // total of twenty alone.
  for (int i = 0; i < 21; ++i) many.push_back(Ask("10.0.0." + std::to_string(i), i, &store));
  EXPECT_EQ(store.Waiting(30).size(), 20u);
  EXPECT_EQ(store.Poll(many[0].requestId, many[0].pollKey, 30).status, "expired");
  EXPECT_EQ(store.Poll(many[1].requestId, many[1].pollKey, 30).status, "waiting");
}

TEST_F(PairedDevicesTest, ADevicesLastUseIsWrittenAtMostOnceAMinute) {
  // The pinned clock supplies the written date, while the plain seconds are passed in separately.
  // The test moves both together: 0, 30 and 60 seconds after pairing.
  testing_support::PinnedClock paired(2026, 3, 2, 9, 0, 0);
  TPairingTicket ticket = Ask("192.168.1.50", 0);
  Approve(ticket, "Phone", 0);
  const std::string token = Store().Poll(ticket.requestId, ticket.pollKey, 0).deviceToken;
  std::string id, name;
  // Opens a new store on each call, so it reads the time saved in the file and not the one the
  // fixture's store may hold in memory.
  auto lastSeen = [&] { return TPairedDevices(*manager_).List()[0]["lastSeenAt"].get<std::string>(); };
  {
    testing_support::PinnedClock later(2026, 3, 2, 9, 0, 30);
    ASSERT_TRUE(Store().Identify(token, 30, id, name));
    // The device was recognised after 30 seconds, but the file still shows the pairing time: that
    // use wasn't written.
    EXPECT_EQ(lastSeen(), "2026-03-02 09:00:00");
  }
  testing_support::PinnedClock minute(2026, 3, 2, 9, 1, 0);
  ASSERT_TRUE(Store().Identify(token, 60, id, name));
  // Exactly 60 seconds is already enough for a new write.
  EXPECT_EQ(lastSeen(), "2026-03-02 09:01:00");
}

TEST(DeviceNameTest, NamesAreTrimmedCleanedAndCutWhole) {
  // That is 61 characters in 63 bytes. The limit counts characters, so the cut leaves 59 letters
  // and one whole two-byte character, 61 bytes in all. A cut at 60 bytes would split that
  // character and leave invalid UTF-8.
  const std::string sixtyOne = std::string(59, 'a') + "\xC3\xA9\xC3\xA9";  // 59 + two two-byte characters
  struct {
    const char* name;
    std::string given;
    std::string expected;
  } cases[] = {
      {"blanks around", "  Till phone \r\n", "Till phone"},
      {"control characters", "Till\x07 phone\x7f", "Till phone"},
      {"only blanks", " \t ", ""},
      {"UTF-8 kept", "Simu ya Wanjik\xC5\xA9", "Simu ya Wanjik\xC5\xA9"},
      {"cut at sixty characters", sixtyOne, std::string(59, 'a') + "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(suite::CleanDeviceName(c.given), c.expected) << c.name;
}

}  // namespace
