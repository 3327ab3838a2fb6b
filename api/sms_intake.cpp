/*
 * Turns a text message about a till payment into an inbox entry in the ledger, or keeps it in a
 * bounded list of messages that could not be used. Take reads the message, stores a payment
 * through the ledger, and saves the time and result of the latest message in a data file; Status
 * and NotUnderstood read that file back. One mutex covers the file and the modem state: the
 * methods that take it call Load and Record, which do not lock.
 */
#include "sms_intake.h"

#include "clock.h"
#include "payment_sources.h"
#include "sms_confirmation.h"
#include "text.h"
#include "uorvane.h"

namespace api {

namespace {

// What the list keeps of a message: enough to read it, never unbounded.
constexpr size_t kTextLimit = 1000;
constexpr size_t kFieldLimit = 64;

// The limit counts bytes: a 1200-byte text keeps its first 1000 under kTextLimit.
std::string Cut(const std::string& text, size_t limit) { return text.size() <= limit ? text : text.substr(0, limit); }

const char* ResultName(ledger::TSmsVerdict verdict) {
  switch (verdict) {
    case ledger::TSmsVerdict::kOtherSender:
      return "otherSender";
    case ledger::TSmsVerdict::kCustomerSide:
      return "customerSide";
    default:
      return "notUnderstood";
  }
}

}  // namespace

ojson TSmsIntake::Load() {
  ojson data = manager_.LoadDataFile(kSmsIntakeFile, ojson::object());
  // Gives a new or misshapen file an empty array, because Record appends to it and Status indexes
  // a const copy, where a missing key cannot be added.
  if (!data.contains("notUnderstood") || !data["notUnderstood"].is_array()) data["notUnderstood"] = ojson::array();
  return data;
}

// The caller holds the mutex, since this loads, changes and saves the whole file. A null `refused`
// updates only the time and result.
void TSmsIntake::Record(const std::string& result, const ojson* refused) {
  ojson data = Load();
  data["lastMessageAt"] = platform::NowText("%Y-%m-%d %H:%M:%S");
  data["lastResult"] = result;
  if (refused) {
    ojson& list = data["notUnderstood"];
    // New entries go to the end, so trimming from the front drops the oldest first.
    list.push_back(*refused);
    while (list.size() > kNotUnderstoodLimit) list.erase(list.begin());
  }
  manager_.SaveDataFile(kSmsIntakeFile, data);
}

// `via` must not be null, as it becomes a JSON string.
TSmsOutcome TSmsIntake::Take(TShopDB& ledger, const std::string& from, const std::string& text,
                             const std::string& receivedAt, const char* via) {
  std::lock_guard<std::mutex> guard(mutex_);
  TSmsOutcome outcome;
  const ledger::TSmsReading reading = ledger::ReadTillSms(from, text);
  if (reading.verdict != ledger::TSmsVerdict::kPayment) {
    outcome.result = ResultName(reading.verdict);
    outcome.message = reading.reason;
    const ojson entry = {{"at", platform::NowText("%Y-%m-%d %H:%M:%S")},
                         {"from", Cut(platform::Trim(from), kFieldLimit)},
                         {"text", Cut(text, kTextLimit)},
                         {"receivedAt", Cut(platform::Trim(receivedAt), kFieldLimit)},
                         {"via", via},
                         {"reason", reading.reason}};
    Record("Not understood: " + reading.reason, &entry);
    return outcome;
  }
  const ledger::TSmsPayment& p = reading.payment;
  outcome.code = p.code;
  bool duplicate = false;
  std::string error;
  // A masked number cannot be stored as a number: the inbox keeps it unknown.
  if (ledger.AddInbox(p.code, p.phone, p.name, p.amount, p.time, duplicate, error, ledger::kSourceSms)) {
    outcome.payment = true;
    outcome.result = "payment";
    outcome.message = "Payment " + p.code + " of " + TShopDB::FormatKES(p.amount) + " recorded.";
  } else if (duplicate) {
    // A repeat is reported apart from a failure, though AddInbox returns false for both.
    outcome.duplicate = true;
    outcome.result = "duplicate";
    outcome.message = error;
  } else {
    outcome.result = "error";
    outcome.message = error;
  }
  Record(outcome.message, nullptr);
  return outcome;
}

void TSmsIntake::SetModemState(const std::string& state) {
  std::lock_guard<std::mutex> guard(mutex_);
  modemState_ = state;
}

ojson TSmsIntake::Status() {
  std::lock_guard<std::mutex> guard(mutex_);
  const ojson data = Load();
  const ojson integrations = manager_.LoadIntegrations();
  std::string source = platform::LowerCase(platform::Trim(platform::ReadText(integrations, "mpesaSmsSource", "")));
  if (source.empty()) source = "off";
  return {{"ok", true},
          {"source", source},
          {"lastMessageAt", platform::ReadText(data, "lastMessageAt", "")},
          {"lastResult", platform::ReadText(data, "lastResult", "")},
          {"notUnderstood", data["notUnderstood"].size()},
          {"modemState", modemState_}};
}

// The file holds the oldest first, so the copy is walked backwards.
ojson TSmsIntake::NotUnderstood() {
  std::lock_guard<std::mutex> guard(mutex_);
  ojson list = Load()["notUnderstood"];
  ojson newestFirst = ojson::array();
  for (auto it = list.rbegin(); it != list.rend(); ++it) newestFirst.push_back(*it);
  return newestFirst;
}

}  // namespace api
