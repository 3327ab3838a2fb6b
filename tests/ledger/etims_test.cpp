// The CSV reader, the eTIMS register, the statement and invoice imports and
// the templates.
#include <cmath>
#include <vector>

#include "csv.h"
#include "paths.h"
#include "test_support.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;

namespace {

using Fields = std::vector<std::string>;

// Blanks around a field are kept, so trimming is left to the caller. A line gives one field more
// than it has separating commas, which makes an empty line one empty field. Inside a quoted field
// a comma is text and a doubled quote stands for one quote.
TEST(CsvFieldsTest, SplitsAwkwardLines) {
  struct Case {
    const char* line;
    Fields fields;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"", {""}},
      {"a,", {"a", ""}},
      {",,", {"", "", ""}},
      {" a , b ", {" a ", " b "}},
      {R"(QK1,"1,250.00")", {"QK1", "1,250.00"}},
      {R"("Otieno, Peter",5)", {"Otieno, Peter", "5"}},
      {R"("say ""hi""",x)", {R"(say "hi")", "x"}},
      {R"("""",x)", {"\"", "x"}},
      {R"("",x)", {"", "x"}},
      {R"(a"b,c)", {"a\"b", "c"}},     // a quote inside a plain field is text
      {R"("ab"cd,e)", {"abcd", "e"}},  // text after the closing quote stays in the field
      {R"("never closed, at all)", {"never closed, at all"}},
      {R"(x, "1,250")", {"x", " \"1", "250\""}},  // only a field starting with a quote is quoted
  };
  for (const Case& c : cases) EXPECT_EQ(ledger::SplitCsvFields(c.line), c.fields) << c.line;
}

