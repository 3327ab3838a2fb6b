// The import and template endpoints through the real server.
#include "paths.h"
#include "test_support.h"

using testing_support::HttpCall;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// Posts CSV texts to the import endpoints and compares the exact reply, the copy saved under
// "exports" and the rows in the ledger. An upload is saved first with its line ends made uniform,
// then read row by row; each row is added, counted as a duplicate, skipped with a reason or
// reported as failed. Replies are compared as whole texts, so the order of their members matters
// as well.
class ImportEndpointsTest : public ServerTest {
 protected:
  PinnedClock clock_{2025, 7, 1, 12, 0, 0};

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that is
  // missing also gives an empty text, so it is the recorded failure that tells it from an empty
  // file.
  std::string FileText(const std::string& relative) {
    std::string content;
    EXPECT_TRUE(platform::ReadWholeFile(folder_.Path() + relative, content)) << relative;
    return content;
  }
  // The query has to name its result column n.
  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
};

TEST_F(ImportEndpointsTest, MpesaUploadIsStoredWithCrLfAndImported) {
  // The lines end in LF, a lone CR, CRLF and, for the last one, nothing at all; the saved copy
  // must end each with CRLF. The commas inside quotes belong to the name and the amount.
  const std::string csv =
      "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\n"
      "QL10000001,2025-07-01 09:00:00,0712345678,\"Mwangi, John\",\"2,500.00\"\r"
      "QL10000002,2025-07-01 09:10:00,0712345678,Akinyi,150\r\n"
      "\n"
      "QL10000003,2025-07-01 09:20:00,0712345678,Short";
  auto r = Post("/api/import-mpesa-csv", nlohmann::json{{"csvText", csv}});
  ASSERT_EQ(r.status, 200);
  // The blank line is neither added nor skipped, but it counts in the numbering: header 1, two
  // rows, blank 4, short row 5.
  EXPECT_EQ(r.body, R"j({"ok":true,"added":2,"autoVerified":0,"dupes":0,"skipped":1,)j"
                    R"j("skipReasons":["line 5: too short (4 of 5 columns)"],"form":"template"})j");
  EXPECT_EQ(FileText("exports/uploaded_mpesa_statement.csv"),
            "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\r\n"
            "QL10000001,2025-07-01 09:00:00,0712345678,\"Mwangi, John\",\"2,500.00\"\r\n"
            "QL10000002,2025-07-01 09:10:00,0712345678,Akinyi,150\r\n"
            "\r\n"
            "QL10000003,2025-07-01 09:20:00,0712345678,Short\r\n");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox WHERE tx_code = 'QL10000001' AND amount_kes = 2500;"), 1);

  // The same statement again: every data row is a duplicate.
  r = Post("/api/import-mpesa-csv", nlohmann::json{{"csvText", csv}});
  // The short row is skipped again and not counted as a duplicate, because it was never recorded.
  EXPECT_EQ(r.body, R"j({"ok":true,"added":0,"autoVerified":0,"dupes":2,"skipped":1,)j"
                    R"j("skipReasons":["line 5: too short (4 of 5 columns)"],"form":"template"})j");
}

TEST_F(ImportEndpointsTest, MpesaUploadReportsTheSalesItVerified) {
  TSaleRecord sale;
  std::string error;
  // The sale is made before its payment is known, so it starts unverified and the import has to
  // find it by the code.
  ASSERT_TRUE(db_->CreateSale(0, 1, "Jiko", "", "M-Pesa", "QL20000001", 0, 1200, 16, "", "", false, sale, error));
  // There is no header line here: the first line is already data and must not be dropped.
  auto r = Post("/api/import-mpesa-csv",
                nlohmann::json{{"csvText", "QL20000001,2025-07-01 11:00:00,0712345678,Wambui,1200\n"}});
  EXPECT_EQ(r.body,
            R"({"ok":true,"added":1,"autoVerified":1,"dupes":0,"skipped":0,"skipReasons":[],"form":"template"})");
  // Read again from the ledger, because the record filled by CreateSale is older than the import.
  ASSERT_TRUE(db_->GetSale(sale.sale_no, sale));
  EXPECT_TRUE(sale.verified_mpesa);
}

