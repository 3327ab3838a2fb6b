// The code gate (VerifyCode), the confirmations inbox (AddInbox) and the
// fraud log.
#include <cmath>
#include <limits>

#include "payment_sources.h"
#include "test_support.h"
#include "text.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;

namespace {

// Fixture for the gate, inbox and fraud log tests. Its row helpers write SQL directly, so a test
// can set up states without going through the code it is checking; Add is the helper that goes
// through AddInbox.
class MpesaLedgerTest : public LedgerTest {
 protected:
  // Default payment times and the fraud log's recorded_at are compared to the second, so the clock
  // has to stand still for the whole test.
  PinnedClock clock_{2025, 3, 9, 14, 5, 33};

  void Exec(const std::string& sql) { db_->Connection().Exec(sql); }

  // A sale row written directly, as the counter would have stored it.
  void AddSaleRow(const std::string& saleNo, const std::string& code, double mpesa, double total,
                  const std::string& createdAt = "2025-03-04 09:15:42") {
    // verified_mpesa is left out of the insert, so the sale starts with the column's default,
    // which the tests expect to read as 0.
    auto q = db_->NewQuery(
        "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, mpesa_kes, total_kes, "
        "created_at) VALUES (:sno, 'Walk-in', 'Item', 'M-Pesa', :code, :mpesa, :total, :at);");
    q->BindText(":sno", saleNo).BindText(":code", code).BindFloat(":mpesa", mpesa).BindFloat(":total", total);
    q->BindText(":at", createdAt).Execute();
  }

  // Skips the normalising and sale linking of AddInbox. That allows rows such as LINKED with no
  // sale number, but the caller must pass the code already in upper case and without blanks.
  void AddInboxRow(const std::string& code, double amount, const std::string& name, const std::string& phone,
                   const std::string& status = "UNCLAIMED", const std::string& linkedSaleNo = "") {
    auto q = db_->NewQuery(
        "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status, linked_sale_no) "
        "VALUES (:c, :p, :n, :a, '2025-03-04 09:10:00', :s, :l);");
    q->BindText(":c", code).BindText(":p", phone).BindText(":n", name).BindFloat(":a", amount);
    q->BindText(":s", status).BindText(":l", linkedSaleNo).Execute();
  }

  // The query must name its result n. COUNT(*) yields one row even for an empty table, so there is
  // no Eof check.
  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
  int64_t FraudCount() { return Count("SELECT COUNT(*) AS n FROM fraud_attempts;"); }

  testing_support::InboxRow Inbox(const std::string& code) { return testing_support::ReadInboxRow(*db_, code); }
  // Reads the row without an Eof check, so the sale must already have been added.
  int64_t SaleVerified(const std::string& saleNo) {
    auto q = db_->NewQuery("SELECT verified_mpesa FROM sales WHERE sale_no = :s;");
    q->BindText(":s", saleNo);
    q->Open();
    return q->Int("verified_mpesa");
  }

