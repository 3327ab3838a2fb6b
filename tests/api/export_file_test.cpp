// "/api/export-file": the files the exports and templates wrote, sent as
// downloads; nothing else in the folder, nothing outside it. Also the
// Content-Security-Policy every reply carries.
#include <gtest/gtest.h>

#include <string>

#include "paths.h"
#include "test_support.h"
#include "ui_files.h"

using testing_support::ServerTest;

namespace {

// Asks for files by name over HTTP and checks that only the known export and template names are
// answered with a file. The constructor plants two files that must stay out of reach, an upload
// inside "exports" and a file beside that folder, so their refusal comes from the name and not
// from a missing file. The other tests create what they need through the export endpoints or leave
// the file out on purpose.
class ExportFileTest : public ServerTest {
 protected:
  ExportFileTest() {
    const std::string exports = folder_.Path() + "exports/";
    platform::ForceDirectories(exports);
    // An upload holds customers' phones: it is in the folder but never offered.
    platform::WriteWholeFile(exports + "uploaded_mpesa_statement.csv", "ReceiptNo\r\nSECRET1\r\n");
    platform::WriteWholeFile(folder_.Path() + "outside.csv", "outside");
  }
};

TEST_F(ExportFileTest, ServesWhatTheExportsWroteAsDownloads) {
  // Without dates the files get fixed names; with a range, as in the next call, both dates become
  // part of the name. The templates call then writes the last two files of the table.
  auto exported = PostJson("/api/export-reports", {{"kind", "register"}});
  ASSERT_EQ(exported["ok"], true);
  auto month = PostJson("/api/export-reports", {{"kind", "register"}, {"from", "2026-11-01"}, {"to", "2026-11-30"}});
  ASSERT_EQ(month["ok"], true);
  auto templates = Get("/api/templates");
  ASSERT_EQ(templates.status, 200);

  struct Case {
    const char* name;
    const char* type;
    // An empty text matches any start, so for that file only the type and the bytes are checked.
    const char* startsWith;
  } cases[] = {
      {"official_closing_register.html", "text/html; charset=utf-8", "<!doctype html>"},
      {"counter_sales_register.csv", "text/csv; charset=utf-8", ""},
      {"counter_sales_register_2026-11-01_to_2026-11-30.csv", "text/csv; charset=utf-8", "ReceiptNo,"},
      {"official_closing_register_2026-11-01_to_2026-11-30.html", "text/html; charset=utf-8", "<!doctype html>"},
      {"mpesa_statement_template.csv", "text/csv; charset=utf-8", "ReceiptNo,"},
      {"etims_invoices_template.csv", "text/csv; charset=utf-8", "CUInvoiceNo,"},
  };
  for (const Case& c : cases) {
    auto r = Get(std::string("/api/export-file?name=") + c.name);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.headers["content-type"], c.type) << c.name;
    EXPECT_EQ(r.headers["content-disposition"], std::string("attachment; filename=\"") + c.name + "\"") << c.name;
    std::string onDisk;
    ASSERT_TRUE(platform::ReadWholeFile(folder_.Path() + "exports/" + c.name, onDisk)) << c.name;
    // Byte for byte, so line ends and encoding must pass through unchanged.
    EXPECT_EQ(r.body, onDisk) << c.name;
    EXPECT_EQ(r.body.rfind(c.startsWith, 0), 0u) << c.name << ": " << r.body.substr(0, 40);
  }
}

TEST_F(ExportFileTest, OffersNothingElse) {
  // The names probe the rule from each side: plain and encoded slashes, a right prefix and ending
  // with a path between them, nothing between them, a shortened or added extension, and an encoded
  // zero byte before a second extension.
  const char* names[] = {
      "uploaded_mpesa_statement.csv",
      "../outside.csv",
      "..%2Foutside.csv",
      "official_closing_../../outside.html",
      "official_closing_a%2Fb.html",
      "official_closing_.html",
      "official_closing_summary.htm",
      "counter_sales_register_../x.csv",
      "counter_sales_register.csv.bak",
      "official_closing_summary.html%00.csv",
      "%2Fetc%2Fpasswd",
      "",
  };
  for (const char* name : names) {
    auto r = Get(std::string("/api/export-file?name=") + name);
    EXPECT_EQ(r.status, 404) << name;
    // One reply for all of them, so it does not tell whether such a file exists.
    EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"No such export.\"}") << name;
    EXPECT_EQ(r.headers.count("content-disposition"), 0u) << name;
  }
  auto none = Get("/api/export-file");
  EXPECT_EQ(none.status, 404);
}

TEST_F(ExportFileTest, AFileNotYetExportedIsSaidSo) {
  // The name is a valid one, so this 404 carries a different text from that of a refused name.
  auto r = Get("/api/export-file?name=official_closing_summary.html");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"This file has not been exported yet.\"}");
}

TEST_F(ExportFileTest, EveryReplyCarriesTheContentSecurityPolicy) {
  platform::ForceDirectories(folder_.Path() + "ui");
  platform::WriteWholeFile(folder_.Path() + "ui/index.html", "<!doctype html>");
  platform::WriteWholeFile(folder_.Path() + "ui/app.js", "1;");
  // Covers a page, an asset, a missing asset, a working endpoint and an unknown one, since the
  // header must not depend on the outcome.
  const char* targets[] = {"/", "/ui/app.js", "/ui/missing.js", "/api/state", "/api/nothing"};
  for (const char* target : targets) {
    auto r = Get(target);
    EXPECT_EQ(r.headers["content-security-policy"], api::kContentSecurityPolicy) << target;
  }
  const std::string policy = api::kContentSecurityPolicy;
  // The semicolon right after 'self' shows that no further script source is allowed.
  for (const char* part : {"script-src 'self';", "object-src 'none'", "frame-ancestors 'none'", "img-src 'self' data:"})
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

}  // namespace
