// Support tickets, provider requests, error reports and the notify route,
// through the real server and real curl against the stand-in suite service.
#include "tickets.h"

#include <gtest/gtest.h>

#include <thread>

#include "stand_in_suite_service.h"
#include "test_support.h"
#include "uorvane.h"

namespace {

using testing_support::TStandInSuiteService;
constexpr const char* kTicketPath = "/api/suite/support-ticket";
constexpr const char* kReportPath = "/api/suite/error-report";

// Posts through the server's routes and reads the results back from the manager's data, with the
// clock pinned so that stored times and local references can be compared exactly.
class TicketsTest : public testing_support::SuiteServerTest {
 protected:
  ojson Tickets() {
    // The server works on other threads, so the file is read under the manager's lock. With no
    // file yet, the empty array is the fallback.
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    return Manager().LoadDataFile("orvane_tickets.json", ojson::array());
  }
  // The blanks around the address are deliberate, as the service must receive it trimmed. The
  // phone may stay empty because one way to reply is enough.
  nlohmann::json Ticket(const std::string& name = "Wanjiku", const std::string& message = "The drawer sticks.") {
    return PostJson("/api/orvane/support-ticket",
                    {{"name", name}, {"email", "  duka@example.co.ke "}, {"phone", ""}, {"message", message}});
  }
  // Gives both expected forms of the time: createdAt drops the seconds, "2026-03-14 10:30", while
  // a local reference uses hour, minute and second, TCK-LOCAL-103005.
  testing_support::PinnedClock clock_{2026, 3, 14, 10, 30, 5};
};

TEST_F(TicketsTest, ATicketGoesToTheServiceAndIsKept) {
  nlohmann::json reply = Ticket();
  EXPECT_EQ(reply, nlohmann::json::parse(R"({"ok":true,"synced":true,"ticketRef":"TCK-000001"})"));
  auto sent = service_.RequestsTo(kTicketPath);
  ASSERT_EQ(sent.size(), 1u);
  const auto& m = Manager();
  // The sent body is compared as text, not as parsed JSON, so the order of the members in this
  // list matters.
  const std::string expectedSent = ojson{
      {"app_slug", "tendaro"},
      {"app_name", m.appName},
      {"app_version", "1.2.0"},
      {"os", "linux64"},
      {"machine_id", m.machineId},
      {"name", "Wanjiku"},
      {"email", "duka@example.co.ke"},
      {"phone", ""},
      {"subject", m.appName + " In-App Support Request"},
      {"message",
       "The drawer sticks."}}.dump();
  EXPECT_EQ(sent[0].body, expectedSent + "\r\n") << "members in their order, the body ended by CR LF";
  ojson stored = Tickets();
  ASSERT_EQ(stored.size(), 1u);
  // The stored ticket is the sent one plus three members: the reference from the service, the
  // delivery mark and the time.
  ojson expectedStored = ojson::parse(expectedSent);
  expectedStored["ticketRef"] = "TCK-000001";
  expectedStored["synced"] = true;
  expectedStored["createdAt"] = "2026-03-14 10:30";
  EXPECT_EQ(stored[0], expectedStored);
}

// A refused ticket still answers with status 200 and carries the refusal in ok and error, unlike a
// provider request, which answers 422. Values are trimmed before they are judged, and a name that
// is not text counts as missing.
TEST_F(TicketsTest, IncompleteTicketsAreRefusedAndNothingIsSentOrKept) {
  const struct {
    const char* name;
    nlohmann::json body;
    const char* error;
  } cases[] = {
      {"no name", {{"email", "a@b.c"}, {"message", "Help"}}, "Please enter your name and describe how we can help."},
      {"blank message",
       {{"name", "A"}, {"phone", "0712345678"}, {"message", "  "}},
       "Please enter your name and describe how we can help."},
      {"no way to reply",
       {{"name", "A"}, {"email", " "}, {"message", "Help"}},
       "Please include your email or WhatsApp phone so we can reply."},
      {"name not a text",
       {{"name", 5}, {"email", "a@b.c"}, {"message", "Help"}},
       "Please enter your name and describe how we can help."},
  };
  for (const auto& c : cases) {
    auto r = Post("/api/orvane/support-ticket", c.body);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.Json(), nlohmann::json({{"ok", false}, {"error", c.error}})) << c.name;
  }
  EXPECT_TRUE(service_.RequestsTo(kTicketPath).empty());
  EXPECT_TRUE(Tickets().empty());
}