  // Passes duplicate and error through by reference. Several tests set them to the wrong value
  // first, which proves that AddInbox resets them.
  bool Add(const std::string& code, const std::string& phone, const std::string& name, double amount,
           const std::string& time, bool& duplicate, std::string& error) {
    return db_->AddInbox(code, phone, name, amount, time, duplicate, error, ledger::kSourceTyped);
  }
};

// ---------------------------------------------------------------- VerifyCode

struct TVerifyCase {
  const char* name;
  const char* code;
  // 0 means no amount is claimed, and the shortfall check is then left out.
  double claimed;
  bool result;
  const char* status;
  const char* title;
  const char* detail;
  // The amount on record that VerifyCode hands back; 0 when the code is blank or was not found.
  double actual;
  const char* fraudKind;   // nullptr: no fraud row
  const char* loggedCode;  // the code as the fraud row stores it
};

// The verdicts are tried in a fixed order: blank code, code already on a sale, code not in the
// inbox, inbox row linked to a sale, amount short, and last verified. A code that meets several
// conditions gets the first one's message.
TEST_F(MpesaLedgerTest, VerifyCodeOutcomesInOrderAndTheirFraudRows) {
  AddSaleRow("INV-2025-0007", "QSALE1", 1200, 1200);
  // QSALE1 sits on a sale and in a linked inbox row, so both reuse checks would fire. The expected
  // title is the sale's, which fixes that check as the earlier one.
  AddInboxRow("QSALE1", 1200, "Peter Otieno", "254711000333", "LINKED", "INV-2025-0007");
  AddInboxRow("QLINK1", 750, "Ann Njeri", "254700111222", "LINKED", "INV-2025-0003");
  AddInboxRow("QNOLINK", 300, "Jane Akinyi", "254712345678", "LINKED", "");
  // Against a claim of 1000 this is short by 0.005, inside the 0.009 tolerance, and it prints as
  // KES 1,000.00. QOK2 is short by 0.01, outside it.
  AddInboxRow("QOK1", 999.995, "John Kamau", "254722000111");
  AddInboxRow("QOK2", 999.99, "Mary Wanjiku", "254733000222");

  const TVerifyCase cases[] = {
      {"blank code", "   ", 500, false, "EMPTY", "Enter M-Pesa Code",
       "Please type or scan the customer's M-Pesa confirmation code.", 0, nullptr, nullptr},
      {"code on a sale and in the inbox", " qsale1 ", 1200, false, "REUSED", "STOP! DUPLICATE CODE REUSE BLOCKED",
       "Code QSALE1 was ALREADY USED on Receipt INV-2025-0007 (2025-03-04 09:15). Do NOT release goods twice!", 1200,
       "DUPLICATE_REUSE", "QSALE1"},
      {"code never arrived", "qfake9", 80, false, "MISSING", "DANGER! CODE NOT FOUND IN M-PESA",
       "Code QFAKE9 has NOT arrived on your Shop Till/Paybill. Beware of fake SMS messages!", 0, "FAKE_OR_MISSING",
       "QFAKE9"},
      {"inbox row linked to a sale", "QLINK1", 0, false, "REUSED", "STOP! CODE ALREADY LINKED TO SALE",
       "Code QLINK1 (KES 750.00) is already linked to Receipt INV-2025-0003!", 750, "DUPLICATE_REUSE", "QLINK1"},
      {"LINKED without a sale number is not linked", "QNOLINK", 300, true, "VERIFIED",
       "VERIFIED GENUINE M-PESA PAYMENT",
       "Confirmed KES 300.00 from Jane Akinyi (+254712345678). Safe to issue receipt & release goods.", 300, nullptr,
       nullptr},
      {"LINKED without a sale number is amount-checked", "QNOLINK", 400, false, "SHORT",
       "WARNING! CUSTOMER SENT LESS MONEY",
       "M-Pesa received KES 300.00 from Jane Akinyi (+254712345678), which is SHORT by KES 100.00!", 300,
       "SHORT_PAYMENT", "QNOLINK"},
      {"within 0.009 of the claim", "qok1", 1000, true, "VERIFIED", "VERIFIED GENUINE M-PESA PAYMENT",
       "Confirmed KES 1,000.00 from John Kamau (+254722000111). Safe to issue receipt & release goods.", 999.995,
       nullptr, nullptr},
      {"one cent short", "QOK2", 1000, false, "SHORT", "WARNING! CUSTOMER SENT LESS MONEY",
       "M-Pesa received KES 999.99 from Mary Wanjiku (+254733000222), which is SHORT by KES 0.01!", 999.99,
       "SHORT_PAYMENT", "QOK2"},
      {"claimed 0 checks the code only", "QOK2", 0, true, "VERIFIED", "VERIFIED GENUINE M-PESA PAYMENT",
       "Confirmed KES 999.99 from Mary Wanjiku (+254733000222). Safe to issue receipt & release goods.", 999.99,
       nullptr, nullptr},
      {"paying more is never flagged", "QOK2", 10, true, "VERIFIED", "VERIFIED GENUINE M-PESA PAYMENT",
       "Confirmed KES 999.99 from Mary Wanjiku (+254733000222). Safe to issue receipt & release goods.", 999.99,
       nullptr, nullptr},
  };

  for (const TVerifyCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The verdict must be the same with logging off and on; the flag decides just whether a
    // refusal leaves a fraud row. A blank code leaves none either way.
    for (bool log : {false, true}) {
      SCOPED_TRACE(log ? "logging on" : "logging off");
      const int64_t before = FraudCount();
      // Filled with values no case expects, so an output that VerifyCode forgets to set fails the
      // comparison.
      std::string status = "x", title = "x", detail = "x";
      double actual = -1;
      bool result = db_->VerifyCode(tc.code, tc.claimed, log, status, title, detail, actual);
      EXPECT_EQ(result, tc.result);
      EXPECT_EQ(status, tc.status);
      EXPECT_EQ(title, tc.title);
      EXPECT_EQ(detail, tc.detail);
      EXPECT_DOUBLE_EQ(actual, tc.actual);
      const bool expectRow = log && tc.fraudKind != nullptr;
      // Must stop the test on a mismatch: the query below takes the newest row, and without a new
      // one it would judge the row of an earlier case.
      ASSERT_EQ(FraudCount(), before + (expectRow ? 1 : 0));
      if (!expectRow) continue;
      auto q = db_->OpenQuery("SELECT * FROM fraud_attempts ORDER BY id DESC LIMIT 1;");
      EXPECT_EQ(q->Text("attempted_code"), tc.loggedCode);
      EXPECT_DOUBLE_EQ(q->Float("claimed_kes"), tc.claimed);  // the claim, not the amount on record
      EXPECT_EQ(q->Text("alert_kind"), tc.fraudKind);
      EXPECT_EQ(q->Text("details"), tc.detail);
      EXPECT_EQ(q->Text("recorded_at"), "2025-03-09 14:05:33");
    }
  }
  // Judging a code changes nothing but the fraud log.
  EXPECT_EQ(Inbox("QOK1").status, "UNCLAIMED");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales WHERE verified_mpesa = 1;"), 0);
}

// ------------------------------------------------------------------ AddInbox

TEST_F(MpesaLedgerTest, AddInboxStoresANormalisedConfirmation) {
  bool duplicate = true;
  std::string error = "x";
  // Each field is cleaned in its own way: the code is trimmed and upper-cased, the phone is
  // brought to its 254 form, and the name and time lose their outer blanks.
  ASSERT_TRUE(
      Add("  qgh7ka2b1c ", "0712 345 678", "  Grace Muthoni ", 1250.5, " 2025-03-08 17:42:10 ", duplicate, error));
  EXPECT_FALSE(duplicate);
  EXPECT_EQ(error, "");
  testing_support::InboxRow r = Inbox("QGH7KA2B1C");
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.phone, "254712345678");
  EXPECT_EQ(r.name, "Grace Muthoni");
  EXPECT_DOUBLE_EQ(r.amount, 1250.5);
  EXPECT_EQ(r.time, "2025-03-08 17:42:10");
  EXPECT_EQ(r.status, "UNCLAIMED");
  EXPECT_EQ(r.linked, "");
}

