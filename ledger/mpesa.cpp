// M-Pesa confirmations, the code gate at the counter and the fraud log.
//
// A code the customer shows is judged against two records: the sales that
// already used a code (the unique mpesa_code of sales) and the confirmations
// that really reached the till (mpesa_inbox). Every blocked attempt is
// written to fraud_attempts.
#include <cctype>
#include <cmath>

#include "amounts.h"
#include "clock.h"
#include "payment_sources.h"
#include "prompt_match.h"
#include "text.h"
#include "times.h"
#include "udb.h"

using ledger::IsHashedPhone;
using ledger::TQuery;
using ledger::TSqlConnection;
using ledger::TSqlError;
using platform::Trim;
using platform::UpperCase;

namespace {

const char* const kNoPhone = "000000000";
const char* const kDefaultSender = "M-Pesa Customer";

// Fills a format with text arguments ("%s" only).
std::string Fill(const char* format, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The length of the blank that starts at `p` (`left` bytes remain): ASCII
// blanks and control characters, and the Unicode spaces a phone or a copied
// SMS may put between the characters of a code. 0 when none starts there.
size_t BlankLength(const unsigned char* p, size_t left) {
  if (p[0] <= 32 || p[0] == 127) return 1;
  if (left >= 2 && p[0] == 0xC2 && p[1] == 0xA0) return 2;  // no-break space
  if (left < 3) return 0;
  const unsigned a = p[0], b = p[1], c = p[2];
  if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;  // ogham space mark
  if (a == 0xE2 && b == 0x80 && (c <= 0x8B || c == 0xA8 || c == 0xA9 || c == 0xAF))
    return 3;                                                        // U+2000..U+200B, U+2028, U+2029, U+202F
  if (a == 0xE2 && b == 0x81 && (c == 0x9F || c == 0xA0)) return 3;  // U+205F, U+2060
  if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                 // ideographic space
  if (a == 0xEF && b == 0xBB && c == 0xBF) return 3;                 // byte-order mark
  return 0;
}

}  // namespace

std::string TShopDB::NormaliseCode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    size_t blank = BlankLength(p + i, text.size() - i);
    if (blank > 0) {
      i += blank;
    } else {
      out += text[i++];
    }
  }
  return UpperCase(out);
}

bool TShopDB::VerifyCode(const std::string& code, double claimed, bool log, std::string& status, std::string& title,
                         std::string& detail, double& actual) {
  status.clear();
  title.clear();
  detail.clear();
  actual = 0;
  const std::string c = NormaliseCode(code);
  if (c.empty()) {
    status = "EMPTY";
    title = "Enter M-Pesa Code";
    detail = "Please type or scan the customer's M-Pesa confirmation code.";
    return false;
  }

  auto q = NewQuery("SELECT sale_no, created_at, total_kes FROM sales WHERE mpesa_code = :c LIMIT 1;");
  q->BindText(":c", c);
  q->Open();
  if (!q->Eof()) {
    status = "REUSED";
    title = "STOP! DUPLICATE CODE REUSE BLOCKED";
    detail = Fill("Code %s was ALREADY USED on Receipt %s (%s). Do NOT release goods twice!",
                  {c, q->Text("sale_no"), q->Text("created_at").substr(0, 16)});
    actual = q->Float("total_kes");
    q.reset();
    if (log) LogFraudAttempt(c, claimed, "DUPLICATE_REUSE", detail);
    return false;
  }

  q->SetSql("SELECT * FROM mpesa_inbox WHERE tx_code = :c LIMIT 1;");
  q->BindText(":c", c);
  q->Open();
  if (q->Eof()) {
    status = "MISSING";
    title = "DANGER! CODE NOT FOUND IN M-PESA";
    detail = Fill("Code %s has NOT arrived on your Shop Till/Paybill. Beware of fake SMS messages!", {c});
    q.reset();
    if (log) LogFraudAttempt(c, claimed, "FAKE_OR_MISSING", detail);
    return false;
  }

  actual = q->Float("amount_kes");
  const std::string senderName = q->Text("sender_name");
  const std::string senderPhone = q->Text("sender_phone");
  const std::string rowStatus = q->Text("status");
  const std::string linkedSaleNo = q->Text("linked_sale_no");
  q.reset();

  if (rowStatus == "LINKED" && !linkedSaleNo.empty()) {
    status = "REUSED";
    title = "STOP! CODE ALREADY LINKED TO SALE";
    detail = Fill("Code %s (%s) is already linked to Receipt %s!", {c, FormatKES(actual), linkedSaleNo});
    if (log) LogFraudAttempt(c, claimed, "DUPLICATE_REUSE", detail);
    return false;
  }

  if (claimed > 0.009 && claimed > actual + 0.009) {
    status = "SHORT";
    title = "WARNING! CUSTOMER SENT LESS MONEY";
    detail = Fill("M-Pesa received %s from %s (+%s), which is SHORT by %s!",
                  {FormatKES(actual), senderName, senderPhone, FormatKES(claimed - actual)});
    if (log) LogFraudAttempt(c, claimed, "SHORT_PAYMENT", detail);
    return false;
  }

  status = "VERIFIED";
  title = "VERIFIED GENUINE M-PESA PAYMENT";
  detail = Fill("Confirmed %s from %s (+%s). Safe to issue receipt & release goods.",
                {FormatKES(actual), senderName, senderPhone});
  return true;
}