TEST_F(TicketsTest, AnOfflineTicketIsKeptAndSentByTheNextBackgroundRun) {
  // A run still going from start-up could send the tickets itself and upset the counts below.
  WaitForStartUpRun();
  service_.GoAway();
  EXPECT_EQ(Ticket(), nlohmann::json::parse(R"({"ok":true,"synced":false,"ticketRef":"TCK-LOCAL-103005"})"));
  service_.ComeBack();
  // Status 200 alone is not a delivery: with ok false in the reply the ticket stays unsynced, just
  // as when the service is away.
  service_.SetReply("POST", kTicketPath, 200, R"({"ok":false,"error":"Try later."})");
  EXPECT_EQ(Ticket("Otieno")["synced"], false) << "a refusal keeps the local reference";
  service_.ClearReplies();
  ASSERT_EQ(Tickets().size(), 2u);

  // A failing service does not count as a delivery.
  service_.SetMode(TStandInSuiteService::TMode::kFailing);
  service_.ClearRequests();
  RunBackgroundTick();
  // Both tickets are tried, so the failure of the first does not end the run.
  EXPECT_EQ(service_.RequestsTo(kTicketPath).size(), 2u);
  for (const auto& t : Tickets()) EXPECT_EQ(t["synced"], false);

  service_.SetMode(TStandInSuiteService::TMode::kNormal);
  service_.ClearRequests();
  RunBackgroundTick();
  auto resent = service_.RequestsTo(kTicketPath);
  ASSERT_EQ(resent.size(), 2u);
  nlohmann::json first = resent[0].Json();
  EXPECT_EQ(first["name"], "Otieno") << "newest first, in the stored form";
  // The body is the ticket as stored before this delivery, so synced is still false in it. The
  // mark changes only once the service has accepted the ticket.
  EXPECT_EQ(first["synced"], false);
  EXPECT_EQ(first["createdAt"], "2026-03-14 10:30");
  ojson stored = Tickets();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["synced"], true);
  EXPECT_EQ(stored[1]["synced"], true);
  // The service's own reference from the re-send does not replace the local one, which the sender
  // was already given in the first reply.
  EXPECT_EQ(stored[1]["ticketRef"], "TCK-LOCAL-103005") << "the reference stays";

  service_.ClearRequests();
  RunBackgroundTick();
  EXPECT_TRUE(service_.RequestsTo(kTicketPath).empty()) << "synced tickets are not sent again";
}

// Guards against a lost update. The re-send must not write back the list it read at its start,
// because that would drop a ticket added while it waited for the service. It has to mark its
// delivered tickets in the list as it stands afterwards.
TEST_F(TicketsTest, ATicketCreatedDuringAResendIsKept) {
  WaitForStartUpRun();
  service_.GoAway();
  Ticket("Old one");
  service_.ComeBack();
  service_.HoldNext(kTicketPath);
  // Runs on its own thread because the call cannot return until the held request is released
  // further down.
  std::thread sync([this] { suite::SyncTickets(Manager()); });
  // Makes sure the re-send has already reached the service, so the new ticket surely arrives in
  // the middle of it.
  ASSERT_TRUE(service_.WaitForHeld(1));
  // While the re-send waits for the service, a new ticket is sent and kept.
  EXPECT_EQ(Ticket("New one")["synced"], true);
  // Must come before the join, which would otherwise wait for a reply that never comes.
  service_.ReleaseHeld();
  sync.join();
  ojson stored = Tickets();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["name"], "New one");
  EXPECT_EQ(stored[1]["name"], "Old one");
  EXPECT_EQ(stored[1]["synced"], true);
}