TEST_F(MpesaLedgerTest, AddInboxDefaultsAnEmptyPhoneNameAndTime) {
  bool duplicate = false;
  std::string error;
  // A name or time made of spaces counts as empty. The missing time is taken from the pinned
  // clock, hence 14:05:33 below.
  ASSERT_TRUE(Add("QEMPTY1", "", "   ", 200, "  ", duplicate, error)) << error;
  testing_support::InboxRow r = Inbox("QEMPTY1");
  EXPECT_EQ(r.phone, "000000000");
  EXPECT_EQ(r.name, "M-Pesa Customer");
  EXPECT_EQ(r.time, "2025-03-09 14:05:33");

  std::string status, title, detail;
  double actual = 0;
  // The stored placeholders appear in the gate's message just like a real sender, plus sign
  // included.
  EXPECT_TRUE(db_->VerifyCode("QEMPTY1", 200, true, status, title, detail, actual));
  EXPECT_EQ(detail, "Confirmed KES 200.00 from M-Pesa Customer (+000000000). Safe to issue receipt & release goods.");
  EXPECT_FALSE(db_->VerifyCode("QEMPTY1", 250, true, status, title, detail, actual));
  EXPECT_EQ(detail, "M-Pesa received KES 200.00 from M-Pesa Customer (+000000000), which is SHORT by KES 50.00!");
}

