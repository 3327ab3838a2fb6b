// Messages for the shop's people and for the maker: the notify route, support
// tickets kept locally and sent to the suite service (re-sent in the
// background until it accepts them), provider requests sent as tickets, and
// error reports from the interface.
#include "tickets.h"

#include <set>

#include "clock.h"
#include "http_client.h"
#include "suite_service.h"
#include "text.h"

namespace suite {

namespace {

constexpr const char* kTicketsFile = "orvane_tickets.json";
constexpr const char* kErrorReportsFile = "orvane_error_reports.json";

std::string TrimmedText(const ojson& object, const char* name, const std::string& def = "") {
  return platform::Trim(ReadText(object, name, def));
}

// The members every ticket and error report starts with.
ojson SenderMembers(const TOrvaneManager& m) {
  return ojson{{"app_slug", m.appSlug},
               {"app_name", m.appName},
               {"app_version", kSuiteVersion},
               {"os", PlatformName()},
               {"machine_id", m.machineId}};
}

// A re-send, or an error report, counts as delivered when the service gave
// an answer that is not an error status.
bool Delivered(TOrvaneManager& m, const std::string& url, const ojson& document) {
  THttpReply r = HttpRequest(m, "POST", url, platform::DumpJson(document), "application/json", "application/json");
  return r.ok && !r.body.empty() && r.status < 400;
}

// Sends the ticket fields and stores the ticket; the reply text of the route.
std::string CreateTicket(TOrvaneManager& m, const ojson& request) {
  const std::string name = TrimmedText(request, "name"), email = TrimmedText(request, "email"),
                    phone = TrimmedText(request, "phone"), message = TrimmedText(request, "message");
  std::string subject = TrimmedText(request, "subject");
  if (name.empty() || message.empty())
    return "{\"ok\":false,\"error\":\"Please enter your name and describe how "
           "we can help.\"}";
  if (email.empty() && phone.empty())
    return "{\"ok\":false,\"error\":\"Please include your email or WhatsApp "
           "phone so we can reply.\"}";
  if (subject.empty()) subject = m.appName + " In-App Support Request";

  ojson ticket = SenderMembers(m);
  ticket["name"] = name;
  ticket["email"] = email;
  ticket["phone"] = phone;
  ticket["subject"] = subject;
  ticket["message"] = message;
  const std::string localRef = "TCK-LOCAL-" + platform::NowText("%H%M%S");

  std::string ref = localRef;
  bool synced = false;
  std::string answer;
  if (HttpJson(m, "POST", SupportTicketUrl(), platform::DumpJson(ticket), answer)) {
    ojson parsed = ojson::parse(answer, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object() && ReadFlag(parsed, "ok", false)) {
      synced = true;
      const std::string given = platform::Trim(ReadText(parsed, "ticket_ref", ""));
      if (!given.empty()) ref = given;
    }
  }

  ticket["ticketRef"] = ref;
  ticket["synced"] = synced;
  ticket["createdAt"] = platform::NowText("%Y-%m-%d %H:%M");
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    ojson list = m.LoadDataFile(kTicketsFile, ojson::array());
    list.insert(list.begin(), std::move(ticket));
    m.SaveDataFile(kTicketsFile, list);
  }
  return std::string("{\"ok\":true,\"synced\":") + (synced ? "true" : "false") + ",\"ticketRef\":\"" +
         platform::JsonEscape(ref) + "\"}";
}

// Sends every entry of a data file that `pending` picks, outside the lock,
// and then, under the lock and on the file as it is by then, applies `done`
// to each entry that was delivered. Entries are known again by their whole
// text, so entries added (or removed) meanwhile are left as they are.
template <typename Pending, typename Prepare, typename Done>
void ResendEntries(TOrvaneManager& m, const char* file, const std::string& url, Pending pending, Prepare prepare,
                   Done done) {
  std::vector<std::string> waiting;
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    ojson list = m.LoadDataFile(file, ojson::array());
    for (const ojson& entry : list)
      if (entry.is_object() && pending(entry)) waiting.push_back(platform::DumpJson(entry));
  }
  if (waiting.empty()) return;
  std::multiset<std::string> delivered;
  for (const std::string& text : waiting) {
    if (Delivered(m, url, prepare(ojson::parse(text)))) delivered.insert(text);
  }
  if (delivered.empty()) return;
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  ojson list = m.LoadDataFile(file, ojson::array());
  ojson kept = ojson::array();
  bool changed = false;
  for (ojson& entry : list) {
    if (entry.is_object() && pending(entry)) {
      auto it = delivered.find(platform::DumpJson(entry));
      if (it != delivered.end()) {
        delivered.erase(it);
        changed = true;
        if (!done(entry)) continue;  // dropped from the file
      }
    }
    kept.push_back(std::move(entry));
  }
  if (changed) m.SaveDataFile(file, kept);
}

}  // namespace

