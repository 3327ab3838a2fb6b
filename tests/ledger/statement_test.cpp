// Reading M-Pesa statements in the template's and the business portal's
// forms, and importing them: counts, stored rows, skipped lines and rows the
// ledger could not record.
#include "statement.h"

#include <cstdio>
#include <string>
#include <vector>

#include "csv.h"
#include "paths.h"
#include "payment_sources.h"
#include "test_support.h"

using testing_support::InboxRow;
using testing_support::LedgerTest;
using testing_support::PinnedClock;
using testing_support::ReadInboxRow;

namespace {

// File names are joined straight onto this value, so it has to end with a path separator.
const std::string kFixtures = TENDARO_LEDGER_FIXTURES;
// Thirteen columns. Counted from 0, the receipt number is column 0, the status 4, the paid-in
// amount 5 and the other party 10, which the header test below expects. There is no line end here,
// so a test that builds a file from it adds its own.
const char* const kPortalHeader =
    "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,Balance,"
    "Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.";

// The text is cut at " - " only when the left part is a phone number or a masked one. A masked
// number gives an empty phone rather than its visible digits, and a readable one is handed back as
// written, so "+254 712 345 678" keeps its blanks.
TEST(StatementReadingTest, SplitsOtherPartyInfo) {
  struct Case {
    const char* text;
    const char* phone;
    const char* name;
  } cases[] = {
      {"254712345678 - JANE DOE", "254712345678", "JANE DOE"},
      {" 2547******678 - JANE DOE ", "", "JANE DOE"},
      {"0722***111 - MARY AKINYI", "", "MARY AKINYI"},
      {"2547xxxxx678 - PETER", "", "PETER"},
      {"+254 712 345 678 - ALI", "+254 712 345 678", "ALI"},
      {"0712345678", "0712345678", ""},
      {"2547******678", "", ""},
      {"KCB BANK", "", "KCB BANK"},
      {"MAMA - MBOGA STORES", "", "MAMA - MBOGA STORES"},  // the left part is no phone
      {"254712345678 - ", "254712345678", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Both outputs start with text in them, so a case that expects an empty phone or name also
    // proves that the old value was cleared.
    std::string phone = "stale", name = "stale";
    ledger::SplitOtherPartyInfo(c.text, phone, name);
    EXPECT_EQ(phone, c.phone) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
  }
}

// A header counts as the portal's when it names both the receipt number and the paid-in column.
// Letter case, blanks around a label, the full stops and the order of the columns make no
// difference.
TEST(StatementReadingTest, RecognisesThePortalsHeaderRow) {
  struct Case {
    const char* label;
    std::vector<std::string> fields;
    bool portal;
    // Expected positions, counted from 0, in the order receipt number, completion time, initiation
    // time, status, paid in, other party. A column the header lacks is -1: "Paid In, Receipt No,
    // Other Party Info" gives 1, -1, -1, -1, 0, 2.
    ledger::TPortalColumns at;
  } cases[] = {
      {"full", ledger::SplitCsvFields(kPortalHeader), true, {0, 1, 2, 4, 5, 10}},
      {"without full stops, other order", {"Paid In", "Receipt No", "Other Party Info"}, true, {1, -1, -1, -1, 0, 2}},
      {"case and blanks", {" RECEIPT NO. ", "paid in", "transaction status"}, true, {0, -1, -1, 2, 1, -1}},
      {"the template's header",
       {"ReceiptNo", "CompletionTime", "CustomerPhone", "CustomerName", "AmountKES"},
       false,
       {}},
      {"no Paid In", {"Receipt No.", "Completion Time", "Withdrawn"}, false, {}},
      {"a preamble row", {"Account Holder:", "TENDARO DEMO SHOP"}, false, {}},
  };
  for (const Case& c : cases) {
    ledger::TPortalColumns at;
    EXPECT_EQ(ledger::ReadPortalHeader(c.fields, at), c.portal) << c.label;
    // The refused headers carry an empty placeholder for the positions, so only the verdict is
    // compared for them.
    if (!c.portal) continue;
    EXPECT_EQ(at.receiptNo, c.at.receiptNo) << c.label;
    EXPECT_EQ(at.completionTime, c.at.completionTime) << c.label;
    EXPECT_EQ(at.initiationTime, c.at.initiationTime) << c.label;
    EXPECT_EQ(at.status, c.at.status) << c.label;
    EXPECT_EQ(at.paidIn, c.at.paidIn) << c.label;
    EXPECT_EQ(at.otherParty, c.at.otherParty) << c.label;
  }
}

TEST(StatementReadingTest, SaysWhyEachLineWasSkipped) {
  const auto templateReading = ledger::ReadMpesaStatement(
      "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\n"
      "QK1,t,p,n\n"
      ",t,p,n,5\n"
      "QK2,t,p,n,0\n"
      "QK3,t,p,n,abc\n"
      "QK4,t,p,n,\n"
      "ReceiptNo,short header\n"
      "QK5,t,p,n,5\n");
  EXPECT_EQ(templateReading.form, ledger::TStatementForm::Template);
  std::vector<std::string> reasons;
  for (const auto& line : templateReading.lines)
    if (line.skipped) reasons.push_back(line.reason);
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"line 2: too short (4 of 5 columns)", "line 3: no receipt number",
                                      "line 4 (QK2): amount 0 or less", "line 5 (QK3): amount \"abc\" unreadable",
                                      "line 6 (QK4): amount 0 or less"}));
  ASSERT_EQ(templateReading.lines.size(), 6u);
  EXPECT_EQ(templateReading.lines.back().code, "QK5");
  EXPECT_EQ(templateReading.lines.back().lineNo, 8);

  // A row needs 6 columns here because the paid-in amount is the sixth. The other party comes
  // later in the header and may be missing: the rows after the first stop at the amount and are
  // judged on their content, not their length.
  const auto portal = ledger::ReadMpesaStatement(std::string(kPortalHeader) +
                                                 "\n"
                                                 "SLA1,x\n"
                                                 ",2026-12-15 09:00:00,,,Completed,5\n"
                                                 "SLA2,2026-12-15 09:00:00,,,Pending,5\n"
                                                 "SLA3,2026-12-15 09:00:00,,,Completed,-5\n"
                                                 "SLA4,2026-12-15 09:00:00,,,Completed,five\n");
  EXPECT_EQ(portal.form, ledger::TStatementForm::Portal);
  reasons.clear();
  // Every line is collected without looking at its skipped flag, so a line wrongly accepted would
  // add an entry and break the comparison.
  for (const auto& line : portal.lines) reasons.push_back(line.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"line 2: too short (2 of 6 columns)", "line 3: no receipt number",
                                               "line 4 (SLA2): status \"Pending\", not completed",
                                               "line 5 (SLA3): nothing paid in (a withdrawal or charge)",
                                               "line 6 (SLA4): amount \"five\" unreadable"}));
}