// NaN compares false with every number, so a check written as amount <= 0 would let it through.
// Infinity is expected to get the same message as zero, not the one for the upper bound, which
// 1e12 reaches.
TEST_F(MpesaLedgerTest, AddInboxRefusesAnEmptyCodeOrAnAmountNotAboveZero) {
  struct TCase {
    const char* name;
    const char* code;
    double amount;
    const char* error;
  } cases[] = {
      {"blank code", "  ", 100, "Please enter the M-Pesa confirmation code."},
      {"zero amount", "QZERO1", 0, "Please enter an M-Pesa amount greater than KES 0."},
      {"negative amount", "QNEG1", -5, "Please enter an M-Pesa amount greater than KES 0."},
      {"not a number", "QNAN1", std::nan(""), "Please enter an M-Pesa amount greater than KES 0."},
      {"infinite", "QINF1", std::numeric_limits<double>::infinity(),
       "Please enter an M-Pesa amount greater than KES 0."},
      {"beyond the ledger's bound", "QHUGE1", 1e12, "M-Pesa amount cannot be more than KES 1,000,000,000.00."},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    bool duplicate = true;
    std::string error;
    EXPECT_FALSE(Add(tc.code, "0712345678", "A", tc.amount, "", duplicate, error));
    // duplicate starts as true here, so a refusal for bad input has to clear it; callers can then
    // tell it from a repeated code.
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(error, tc.error);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox;"), 0);
}

TEST_F(MpesaLedgerTest, ASecondConfirmationWithTheSameCodeInOtherCaseIsADuplicate) {
  bool duplicate = false;
  std::string error;
  ASSERT_TRUE(Add("QDUP1AB", "0712345678", "A", 100, "", duplicate, error));
  // The code is normalised before the lookup, so blanks and lower case do not get round the
  // duplicate check. The differing phone, name and amount play no part.
  EXPECT_FALSE(Add(" qdup1ab", "0722000000", "B", 300, "", duplicate, error));
  EXPECT_TRUE(duplicate);
  EXPECT_EQ(error, "M-Pesa code QDUP1AB is already recorded in your M-Pesa confirmations.");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox;"), 1);
  // The first confirmation stands: the amount stays 100 and is not overwritten with 300.
  EXPECT_DOUBLE_EQ(Inbox("QDUP1AB").amount, 100);
}

// The tolerance here is wider than in VerifyCode: 499.99 against 500 is short by one cent and
// still verifies the sale, where the gate would call it SHORT. 499.98 is short by two cents, so it
// is linked but verified_mpesa stays 0. An overpayment of 650 verifies.
TEST_F(MpesaLedgerTest, AConfirmationLinksTheSaleWaitingForItWithinOneCent) {
  struct TCase {
    const char* code;
    double amount;
    bool verifies;  // in full; a short one is linked all the same
  } cases[] = {
      {"QWAIT1", 499.99, true},
      {"QWAIT2", 499.98, false},
      {"QWAIT3", 650, true},
  };
  int n = 1;
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.code);
    const std::string saleNo = "INV-2025-000" + std::to_string(n++);
    // The sale has to be there before the confirmation arrives, since this test covers the link
    // made by AddInbox itself.
    AddSaleRow(saleNo, tc.code, 500, 500);
    bool duplicate = true;
    std::string error;
    ASSERT_TRUE(Add(tc.code, "0712345678", "A", tc.amount, "", duplicate, error)) << error;
    EXPECT_FALSE(duplicate);
    testing_support::InboxRow r = Inbox(tc.code);
    EXPECT_EQ(r.status, "LINKED");
    EXPECT_EQ(r.linked, saleNo);
    EXPECT_EQ(SaleVerified(saleNo), tc.verifies ? 1 : 0);
  }
  // The short confirmation is linked to its sale as short (one fraud row),
  // never offered as unclaimed; its code is already on a sale.
  std::string status, title, detail;
  double actual = 0;
  // With a claim of 0 the amount cannot be the reason for refusal. The title is again the one for
  // a code found on a sale, not the one for a linked inbox row.
  EXPECT_FALSE(db_->VerifyCode("QWAIT2", 0, true, status, title, detail, actual));
  EXPECT_EQ(title, "STOP! DUPLICATE CODE REUSE BLOCKED");
}