void TShopDB::LogFraudAttempt(const std::string& code, double claimed, const std::string& alertKind,
                              const std::string& details) {
  // A savepoint commits on its own when no write is open, and nests inside
  // one that is, so the log can neither end nor undo a caller's write. Any
  // failure is swallowed: logging never stops the operation that called it.
  TSqlConnection& conn = *connection_;
  try {
    conn.Exec("SAVEPOINT fraud_log;");
  } catch (...) {
    return;
  }
  try {
    TQuery q(conn,
             "INSERT INTO fraud_attempts (attempted_code, claimed_kes, alert_kind, details, recorded_at) "
             "VALUES (:code, :claimed, :kind, :details, :at);");
    q.BindText(":code", NormaliseCode(code));
    q.BindFloat(":claimed", claimed);
    q.BindText(":kind", alertKind);
    q.BindText(":details", details);
    q.BindText(":at", platform::NowText("%Y-%m-%d %H:%M:%S"));
    q.Execute();
    conn.Exec("RELEASE fraud_log;");
  } catch (...) {
    conn.ExecIgnoringResult("ROLLBACK TO fraud_log; RELEASE fraud_log;");
  }
}

bool TShopDB::AddInbox(const std::string& code, const std::string& phone, const std::string& senderName, double amount,
                       const std::string& txTime, bool& duplicate, std::string& error, const std::string& source) {
  return AddInboxRow(code, phone, senderName, amount, txTime, duplicate, error, source, "");
}

bool TShopDB::AddPromptPayment(const std::string& checkoutId, const std::string& receipt, const std::string& phone,
                               double amount, bool& duplicate, std::string& error) {
  const std::string id = NormaliseCode(checkoutId);
  if (id.empty()) {
    duplicate = false;
    error = "The M-Pesa prompt has no checkout id.";
    return false;
  }
  const std::string code = Trim(receipt).empty() ? id : receipt;
  return AddInboxRow(code, phone, "M-Pesa Customer", amount, "", duplicate, error, ledger::kSourceStk, id);
}

