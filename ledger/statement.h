// Reading an M-Pesa statement file into payments: either the program's own
// five-column template, or the statement the M-Pesa business portal gives a
// till or paybill owner (a preamble of shop and period rows, then a header
// row naming its columns, withdrawals and charges beside the payments). Pure
// text functions, free of the database, like the CSV reading they build on.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace ledger {

enum class TStatementForm {
  Template,  // read by position: ReceiptNo, CompletionTime, CustomerPhone, CustomerName, AmountKES
  Portal,    // read by the column names of the portal's header row
};

// "template" or "portal", as the import reply names the form.
const char* StatementFormName(TStatementForm form);

// Where the portal's columns stand in its rows; -1 when a column is absent.
struct TPortalColumns {
  int receiptNo = -1;
  int completionTime = -1;
  int initiationTime = -1;
  int status = -1;
  int paidIn = -1;
  int otherParty = -1;
};

// True when `fields` are a portal header row: they name at least "Receipt
// No." and "Paid In". Names are compared without regard to case, blanks or
// full stops, so "Receipt No.", "Receipt No" and "ReceiptNo" are one column.
bool ReadPortalHeader(const std::vector<std::string>& fields, TPortalColumns& columns);

// Splits the portal's "Other Party Info" ("254712345678 - JANE DOE") into a
// phone and a name. A masked phone ("2547******678") gives no phone; a text
// without " - " is a phone when it looks like one, otherwise a name.
void SplitOtherPartyInfo(std::string_view text, std::string& phone, std::string& name);

// One line of a statement that holds a payment, or that was skipped and why.
// Blank lines, header rows and the portal's preamble are not lines here.
struct TStatementLine {
  int lineNo = 0;  // 1-based line number in the file
  bool skipped = false;
  std::string reason;  // why it was skipped
  std::string code;    // trimmed, upper-cased
  std::string time;    // as the form gives it: the ledger converts it when it records the row
  std::string phone;   // as read; empty for a masked phone
  std::string name;
  double amount = 0;
};

struct TStatementReading {
  TStatementForm form = TStatementForm::Template;
  std::vector<TStatementLine> lines;
};

// Reads a whole statement file. When any line is a portal header row the
// file is in the portal's form: the lines before the first such row are its
// preamble, and every later line is read by the column names of the header
// row above it. Otherwise every line is read by position as the template.
TStatementReading ReadMpesaStatement(std::string_view fileText);

}  // namespace ledger
