// The business profile and the customer cards the counter recalls. Both
// handlers hold the manager's lock for the whole read-modify-write.
#include "profile.h"

#include <chrono>

#include "clock.h"
#include "paths.h"
#include "text.h"

namespace suite {

namespace {

constexpr const char* kProfileFile = "orvane_business.json";
constexpr const char* kCustomersFile = "orvane_customers.json";
constexpr const char* kSessionTokenMember = "_orvToken";

void Save(TOrvaneManager& m, const char* file, const ojson& document) {
  platform::ForceDirectories(m.baseDir + "data");
  m.SaveDataFile(file, document);
}

std::string CardText(const ojson& card, const char* name) { return ReadText(card, name, ""); }

// "CUST-" and the local date and time to the millisecond
// ("yyyymmddhhnnsszzz"); moved on by a millisecond while a card already
// has that identifier, so a new card never takes the place of another.
std::string NewCustomerId(const ojson& list) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000;
  unsigned long long stamp = std::stoull(platform::NowText("%Y%m%d%H%M%S")) * 1000 + static_cast<unsigned>(ms);
  auto taken = [&list](const std::string& id) {
    for (const ojson& card : list)
      if (card.is_object() && CardText(card, "id") == id) return true;
    return false;
  };
  while (taken("CUST-" + std::to_string(stamp))) ++stamp;
  return "CUST-" + std::to_string(stamp);
}

}  // namespace

ojson LoadBusinessProfile(TOrvaneManager& m) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  return m.LoadDataFile(kProfileFile, ojson::object());
}

ojson LoadCustomers(TOrvaneManager& m) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  return m.LoadDataFile(kCustomersFile, ojson::array());
}

void HandleBusinessProfile(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  ojson profile = LoadBusinessProfile(m);
  const bool post = call.method == "POST";
  if (post) {
    // The staff session token rides in the body of every call from the
    // interface; it is no detail of the business, and the profile is shown
    // to anyone who reads the info reply.
    for (const auto& [name, value] : call.object.items()) {
      if (name == kSessionTokenMember) continue;
      profile[name] = value.is_string() ? platform::Trim(value.get<std::string>()) : std::string();
    }
    Save(m, kProfileFile, profile);
  }
  ojson answer = {{"ok", true}, {"profile", profile}};
  if (post) answer["message"] = "Business details & Tax PIN saved.";
  ReplyJson(reply, answer);
}

void HandleCustomers(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  ojson list = LoadCustomers(m);

  if (call.method == "GET") {
    ReplyJson(reply, ojson{{"ok", true}, {"customers", list}});
    return;
  }

  if (call.method == "DELETE" || platform::LowerCase(ReadText(call.object, "action", "")) == "delete") {
    std::string id = platform::Trim(QueryParam(call.query, "id"));
    if (id.empty()) id = platform::Trim(ReadText(call.object, "id", ""));
    ojson kept = ojson::array();
    for (const ojson& card : list)
      if (card.is_object() && CardText(card, "id") != id) kept.push_back(card);
    Save(m, kCustomersFile, kept);
    ReplyJson(reply, ojson{{"ok", true}, {"customers", kept}});
    return;
  }

  const std::string name = platform::Trim(ReadText(call.object, "name", ""));
  if (name.empty()) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Enter customer name.\"}", 422);
    return;
  }
  std::string id = platform::Trim(ReadText(call.object, "id", ""));
  if (id.empty()) id = NewCustomerId(list);
  auto text = [&call](const char* member) { return platform::Trim(ReadText(call.object, member, "")); };
  ojson card = {{"id", id},
                {"name", name},
                {"phone", text("phone")},
                {"email", text("email")},
                {"kraPin", platform::UpperCase(text("kraPin"))},
                {"address", text("address")},
                {"nfcTag", platform::UpperCase(text("nfcTag"))},
                {"notes", text("notes")},
                {"updatedAt", NowStamp()}};
  const std::string phone = card["phone"].get<std::string>();
  ojson saved = ojson::array({card});
  for (const ojson& old : list) {
    if (!old.is_object()) continue;
    if (CardText(old, "id") == id) continue;
    if (platform::SameTextIgnoringCase(CardText(old, "name"), name) && CardText(old, "phone") == phone) continue;
    saved.push_back(old);
  }
  Save(m, kCustomersFile, saved);
  ReplyJson(
      reply,
      ojson{{"ok", true}, {"customer", card}, {"customers", saved}, {"message", "Customer saved for instant recall!"}});
}

}  // namespace suite