bool TShopDB::AddInboxRow(const std::string& code, const std::string& phone, const std::string& senderName,
                          double amount, const std::string& txTime, bool& duplicate, std::string& error,
                          const std::string& source, const std::string& promptId) {
  duplicate = false;
  error.clear();
  const std::string c = NormaliseCode(code);
  if (c.empty()) {
    error = "Please enter the M-Pesa confirmation code.";
    return false;
  }
  // A non-finite amount (from a broken import or callback) would poison
  // every total; it is refused like an amount of 0.
  if (!(amount > 0) || !std::isfinite(amount)) {
    error = "Please enter an M-Pesa amount greater than KES 0.";
    return false;
  }
  if (!ledger::CheckAmountBound(amount, "M-Pesa amount", error)) return false;

  const std::string trimmedPhone = Trim(phone);
  std::string storedPhone = IsHashedPhone(trimmedPhone) ? std::string() : NormalisePhone(trimmedPhone);
  if (storedPhone.empty()) storedPhone = kNoPhone;
  // No time is now; a time that cannot be read is refused below, once the
  // code is known not to be recorded already.
  std::string time = platform::NowText("%Y-%m-%d %H:%M:%S");
  const bool timeRead = Trim(txTime).empty() || ledger::NormaliseTime(txTime, time);
  std::string name = Trim(senderName);
  if (name.empty()) name = kDefaultSender;

  auto q = NewQuery("SELECT id FROM mpesa_inbox WHERE tx_code = :c LIMIT 1;");
  q->BindText(":c", c);
  q->Open();
  if (!q->Eof()) {
    duplicate = true;
    error = "M-Pesa code " + c + " is already recorded in your M-Pesa confirmations.";
    return false;
  }
  if (!timeRead) {
    error = ledger::UnreadableTimeMessage("The payment time", Trim(txTime));
    return false;
  }

  // A sale recorded with this code before its confirmation arrived. The
  // payment is linked to it either way: in full it verifies the sale; short,
  // the sale stays unverified and shows the shortfall, and the payment is
  // never offered as unclaimed.
  q->SetSql("SELECT sale_no, mpesa_kes FROM sales WHERE mpesa_code = :c LIMIT 1;");
  q->BindText(":c", c);
  q->Open();
  std::string waitingSaleNo;
  bool link = false, inFull = false;
  double due = 0;
  if (!q->Eof()) {
    link = true;
    waitingSaleNo = q->Text("sale_no");
    due = q->Float("mpesa_kes");
    inFull = amount + 0.01 >= due;
  }
  q.reset();
  bool promptSale = false;
  const bool written = RunWrite(error, [&](TSqlConnection& conn) {
    promptSale = false;
    TQuery w(conn,
             "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status, "
             "linked_sale_no) VALUES (:c, :phone, :name, :amount, :time, :status, :sno);");
    w.BindText(":c", c);
    w.BindText(":phone", storedPhone);
    w.BindText(":name", name);
    w.BindFloat(":amount", amount);
    w.BindText(":time", time);
    if (!promptId.empty()) {
      NotePaidPrompt(conn, promptId, c, waitingSaleNo, storedPhone, amount, time);
      promptSale = !link && !waitingSaleNo.empty();
    } else if (!link) {
      // The money of a prompt already recorded under its checkout id pays
      // that prompt's sale and no other.
      promptSale = ClaimPaidPrompt(conn, c, trimmedPhone, amount, time, waitingSaleNo);
    }
    w.BindText(":status", link || promptSale ? "LINKED" : "UNCLAIMED");
    w.BindText(":sno", waitingSaleNo);
    w.Execute();
    w.SetSql("INSERT OR REPLACE INTO mpesa_inbox_sources (tx_code, source) VALUES (:c, :source);");
    w.BindText(":c", c);
    w.BindText(":source", source);
    w.Execute();
    if (inFull) {
      w.SetSql("UPDATE sales SET verified_mpesa = 1 WHERE sale_no = :sno;");
      w.BindText(":sno", waitingSaleNo);
      w.Execute();
    }
  });
  if (written && link && !inFull) LogShortArrival(c, amount, due, name, storedPhone, waitingSaleNo);
  return written;
}

