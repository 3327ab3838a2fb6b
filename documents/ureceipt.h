// Documents: receipts, reports and exports, built from ledger records.
// TReceiptFormatter has no state; every operation is a class operation.
#pragma once
#include <string>

#include "udb.h"

class TReceiptFormatter {
 public:
  TReceiptFormatter() = delete;

  // Escapes &, <, > and " for HTML text and attribute values.
  static std::string HtmlEscape(const std::string& text);
};
