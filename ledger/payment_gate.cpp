// The payment gate: the one place where a paid sale's payment is judged and
// linked, inside the sale's own write.
//
// An M-Pesa code is normalised once (every blank removed, upper case) and
// judged against the sales that already used a code and the confirmations
// that reached the till; a Paystack or PayPal reference is judged against the
// references that already paid a sale. The write lock is held from the
// judgement to the link, so two counters can never both pass with one payment.
#include "clock.h"
#include "text.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using ledger::TSqlError;
using platform::Trim;

namespace {

const char* FraudKindOf(const std::string& status) {
  if (status == "REUSED") return "DUPLICATE_REUSE";
  if (status == "MISSING") return "FAKE_OR_MISSING";
  return "SHORT_PAYMENT";
}

// Paystack's prompt and checkout, and PayPal: the counter's names for a
// sale paid through a provider request.
bool IsProviderMode(const std::string& mode) {
  const std::string m = platform::LowerCase(Trim(mode));
  return m.rfind("paystack", 0) == 0 || m == "paypal";
}

}  // namespace

bool TShopDB::JudgePayment(const TPayment& payment, TGateVerdict& v, std::string& refusal) {
  v = TGateVerdict();
  if (payment.mpesaKES > 0.009) {
    v.code = NormaliseCode(payment.code);
    if (v.code.empty()) {
      refusal = "Please enter the M-Pesa confirmation code so it is locked against reuse.";
      return false;
    }
    std::string status, title, detail;
    double actual = 0;
    if (VerifyCode(v.code, payment.mpesaKES, false, status, title, detail, actual)) {
      v.verified = true;
    } else {
      v.fraudCode = v.code;
      v.fraudKind = FraudKindOf(status);
      v.fraudDetail = detail;
      // A code not yet on the till may wait for its confirmation when the
      // cashier says so; a reused code or a short payment never passes.
      if (status != "MISSING" || payment.requireVerified) {
        refusal = title + " \u2014 " + detail;
        return false;
      }
    }
  }
  const std::string ref = Trim(payment.providerRef);
  if (ref.empty()) {
    if (IsProviderMode(payment.paymentMode)) {
      refusal = "A sale paid through Paystack or PayPal needs its payment reference: one payment pays for one sale.";
      return false;
    }
    return true;
  }
  auto q = NewQuery("SELECT sale_no FROM provider_payments WHERE reference = :r;");
  q->BindText(":r", ref);
  q->Open();
  if (!q->Eof()) {
    v.fraudCode = ref;
    v.fraudKind = "DUPLICATE_REUSE";
    v.fraudDetail = "Payment " + ref + " ALREADY PAID Receipt " + q->Text("sale_no") + ". Do NOT release goods twice!";
    refusal = "STOP! PAYMENT ALREADY USED \u2014 " + v.fraudDetail;
    return false;
  }
  v.providerRef = ref;
  return true;
}

void TShopDB::LinkPayment(TSqlConnection& c, const TGateVerdict& v, const std::string& payee) {
  if (v.verified) {
    // Only a payment no sale holds is linked: anything else means another
    // write took it, and this one is undone.
    TQuery w(c,
             "UPDATE mpesa_inbox SET status = 'LINKED', linked_sale_no = :sno "
             "WHERE tx_code = :c AND NOT (status = 'LINKED' AND linked_sale_no <> '');");
    w.BindText(":sno", payee).BindText(":c", v.code);
    w.Execute();
    if (w.Changes() != 1) throw TSqlError("M-Pesa payment " + v.code + " is already linked to another sale.");
    LinkPairedPayment(c, v.code, payee);
  }
  if (!v.providerRef.empty()) {
    TQuery w(c, "INSERT INTO provider_payments (reference, sale_no, recorded_at) VALUES (:r, :sno, :at);");
    w.BindText(":r", v.providerRef).BindText(":sno", payee).BindText(":at", platform::NowText("%Y-%m-%d %H:%M:%S"));
    w.Execute();
  }
}

void TShopDB::LinkPairedPayment(TSqlConnection& c, const std::string& code, const std::string& saleNo) {
  // A prompt's money recorded twice, under its checkout id and under its
  // receipt: whichever of the two pays a sale, the other goes with it.
  TQuery w(c,
           "SELECT checkout_id, payment_code, receipt_code FROM stk_paid_prompts WHERE payment_code = :c OR "
           "(receipt_code = :c AND receipt_code <> payment_code) LIMIT 1;");
  w.BindText(":c", code);
  w.Open();
  if (w.Eof()) return;
  const std::string checkoutId = w.Text("checkout_id");
  const std::string other = w.Text("payment_code") == code ? w.Text("receipt_code") : w.Text("payment_code");
  w.SetSql("UPDATE stk_paid_prompts SET sale_no = :sno WHERE checkout_id = :id;");
  w.BindText(":sno", saleNo).BindText(":id", checkoutId);
  w.Execute();
  if (other.empty() || other == code) return;
  w.SetSql(
      "UPDATE mpesa_inbox SET status = 'LINKED', linked_sale_no = :sno WHERE tx_code = :other AND "
      "NOT (status = 'LINKED' AND linked_sale_no <> '');");
  w.BindText(":sno", saleNo).BindText(":other", other);
  w.Execute();
}

void TShopDB::ReleasePayment(TSqlConnection& c, const std::string& saleNo) {
  // A prompt's payment recorded twice (under its checkout id and its
  // receipt) is freed once: the receipt, the one the customer holds, while
  // the checkout id's row stays with the voided sale.
  TQuery w(c,
           "UPDATE mpesa_inbox SET status = 'UNCLAIMED', linked_sale_no = '' WHERE linked_sale_no = :sno AND "
           "tx_code NOT IN (SELECT payment_code FROM stk_paid_prompts WHERE sale_no = :sno AND receipt_code <> '' "
           "AND receipt_code <> payment_code);");
  w.BindText(":sno", saleNo);
  w.Execute();
  w.SetSql("DELETE FROM provider_payments WHERE sale_no = :sno;");
  w.BindText(":sno", saleNo);
  w.Execute();
}

bool TShopDB::WriteThroughGate(const TPayment& payment,
                               const std::function<std::string(TSqlConnection&, const TGateVerdict&)>& write,
                               std::string& error) {
  TGateVerdict verdict;
  bool refused = false;
  std::string refusal;
  const bool written = RunWrite(error, [&](TSqlConnection& c) {
    if (!JudgePayment(payment, verdict, refusal)) {
      refused = true;
      return;
    }
    LinkPayment(c, verdict, write(c, verdict));
  });
  // The fraud row of a refused attempt, or of a sale let through ahead of
  // its confirmation, is written once the write is over.
  if ((refused || written) && !verdict.fraudKind.empty())
    LogFraudAttempt(verdict.fraudCode, payment.mpesaKES, verdict.fraudKind, verdict.fraudDetail);
  if (!written) return false;
  if (refused) {
    error = refusal;
    return false;
  }
  return true;
}
