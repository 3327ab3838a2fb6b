// SMS through MSpace or the GSM modem, and messages on every channel through
// the providers the shop configured.
#include "messaging.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "crypto.h"
#include "integrations.h"
#include "modem_listener.h"
#include "network.h"
#include "providers.h"
#include "serial.h"
#include "text.h"

namespace suite {

namespace {

using platform::JsonEscape;
using platform::Trim;

// The trim comes after the default is chosen, so a setting made of blanks ends up empty and is
// caught by the callers' empty() checks.
std::string TrimmedMember(const ojson& object, const char* name, const std::string& def = "") {
  return Trim(ReadText(object, name, def));
}

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// replaced again: "a" to "aa" in "ba" gives "baa". `what` must not be empty, since an empty text
// is found at every position and the loop would not end.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// "Authorization: Basic " and the Base64 of the two values joined by ":".
std::string BasicLine(const std::string& user, const std::string& secret) {
  std::string encoded = platform::Base64Encode(user + ":" + secret);
  // A line break left in the Base64 text would end the header line early.
  encoded = Replaced(Replaced(encoded, "\r", ""), "\n", "");
  return "Authorization: Basic " + encoded;
}

std::string BearerLine(const std::string& key) { return "Authorization: Bearer " + key; }

// One piece of an address path: every byte outside the unreserved set is
// percent-encoded, so a setting can never reach another path or a query.
std::string PathPiece(const std::string& text) { return UrlEncode(text); }

// The first `count` characters of UTF-8 text (a character is never cut).
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t i = 0;
  // Each round takes one lead byte and then its continuation bytes (10xxxxxx). For the bytes C3 A9
  // 21 and a count of 1, i stops at 2, so the two-byte character stays whole.
  for (size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Fills the exact text "%d/%d" and nothing else: 2 and 3 turn "%d/%d message(s)" into "2/3
// message(s)". A format with a lone "%d" comes back unchanged.
std::string Formatted(std::string format, int a, int b) {
  format = Replaced(format, "%d/%d", std::to_string(a) + "/" + std::to_string(b));
  return format;
}

constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr const char* kJsonType = "application/json";

// --- MSpace bulk SMS.

constexpr const char* kMSpaceChannel = "MSpace Bulk SMS v2";

// The recipients text as it goes into the GET address: numbers and their
// separators stay as typed; anything that would change the address (a
// slash, "?", "#", a blank) is percent-encoded.
std::string RecipientsInPath(const std::string& recipients) {
  std::string out;
  for (char c : recipients) {
    // These two are kept because "+" opens an international number and "," parts the recipients.
    // The rest is encoded byte by byte, which gives the same result as encoding the whole text.
    if (c == '+' || c == ',') {
      out.push_back(c);
    } else {
      out += UrlEncode(std::string(1, c));
    }
  }
  return out;
}

// The provider's own words go back only to the owner at the shop computer,
// and never more than 4 KiB of them.
constexpr size_t kRawReplyBytes = 4096;

std::string RawForOwner(const std::string& text) {
  if (text.size() <= kRawReplyBytes) return text;
  // text[cut] is the first byte left out; it exists because the text is longer than the limit
  // here. If a two-byte character sits at 4095 and 4096, cut moves back to 4095 and the character
  // is dropped whole.
  size_t cut = kRawReplyBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // never half a character
  return text.substr(0, cut);
}

// The 502 reply of a call that gave no HTTP reply at all: unreachable (the
// keys were not checked) or refused by the address guard.
bool ReplyNoAnswer(const THttpReply& answer, const std::string& provider, TSuiteReply& reply) {
  if (answer.failure == TCallFailure::kUnreachable) {
    ReplyJson(reply, ojson{{"ok", false}, {"error", "Could not reach " + provider + ". " + kKeysNotChecked}}, 502);
    return true;
  }
  if (answer.failure == TCallFailure::kRefused) {
    ReplyJson(reply,
              ojson{{"ok", false}, {"error", "The address of " + provider + " was not called. " + answer.refusal}},
              502);
    return true;
  }
  // Neither failure applies: the reply is untouched and the caller must judge the answer itself.
  // After true the reply is already written and the caller has to stop.
  return false;
}

// Builds one request in one of three forms, sends it, and sorts the outcome into four cases: no
// HTTP answer, an HTTP error, a reply listing a result for each message, and a reply in some other
// form. Each case writes one SMS log entry before the reply; missing credentials are turned down
// before the call and leave no entry.
void SendViaMSpace(TOrvaneManager& m, const ojson& body, const ojson& integrations, const std::string& recipients,
                   const std::string& message, bool atShopComputer, TSuiteReply& reply) {
  // A value in the request wins over the saved one, and the saved one over the default, so keys
  // can be tried before they are saved.
  auto setting = [&](const char* name, const std::string& def) {
    return Trim(ReadText(body, name, ReadText(integrations, name, def)));
  };
  const std::string key = setting("mspaceApiKey", "");
  const std::string user = setting("mspaceUsername", "");
  const std::string sender = setting("mspaceSenderId", "");
  const std::string method = platform::UpperCase(setting("mspaceMethod", "POST_JSON"));
  // Unlike the keys, the address is taken from the saved settings alone, and so is its trust
  // further down; a request body can't change either.
  std::string address = MSpaceUrl(integrations);
  if (key.empty() || user.empty() || sender.empty()) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Enter your MSpace Username, Secret Key, and Sender ID first.\"}", 422);
    return;
  }
  THttpRequest request;
  request.trust = MSpaceUrlTrust(integrations);
  // Method names other than GET and POST_XML end up as a JSON POST, so this choice must agree with
  // the branches below.
  request.accept = method == "POST_XML" ? "application/xml" : kJsonType;
  if (method == "GET") {
    // The next piece starts with "/", so a trailing separator would be doubled: "x/" would become
    // "x//apikey=". One separator is removed, not a run of them.
    if (!address.empty() && (address.back() == '/' || address.back() == '\\')) address.pop_back();
    request.method = "GET";
    // In the GET form every value is a part of the path, so each one has to be encoded; a "/" in
    // the message would otherwise start a new part.
    request.url = address + "/apikey=" + UrlEncode(key) + "/username=" + UrlEncode(user) +
                  "/senderId=" + UrlEncode(sender) + "/recipient=" + RecipientsInPath(recipients) +
                  "/message=" + UrlEncode(message);
  } else {
    request.method = "POST";
    request.url = address;
    // In both POST forms the key travels in this header and is not repeated in the body.
    request.headers = {"apikey: " + key};
    if (method == "POST_XML") {
      request.contentType = "application/xml";
      request.body = "<sms><username>" + XmlEscape(user) + "</username><senderId>" + XmlEscape(sender) +
                     "</senderId><recipient>" + XmlEscape(recipients) + "</recipient><message>" + XmlEscape(message) +
                     "</message></sms>";
    } else {
      request.contentType = kJsonType;
      request.body = platform::DumpJson(
          ojson{{"username", user}, {"senderId", sender}, {"recipient", recipients}, {"message", message}});
    }
  }
  const THttpReply answer = HttpRequest(m, request);
  // ReplyNoAnswer fills only the reply, so the log entry has to be written here. The count is 1
  // because no reply has told how many messages there were.
  if (answer.failure == TCallFailure::kUnreachable || answer.failure == TCallFailure::kRefused) {
    m.AddSmsLog(kMSpaceChannel, answer.failure == TCallFailure::kRefused ? "Refused" : "Not reached",
                answer.failure == TCallFailure::kRefused ? answer.refusal : "No connection; the keys were not checked.",
                1);
    ReplyNoAnswer(answer, "MSpace", reply);
    return;
  }
  // The provider's status goes out in httpStatus, while our own reply is a 502. The provider's
  // body is not passed on in this case.
  if (!answer.ok || answer.status >= 400) {
    const std::string status = std::to_string(answer.status);
    m.AddSmsLog(kMSpaceChannel, "Failed (HTTP " + status + ")",
                "Check endpoint URL, lowercase apikey header, username & senderId.", 1);
    ReplyJson(reply,
              "{\"ok\":false,\"httpStatus\":" + status + ",\"error\":\"Could not send via MSpace (error " + status +
                  "). Check your Username, Secret Key, and Sender ID.\"}",
              502);
    return;
  }
  // A body that isn't JSON gives a discarded value instead of an exception; it fails the is_object
  // test and ends in the plain "Dispatched" case below.
  const ojson parsed = ojson::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object() && parsed.contains("message") && parsed["message"].is_array()) {
    const ojson& items = parsed["message"];
    const int total = static_cast<int>(items.size());
    int sent = 0;
    for (const ojson& item : items) {
      if (!item.is_object()) continue;
      auto status = item.find("status");
      // An item without a numeric status counts in the total but not as sent; the text "111" is no
      // number here. Items with 111, 111 and 105 give sent 2 and total 3, reported as "2/3".
      if (status != item.end() && status->is_number() && status->get<double>() == 111) ++sent;
    }
    m.AddSmsLog(kMSpaceChannel, sent >= 1 ? "Sent (111)" : "Rejected",
                Formatted("%d/%d message(s) accepted by MSpace v2", sent, total), total);
    // One accepted message is enough for ok. An empty list gives 0/0, which is logged as
    // "Rejected" and answered with ok false.
    ojson result{{"ok", sent >= 1},
                 {"channel", "mspace"},
                 {"sentCount", sent},
                 {"totalCount", total},
                 {"message",
                  Formatted("MSpace Bulk SMS v2 dispatched: %d/%d recipient(s) confirmed (status 111).", sent, total)}};
    // Attached whole or not at all, because JSON cut at a byte limit could no longer be read.
    if (atShopComputer && answer.body.size() <= kRawReplyBytes) result["mspaceResponse"] = parsed;
    ReplyJson(reply, result);
    return;
  }
  m.AddSmsLog(kMSpaceChannel, "Dispatched", "MSpace response received", 1);
  ojson result{{"ok", true}, {"channel", "mspace"}, {"message", "Message sent via MSpace."}};
  // 240 characters of valid UTF-8 take at most 960 bytes, so the 4096 byte limit matters only for
  // a malformed body, where a long run of continuation bytes counts as one character.
  if (atShopComputer) result["raw"] = RawForOwner(FirstCharacters(answer.body, 240));
  ReplyJson(reply, result);
}