TEST_F(MpesaLedgerTest, AFailedWriteLeavesInboxAndSaleUntouched) {
  AddSaleRow("INV-2025-0001", "QFAIL1", 500, 500);
  // The trigger lets the inbox insert through and fails the later update of the sale. The insert
  // must then be undone too, which shows that both belong to one transaction. QNEXT1 succeeds with
  // the trigger still in place because no sale is waiting for it.
  Exec("CREATE TRIGGER refuse_verify BEFORE UPDATE ON sales BEGIN SELECT RAISE(ABORT, 'sales are locked'); END;");
  bool duplicate = true;
  std::string error;
  EXPECT_FALSE(Add("QFAIL1", "0712345678", "A", 500, "", duplicate, error));
  EXPECT_FALSE(duplicate);
  // The text given to RAISE reaches the caller unchanged as the error.
  EXPECT_EQ(error, "sales are locked");
  EXPECT_FALSE(Inbox("QFAIL1").found);
  EXPECT_EQ(SaleVerified("INV-2025-0001"), 0);
  // The next write works normally.
  EXPECT_TRUE(Add("QNEXT1", "0712345678", "A", 10, "", duplicate, error)) << error;
}

// Every time a confirmation brings is stored in the one form; a time that
// cannot be read refuses the confirmation, which is not recorded.
TEST_F(MpesaLedgerTest, AConfirmationsTimeIsStoredInTheOneFormOrRefused) {
  // Fourteen digits are read as year to second and checked against the calendar: 2000 is a leap
  // year because 400 divides it, 1900 is not. Punctuated times are accepted as well, and one
  // without seconds is stored with 00.
  struct TCase {
    const char* given;
    const char* stored;  // empty: refused
  } cases[] = {
      {"20170727104247", "2017-07-27 10:42:47"},
      {" 20240229235959 ", "2024-02-29 23:59:59"},  // leap day
      {"20000229000000", "2000-02-29 00:00:00"},
      {"20230229101010", ""},  // no 29 February in 2023
      {"19000229101010", ""},  // nor in 1900
      {"20171327104247", ""},  // month 13
      {"20170431104247", ""},  // 31 April
      {"20170727244247", ""},  // hour 24
      {"20170727106047", ""},  // minute 60
      {"20170727104260", ""},  // second 60
      {"2017072710424", ""},   // 13 digits
      {"201707271042470", ""},
      {"2017072710424x", ""},
      {"2017-07-27 10:42:47", "2017-07-27 10:42:47"},
      {"27/07/2017 10:42", "2017-07-27 10:42:00"},
  };
  int n = 0;
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.given);
    // A fresh code for each case, so that no case is refused as a duplicate of the one before.
    const std::string code = "QTIME" + std::to_string(n++);
    bool duplicate = false;
    std::string error;
    const bool added = Add(code, "0712345678", "A", 10, tc.given, duplicate, error);
    EXPECT_EQ(added, *tc.stored != '\0') << error;
    if (added) {
      EXPECT_EQ(Inbox(code).time, tc.stored);
    } else {
      // rfind with position 0 can match only at the start, so this checks how the message begins.
      // The time is quoted back trimmed.
      EXPECT_EQ(error.rfind("The payment time \"" + platform::Trim(tc.given) + "\" cannot be read", 0), 0u) << error;
      EXPECT_FALSE(duplicate);
      EXPECT_FALSE(Inbox(code).found);
    }
  }
}