// CR LF counts as one break, while a lone CR or LF is a break of its own. The mixed text therefore
// reads as a, blank, b, blank, c. A break at the very end does not add an empty last line.
TEST(CsvFieldsTest, SplitsTextIntoLinesAtAnyBreak) {
  struct Case {
    const char* label;
    std::string text;
    Fields lines;
  } cases[] = {
      {"empty", "", {}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF without a last break", "a\nb", {"a", "b"}},
      {"bare CR", "a\rb\r", {"a", "b"}},
      {"mixed, blank lines kept", "a\r\n\nb\r\r\nc", {"a", "", "b", "", "c"}},
      {"byte-order mark dropped", "\xEF\xBB\xBFReceiptNo\r\n", {"ReceiptNo"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ledger::SplitCsvLines(c.text), c.lines) << c.label;
}

// The whole trimmed field has to be a plain decimal number, with commas ignored; otherwise the
// result is 0. The inf, nan, 0x10 and 12abc cases matter because the C library's strtod would
// accept them, the last one by its leading digits. 1e999 overflows a double and also gives 0.
TEST(CsvFieldsTest, ReadsAmounts) {
  struct Case {
    const char* field;
    double value;
  } cases[] = {
      {"1250", 1250},
      {" 1,250.00 ", 1250},
      {"1,234,567.89", 1234567.89},
      {"-40", -40},
      {"+7.5", 7.5},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"", 0},
      {"   ", 0},
      {"KES 100", 0},
      {"100 KES", 0},
      {"12abc", 0},
      {"inf", 0},
      {"nan", 0},
      {"0x10", 0},
      {"1e999", 0},
      {"-", 0},
      {".", 0},
      {"1e", 0},
      {"1.2.3", 0},
      {"1 000", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ledger::ParseCsvAmount(c.field), c.value) << c.field;
}

// Feeds CSV files written into the test's own folder to the imports and checks etims_log and
// mpesa_inbox with direct queries. The counts an import reports are thus compared with the rows it
// really stored.
class EtimsTest : public LedgerTest {
 protected:
  // The tests expect this moment, 2025-06-02 17:45:10, wherever a row comes without a time of its
  // own.
  PinnedClock clock_{2025, 6, 2, 17, 45, 10};

  // Takes a whole query, which has to name its result column n.
  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
  // The name is appended straight to the folder path, so that path has to end in a separator. The
  // content is passed on as given, which lets a test choose its own line endings.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = folder_.Path() + name;
    EXPECT_TRUE(platform::WriteWholeFile(path, content));
    return path;
  }
  // The found flag tells a missing invoice from a stored one whose amounts are 0.
  struct TInvoice {
    bool found = false;
    std::string saleNo, pin, issued;
    double gross = 0, vat = 0;
  };
  // Looks the number up as it is given, so pass it in its stored form, trimmed and in upper case.
  TInvoice Invoice(const std::string& cu) {
    TInvoice r;
    auto q = db_->NewQuery("SELECT * FROM etims_log WHERE cu_invoice_no = :cu;");
    q->BindText(":cu", cu);
    q->Open();
    if (q->Eof()) return r;
    r.found = true;
    r.saleNo = q->Text("sale_no");
    r.pin = q->Text("buyer_pin");
    r.issued = q->Text("issued_at");
    r.gross = q->Float("gross_kes");
    r.vat = q->Float("vat_kes");
    return r;
  }
  // Returns -1 for a code that is not in the inbox, which no imported row can be confused with,
  // since the import drops amounts of 0 or less.
  double InboxAmount(const std::string& code) {
    auto q = db_->NewQuery("SELECT amount_kes FROM mpesa_inbox WHERE tx_code = :c;");
    q->BindText(":c", code);
    q->Open();
    return q->Eof() ? -1 : q->Float("amount_kes");
  }
};

TEST_F(EtimsTest, AddEtimsInvoiceStoresTrimmedUpperCaseAndRefusesRepeats) {
  // Starts as true, so the check after the first call shows that a success sets it to false.
  bool duplicate = true;
  std::string error;
  ASSERT_TRUE(db_->AddEtimsInvoice(" kra00a1 ", " INV-2025-0007 ", " p051234567x ", 2320, -5, "  ", duplicate, error))
      << error;
  EXPECT_FALSE(duplicate);
  TInvoice inv = Invoice("KRA00A1");
  ASSERT_TRUE(inv.found);
  EXPECT_EQ(inv.saleNo, "INV-2025-0007");
  EXPECT_EQ(inv.pin, "P051234567X");
  EXPECT_DOUBLE_EQ(inv.gross, 2320);
  EXPECT_DOUBLE_EQ(inv.vat, 0);  // a negative VAT becomes 0
  EXPECT_EQ(inv.issued, "2025-06-02 17:45:10");

  // The same number in another case is a repeat. The message shows the normalised KRA00A1 and not
  // what was typed.
  EXPECT_FALSE(db_->AddEtimsInvoice("Kra00A1", "", "", 10, 0, "x", duplicate, error));
  EXPECT_TRUE(duplicate);
  EXPECT_EQ(error, "eTIMS Invoice KRA00A1 is already recorded.");

  // NaN needs its own case because it compares false with everything: a test for gross <= 0 would
  // let it through. The flag is still true from the repeat above when the first refusal runs, so
  // that call has to reset it.
  struct Case {
    const char* cu;
    double gross;
    const char* message;
  } refusals[] = {
      {"  ", 100, "Please enter the KRA eTIMS Invoice Number."},
      {"CU9", 0, "eTIMS invoice amount must be greater than KES 0."},
      {"CU9", -1, "eTIMS invoice amount must be greater than KES 0."},
      {"CU9", std::nan(""), "eTIMS invoice amount must be greater than KES 0."},
  };
  for (const Case& c : refusals) {
    EXPECT_FALSE(db_->AddEtimsInvoice(c.cu, "", "", c.gross, 0, "", duplicate, error)) << c.gross;
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(error, c.message);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM etims_log;"), 1);
}

TEST_F(EtimsTest, MpesaImportReadsAwkwardStatements) {
  // Three rows count: 01, 02 with its surplus columns, and 07, which has no line break after it.
  // The rest is dropped: blank lines, header lines (also in mid-file and in other wordings), a
  // line with four fields, one without a code, and amounts that are zero, negative or not a
  // number.
  std::string path = WriteFile("statement.csv",
                               "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\r\n"
                               "qk10000001, 2025-06-01 08:00:00 ,0712 345 678, Jane Wanjiku ,\"1,250.00\"\r\n"
                               "\r\n"
                               "   \r\n"
                               "QK10000002,2025-06-01 09:00:00,0722000111,\"Otieno, Peter\",300,extra,columns\r\n"
                               " receipt no. ,Time,Phone,Name,Amount\r\n"
                               "TxCode,Time,Phone,Name,Amount\r\n"
                               "QK10000003,2025-06-01 10:00:00,0733000222,Short line\r\n"
                               ",2025-06-01 10:00:00,0733000222,No code,100\r\n"
                               "QK10000004,2025-06-01 10:00:00,0733000222,Zero,0\r\n"
                               "QK10000005,2025-06-01 10:00:00,0733000222,Words,abc\r\n"
                               "QK10000006,2025-06-01 10:00:00,0733000222,Negative,-20\r\n"
                               "QK10000007,,,,45.5");
  int added = -1, autoVerified = -1, dupes = -1;
  std::string error;
  ASSERT_TRUE(db_->ImportMpesaCSV(path, added, autoVerified, dupes, error)) << error;
  EXPECT_EQ(added, 3);
  EXPECT_EQ(autoVerified, 0);
  EXPECT_EQ(dupes, 0);
  // Dropped lines are not an error: the import succeeds and leaves the text empty.
  EXPECT_EQ(error, "");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox;"), 3);
  EXPECT_DOUBLE_EQ(InboxAmount("QK10000001"), 1250);
  EXPECT_DOUBLE_EQ(InboxAmount("QK10000002"), 300);
  EXPECT_DOUBLE_EQ(InboxAmount("QK10000007"), 45.5);

  auto q = db_->OpenQuery("SELECT * FROM mpesa_inbox WHERE tx_code = 'QK10000001';");
  EXPECT_EQ(q->Text("sender_name"), "Jane Wanjiku");
  EXPECT_EQ(q->Text("sender_phone"), "254712345678");
  q = db_->OpenQuery("SELECT * FROM mpesa_inbox WHERE tx_code = 'QK10000002';");
  EXPECT_EQ(q->Text("sender_name"), "Otieno, Peter");
  q = db_->OpenQuery("SELECT * FROM mpesa_inbox WHERE tx_code = 'QK10000007';");
  // Row 07 has only a code and an amount, so the name, phone and time are filled with defaults.
  EXPECT_EQ(q->Text("sender_name"), "M-Pesa Customer");
  EXPECT_EQ(q->Text("sender_phone"), "000000000");
  EXPECT_EQ(q->Text("tx_time"), "2025-06-02 17:45:10");
}

TEST_F(EtimsTest, MpesaImportTwiceCountsEveryRowAsDuplicate) {
  std::string path = WriteFile("statement.csv",
                               "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\n"
                               "QK20000001,2025-06-01 08:00:00,0712345678,A,100\n"
                               "QK20000002,2025-06-01 08:05:00,0712345678,B,200\n");
  int added = 0, autoVerified = 0, dupes = 0;
  std::string error;
  ASSERT_TRUE(db_->ImportMpesaCSV(path, added, autoVerified, dupes, error));
  EXPECT_EQ(added, 2);
  EXPECT_EQ(dupes, 0);
  // The counters still hold the first run's results, so the added count of 0 below also shows that
  // an import starts its counts afresh.
  ASSERT_TRUE(db_->ImportMpesaCSV(path, added, autoVerified, dupes, error));
  EXPECT_EQ(added, 0);
  EXPECT_EQ(autoVerified, 0);
  EXPECT_EQ(dupes, 2);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox;"), 2);
}

// An import recorded in parts of 500 rows: between parts no transaction is
// open (a sale can be written there), and the report counts every row of
// every part: added, duplicates, skipped lines and rows that failed.
TEST_F(EtimsTest, AnImportInPartsLeavesTheLedgerFreeBetweenPartsAndCountsEveryRow) {
  std::string csv = "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\n";
  // Codes QP10000000 to QP10001199, 1200 distinct rows. The repeat added below reuses number 7 of
  // the first part, so it has to be recognised across parts, after that part was stored.
  for (int i = 0; i < 1200; ++i) csv += "QP" + std::to_string(10000000 + i) + ",2025-06-01 08:00:00,0712345678,A,100\n";
  csv += "QP10000007,2025-06-01 08:00:00,0712345678,again,100\n";  // a repeat in the last part
  csv += "QP20000000,2025-06-01 08:00:00,0712345678,too much,5000000000\n";
  csv += "short,line\n";
  const std::string path = WriteFile("big.csv", csv);
  TPendingImport import;
  std::string error;
  // Reading is a static step that needs no open ledger; the rows reach the database through
  // RecordImportPart. FinishImport comes last and turns the collected report into the result.
  ASSERT_TRUE(TShopDB::ReadMpesaImport(path, import, error)) << error;
  int parts = 0;
  while (!import.Done()) {
    db_->RecordImportPart(import, TPendingImport::kPartRows);
    ++parts;
    EXPECT_FALSE(db_->Connection().InTransaction()) << "after part " << parts;
    // A sale between parts sees the rows recorded so far.
    EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox;"), std::min<int64_t>(1200, 500 * parts));
  }
  EXPECT_EQ(parts, 3);
  EXPECT_FALSE(db_->FinishImport(import, error));  // the row that could not be recorded fails the import
  EXPECT_EQ(import.report.added, 1200);
  EXPECT_EQ(import.report.duplicates, 1);
  // Only the short line counts as skipped; the header does not.
  EXPECT_EQ(import.report.skipped, 1);
  EXPECT_EQ(import.report.failed, 1);
  EXPECT_NE(error.find("1 row(s) could not be recorded"), std::string::npos) << error;
}

TEST_F(EtimsTest, MpesaImportVerifiesTheSalesThatWaitedForTheirCodes) {
  TSaleRecord sale;
  std::string error;
  // The inbox holds none of these codes yet, so all three sales are stored and wait for
  // verification.
  ASSERT_TRUE(db_->CreateSale(0, 1, "Cooker", "", "M-Pesa", "QK30000001", 0, 500, 16, "", "", false, sale, error));
  ASSERT_TRUE(db_->CreateSale(0, 1, "Kettle", "", "M-Pesa", "QK30000002", 0, 800, 16, "", "", false, sale, error));
  ASSERT_TRUE(db_->CreateSale(0, 1, "Pan", "", "M-Pesa", "QK30000003", 0, 100, 16, "", "", false, sale, error));
  ASSERT_EQ(db_->GetSummary().unverifiedSaleCount, 3);

  // The first line is already data, so a header is not required. 499.99 is a cent below the sale
  // of 500 and still verifies it; 799.98 is two cents below 800 and does not.
  std::string path = WriteFile("statement.csv",
                               "QK30000001,2025-06-02 17:00:00,0712345678,A,499.99\n"  // within a cent
                               "QK30000002,2025-06-02 17:01:00,0712345678,B,799.98\n"  // short: stays waiting
                               "QK30000009,2025-06-02 17:02:00,0712345678,C,50\n");    // nobody waits
  int added = 0, autoVerified = 0, dupes = 0;
  ASSERT_TRUE(db_->ImportMpesaCSV(path, added, autoVerified, dupes, error)) << error;
  EXPECT_EQ(added, 3);
  EXPECT_EQ(autoVerified, 1);
  EXPECT_EQ(dupes, 0);

  TSaleRecord stored;
  ASSERT_TRUE(db_->GetSale("INV-2025-0001", stored));
  EXPECT_TRUE(stored.verified_mpesa);
  ASSERT_TRUE(db_->GetSale("INV-2025-0002", stored));
  EXPECT_FALSE(stored.verified_mpesa);
  // Still waiting are the sale that was paid short and the third one, whose code is not in the
  // statement.
  EXPECT_EQ(db_->GetSummary().unverifiedSaleCount, 2);
  EXPECT_EQ(
      db_->OpenQuery("SELECT linked_sale_no FROM mpesa_inbox WHERE tx_code = 'QK30000001';")->Text("linked_sale_no"),
      "INV-2025-0001");
}

TEST_F(EtimsTest, EtimsImportReadsFourToSixFieldLines) {
  // Stored are 0001, 0002, 0003 and 0006. Dropped are the two header lines, the unreadable amount,
  // the line with three fields and the one whose number is blank. The seventh field of 0006 is
  // ignored.
  std::string path = WriteFile("invoices.csv",
                               "CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES,VatAmountKES,BuyerKRAPin\r\n"
                               "kra-0001,2025-06-01 08:00:00, INV-2025-0001 ,116\r\n"
                               "KRA-0002,2025-06-01 09:00:00,,\"1,160.00\",\r\n"
                               "KRA-0003,2025-06-01 10:00:00,INV-2025-0003,500,40, a012345678b \r\n"
                               "InvoiceNo,x,y,z\r\n"
                               "KRA-0004,2025-06-01 10:00:00,,abc\r\n"
                               "KRA-0005,2025-06-01 10:00:00,INV-2025-0005\r\n"
                               " ,2025-06-01 10:00:00,,100\r\n"
                               "KRA-0006,,,75,oops,,ignored\r\n"
                               "cuinvoiceno,again,,1\r\n");
  int imported = -1, dupes = -1;
  std::string error;
  ASSERT_TRUE(db_->ImportEtimsCSV(path, imported, dupes, error)) << error;
  EXPECT_EQ(imported, 4);
  EXPECT_EQ(dupes, 0);

  TInvoice four = Invoice("KRA-0001");
  ASSERT_TRUE(four.found);
  // With four fields there is no VAT column, so the 16% is taken out of the gross: 116 x 16 / 116
  // = 16. The division need not be exact in a double, hence the tolerance.
  EXPECT_NEAR(four.vat, 16, 1e-9);  // derived from the gross
  EXPECT_EQ(four.saleNo, "INV-2025-0001");
  EXPECT_EQ(four.pin, "");
  TInvoice emptyVat = Invoice("KRA-0002");
  EXPECT_DOUBLE_EQ(emptyVat.gross, 1160);
  // An empty VAT column is not the same as a missing one: it counts as 0 and nothing is derived.
  // The unreadable VAT of 0006 is also stored as 0, and that row is kept.
  EXPECT_DOUBLE_EQ(emptyVat.vat, 0);
  TInvoice six = Invoice("KRA-0003");
  EXPECT_DOUBLE_EQ(six.vat, 40);
  EXPECT_EQ(six.pin, "A012345678B");
  TInvoice badVat = Invoice("KRA-0006");
  EXPECT_DOUBLE_EQ(badVat.vat, 0);
  EXPECT_EQ(badVat.issued, "2025-06-02 17:45:10");
  EXPECT_FALSE(Invoice("KRA-0004").found);

  // Again, with the numbers in another case: every row is a duplicate.
  std::string again = WriteFile("again.csv", "KRA-0001,,,116\nkra-0003,,,500,40\n");
  ASSERT_TRUE(db_->ImportEtimsCSV(again, imported, dupes, error));
  EXPECT_EQ(imported, 0);
  EXPECT_EQ(dupes, 2);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM etims_log;"), 4);
}

TEST_F(EtimsTest, MissingFilesAreRefused) {
  // Starting at 9 shows that a refused import still sets its counters to 0.
  int a = 9, b = 9, c = 9;
  std::string error;
  std::string path = folder_.Path() + "nowhere.csv";
  EXPECT_FALSE(db_->ImportMpesaCSV(path, a, b, c, error));
  EXPECT_EQ(error, "CSV file not found: " + path);
  EXPECT_EQ(a + b + c, 0);
  EXPECT_FALSE(db_->ImportEtimsCSV(path, a, b, error));
  EXPECT_EQ(error, "eTIMS CSV file not found: " + path);
  EXPECT_EQ(a + b, 0);
  // A folder is not a file.
  EXPECT_FALSE(db_->ImportMpesaCSV(folder_.Path() + "data", a, b, c, error));
}

TEST_F(EtimsTest, EmptyFileImportsNothing) {
  std::string path = WriteFile("empty.csv", "");
  int added = 9, autoVerified = 9, dupes = 9;
  std::string error;
  // An empty file is a successful import of nothing, unlike a missing one, which is refused.
  ASSERT_TRUE(db_->ImportMpesaCSV(path, added, autoVerified, dupes, error));
  EXPECT_EQ(added + autoVerified + dupes, 0);
}

TEST_F(EtimsTest, TemplatesHoldExactlyTheHeaderLine) {
  // The folders new and new/deeper do not exist yet, so writing a template has to create them.
  std::string mpesa = folder_.Path() + "new/deeper/mpesa.csv";
  std::string etims = folder_.Path() + "new/etims.csv";
  // The second round writes over existing files. The exact comparison below would show a doubled
  // header if the text were appended.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(db_->WriteMpesaTemplate(mpesa));
    ASSERT_TRUE(db_->WriteEtimsTemplate(etims));
  }
  std::string content;
  ASSERT_TRUE(platform::ReadWholeFile(mpesa, content));
  EXPECT_EQ(content, "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\r\n");
  ASSERT_TRUE(platform::ReadWholeFile(etims, content));
  EXPECT_EQ(content, "CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES,VatAmountKES,BuyerKRAPin\r\n");

  // A template imports as nothing.
  int added = 9, autoVerified = 9, dupes = 9, imported = 9;
  std::string error;
  ASSERT_TRUE(db_->ImportMpesaCSV(mpesa, added, autoVerified, dupes, error));
  EXPECT_EQ(added, 0);
  ASSERT_TRUE(db_->ImportEtimsCSV(etims, imported, dupes, error));
  EXPECT_EQ(imported, 0);
}

TEST_F(EtimsTest, TemplateThatCannotBeWrittenRaises) {
  // The path is an existing folder, so no file can take its place.
  EXPECT_ANY_THROW(db_->WriteMpesaTemplate(folder_.Path() + "data"));
  EXPECT_ANY_THROW(db_->WriteEtimsTemplate(folder_.Path() + "data"));
}

}  // namespace