// --- The GSM modem.

// Pauses after each command, as the modem needs them, and the time one
// recipient may take in all.
constexpr int kTextModePauseMs = 300;
constexpr int kRecipientPauseMs = 350;
constexpr int kMessagePauseMs = 1500;
constexpr int kWriteLimitMs = 3000;
// Lower than the sum of the single limits: three writes of 3000 ms and pauses of 2150 ms would
// make 11150 ms. A slow port is therefore given up before every step has used its full time.
constexpr int kRecipientLimitMs = 9000;
// The most recipients one send may name, and the time the whole send may
// take (50 recipients take about 110 s when the modem answers).
constexpr int kModemRecipientLimit = 50;
// The pauses alone take 50 x 2150 = 107500 ms, which fits. If each recipient used its full 9000
// ms, the budget would be gone after 20 of them, and SendViaModem reports how many were left.
constexpr int kModemSendBudgetMs = 180000;

// Guards modemBudgetOverride, which OverrideModemSendBudget may set from another thread while a
// send reads it.
std::mutex modemBudgetMutex;
std::optional<int> modemBudgetOverride;

// An override of 0 counts as a value, not as "none": the budget is then 0 and no number is tried.
int ModemSendBudgetMs() {
  std::lock_guard<std::mutex> guard(modemBudgetMutex);
  return modemBudgetOverride.value_or(kModemSendBudgetMs);
}