TEST_F(ImportEndpointsTest, PortalStatementIsReadByItsColumnNames) {
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(db_->CreateSale(0, 1, "Jiko", "", "M-Pesa", "SLT3", 0, 700, 16, "", "", false, sale, error));
  // A line of account details stands before the header, so the columns have to be found by name
  // further down. Both date forms put the day first, and the last one has no seconds.
  const std::string csv =
      "Account Holder:,DUKA LA MAMA\r\n"
      "Receipt No,Completion Time,Details,Transaction Status,Paid In,Withdrawn,Other Party Info\r\n"
      "SLT1,15-12-2026 09:30:12,Payment,Completed,\"1,250.00\",,2547******678 - JANE DOE\r\n"
      "SLT2,15-12-2026 09:31:00,Charge,Completed,,5.00,\r\n"
      "SLT3,15/12/2026 09:45,Payment,Completed,700.00,,254712345678 - PETER\r\n";
  auto r = Post("/api/import-mpesa-csv", nlohmann::json{{"csvText", csv}});
  EXPECT_EQ(r.body, R"j({"ok":true,"added":2,"autoVerified":1,"dupes":0,"skipped":1,)j"
                    R"j("skipReasons":["line 4 (SLT2): nothing paid in (a withdrawal or charge)"],"form":"portal"})j");
  const auto row = testing_support::ReadInboxRow(*db_, "SLT1");
  // The portal hides part of the number, so the row gets nine zeros in place of a phone while the
  // name after the dash is kept.
  EXPECT_EQ(row.phone, "000000000");
  EXPECT_EQ(row.name, "JANE DOE");
  EXPECT_EQ(row.time, "2026-12-15 09:30:12");
}

TEST_F(ImportEndpointsTest, RowsTheLedgerCannotRecordAreReportedAsAFailure) {
  // Makes the database refuse just the second row, as a full disk would, so the test can show that
  // the rows around it are still handled.
  db_->Connection().ExecIgnoringResult(
      "CREATE TRIGGER refuse_row BEFORE INSERT ON mpesa_inbox WHEN NEW.tx_code = 'QL50000002' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  auto r = Post("/api/import-mpesa-csv", nlohmann::json{{"csvText",
                                                         "QL50000001,,,,100\n"
                                                         "QL50000002,,,,200\n"
                                                         "QL50000003,,,,0\n"}});
  ASSERT_EQ(r.status, 200);
  // Keeps the members in the order they are added, which the comparison of the dumped text needs;
  // plain json would sort them by name.
  nlohmann::ordered_json expected;
  expected["ok"] = false;
  expected["error"] =
      "1 row(s) could not be recorded: line 2 (QL50000002): database or disk is full. The other rows were imported; "
      "importing the same file again adds only the missing rows.";
  // The status is 200 although ok is false: row 1 stays recorded, row 2 failed and row 3 was
  // skipped for its amount. Importing again is harmless because row 1 then counts as a duplicate.
  expected["added"] = 1;
  expected["autoVerified"] = 0;
  expected["dupes"] = 0;
  expected["skipped"] = 1;
  expected["skipReasons"] = {"line 3 (QL50000003): amount 0 or less"};
  expected["failed"] = 1;
  expected["form"] = "template";
  EXPECT_EQ(r.body, expected.dump());
}

TEST_F(ImportEndpointsTest, EmptyUploadsWriteEmptyFilesAndImportNothing) {
  // An old upload is replaced.
  ASSERT_TRUE(platform::ForceDirectories(folder_.Path() + "exports"));
  // Old content is planted so that the empty file found later proves a replacement.
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "exports/uploaded_etims_invoices.csv", "KRA1,,,100\r\n"));

  EXPECT_EQ(Post("/api/import-mpesa-csv", nlohmann::json{{"csvText", ""}}).body,
            R"({"ok":true,"added":0,"autoVerified":0,"dupes":0,"skipped":0,"skipReasons":[],"form":"template"})");
  EXPECT_EQ(FileText("exports/uploaded_mpesa_statement.csv"), "");
  // A missing or mistyped member is read as an empty text.
  EXPECT_EQ(Post("/api/import-etims-csv", nlohmann::json{{"csvText", 12}}).body,
            R"({"ok":true,"imported":0,"dupes":0,"skipped":0,"skipReasons":[]})");
  EXPECT_EQ(FileText("exports/uploaded_etims_invoices.csv"), "");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM etims_log;"), 0);
}

