// The till's confirmation SMS as they come in, from the phone that forwards
// them over the shop's Wi-Fi or from the GSM modem with the till's SIM: each
// one is read by the SMS rules (ledger/sms_confirmation.h) and becomes a
// payment in the M-Pesa inbox, or goes to the owner's list of messages not
// understood. Nothing that list holds is ever a payment.
#pragma once
#include <mutex>
#include <string>

#include "json_members.h"
#include "udb.h"

class TOrvaneManager;

namespace api {

// Where a message came from, as the list shows it.
inline constexpr const char* kSmsViaPhone = "phone";
inline constexpr const char* kSmsViaModem = "modem";

// The data file of the list and the last message ("data/mpesa_sms.json").
inline constexpr const char* kSmsIntakeFile = "mpesa_sms.json";
// The most messages the list keeps; the oldest go first.
inline constexpr size_t kNotUnderstoodLimit = 100;

struct TSmsOutcome {
  bool payment = false;    // recorded in the inbox now
  bool duplicate = false;  // the code was already in the inbox
  std::string result;      // "payment", "duplicate", "otherSender", "customerSide", "notUnderstood", "error"
  std::string message;     // what happened, in plain words
  std::string code;        // the receipt code read, when one was
};

class TSmsIntake {
 public:
  explicit TSmsIntake(TOrvaneManager& manager) : manager_(manager) {}

  // Reads one message and records what it is. The caller holds the API
  // lock: the ledger is written here.
  TSmsOutcome Take(TShopDB& ledger, const std::string& from, const std::string& text, const std::string& receivedAt,
                   const char* via);
  // The modem listener's own state ("Listening on ...", "cannot be opened").
  void SetModemState(const std::string& state);

  // {"source","lastMessageAt","lastResult","notUnderstood":n,"modemState"}.
  ojson Status();
  // The messages not understood, newest first.
  ojson NotUnderstood();

 private:
  ojson Load();
  void Record(const std::string& result, const ojson* refused);

  TOrvaneManager& manager_;
  std::mutex mutex_;
  std::string modemState_;  // guarded by mutex_
};

}  // namespace api