// Exactly 64 hexadecimal characters, in either case and after trimming, count as a hash, even when
// all of them are digits. Anything else goes through the normal path, which drops the letters and
// keeps the digits.
TEST_F(MpesaLedgerTest, AHashedPhoneIsTreatedAsNoPhone) {
  struct TCase {
    const char* given;
    const char* stored;
  } cases[] = {
      {"2d6f5e0b8a7c4b3a29180f1e2d3c4b5a69788796a5b4c3d2e1f0a9b8c7d6e5f4", "000000000"},
      {"  2D6F5E0B8A7C4B3A29180F1E2D3C4B5A69788796A5B4C3D2E1F0A9B8C7D6E5F4 ", "000000000"},
      {"2547123456782547123456782547123456782547123456782547123456781234", "000000000"},  // 64 digits
      // One character short of a hash: the digits are taken as they stand.
      {"d6f5e0b8a7c4b3a29180f1e2d3c4b5a69788796a5b4c3d2e1f0a9b8c7d6e5f4", "6508743291801234569788796543210987654"},
      // 64 characters but not hexadecimal.
      {"2d6f5e0b8a7c4b3a29180f1e2d3c4b5a69788796a5b4c3d2e1f0a9b8c7d6e5fz", "2650874329180123456978879654321098765"},
      {"254712345678", "254712345678"},
  };
  int n = 0;
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.given);
    const std::string code = "QHASH" + std::to_string(n++);
    bool duplicate = false;
    std::string error;
    ASSERT_TRUE(Add(code, tc.given, "A", 10, "", duplicate, error)) << error;
    EXPECT_EQ(Inbox(code).phone, tc.stored);
  }
}

// ------------------------------------------------------------ LogFraudAttempt

TEST_F(MpesaLedgerTest, LogFraudAttemptWritesOneRowOfItsOwn) {
  // Called directly, the log normalises the code itself, so it does not rely on VerifyCode having
  // done so.
  db_->LogFraudAttempt("  qxy12 ", 450.25, "SHORT_PAYMENT", "details text");
  auto q = db_->OpenQuery("SELECT * FROM fraud_attempts;");
  ASSERT_FALSE(q->Eof());
  EXPECT_EQ(q->Text("attempted_code"), "QXY12");
  EXPECT_DOUBLE_EQ(q->Float("claimed_kes"), 450.25);
  EXPECT_EQ(q->Text("alert_kind"), "SHORT_PAYMENT");
  EXPECT_EQ(q->Text("details"), "details text");
  EXPECT_EQ(q->Text("recorded_at"), "2025-03-09 14:05:33");
  q->Next();
  EXPECT_TRUE(q->Eof());
  // Outside a caller's write, the log must finish whatever transaction it opened.
  EXPECT_FALSE(db_->Connection().InTransaction());
}

// Called inside RunWrite, the log has to join the open transaction. Committing would split the
// caller's write in two, and opening another would fail, as SQLite does not nest BEGIN.
TEST_F(MpesaLedgerTest, LogFraudAttemptNeitherEndsNorBreaksACallersWrite) {
  std::string error;
  bool ok = db_->RunWrite(error, [&](ledger::TSqlConnection& conn) {
    conn.Exec("INSERT INTO products (item_code, item_name, unit_price, created_at) VALUES ('ITM-0001','P',1,'t');");
    db_->LogFraudAttempt("QIN1", 0, "FAKE_OR_MISSING", "inside a write");
    EXPECT_TRUE(conn.InTransaction());
    // A second insert after the log call shows that the caller's write can still go on; both
    // products must be there at the end.
    conn.Exec("INSERT INTO products (item_code, item_name, unit_price, created_at) VALUES ('ITM-0002','P',1,'t');");
  });
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM products;"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts;"), 1);
}