// A provider request is turned into an ordinary support ticket and sent to the same address, with
// its fields folded into the subject and message. Without a channel it counts as SMS, and without
// a country the subject has no brackets. Empty notes leave the message ending in "Notes:", with no
// blank after it.
TEST_F(TicketsTest, ProviderRequestsTravelAsTickets) {
  const struct {
    const char* name;
    nlohmann::json body;
    // The contact itself when it is an e-mail address, otherwise the support address, so that the
    // ticket has an e-mail either way. The phone takes the contact as typed in both cases.
    const char* email;
    const char* phone;
    std::string subject;
    std::string message;
    // Empty when the request names no business; the check below then expects the program's name
    // followed by " User".
    std::string sender;
  } cases[] = {
      {"a phone contact, a country",
       {{"channel", "WhatsApp"},
        {"providerName", " Tiara "},
        {"country", "Kenya"},
        {"contact", "0712 345 678"},
        {"notes", "Bulk"},
        {"businessName", "Duka La Mama"}},
       "support@orvanecode.co.ke",
       "0712 345 678",
       "[PROVIDER REQUEST] WhatsApp: Tiara (Kenya)",
       "Channel: WhatsApp | Provider: Tiara | Region: Kenya | Contact: 0712 "
       "345 678 | Notes: Bulk",
       "Duka La Mama"},
      {"an e-mail contact, no country, defaults",
       {{"providerName", "Celcom"}, {"contact", "owner@duka.co.ke"}},
       "owner@duka.co.ke",
       "owner@duka.co.ke",
       "[PROVIDER REQUEST] SMS: Celcom",
       "Channel: SMS | Provider: Celcom | Region:  | Contact: owner@duka.co.ke "
       "| Notes:",
       ""},
  };
  for (const auto& c : cases) {
    // Drops the previous case's request, so that the count of one below belongs to this case.
    service_.ClearRequests();
    EXPECT_EQ(PostJson("/api/orvane/provider-request", c.body)["synced"], true) << c.name;
    auto sent = service_.RequestsTo(kTicketPath);
    ASSERT_EQ(sent.size(), 1u) << c.name;
    nlohmann::json t = sent[0].Json();
    EXPECT_EQ(t["email"], c.email) << c.name;
    EXPECT_EQ(t["phone"], c.phone) << c.name;
    EXPECT_EQ(t["subject"], c.subject) << c.name;
    EXPECT_EQ(t["message"], c.message) << c.name;
    EXPECT_EQ(t["name"], c.sender.empty() ? Manager().appName + " User" : c.sender) << c.name;
  }
  auto refused = Post("/api/orvane/provider-request", nlohmann::json{{"providerName", "  "}, {"contact", "x@y.z"}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.Json()["error"], "Enter the provider name you would like us to add.");
}

TEST_F(TicketsTest, ErrorReportsAreSentOrKeptForLater) {
  WaitForStartUpRun();
  // Sends only the message and the page address. The section "workspace" and the empty stack
  // checked below are therefore defaults filled in by the server.
  auto report = [this](const std::string& message) {
    return PostJson("/api/orvane/error-report", {{"error_message", message}, {"url", "http://127.0.0.1/#till"}});
  };
  EXPECT_EQ(report("x is undefined"),
            nlohmann::json::parse(
                R"({"ok":true,"sent":true,"message":"Our team at support@orvanecode.co.ke has been notified."})"));
  auto sent = service_.RequestsTo(kReportPath);
  ASSERT_EQ(sent.size(), 1u);
  nlohmann::json r = sent[0].Json();
  EXPECT_EQ(r["section"], "workspace");
  EXPECT_EQ(r["error_message"], "x is undefined");
  EXPECT_EQ(r["os"], "linux64");
  EXPECT_EQ(r["error_stack"], "");

  // One reply serves both failures, a service that cannot be reached and one that answers with an
  // error status.
  const nlohmann::json offline = nlohmann::json::parse(
      R"({"ok":true,"sent":false,"message":"Error saved locally; will notify support@orvanecode.co.ke when back online."})");
  service_.GoAway();
  EXPECT_EQ(report("first offline"), offline);
  service_.ComeBack();
  service_.SetMode(TStandInSuiteService::TMode::kFailing);
  EXPECT_EQ(report("while failing"), offline) << "an error status is not a delivery";
  // Two and not three: the first report was delivered at once and so was not stored.
  ASSERT_EQ(suite::LoadStoredErrorReports(Manager()).size(), 2u);

  service_.SetMode(TStandInSuiteService::TMode::kNormal);
  service_.ClearRequests();
  RunBackgroundTick();
  sent = service_.RequestsTo(kReportPath);
  ASSERT_EQ(sent.size(), 2u);
  // Re-sending goes from newest to oldest, as with tickets.
  EXPECT_EQ(sent[0].Json()["error_message"], "while failing");
  EXPECT_FALSE(sent[0].Json().contains("createdAt")) << "sent as first built";
  // Delivered reports leave the store, whereas delivered tickets stay in theirs and are marked
  // synced.
  EXPECT_TRUE(suite::LoadStoredErrorReports(Manager()).empty());
}

// Fills the store to its limit directly, then adds three reports through the route. With a limit
// of N the store holds e0 to eN-1; adding eN, eN+1 and eN+2 pushes out e0, e1 and e2, so e3 is the
// oldest left.
TEST_F(TicketsTest, StoredErrorReportsAreBounded) {
  ojson stored = ojson::array();
  // Each report goes in at the front, because the store is kept newest first and the limit cuts
  // from the end.
  for (size_t i = 0; i < suite::kMaxStoredErrorReports; ++i)
    stored.insert(stored.begin(), ojson{{"error_message", "e" + std::to_string(i)}});
  {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    Manager().SaveDataFile("orvane_error_reports.json", stored);
  }
  // With the service away, the posts below are stored instead of being delivered.
  service_.GoAway();
  for (size_t i = suite::kMaxStoredErrorReports; i < suite::kMaxStoredErrorReports + 3; ++i)
    PostJson("/api/orvane/error-report", {{"error_message", "e" + std::to_string(i)}});
  ojson kept = suite::LoadStoredErrorReports(Manager());
  ASSERT_EQ(kept.size(), suite::kMaxStoredErrorReports);
  EXPECT_EQ(kept[0]["error_message"], "e" + std::to_string(suite::kMaxStoredErrorReports + 2));
  EXPECT_EQ(kept[kept.size() - 1]["error_message"], "e3") << "the oldest went first";
}

TEST_F(TicketsTest, NotifyLogsAndSaysWhere) {
  {
    // Desktop notifications are switched off, so the expected osDelivered of false does not depend
    // on the machine running the test. Loading and saving happen under one lock, so no other
    // change can slip in between.
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    ojson integrations = Manager().LoadIntegrations();
    integrations["notificationsEnabled"] = false;
    Manager().SaveIntegrations(integrations);
  }
  const nlohmann::json logged =
      nlohmann::json::parse(R"({"ok":true,"osDelivered":false,"message":"Notification logged in app alert center."})");
  EXPECT_EQ(PostJson("/api/orvane/notify", nlohmann::json::object()), logged);
  EXPECT_EQ(PostJson("/api/orvane/notify", {{"title", "Till"}, {"body", " Float low "}, {"kind", "warning"}}), logged);
  EXPECT_EQ(PostJson("/api/orvane/notify", {{"body", "   "}}), logged) << "a blank text takes the default";
  ojson log = Manager().LoadNotifications();
  ASSERT_EQ(log.size(), 3u);
  // The log is newest first, so entry 0 is the last post, whose blank text took the default, and
  // entry 2 is the first, whose empty body took the defaults for title and kind as well.
  EXPECT_EQ(log[0]["body"], "Desktop & mobile notification channel active.");
  EXPECT_EQ(log[1]["title"], "Till");
  EXPECT_EQ(log[1]["body"], "Float low");
  EXPECT_EQ(log[1]["kind"], "warning");
  EXPECT_EQ(log[2]["title"], Manager().appName);
  EXPECT_EQ(log[2]["kind"], "info");
}

}  // namespace