using TClock = std::chrono::steady_clock;

// Not below 0, and rounded down, so less than one millisecond left also reads as 0, which callers
// take as time run out. The steady clock keeps a change of the system time from moving the
// deadline.
int MsLeft(TClock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
}

// One message to one number, by `sendDeadline` at the latest; true when the
// modem answered without an error.
bool SendOneThroughModem(const std::string& port, const std::string& number, const std::string& message,
                         TClock::time_point sendDeadline) {
  // The earlier limit wins: with 4000 ms left for the whole send, this recipient gets 4000 ms
  // instead of 9000.
  const auto deadline = std::min(sendDeadline, TClock::now() + std::chrono::milliseconds(kRecipientLimitMs));
  std::string error;
  // The port is opened anew for each number, and the pointer gives it up on every way out. A port
  // that can't be opened counts as a message not sent.
  std::unique_ptr<platform::TSerialPort> serial = platform::TSerialPort::Open(port, 115200, error);
  if (!serial) return false;
  const TModemScript script = ModemScript(number, message);
  // The array points into `script`, which must therefore live as long as the loop. The order
  // matters: text mode first, then the number, then the text that the modem waits for.
  const std::pair<const std::string*, int> steps[] = {
      {&script.textMode, kTextModePauseMs},
      {&script.sendTo, kRecipientPauseMs},
      {&script.messageBody, kMessagePauseMs},
  };
  for (const auto& [bytes, pause] : steps) {
    // Time is checked before each write, so that a spent deadline isn't handed on as a write limit
    // of 0. With 1200 ms left, the write gets 1200 ms instead of 3000.
    if (MsLeft(deadline) == 0 || !serial->Write(*bytes, std::min(kWriteLimitMs, MsLeft(deadline)))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pause, MsLeft(deadline))));
  }
  // Nothing is read between the steps, so the answers are judged together here, after the last
  // pause: an ERROR to any of the three commands makes the send fail.
  const std::string answer = serial->ReadAvailable();
  // A device that answered nothing at all is no modem that took the message.
  return !answer.empty() && answer.find("ERROR") == std::string::npos;
}

// The port a send may open: the one the owner saved in the settings, or a
// serial line device (ttyUSB*, ttyACM*, ttyS*). Any other terminal named by a
// request (a console, a pseudo-terminal) is never opened.
bool ModemPortAllowed(const std::string& port, const ojson& integrations) {
  // The comparison is exact, so the caller passes a trimmed port. It must also rule out an empty
  // one first, because an empty port would equal a setting that was never saved.
  return port == Trim(ReadText(integrations, "modemPort", "")) || platform::IsSerialLineDevicePath(port);
}