// Imports statement files into a real ledger and reads the stored rows back. The clock stands
// still because a payment without a time is stored with the time of the import, and the expected
// value has to be known beforehand.
class StatementImportTest : public LedgerTest {
 protected:
  PinnedClock clock_{2026, 12, 15, 18, 30, 0};

  // The name is appended directly to the folder's path. Failure is reported with EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = folder_.Path() + name;
    EXPECT_TRUE(platform::WriteWholeFile(path, content));
    return path;
  }
  // An empty ledger in place of the one the test has used.
  void FreshLedger() {
    // The ledger is closed before its files are deleted. SQLite may keep -wal and -shm files
    // beside the database, and one left behind would lie next to the new database of the same
    // name. A file that does not exist is simply passed over.
    db_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((DbPath() + suffix).c_str());
    db_ = std::make_unique<TShopDB>(DbPath());
  }
  // Makes a sale that names an M-Pesa code the inbox does not hold yet. When the import brings a
  // payment with that code, the payment is stored as LINKED and counted as auto-verified. A failed
  // ASSERT leaves only this helper, so the calling test goes on.
  void WaitingSale(const std::string& code, double amount) {
    TSaleRecord sale;
    std::string error;
    ASSERT_TRUE(db_->CreateSale(0, 1, "Goods", "", "M-Pesa", code, 0, amount, 16, "", "", false, sale, error)) << error;
  }
  // Puts the code in the inbox before the import, so the same code in the statement counts as a
  // duplicate and is not added again.
  void Recorded(const std::string& code) {
    bool duplicate = false;
    std::string error;
    ASSERT_TRUE(db_->AddInbox(code, "", "", 10, "", duplicate, error, ledger::kSourceTyped)) << error;
  }
};

// The inbox row expected for one payment once the import is done.
struct TStored {
  const char* code;
  // "000000000" is stored when the statement shows no full number, whether it is masked or left
  // out, as for "Grace Njeri". A local number is stored in its international form: 0712345678
  // becomes 254712345678.
  const char* phone;
  const char* name;
  double amount;
  const char* time;
  // "LINKED" when a waiting sale had the code, otherwise "UNCLAIMED".
  const char* status;
};