TEST_F(ImportEndpointsTest, EtimsUploadImportsAndCountsDuplicates) {
  // The first row stops after the gross amount and is still accepted, unlike a short M-Pesa row.
  // The second leaves out the sale number and the VAT.
  const std::string csv =
      "CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES,VatAmountKES,BuyerKRAPin\n"
      "kra-7001,2025-07-01 08:00:00,INV-2025-0001,116\n"
      "KRA-7002,2025-07-01 08:30:00,,\"1,000.00\",,p000111222q\n";
  auto r = Post("/api/import-etims-csv", nlohmann::json{{"csvText", csv}});
  EXPECT_EQ(r.body, R"({"ok":true,"imported":2,"dupes":0,"skipped":0,"skipReasons":[]})");
  // The saved copy keeps the letters as uploaded; only the ledger row checked below has its codes
  // in capitals.
  EXPECT_EQ(FileText("exports/uploaded_etims_invoices.csv"),
            "CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES,VatAmountKES,BuyerKRAPin\r\n"
            "kra-7001,2025-07-01 08:00:00,INV-2025-0001,116\r\n"
            "KRA-7002,2025-07-01 08:30:00,,\"1,000.00\",,p000111222q\r\n");
  // The missing VAT is stored as 0; it is not worked out from the gross amount.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM etims_log WHERE cu_invoice_no = 'KRA-7002' AND "
                  "buyer_pin = 'P000111222Q' AND gross_kes = 1000 AND vat_kes = 0;"),
            1);
  r = Post("/api/import-etims-csv", nlohmann::json{{"csvText", csv}});
  EXPECT_EQ(r.body, R"({"ok":true,"imported":0,"dupes":2,"skipped":0,"skipReasons":[]})");
}

TEST_F(ImportEndpointsTest, UploadsAreWriteEndpoints) {
  const std::string body = nlohmann::json{{"csvText", "QL30000001,,,,100"}}.dump();
  // The body is a good one, so the refusal is due to the method alone.
  auto r = HttpCall(port_, "GET", "/api/import-mpesa-csv", body);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"Unknown request."})");
  // This is valid JSON but not an object, and it is turned away with the same status.
  EXPECT_EQ(Post("/api/import-etims-csv", std::string("[1,2]")).status, 404);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox;"), 0);
  // No file was written either, so the request was refused before the upload was saved.
  EXPECT_FALSE(platform::FileExists(folder_.Path() + "exports/uploaded_mpesa_statement.csv"));
}

TEST_F(ImportEndpointsTest, TemplatesAreRewrittenAndTheirPathsReturned) {
  ASSERT_TRUE(platform::ForceDirectories(folder_.Path() + "exports"));
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "exports/mpesa_statement_template.csv", "old\r\nrows\r\n"));
  // Both methods are accepted here, unlike for the uploads.
  for (const char* method : {"GET", "POST"}) {
    auto r = HttpCall(port_, method, "/api/templates");
    ASSERT_EQ(r.status, 200) << method;
    nlohmann::ordered_json expected;
    expected["ok"] = true;
    expected["mpesaTemplate"] = folder_.Path() + "exports/mpesa_statement_template.csv";
    expected["etimsTemplate"] = folder_.Path() + "exports/etims_invoices_template.csv";
    EXPECT_EQ(r.body, expected.dump()) << method;
  }
  // The planted rows are gone: the file is written anew with just its header, not added to.
  EXPECT_EQ(FileText("exports/mpesa_statement_template.csv"),
            "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\r\n");
  EXPECT_EQ(FileText("exports/etims_invoices_template.csv"),
            "CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES,VatAmountKES,BuyerKRAPin\r\n");
}

TEST_F(ImportEndpointsTest, UploadThatCannotBeSavedIsARequestError) {
  // "exports" taken by a plain file: the upload cannot be written.
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "exports", "not a folder"));
  auto r = Post("/api/import-mpesa-csv", nlohmann::json{{"csvText", "QL40000001,,,,100"}});
  // Here the server itself failed, so the status is 500, unlike rows the ledger refuses, which are
  // reported with 200.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["ok"], false);
  EXPECT_EQ(r.Json()["error"].get<std::string>().rfind("Request error: ", 0), 0u) << r.body;
  // Saving comes before importing, so an upload that cannot be kept leaves no rows behind.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox;"), 0);
  // The lock was released: the next request is served.
  EXPECT_EQ(Get("/api/state").status, 200);
}

}  // namespace