// Checks the port and the number of recipients first, then borrows the port from the listener and
// sends to one number after another until the list or the time ends. Sending to some of the
// numbers is still a success; the reply carries the counts.
void SendViaModem(TOrvaneManager& m, const ojson& integrations, const std::string& portOverride,
                  const std::string& recipients, const std::string& message, TSuiteReply& reply) {
  // A port named in the request wins over the saved one; both are trimmed, as ModemPortAllowed
  // expects.
  const std::string port = Trim(portOverride.empty() ? ReadText(integrations, "modemPort", "") : portOverride);
  if (port.empty()) {
    ReplyJson(
        reply,
        ojson{{"ok", false},
              {"error", "No Modem Port is selected. Plug in the GSM modem, then Click Scan Connected Hardware Now."}},
        422);
    return;
  }
  if (!ModemPortAllowed(port, integrations)) {
    ReplyJson(reply,
              ojson{{"ok", false},
                    {"error", "The port " + port +
                                  " is not a GSM modem port. Choose a ttyUSB, ttyACM or ttyS device, or the Modem "
                                  "Port saved in the settings."}},
              422);
    return;
  }
  std::vector<std::string> numbers;
  int total = 0;
  size_t start = 0;
  // Every piece between commas raises `total`, even an empty one, while `numbers` takes only those
  // that give a usable number. "A,,B" makes a total of 3. A number named twice is kept twice and
  // gets two messages. The piece with no comma after it ends the loop.
  for (;;) {
    const size_t comma = recipients.find(',', start);
    ++total;
    const std::string number =
        NormalizeKenyanPhone(recipients.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!number.empty()) numbers.push_back(number);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The limit applies to the pieces as typed, so 51 pieces are refused even if some are empty. It
  // is checked before the listener has to give up the port.
  if (total > kModemRecipientLimit) {
    ReplyJson(reply,
              ojson{{"ok", false},
                    {"error", "At most " + std::to_string(kModemRecipientLimit) +
                                  " recipients can be sent to through the GSM modem at once; this message has " +
                                  std::to_string(total) + ". Send it in smaller groups."}},
              422);
    return;
  }
  // The listener for the till's SMS lets the port go while this sends.
  TModemPortLoan loan;
  // Taken after the loan, so the time spent getting the port is not charged to the send.
  const auto deadline = TClock::now() + std::chrono::milliseconds(ModemSendBudgetMs());
  int sent = 0;
  size_t tried = 0;
  // `tried` lives outside the loop because the note below needs it: 50 numbers with 20 tried
  // leaves 30 to report.
  for (; tried < numbers.size() && MsLeft(deadline) > 0; ++tried)
    if (SendOneThroughModem(port, numbers[tried], message, deadline)) ++sent;
  const std::string timeNote = tried < numbers.size()
                                   ? " The time allowed for one send ran out before " +
                                         std::to_string(numbers.size() - tried) + " number(s) could be tried."
                                   : "";
  // Also reached when no piece gave a usable number. Nothing was sent, so no SMS log entry is
  // written.
  if (sent == 0) {
    ReplyJson(reply,
              ojson{{"ok", false},
                    {"error", "The GSM modem on " + port + " did not respond to AT+CMGS." + timeNote +
                                  " Check SIM card & signal."}},
              422);
    return;
  }
  // Counted against the pieces typed, not the usable numbers, so an unusable number shows as a
  // gap: "2 of 3".
  const std::string counts = std::to_string(sent) + " of " + std::to_string(total);
  m.AddSmsLog("GSM Modem (" + port + ")", "Sent", counts + " SMS sent through the GSM modem", total);
  ReplyJson(reply, ojson{{"ok", true},
                         {"channel", "modem"},
                         {"sentCount", sent},
                         {"totalCount", total},
                         {"message", counts + " SMS sent through the GSM modem on " + port + "." + timeNote}});
}

// --- The providers of the table.

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  // Values are encoded but names are written as they are, so names must be plain literals. The
  // fields "to" with "a&b" and "x" with "1" give "to=a%26b&x=1".
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + UrlEncode(value);
  }
  return out;
}

// Filled in two steps: SetSms puts in the name for "%s", and "%d" stays until HandleMessagingSend
// knows the HTTP status.
const char* const kSmsFailureFormat =
    "{\"ok\":false,\"error\":\"Could not send via %s (code %d). Please check your settings.\"}";

// The name goes into JSON text unescaped, so pass plain literals without quotes or backslashes.
void SetSms(TProviderCall& call, const std::string& name) {
  call.success = "{\"ok\":true,\"message\":\"SMS sent via " + name + "!\"}";
  call.failure = Replaced(kSmsFailureFormat, "%s", name);
  call.name = name;
}