void HandleNotify(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  const std::string title = TrimmedText(call.object, "title", m.appName);
  std::string text = TrimmedText(call.object, "body", "Desktop & mobile notification channel active.");
  // An empty text would be neither logged nor shown, while the reply says it
  // was logged: it gets the default text instead.
  if (text.empty()) text = "Desktop & mobile notification channel active.";
  const std::string kind = TrimmedText(call.object, "kind", "info");
  const bool force = ReadFlag(call.object, "force", false);
  const bool delivered = m.NotifyUser(title, text, force, kind);
  ReplyJson(reply, std::string("{\"ok\":true,\"osDelivered\":") + (delivered ? "true" : "false") +
                       ",\"message\":\"Notification logged" +
                       (delivered ? " and dispatched to OS notification center" : " in app alert center") + ".\"}");
}

void HandleSupportTicket(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  ReplyJson(reply, CreateTicket(m, call.object));
}

void HandleProviderRequest(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  const std::string channel = TrimmedText(call.object, "channel", "SMS");
  const std::string provider = TrimmedText(call.object, "providerName");
  const std::string country = TrimmedText(call.object, "country");
  const std::string contact = TrimmedText(call.object, "contact");
  const std::string notes = TrimmedText(call.object, "notes");
  if (provider.empty()) {
    ReplyJson(reply,
              "{\"ok\":false,\"error\":\"Enter the provider name you would "
              "like us to add.\"}",
              422);
    return;
  }
  std::string subject = "[PROVIDER REQUEST] " + channel + ": " + provider;
  if (!country.empty()) subject += " (" + country + ")";
  ojson ticket = {
      {"name", TrimmedText(call.object, "businessName", m.appName + " User")},
      {"email", contact.find('@') != std::string::npos ? contact : std::string(kSupportEmail)},
      {"phone", contact},
      {"subject", subject},
      {"message", "Channel: " + channel + " | Provider: " + provider + " | Region: " + country +
                      " | Contact: " + contact + " | Notes: " + notes},
  };
  ReplyJson(reply, CreateTicket(m, ticket));
}

void HandleErrorReport(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  ojson report = SenderMembers(m);
  report["section"] = TrimmedText(call.object, "section", "workspace");
  report["error_message"] = TrimmedText(call.object, "error_message", "Unexpected display issue");
  report["error_stack"] = TrimmedText(call.object, "error_stack");
  report["url"] = TrimmedText(call.object, "url");
  report["user_agent"] = TrimmedText(call.object, "user_agent");
  if (Delivered(m, ErrorReportUrl(), report)) {
    ReplyJson(reply, ojson{{"ok", true},
                           {"sent", true},
                           {"message", std::string("Our team at ") + kSupportEmail + " has been notified."}});
    return;
  }
  report["createdAt"] = NowStamp();
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    ojson list = m.LoadDataFile(kErrorReportsFile, ojson::array());
    list.insert(list.begin(), std::move(report));
    while (list.size() > kMaxStoredErrorReports) list.erase(list.end() - 1);
    m.SaveDataFile(kErrorReportsFile, list);
  }
  ReplyJson(reply, ojson{{"ok", true},
                         {"sent", false},
                         {"message",
                          std::string("Error saved locally; will notify ") + kSupportEmail + " when back online."}});
}

ojson LoadStoredErrorReports(TOrvaneManager& m) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  return m.LoadDataFile(kErrorReportsFile, ojson::array());
}

void SyncTickets(TOrvaneManager& m) {
  // Tickets: sent in their stored form; a delivered one is marked synced.
  ResendEntries(
      m, kTicketsFile, SupportTicketUrl(), [](const ojson& t) { return !ReadFlag(t, "synced", false); },
      [](ojson t) { return t; },
      [](ojson& t) {
        t["synced"] = true;
        return true;
      });
  // Error reports: sent as they were first built; a delivered one leaves
  // the file.
  ResendEntries(
      m, kErrorReportsFile, ErrorReportUrl(), [](const ojson&) { return true; },
      [](ojson r) {
        r.erase("createdAt");
        return r;
      },
      [](ojson&) { return false; });
}

}  // namespace suite
