// Documents: receipts, reports and exports, built from ledger records.
// TReceiptFormatter has no state; every operation is a class operation.
#pragma once
#include <cstring>
#include <string>

#include "udb.h"

// Where a document goes as it is built: the pieces arrive in order, so a
// large report need never be held whole in memory.
class TTextSink {
 public:
  virtual ~TTextSink() = default;
  virtual void Write(const char* data, size_t size) = 0;
  TTextSink& operator+=(const std::string& text) {
    Write(text.data(), text.size());
    return *this;
  }
  TTextSink& operator+=(const char* text) {
    Write(text, std::strlen(text));
    return *this;
  }
};

// A sink that collects the document in a string.
class TStringSink : public TTextSink {
 public:
  explicit TStringSink(std::string& text) : text_(text) {}
  void Write(const char* data, size_t size) override { text_.append(data, size); }

 private:
  std::string& text_;
};

class TReceiptFormatter {
 public:
  TReceiptFormatter() = delete;

  // ---- receipts and the markup pieces the reports reuse (receipt.cpp) ----

  // Escapes &, <, > and " for HTML text and attribute values (the apostrophe
  // is left as it is).
  static std::string HtmlEscape(const std::string& text);
  // The uploaded logo as an <img>, or the built-in crest <svg>, size x size px.
  static std::string LogoMarkup(const TShopSettings& settings, int size);
  // The round "OFFICIAL / PAID" stamp (146 x 146 px) with the shop name
  // curved along the top and "VERIFIED * yyyy-mm-dd" along the bottom.
  static std::string StampSvg(const TShopSettings& settings, const std::string& dateText);
  // A decorative, non-scannable bar strip derived from the bytes of `text`.
  static std::string BarcodeSvg(const std::string& text);
  // The 80 mm thermal slip: 42 columns, every line ended by CR LF. A basket
  // sale prints one row per line (with its discount, if any) instead of the
  // items text; a recorded tender adds the cash tendered and the change.
  static std::string ThermalReceipt(const TSaleRecord& sale, const TShopSettings& settings,
                                    const TSaleExtras& extras = TSaleExtras());
  // The A4 tax invoice: one self-contained <div> on a single line; basket
  // lines and the tender as on the slip.
  static std::string ReceiptHtml(const TSaleRecord& sale, const TShopSettings& settings,
                                 const TSaleExtras& extras = TSaleExtras());

  // Layout rules of the thermal slip. Widths count bytes; every produced
  // line ends with CR LF.
  static constexpr int kThermalWidth = 42;
  static constexpr int kThermalLabelWidth = 17;
  // `s` cut or padded with spaces to exactly `width` (empty for width <= 0).
  static std::string PadRight(const std::string& s, int width);
  // Greedy word wrap into 42 columns; lines after the first start with
  // `indent` spaces; over-long words are cut.
  static std::string WrapText(const std::string& text, int indent);
  // Each wrapped line centred in 42 columns.
  static std::string CenterLines(const std::string& text);
  // "Label            : value", the value wrapped in 23 columns from column 20.
  static std::string LabelLine(const std::string& label, const std::string& value);
  // "  Label      1,234.50" with the amount ending at column 42.
  static std::string MoneyLine(const std::string& label, double amount);

  // ---- reports and exports (reports.cpp) ----

  // One printable report as a single-line <div class="jr-paper">. The kinds
  // "register", "variance", "fraud" and "credit" have their own bodies; every
  // other kind gives the daily closing report. With a period, the report
  // covers the records of those days and its title says which; the credit
  // balances are as they stand. Database errors raise.
  static std::string ReportHtml(TShopDB& db, const std::string& kind, const ledger::TReportPeriod& period = {});
  // The same report from settings and closing figures (of the same period)
  // the caller has already read (the state snapshot reads them once for
  // everything it builds).
  static std::string ReportHtml(TShopDB& db, const std::string& kind, const TShopSettings& settings,
                                const TShopSummary& summary, const ledger::TReportPeriod& period = {});
  // The same report written piece by piece into `out`.
  static void WriteReportHtml(TShopDB& db, const std::string& kind, TTextSink& out,
                              const ledger::TReportPeriod& period = {});
  static void WriteReportHtml(TShopDB& db, const std::string& kind, const TShopSettings& settings,
                              const TShopSummary& summary, TTextSink& out, const ledger::TReportPeriod& period = {});
  // Writes the report as a standalone HTML page (five CR LF lines), creating
  // the file's folder first. Raises when the folder or the file cannot be
  // written; returns true otherwise. Both exports are written as they are
  // built into a file beside the target, which replaces the target only when
  // complete: a failure leaves the earlier file as it was.
  static bool ExportReportPage(TShopDB& db, const std::string& kind, const std::string& filePath,
                               const ledger::TReportPeriod& period = {});
  // Writes every sale (of the period), newest first, as CSV (CR LF lines,
  // header first), creating the folder first. Raises like ExportReportPage.
  static bool ExportSalesRegisterCsv(TShopDB& db, const std::string& filePath,
                                     const ledger::TReportPeriod& period = {});
};