// Fills in the request and the reply texts, or sets `refusal` and returns. After a refusal the
// request may be half filled, so the caller has to test `refusal` before it uses anything else.
void SmsCall(TProviderCall& call, const std::string& provider, const ojson& config, const std::string& appName,
             const std::string& recipient, const std::string& message) {
  THttpRequest& r = call.request;
  r.method = "POST";
  r.accept = kJsonType;
  if (provider == "africastalking") {
    const std::string user = TrimmedMember(config, "username"), key = TrimmedMember(config, "apiKey");
    const std::string sender = TrimmedMember(config, "senderId");
    if (user.empty() || key.empty()) {
      call.refusal = "{\"ok\":false,\"error\":\"Save your Africa's Talking Username & Secret Key first.\"}";
      return;
    }
    // The user name itself selects the test host, in any letter case; path, header and fields are
    // the same for both hosts.
    const bool sandbox = platform::SameTextIgnoringCase(user, "sandbox");
    r.url = ProviderBase(sandbox ? TProviderHost::kAfricasTalkingSandbox : TProviderHost::kAfricasTalking) +
            "/version1/messaging";
    r.headers = {"apiKey: " + key};
    r.contentType = kFormType;
    std::vector<std::pair<std::string, std::string>> fields = {
        {"username", user}, {"to", recipient}, {"message", message}};
    // Without a saved sender the field is left out altogether instead of being sent empty.
    if (!sender.empty()) fields.push_back({"from", sender});
    r.body = Form(fields);
    SetSms(call, "Africa's Talking");
  } else if (provider == "twilio") {
    const std::string account = TrimmedMember(config, "accountSid"), token = TrimmedMember(config, "authToken");
    const std::string from = TrimmedMember(config, "fromNumber");
    if (account.empty() || token.empty() || from.empty()) {
      call.refusal = "{\"ok\":false,\"error\":\"Save your Twilio Account ID, Secret Key & From Number first.\"}";
      return;
    }
    // The account is used twice: encoded as a part of the path, and as the user name of the Basic
    // header.
    r.url = ProviderBase(TProviderHost::kTwilio) + "/2010-04-01/Accounts/" + PathPiece(account) + "/Messages.json";
    r.headers = {BasicLine(account, token)};
    r.contentType = kFormType;
    r.body = Form({{"To", recipient}, {"From", from}, {"Body", message}});
    SetSms(call, "Twilio");
  } else if (provider == "vonage") {
    const std::string key = TrimmedMember(config, "apiKey"), secret = TrimmedMember(config, "apiSecret");
    std::string sender = TrimmedMember(config, "senderId");
    if (key.empty() || secret.empty()) {
      call.refusal = "{\"ok\":false,\"error\":\"Save your Vonage Key & Secret first.\"}";
      return;
    }
    if (sender.empty()) sender = appName;
    r.url = ProviderBase(TProviderHost::kVonage) + "/sms/json";
    r.contentType = kJsonType;
    // The credentials go in the body here, so no authorization header is set. The number is
    // reduced to its digits: "+254 700" becomes "254700".
    r.body = platform::DumpJson(ojson{
        {"api_key", key}, {"api_secret", secret}, {"from", sender}, {"to", DigitsOnly(recipient)}, {"text", message}});
    SetSms(call, "Vonage");
  } else if (provider == "clicksend") {
    const std::string user = TrimmedMember(config, "username"), key = TrimmedMember(config, "apiKey");
    if (user.empty() || key.empty()) {
      call.refusal = "{\"ok\":false,\"error\":\"Save your ClickSend Username & Secret Key first.\"}";
      return;
    }
    r.url = ProviderBase(TProviderHost::kClickSend) + "/v3/sms/send";
    r.headers = {BasicLine(user, key)};
    r.contentType = kJsonType;
    // This JSON is joined by hand, so both values must be escaped; a quote in the message would
    // otherwise end the string early.
    r.body = "{\"messages\":[{\"source\":\"orvane\",\"body\":\"" + JsonEscape(message) + "\",\"to\":\"" +
             JsonEscape(recipient) + "\"}]}";
    SetSms(call, "ClickSend");
  } else {
    call.refusal = "{\"ok\":false,\"error\":\"Unsupported SMS provider.\"}";
  }
}