void TShopDB::NotePaidPrompt(TSqlConnection& conn, const std::string& checkoutId, const std::string& code,
                             std::string& saleNo, const std::string& phone, double amount, const std::string& paidAt) {
  // Kept under a receipt the platform named, the payment is its own pair.
  std::string receipt = code == checkoutId ? std::string() : code;
  if (receipt.empty()) {
    // The receipt may have come first, by the callback or a poll: the
    // oldest payment of the amount, phone and time that no prompt holds.
    TQuery q(conn,
             "SELECT tx_code, sender_phone, tx_time, status, linked_sale_no FROM mpesa_inbox WHERE "
             "ABS(amount_kes - :amount) < 0.005 AND tx_code NOT IN (SELECT payment_code FROM stk_paid_prompts) "
             "AND tx_code NOT IN (SELECT receipt_code FROM stk_paid_prompts) ORDER BY tx_time, id;");
    q.BindFloat(":amount", amount);
    for (q.Open(); !q.Eof(); q.Next()) {
      if (ledger::PromptPhoneMatches(phone, q.Text("sender_phone")) &&
          ledger::PromptTimeMatches(paidAt, q.Text("tx_time"))) {
        receipt = q.Text("tx_code");
        if (saleNo.empty() && q.Text("status") == "LINKED") saleNo = q.Text("linked_sale_no");
        break;
      }
    }
  }
  TQuery w(conn,
           "INSERT INTO stk_paid_prompts (checkout_id, payment_code, sale_no, phone, amount_kes, paid_at, "
           "receipt_code) VALUES (:id, :c, :sno, :phone, :amount, :at, :receipt);");
  w.BindText(":id", checkoutId).BindText(":c", code).BindText(":sno", saleNo).BindText(":phone", phone);
  w.BindFloat(":amount", amount).BindText(":at", paidAt).BindText(":receipt", receipt);
  w.Execute();
}

bool TShopDB::ClaimPaidPrompt(TSqlConnection& conn, const std::string& code, const std::string& phone, double amount,
                              const std::string& time, std::string& saleNo) {
  // The oldest paid prompt of the same amount to the cent whose receipt has
  // not come yet and whose phone and time fit.
  TQuery q(conn,
           "SELECT checkout_id, sale_no, phone, paid_at FROM stk_paid_prompts WHERE receipt_code = '' AND "
           "ABS(amount_kes - :amount) < 0.005 ORDER BY paid_at, rowid;");
  q.BindFloat(":amount", amount);
  std::string checkoutId, promptSale;
  for (q.Open(); !q.Eof(); q.Next()) {
    if (ledger::PromptPhoneMatches(q.Text("phone"), phone) && ledger::PromptTimeMatches(q.Text("paid_at"), time)) {
      checkoutId = q.Text("checkout_id");
      promptSale = q.Text("sale_no");
      break;
    }
  }
  if (checkoutId.empty()) return false;
  TQuery w(conn, "UPDATE stk_paid_prompts SET receipt_code = :c WHERE checkout_id = :id AND receipt_code = '';");
  w.BindText(":c", code).BindText(":id", checkoutId);
  w.Execute();
  if (w.Changes() != 1) throw TSqlError("M-Pesa prompt " + checkoutId + " has its receipt already.");
  if (promptSale.empty()) return false;
  saleNo = promptSale;
  return true;
}

void TShopDB::LogShortArrival(const std::string& code, double amount, double due, const std::string& senderName,
                              const std::string& senderPhone, const std::string& saleNo) {
  LogFraudAttempt(code, due, "SHORT_PAYMENT",
                  Fill("M-Pesa received %s from %s (+%s) for Receipt %s, which is SHORT by %s!",
                       {FormatKES(amount), senderName, senderPhone, saleNo, FormatKES(due - amount)}));
}

std::string TShopDB::InboxSource(const std::string& code) {
  auto q = NewQuery(
      "SELECT s.source AS source, i.id AS id FROM mpesa_inbox i LEFT JOIN mpesa_inbox_sources s ON s.tx_code = "
      "i.tx_code WHERE i.tx_code = :c LIMIT 1;");
  q->BindText(":c", NormaliseCode(code));
  q->Open();
  if (q->Eof()) return {};
  const std::string source = q->Text("source");
  return source.empty() ? std::string(ledger::kSourceUnknown) : source;
}