TEST_F(MpesaLedgerTest, AFailingFraudLogIsSwallowed) {
  Exec("CREATE TRIGGER refuse_log BEFORE INSERT ON fraud_attempts BEGIN SELECT RAISE(ABORT, 'log is full'); END;");
  std::string status, title, detail;
  double actual = 0;
  EXPECT_NO_THROW(db_->VerifyCode("QNOTHERE", 10, true, status, title, detail, actual));
  // The cashier's verdict matters more than its record: the code is still reported as MISSING
  // although the row was lost.
  EXPECT_EQ(status, "MISSING");
  EXPECT_EQ(FraudCount(), 0);
  EXPECT_FALSE(db_->Connection().InTransaction());
  bool duplicate = false;
  std::string error;
  // A transaction left open by the failed log would get in the way of this write.
  EXPECT_TRUE(Add("QAFTER1", "0712345678", "A", 10, "", duplicate, error)) << error;
}

// ------------------------------------------------------ codes typed with blanks

TEST_F(MpesaLedgerTest, ACodeTypedWithBlanksIsTheCodeWithoutThem) {
  AddInboxRow("SLK4H7PQ2X", 650, "Faith Chebet", "254722111000");
  // The narrow no-break space is written as two joined literals because a hex escape takes in all
  // hex digits that follow: the 2 after AF would otherwise become part of the escape. H is not a
  // hex digit, so the other literals need no split.
  const struct {
    const char* name;
    const char* typed;
  } cases[] = {
      {"groups of four as read out", "slk4 h7pq 2x"},
      {"blanks around and inside", "  SLK4 H7PQ 2X  "},
      {"a blank after every character", "S L K 4 H 7 P Q 2 X"},
      {"a tab and a line break", "SLK4\tH7PQ\n2X"},
      {"a no-break space from a phone", "SLK4\xC2\xA0H7PQ2X"},
      {"a narrow no-break space",
       "SLK4H7PQ\xE2\x80\xAF"
       "2X"},
      {"a zero-width space from a copied SMS", "SLK4\xE2\x80\x8BH7PQ2X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TShopDB::NormaliseCode(c.typed), "SLK4H7PQ2X");
    std::string status, title, detail;
    double actual = 0;
    // Verified against the row stored as SLK4H7PQ2X, so the gate must apply the same normalising
    // before its lookup.
    EXPECT_TRUE(db_->VerifyCode(c.typed, 650, true, status, title, detail, actual));
    EXPECT_EQ(status, "VERIFIED");
    EXPECT_DOUBLE_EQ(actual, 650);
  }
  EXPECT_EQ(FraudCount(), 0);
  // Other characters stay: a code with a dash is another code.
  EXPECT_EQ(TShopDB::NormaliseCode("slk4-h7pq"), "SLK4-H7PQ");
  // Blanks alone leave an empty code, which VerifyCode reports as EMPTY.
  EXPECT_EQ(TShopDB::NormaliseCode(" \t "), "");
}

TEST_F(MpesaLedgerTest, ConfirmationsAndTheFraudLogStoreTheCodeWithoutBlanks) {
  bool duplicate = false;
  std::string error;
  ASSERT_TRUE(Add("qgh7 ka2b 1c", "0712345678", "Grace", 100, "", duplicate, error)) << error;
  EXPECT_TRUE(Inbox("QGH7KA2B1C").found);
  EXPECT_FALSE(Add("QGH7KA2B1C", "0712345678", "Grace", 100, "", duplicate, error));
  EXPECT_TRUE(duplicate);
  EXPECT_EQ(error, "M-Pesa code QGH7KA2B1C is already recorded in your M-Pesa confirmations.");

  std::string status, title, detail;
  double actual = 0;
  EXPECT_FALSE(db_->VerifyCode("qfa ke99", 10, true, status, title, detail, actual));
  EXPECT_EQ(status, "MISSING");
  // The first row is read without a filter. That works because the refused duplicate above is not
  // logged as fraud, leaving QFAKE99 as the one entry.
  EXPECT_EQ(db_->OpenQuery("SELECT attempted_code AS c FROM fraud_attempts;")->Text("c"), "QFAKE99");
}

}  // namespace