// Key and sender address are checked before the provider is looked at, because every branch needs
// them; an unknown provider with no key saved therefore gets the message about the key.
void EmailCall(TProviderCall& call, const std::string& provider, const ojson& config, const std::string& appName,
               const std::string& recipient, const std::string& subject, const std::string& message) {
  const std::string key = TrimmedMember(config, "apiKey"), fromEmail = TrimmedMember(config, "fromEmail");
  std::string fromName = TrimmedMember(config, "fromName");
  if (key.empty() || fromEmail.empty()) {
    call.refusal = "{\"ok\":false,\"error\":\"Save your Email Service Key and From Email first.\"}";
    return;
  }
  if (fromName.empty()) fromName = appName;
  // These escaped copies are for the JSON bodies joined by hand. The Mailgun branch sends a form
  // and must use the raw values, since Form does its own encoding and the backslashes would show
  // up in the mail.
  const std::string to = JsonEscape(recipient), from = JsonEscape(fromEmail), name = JsonEscape(fromName);
  const std::string subj = JsonEscape(subject), text = JsonEscape(message);
  THttpRequest& r = call.request;
  r.method = "POST";
  r.accept = kJsonType;
  r.contentType = kJsonType;
  call.success = "{\"ok\":true,\"message\":\"Email sent cleanly!\"}";
  call.name = "the e-mail provider";
  // "%d" stays in the text until HandleMessagingSend puts in the HTTP status.
  call.failure = "{\"ok\":false,\"error\":\"Could not send email (code %d). Please check your email settings.\"}";
  if (provider == "resend") {
    r.url = ProviderBase(TProviderHost::kResend) + "/emails";
    r.headers = {BearerLine(key)};
    r.body = "{\"from\":\"" + name + " <" + from + ">\",\"to\":[\"" + to + "\"],\"subject\":\"" + subj +
             "\",\"text\":\"" + text + "\"}";
  } else if (provider == "sendgrid") {
    r.url = ProviderBase(TProviderHost::kSendGrid) + "/v3/mail/send";
    r.headers = {BearerLine(key)};
    r.body = "{\"personalizations\":[{\"to\":[{\"email\":\"" + to + "\"}]}],\"from\":{\"email\":\"" + from +
             "\",\"name\":\"" + name + "\"},\"subject\":\"" + subj +
             "\",\"content\":[{\"type\":\"text/plain\",\"value\":\"" + text + "\"}]}";
  } else if (provider == "brevo") {
    r.url = ProviderBase(TProviderHost::kBrevo) + "/v3/smtp/email";
    r.headers = {"api-key: " + key};
    r.body = "{\"sender\":{\"email\":\"" + from + "\",\"name\":\"" + name + "\"},\"to\":[{\"email\":\"" + to +
             "\"}],\"subject\":\"" + subj + "\",\"textContent\":\"" + text + "\"}";
  } else if (provider == "mailgun") {
    // A setting that this branch alone needs, as it is part of the address; hence the check here
    // and not at the top.
    const std::string domain = TrimmedMember(config, "domain");
    if (domain.empty()) {
      call.refusal = "{\"ok\":false,\"error\":\"Enter your Mailgun domain.\"}";
      return;
    }
    r.url = ProviderBase(TProviderHost::kMailgun) + "/v3/" + PathPiece(domain) + "/messages";
    // The user name is the fixed word "api"; the saved key serves as the password.
    r.headers = {BasicLine("api", key)};
    // Replaces the JSON type set above for all branches, since this body is a form.
    r.contentType = kFormType;
    r.body =
        Form({{"from", fromName + " <" + fromEmail + ">"}, {"to", recipient}, {"subject", subject}, {"text", message}});
  } else if (provider == "postmark") {
    r.url = ProviderBase(TProviderHost::kPostmark) + "/email";
    r.headers = {"X-Postmark-Server-Token: " + key};
    r.body =
        "{\"From\":\"" + from + "\",\"To\":\"" + to + "\",\"Subject\":\"" + subj + "\",\"TextBody\":\"" + text + "\"}";
  } else {
    call.refusal = "{\"ok\":false,\"error\":\"Choose Resend, SendGrid, Brevo, Mailgun, or Postmark.\"}";
  }
}

// Follows the same contract as SmsCall: a filled request or a `refusal`. "direct_wa" has no branch
// here because HandleMessagingSend answers it before a call is built.
void WhatsAppCall(TProviderCall& call, const std::string& provider, const ojson& config, const std::string& recipient,
                  const std::string& message) {
  THttpRequest& r = call.request;
  r.method = "POST";
  r.accept = kJsonType;
  r.contentType = kJsonType;
  call.success = "{\"ok\":true,\"message\":\"WhatsApp message sent!\"}";
  call.name = "the WhatsApp provider";
  call.failure = "{\"ok\":false,\"error\":\"Could not send WhatsApp message (code %d). Please check your settings.\"}";
  if (provider == "meta_cloud") {
    const std::string phoneId = TrimmedMember(config, "phoneNumberId"), token = TrimmedMember(config, "accessToken");
    if (phoneId.empty() || token.empty()) {
      call.refusal = "{\"ok\":false,\"error\":\"Save your Meta WhatsApp Phone Number ID & Access Key first.\"}";
      return;
    }
    r.url = ProviderBase(TProviderHost::kMetaGraph) + "/v21.0/" + PathPiece(phoneId) + "/messages";
    r.headers = {BearerLine(token)};
    r.body = "{\"messaging_product\":\"whatsapp\",\"to\":\"" + JsonEscape(DigitsOnly(recipient)) +
             "\",\"type\":\"text\",\"text\":{\"body\":\"" + JsonEscape(message) + "\"}}";
  } else if (provider == "twilio_wa") {
    const std::string account = TrimmedMember(config, "accountSid"), token = TrimmedMember(config, "authToken");
    const std::string from = TrimmedMember(config, "fromNumber");
    if (account.empty() || token.empty() || from.empty()) {
      call.refusal = "{\"ok\":false,\"error\":\"Save Twilio WhatsApp credentials first.\"}";
      return;
    }
    // A recipient that already has the prefix is taken as typed; otherwise "254 700-1" becomes
    // "whatsapp:+2547001". The sender only gains the prefix and keeps its own form.
    const std::string to =
        platform::StartsWith(recipient, "whatsapp:") ? recipient : "whatsapp:+" + DigitsOnly(recipient);
    const std::string sender = platform::StartsWith(from, "whatsapp:") ? from : "whatsapp:" + from;
    r.url = ProviderBase(TProviderHost::kTwilio) + "/2010-04-01/Accounts/" + PathPiece(account) + "/Messages.json";
    r.headers = {BasicLine(account, token)};
    r.contentType = kFormType;
    r.body = Form({{"To", to}, {"From", sender}, {"Body", message}});
  } else if (provider == "ultramsg") {
    const std::string link = TrimmedMember(config, "instanceUrl"), token = TrimmedMember(config, "accessToken");
    if (link.empty() || token.empty()) {
      call.refusal = "{\"ok\":false,\"error\":\"Save your WhatsApp Service Link & Access Key first.\"}";
      return;
    }
    // The whole address is the one the shop saved, not a provider's host with a path added. That
    // is why BuildProviderCall marks this provider as an outside address.
    r.url = link;
    r.headers = {BearerLine(token)};
    // The token is sent in the body as well as in the header, so a change to one has to be made to
    // the other.
    r.body = "{\"token\":\"" + JsonEscape(token) + "\",\"to\":\"" + JsonEscape(recipient) + "\",\"body\":\"" +
             JsonEscape(message) + "\"}";
  } else {
    call.refusal = "{\"ok\":false,\"error\":\"Unsupported WhatsApp provider.\"}";
  }
}

}  // namespace