// Runs whole files through the import, each on a ledger of its own, so the counts of one case do
// not depend on the cases before it. The third case shows several conversions at once: the code
// "slp1q2w3e4" is stored in capitals, 01/12/2026 is read day first as 1 December, and the quoted
// "12,500.50" becomes 12500.5.
TEST_F(StatementImportTest, PortalStatementVariants) {
  struct Case {
    const char* label;
    std::string file;  // a fixture's name, or the file's text
    bool isFixture;
    std::vector<std::pair<std::string, double>> waitingSales;
    std::vector<std::string> alreadyRecorded;
    // The form the import reports. The last case starts with "Receipt No." like a portal file but
    // has no "Paid In" column, so it is read as the template.
    const char* form;
    // An auto-verified payment is counted in added as well: the first case adds 4 payments, and
    // the one linked to a sale is among them.
    int added, autoVerified, dupes, skipped;
    std::vector<TStored> stored;
    std::vector<std::string> notStored;
  } cases[] = {
      {"full columns, preamble of 6, BOM and CR LF, three time forms, masked phones, withdrawal, charge, failed",
       "portal_full.csv",
       true,
       {{"SLK9N3VX7C", 2000}},
       {},
       "portal",
       4,
       1,
       0,
       3,
       {{"SLK4H7PQ2X", "254712345678", "JANE DOE", 1250, "2026-12-15 09:30:12", "UNCLAIMED"},
        {"SLK5J8RT3Y", "000000000", "PETER OTIENO", 300, "2026-12-15 10:05:00", "UNCLAIMED"},
        {"SLK6K9SU4Z", "000000000", "MARY AKINYI", 80, "2026-12-15 11:45:00", "UNCLAIMED"},
        {"SLK9N3VX7C", "254711222333", "WANJIRU", 2000, "2026-12-15 14:20:05", "LINKED"}},
       {"SLK7L1TV5A", "SLK8M2UW6B"}},
      {"columns missing, no full stops, no preamble, LF, a duplicate",
       "portal_short.csv",
       true,
       {{"SLM1A2B3C4", 450}},
       {"SLK4H7PQ2X"},
       "portal",
       1,
       1,
       1,
       2,
       {{"SLM1A2B3C4", "254700111222", "ALI HASSAN", 450, "2026-12-16 08:15:30", "LINKED"}},
       {"SLM2B3C4D5", "SLM3C4D5E6"}},
      {"header after a preamble of 2, no status column, initiation time only",
       "Business Name:,DUKA\r\n"
       "Till:,123456\r\n"
       "Receipt No.,Initiation Time,Paid In,Other Party Info\r\n"
       "slp1q2w3e4,01/12/2026 07:59,\"12,500.50\",Grace Njeri\r\n",
       false,
       {},
       {},
       "portal",
       1,
       0,
       0,
       0,
       {{"SLP1Q2W3E4", "000000000", "Grace Njeri", 12500.5, "2026-12-01 07:59:00", "UNCLAIMED"}},
       {}},
      {"the template's form with a portal-like first column name",
       "Receipt No.,Time,Phone,Name,Amount\n"
       "SLR1,2026-12-15 08:00:00,0712345678,Jane,\"1,250.00\"\n",
       false,
       {},
       {},
       "template",
       1,
       0,
       0,
       0,
       {{"SLR1", "254712345678", "Jane", 1250, "2026-12-15 08:00:00", "UNCLAIMED"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FreshLedger();
    // Sales and earlier payments have to be in the ledger before the import, since it is the
    // import that matches codes against them.
    for (const auto& [code, amount] : c.waitingSales) WaitingSale(code, amount);
    for (const std::string& code : c.alreadyRecorded) Recorded(code);
    const std::string path = c.isFixture ? kFixtures + c.file : WriteFile("statement.csv", c.file);

    TImportReport report;
    std::string error;
    ASSERT_TRUE(db_->ImportMpesaCSV(path, report, error)) << error;
    EXPECT_EQ(report.form, c.form);
    EXPECT_EQ(report.added, c.added);
    EXPECT_EQ(report.autoVerified, c.autoVerified);
    EXPECT_EQ(report.duplicates, c.dupes);
    EXPECT_EQ(report.skipped, c.skipped);
    // There is one reason for each skipped line here because no case skips more than 3; the list
    // itself stops at five.
    EXPECT_EQ(report.skipReasons.size(), static_cast<size_t>(c.skipped));
    EXPECT_EQ(report.failed, 0);
    for (const TStored& s : c.stored) {
      SCOPED_TRACE(s.code);
      const InboxRow row = ReadInboxRow(*db_, s.code);
      ASSERT_TRUE(row.found);
      EXPECT_EQ(row.phone, s.phone);
      EXPECT_EQ(row.name, s.name);
      EXPECT_DOUBLE_EQ(row.amount, s.amount);
      EXPECT_EQ(row.time, s.time);
      EXPECT_EQ(row.status, s.status);
    }
    // Skipped rows must leave nothing in the inbox, not even an entry without an amount.
    for (const std::string& code : c.notStored) EXPECT_FALSE(ReadInboxRow(*db_, code).found) << code;
  }
}

TEST_F(StatementImportTest, FullPortalStatementSaysWhyItsRowsWereSkipped) {
  TImportReport report;
  std::string error;
  ASSERT_TRUE(db_->ImportMpesaCSV(kFixtures + "portal_full.csv", report, error)) << error;
  EXPECT_EQ(report.skipReasons,
            (std::vector<std::string>{"line 11 (SLK7L1TV5A): nothing paid in (a withdrawal or charge)",
                                      "line 12 (SLK7L1TV5A): nothing paid in (a withdrawal or charge)",
                                      "line 13 (SLK8M2UW6B): status \"Failed\", not completed"}));
  // The same statement again: every payment is a duplicate, the rest skipped again.
  ASSERT_TRUE(db_->ImportMpesaCSV(kFixtures + "portal_full.csv", report, error)) << error;
  // The same report object is passed to both imports, so these counts also show that it is filled
  // afresh: had the second run added to the first, added would be 4 and skipped 6.
  EXPECT_EQ(report.added, 0);
  EXPECT_EQ(report.duplicates, 4);
  EXPECT_EQ(report.skipped, 3);
}

// The count of skipped lines covers all eight, while the list of reasons ends after five.
TEST_F(StatementImportTest, OnlyTheFirstFiveSkippedLinesAreExplained) {
  std::string text = "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\n";
  for (int i = 0; i < 8; ++i) text += "QZ" + std::to_string(i) + ",,,,0\n";
  TImportReport report;
  std::string error;
  ASSERT_TRUE(db_->ImportMpesaCSV(WriteFile("zeros.csv", text), report, error));
  EXPECT_EQ(report.added, 0);
  EXPECT_EQ(report.skipped, 8);
  ASSERT_EQ(report.skipReasons.size(), 5u);
  EXPECT_EQ(report.skipReasons[4], "line 6 (QZ4): amount 0 or less");
}

TEST_F(StatementImportTest, RowsTheLedgerRefusesMakeTheImportFail) {
  // A fault on one row: the rows around it are recorded, the import fails
  // and says how many rows were lost and why.
  db_->Connection().ExecIgnoringResult(
      "CREATE TRIGGER refuse_row BEFORE INSERT ON mpesa_inbox WHEN NEW.tx_code = 'QF2' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"
      "CREATE TRIGGER refuse_invoice BEFORE INSERT ON etims_log WHEN NEW.cu_invoice_no = 'KRA-F2' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  // The triggers refuse one payment and one invoice, and the text they raise is what the import
  // has to pass on in its error.
  TImportReport report;
  std::string error;
  EXPECT_FALSE(db_->ImportMpesaCSV(WriteFile("statement.csv",
                                             "QF1,,,,100\n"
                                             "QF2,,,,200\n"
                                             "QF3,,,,abc\n"
                                             "QF4,,,,300\n"),
                                   report, error));
  EXPECT_EQ(error,
            "1 row(s) could not be recorded: line 2 (QF2): disk I/O error. The other rows were imported; importing "
            "the same file again adds only the missing rows.");
  EXPECT_EQ(report.added, 2);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(report.skipped, 1);
  // QF4 comes after the refused row, so finding it shows that the import went on past the failure.
  EXPECT_TRUE(ReadInboxRow(*db_, "QF4").found);
  EXPECT_FALSE(ReadInboxRow(*db_, "QF2").found);

  // The import's older signature (counts only) reports the failure too.
  int added = 0, autoVerified = 0, dupes = 0;
  EXPECT_FALSE(db_->ImportMpesaCSV(folder_.Path() + "statement.csv", added, autoVerified, dupes, error));
  // The file is the one written above. QF1 and QF4 are already recorded and count as duplicates,
  // and QF2 is refused again because its trigger is still in place.
  EXPECT_EQ(dupes, 2);

  // An invoice row needs four columns. KRA-F3 has three and is skipped, KRA-F2 meets its trigger
  // and fails, and only KRA-F1 is added.
  EXPECT_FALSE(db_->ImportEtimsCSV(WriteFile("invoices.csv",
                                             "KRA-F1,,,116\n"
                                             "KRA-F2,,,116\n"
                                             "KRA-F3,,\n"),
                                   report, error));
  EXPECT_EQ(report.added, 1);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(report.skipped, 1);
  EXPECT_EQ(report.skipReasons, std::vector<std::string>{"line 3: too short (3 of 4 columns)"});
  // rfind with position 0 gives 0 only when the message begins with this text, so the wording
  // after it is left open.
  EXPECT_EQ(error.rfind("1 row(s) could not be recorded: line 2 (KRA-F2): disk I/O error.", 0), 0u) << error;
}

// Times come in as people and spreadsheets write them and are stored in the
// one form; a time that cannot be read refuses its row, named, and the rows
// around it are recorded.
TEST_F(StatementImportTest, TimesAreStoredInOneFormAndAnUnreadableOneRefusesItsRow) {
  TImportReport report;
  std::string error;
  // Dates are read day first, which leaves 3/14/2025 with a month 14 and refuses QT3. The other
  // five rows are recorded, among them QT6, which has no time at all: an empty time is filled in,
  // not refused.
  EXPECT_FALSE(db_->ImportMpesaCSV(WriteFile("statement.csv",
                                             "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\n"
                                             "QT1,14/03/2025 10:20,0712345678,A,100\n"
                                             "QT2,14-03-2025 10:20:05,0712345678,B,100\n"
                                             "QT3,3/14/2025 10:20,0712345678,C,100\n"
                                             "QT4,14/03/2025 02:05 PM,0712345678,D,100\n"
                                             "QT5,2025-03-14T10:20:00,0712345678,E,100\n"
                                             "QT6,,0712345678,F,100\n"),
                                   report, error));
  EXPECT_EQ(report.added, 5);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(error.rfind("1 row(s) could not be recorded: line 4 (QT3): The payment time \"3/14/2025 10:20\" cannot "
                        "be read as a date and time; write it as yyyy-mm-dd hh:mm:ss",
                        0),
            0u)
      << error;
  // Seconds that were not given are stored as 00.
  EXPECT_EQ(ReadInboxRow(*db_, "QT1").time, "2025-03-14 10:20:00");
  EXPECT_EQ(ReadInboxRow(*db_, "QT2").time, "2025-03-14 10:20:05");
  EXPECT_FALSE(ReadInboxRow(*db_, "QT3").found);
  // Afternoon times are turned into the 24-hour clock: 02:05 PM becomes 14:05.
  EXPECT_EQ(ReadInboxRow(*db_, "QT4").time, "2025-03-14 14:05:00");
  EXPECT_EQ(ReadInboxRow(*db_, "QT5").time, "2025-03-14 10:20:00");
  EXPECT_EQ(ReadInboxRow(*db_, "QT6").time, "2026-12-15 18:30:00");  // no time: the import's

  // The portal's form: a time it does not write is refused as well.
  EXPECT_FALSE(db_->ImportMpesaCSV(WriteFile("portal.csv",
                                             "Receipt No.,Completion Time,Paid In\n"
                                             "SLQ1,Monday noon,10\n"
                                             "SLQ2,15-12-2026 07:05:09,10\n"),
                                   report, error));
  EXPECT_EQ(error.rfind("1 row(s) could not be recorded: line 2 (SLQ1): The payment time \"Monday noon\"", 0), 0u)
      << error;
  EXPECT_FALSE(ReadInboxRow(*db_, "SLQ1").found);
  // SLQ2 follows the refused row and is still recorded, its day-first date turned round.
  EXPECT_EQ(ReadInboxRow(*db_, "SLQ2").time, "2026-12-15 07:05:09");

  // The same for an eTIMS list.
  EXPECT_FALSE(db_->ImportEtimsCSV(WriteFile("invoices.csv",
                                             "KRA-T1,14/03/2025 10:20,,116\n"
                                             "KRA-T2,next week,,116\n"),
                                   report, error));
  EXPECT_EQ(report.added, 1);
  EXPECT_EQ(error.rfind("1 row(s) could not be recorded: line 2 (KRA-T2): The invoice time \"next week\" cannot", 0),
            0u)
      << error;
  EXPECT_EQ(db_->OpenQuery("SELECT issued_at FROM etims_log WHERE cu_invoice_no = 'KRA-T1';")->Text("issued_at"),
            "2025-03-14 10:20:00");
  // The refused invoice has left no row behind.
  EXPECT_EQ(db_->OpenQuery("SELECT COUNT(*) AS n FROM etims_log;")->Int("n"), 1);
}

}  // namespace