// The message as the modem's text mode takes it: plain ASCII, every other
// character sent as "?". Control bytes never reach the modem: Ctrl-Z would
// end the message early (and what follows would run as commands), ESC
// would cancel it; a line break or tab becomes a blank, the rest is dropped.
static std::string AsciiForModem(const std::string& text) {
  std::string out;
  // The bytes must be unsigned: as signed values, those above 0x7F would be negative and would be
  // dropped as control bytes.
  for (unsigned char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      out.push_back(' ');
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xC0) {
      out.push_back('?');  // the first byte of a character; the bytes after it are dropped
    }
  }
  // Bytes from 0x80 to 0xBF match no branch and vanish, so one character leaves one mark: "Caf",
  // C3 A9 and a line break come out as "Caf? ".
  return out;
}

// The closing Ctrl-Z (0x1A) makes the modem send the message. It is added after the filter, which
// would drop it, and is thus the one Ctrl-Z in the text. Each command ends with a carriage return,
// and apostrophes are taken out of the number.
TModemScript ModemScript(const std::string& number, const std::string& message) {
  return {"AT+CMGF=1\r", "AT+CMGS=\"" + Replaced(number, "'", "") + "\"\r", AsciiForModem(message) + '\x1a'};
}

// Puts the call together without touching the network; the caller sends it. An unknown channel or
// provider and missing settings come back as `refusal`, which holds the finished JSON reply.
TProviderCall BuildProviderCall(const std::string& channel, const std::string& provider, const ojson& config,
                                const std::string& appName, const std::string& recipient, const std::string& subject,
                                const std::string& message) {
  TProviderCall call;
  if (channel == "sms") {
    SmsCall(call, provider, config, appName, recipient, message);
  } else if (channel == "email") {
    EmailCall(call, provider, config, appName, recipient, subject, message);
  } else if (channel == "whatsapp") {
    WhatsAppCall(call, provider, config, recipient, message);
  } else {
    call.refusal = "{\"ok\":false,\"error\":\"Unknown messaging channel.\"}";
  }
  // A provider's published host (or the environment's stand-in for it) is
  // trusted; an address the shop typed in is an outside address.
  const bool typedAddress = channel == "whatsapp" && provider == "ultramsg";
  // kOutside is a first mark: HandleMessagingSend replaces it with the result of EndpointTrust
  // before the call goes out.
  call.request.trust = typedAddress ? outbound::TAddressTrust::kOutside : outbound::TAddressTrust::kTrusted;
  return call;
}

// Only "modem" leads to the modem; any other channel name goes to MSpace, which is also the
// default. The recipients text is passed on whole, and splitting it at commas is left to the
// sender chosen.
void HandleSmsSend(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  reply.status = 200;
  const ojson& body = call.object;
  const std::string recipients = Trim(platform::ReadTextChain(body, {"recipient", "recipients"}, ""));
  const std::string message = TrimmedMember(body, "message");
  if (recipients.empty() || message.empty()) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Recipient phone number(s) and SMS message text are required.\"}", 422);
    return;
  }
  // The settings are copied under the lock and used after it is released. A modem send may take up
  // to 180 s, and holding the lock that long would stall every other user of it.
  ojson integrations;
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    integrations = m.LoadIntegrations();
  }
  const std::string channel =
      platform::LowerCase(Trim(ReadText(body, "channel", ReadText(integrations, "defaultSmsChannel", "mspace"))));
  if (channel == "modem") {
    SendViaModem(m, integrations, TrimmedMember(body, "modemPort"), recipients, message, reply);
  } else {
    SendViaMSpace(m, body, integrations, recipients, message, AtShopComputer(call), reply);
  }
}

// Picks the channel, then the provider, then that provider's saved settings, and stops with a 422
// reply at the first thing missing. MSpace and direct_wa branch off before the settings are looked
// up; the others share one path through BuildProviderCall and HttpRequest.
void HandleMessagingSend(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  reply.status = 200;
  const ojson& body = call.object;
  const std::string channel = platform::LowerCase(TrimmedMember(body, "channel", "sms"));
  const std::string recipient = TrimmedMember(body, "recipient");
  std::string subject = TrimmedMember(body, "subject");
  if (subject.empty()) subject = m.appName + " Notification";
  const std::string message = TrimmedMember(body, "message");
  if (recipient.empty() || message.empty()) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Enter recipient and message first.\"}", 422);
    return;
  }
  ojson integrations;
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    integrations = m.LoadIntegrations();
  }
  // One row ties a channel to the settings keys for its provider and credentials, the provider
  // used when none is named, and the finished reply for missing credentials. A new channel needs a
  // row here and a branch in BuildProviderCall.
  struct TChannel {
    const char* name;
    const char* providerKey;
    const char* defaultProvider;
    const char* configKey;
    const char* missingConfig;
  };
  static const TChannel kChannels[] = {
      {"sms", "smsProvider", "mspace", "smsProviderConfig",
       "{\"ok\":false,\"error\":\"Save your SMS provider credentials first.\"}"},
      {"email", "emailProvider", "resend", "emailProviderConfig",
       "{\"ok\":false,\"error\":\"Save your Email provider settings first.\"}"},
      {"whatsapp", "waProvider", "direct_wa", "waProviderConfig",
       "{\"ok\":false,\"error\":\"Save your WhatsApp Business settings first.\"}"},
  };
  const TChannel* known = nullptr;
  for (const TChannel& c : kChannels)
    if (channel == c.name) known = &c;
  if (!known) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Unknown messaging channel.\"}", 422);
    return;
  }
  // The request's provider wins, then the saved one, then the row's default: an "sms" request with
  // nothing named or saved ends up at "mspace".
  const std::string provider = platform::LowerCase(
      Trim(ReadText(body, "provider", ReadText(integrations, known->providerKey, known->defaultProvider))));
  // MSpace keeps its keys under names of their own and not in smsProviderConfig, so it has to
  // leave before the check on that object.
  if (channel == "sms" && provider == "mspace") {
    SendViaMSpace(m, body, integrations, recipient, message, AtShopComputer(call), reply);
    return;
  }
  // Nothing is sent from here: directWa in the reply tells the caller to open WhatsApp itself.
  if (channel == "whatsapp" && provider == "direct_wa") {
    ReplyJson(reply, "{\"ok\":true,\"directWa\":true,\"message\":\"Opening WhatsApp directly.\"}");
    return;
  }
  // The iterator points into the local copy of the settings, so it stays valid without the lock.
  auto config = integrations.find(known->configKey);
  if (config == integrations.end() || !config->is_object()) {
    ReplyJson(reply, known->missingConfig, 422);
    return;
  }
  const TProviderCall providerCall =
      BuildProviderCall(channel, provider, *config, m.appName, recipient, subject, message);
  if (!providerCall.refusal.empty()) {
    ReplyJson(reply, providerCall.refusal, 422);
    return;
  }
  // Copied because providerCall is const and the trust may still have to change.
  THttpRequest request = providerCall.request;
  if (request.trust == outbound::TAddressTrust::kOutside)
    request.trust = EndpointTrust(integrations, "waProviderConfig.instanceUrl", request.url);
  const THttpReply answer = HttpRequest(m, request);
  // Comes before the status check, since without an HTTP reply there is no status to judge.
  if (ReplyNoAnswer(answer, providerCall.name, reply)) return;
  // Redirect codes below 400 count as success too. For the rest the provider's code replaces "%d",
  // so a 401 reads "(code 401)", while our own status is 502.
  if (answer.ok && answer.status >= 200 && answer.status < 400) {
    ReplyJson(reply, providerCall.success);
  } else {
    ReplyJson(reply, Replaced(providerCall.failure, "%d", std::to_string(answer.status)), 502);
  }
}

// An empty value brings back the built-in budget. A send already under way keeps its deadline,
// because SendViaModem reads the budget once, before its first number.
void OverrideModemSendBudget(std::optional<int> milliseconds) {
  std::lock_guard<std::mutex> guard(modemBudgetMutex);
  modemBudgetOverride = milliseconds;
}

}  // namespace suite
