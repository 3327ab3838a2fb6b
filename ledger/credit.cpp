// The customer credit book and the stock returns register.
#include "amounts.h"
#include "clock.h"
#include "text.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using platform::Trim;

namespace {

// Both the type stored when none is given and the one StockReturn compares against to decide
// whether stock goes up or down.
const char* const kCustomerReturn = "Customer Return";

// Tolerances of the amount comparisons.
constexpr double kZeroAmount = 0.009;
// How far a repayment may exceed the balance, so that 100.00 handed over can settle a balance held
// as 99.995.
constexpr double kRepaymentSlack = 0.01;
// A remainder below this is rounding and not debt; CreditPay stores it as 0.
constexpr double kSnapToZero = 0.005;

// One row of credit_accounts, as the credit operations need it.
struct TCreditAccount {
  // False means no row was read and the other members hold their defaults, so `id` is 0 and names
  // no account.
  bool found = false;
  int64_t id = 0;
  std::string customerName;
  std::string phone;
  // 0 does not mean unlimited: CreditSale refuses until a limit above kZeroAmount is stored or
  // given.
  double creditLimit = 0;
  double balance = 0;
  std::string dueDate;
  std::string notes;
};

// Both finders end here, so a missing account comes back as a default record with `found` false
// and not as an error.
TCreditAccount ReadAccount(TQuery& q) {
  TCreditAccount a;
  if (q.Eof()) return a;
  a.found = true;
  a.id = q.Int("id");
  a.customerName = q.Text("customer_name");
  a.phone = q.Text("phone");
  a.creditLimit = q.Float("credit_limit_kes");
  a.balance = q.Float("balance_kes");
  a.dueDate = q.Text("due_date");
  a.notes = q.Text("notes");
  return a;
}

TCreditAccount FindAccountById(TShopDB& db, int accountId) {
  auto q = db.NewQuery("SELECT * FROM credit_accounts WHERE id = :id LIMIT 1;");
  q->BindInt(":id", accountId);
  q->Open();
  return ReadAccount(*q);
}

// The oldest account whose trimmed name matches `name` without regard to
// case, or whose phone matches `phone` when a phone is given. `name` is
// expected trimmed already.
TCreditAccount FindAccountByNameOrPhone(TShopDB& db, const std::string& name, const std::string& phone) {
  // The test of :ph against '' keeps a call without a phone from matching every account stored
  // without one. Name and phone matches rank equally and the lowest id wins: if the name fits
  // account 7 and the phone fits account 3, account 3 is returned.
  auto q = db.NewQuery(
      "SELECT * FROM credit_accounts WHERE LOWER(TRIM(customer_name)) = :nm OR (:ph <> '' AND phone = :ph) "
      "ORDER BY id LIMIT 1;");
  q->BindText(":nm", platform::LowerCase(name));
  q->BindText(":ph", phone);
  q->Open();
  return ReadAccount(*q);
}

}  // namespace

// An id above 0 decides alone: if it names no account, name and phone are not tried. Without an id
// a name is required, and a phone by itself is not looked up. On a miss the outputs are empty and
// 0.
bool TShopDB::FindCreditAccount(int accountId, const std::string& customerName, const std::string& phone,
                                std::string& accountName, double& creditLimit) {
  accountName.clear();
  creditLimit = 0;
  const std::string name = Trim(customerName);
  TCreditAccount account;
  if (accountId > 0) {
    account = FindAccountById(*this, accountId);
  } else if (!name.empty()) {
    account = FindAccountByNameOrPhone(*this, name, NormalisePhone(phone));
  }
  if (!account.found) return false;
  accountName = account.customerName;
  creditLimit = account.creditLimit;
  return true;
}

// Finds the account, settles which limit applies, refuses a sale that would pass it, and only then
// updates the account or opens a new one. `outAccountId` and `newBalance` stay 0 unless the write
// succeeded.
bool TShopDB::CreditSale(int accountId, const std::string& customerName, const std::string& phone, double creditLimit,
                         double amount, const std::string& dueDate, const std::string& notes, int& outAccountId,
                         double& newBalance, std::string& error) {
  outAccountId = 0;
  newBalance = 0;
  error.clear();
  std::string name = Trim(customerName);
  std::string phoneNo = NormalisePhone(phone);

  // Negated so that NaN is refused along with amounts too small to count.
  if (!(amount > kZeroAmount)) {
    error = "Please enter a credit sale amount greater than KES 0.";
    return false;
  }
  if (!ledger::CheckAmountBound(amount, "Credit amount", error) ||
      !ledger::CheckAmountBound(creditLimit, "Credit limit", error))
    return false;

  TCreditAccount account;
  if (accountId > 0) {
    account = FindAccountById(*this, accountId);
  } else {
    if (name.empty()) {
      error = "Please enter the customer's name for the credit book.";
      return false;
    }
    account = FindAccountByNameOrPhone(*this, name, phoneNo);
  }
  if (account.found) {
    // A name that was given is kept and replaces the stored one in the UPDATE below, even when the
    // account was matched by phone under another name.
    if (name.empty()) name = account.customerName;
  } else {
    // An id that names no account opens a new one; it needs a name like any
    // other new account, or the book would hold a debt owed by nobody.
    account = TCreditAccount();
    if (name.empty()) {
      error = "Please enter the customer's name for the credit book.";
      return false;
    }
  }

  // A limit given with the sale overrides the stored one and is saved with it; 0 or less falls
  // back to the stored limit. A new account has a stored limit of 0, so its first sale must bring
  // one.
  double limit = creditLimit > kZeroAmount ? creditLimit : account.creditLimit;
  if (!(limit > kZeroAmount)) {
    error = "Please set an approved credit limit greater than KES 0 for this customer.";
    return false;
  }

  double balance = account.balance;
  // With a balance of 4,500 and a limit of 5,000, a sale of 500 passes and one of 501 does not.
  // The tolerance keeps a sum that floating point puts a hair above the limit from being refused.
  if (balance + amount > limit + kZeroAmount) {
    error = "CREDIT LIMIT SHIELD: " + name + " cannot take " + FormatKES(amount) +
            " on credit \u2014 current balance (" + FormatKES(balance) + ") + new credit (" + FormatKES(amount) +
            ") = " + FormatKES(balance + amount) + " exceeds credit limit of " + FormatKES(limit) + "!";
    return false;
  }

  double balanceAfter = balance + amount;
  // Here and below, an empty input means "unchanged", so a sale cannot wipe the phone, due date or
  // notes of an existing account.
  if (phoneNo.empty()) phoneNo = account.phone;
  std::string activity = platform::NowText("%Y-%m-%d %H:%M") + ": Credit +" + FormatKES(amount);
  std::string due = Trim(dueDate);
  std::string note = Trim(notes);
  if (account.found) {
    if (due.empty()) due = account.dueDate;
    if (note.empty()) note = account.notes;
  }

  int64_t id = account.id;
  bool ok = RunWrite(error, [&](TSqlConnection& c) {
    // Both statements use the same parameter names, so one chain of binds serves either. Only the
    // UPDATE has :id, which is why that one is bound separately.
    TQuery q(c, account.found ? "UPDATE credit_accounts SET customer_name = :nm, phone = :ph, credit_limit_kes = :lim, "
                                "balance_kes = :bal, due_date = :due, last_activity = :act, notes = :nt WHERE id = :id;"
                              : "INSERT INTO credit_accounts (customer_name, phone, credit_limit_kes, balance_kes, "
                                "due_date, last_activity, notes) VALUES (:nm, :ph, :lim, :bal, :due, :act, :nt);");
    q.BindText(":nm", name)
        .BindText(":ph", phoneNo)
        .BindFloat(":lim", limit)
        .BindFloat(":bal", balanceAfter)
        .BindText(":due", due)
        .BindText(":act", activity)
        .BindText(":nt", note);
    if (account.found) q.BindInt(":id", id);
    q.Execute();
    // A new account has no id until its row is inserted. The block captures `id` by reference, so
    // the value reaches `outAccountId` after the write.
    if (!account.found) id = c.LastInsertId();
  });
  if (!ok) return false;
  outAccountId = static_cast<int>(id);
  newBalance = balanceAfter;
  return true;
}

// Takes a repayment off an existing account and, unlike CreditSale, does not open one. With no id,
// a phone without a name is enough to find the account here. The balance to store is worked out
// first and the write itself runs inside the payment gate.
bool TShopDB::CreditPay(int accountId, const std::string& customerName, const std::string& phone, double amount,
                        const std::string& paymentMethod, const std::string& reference, const std::string& notes,
                        double& newBalance, std::string& error) {
  newBalance = 0;
  error.clear();
  if (!(amount > kZeroAmount)) {
    error = "Please enter a repayment amount greater than KES 0.";
    return false;
  }
  std::string phoneNo = NormalisePhone(phone);
  std::string method = Trim(paymentMethod);
  if (method.empty()) method = "Cash";

  TCreditAccount account =
      accountId > 0 ? FindAccountById(*this, accountId) : FindAccountByNameOrPhone(*this, Trim(customerName), phoneNo);
  if (!account.found) {
    error = "Please select a valid customer credit account first.";
    return false;
  }
  // Tested before the excess check, so a cleared account gets this message and not one about a
  // repayment that is too large.
  if (account.balance <= kZeroAmount) {
    error = "This customer already has a cleared balance of KES 0.00.";
    return false;
  }
  if (amount > account.balance + kRepaymentSlack) {
    error =
        "Repayment (" + FormatKES(amount) + ") exceeds customer's credit balance (" + FormatKES(account.balance) + ").";
    return false;
  }

  double balanceAfter = account.balance - amount;
  // Paying 100.00 on 99.995 leaves -0.005, which the repayment slack allows. Storing 0 keeps such
  // a remainder from showing as a credit in the customer's favour.
  if (balanceAfter < kSnapToZero) balanceAfter = 0;

  std::string note = Trim(notes);
  if (note.empty()) note = account.notes;
  // A repayment by M-Pesa passes the payment gate like a sale: its code
  // must have reached the till, unused, with at least the amount repaid,
  // and it is then linked to the account so it pays nothing else.
  const bool byMpesa = platform::SameTextIgnoringCase(method, "M-Pesa");
  // For any other method the gate receives an empty code and an amount of 0, so it has no M-Pesa
  // payment to match. The reference typed in is still noted in the activity text.
  const TPayment payment{byMpesa ? reference : std::string(), byMpesa ? amount : 0.0, true, "", ""};
  bool ok = WriteThroughGate(
      payment,
      [&](TSqlConnection& c, const TGateVerdict& verdict) {
        // Built by appending: GCC 12 at -O3 mistakes `" " + text` for an
        // overlapping copy (-Werror=restrict).
        const std::string ref = byMpesa ? verdict.code : platform::UpperCase(Trim(reference));
        std::string activity = platform::NowText("%Y-%m-%d %H:%M");
        activity += ": Paid -";
        activity += FormatKES(amount);
        activity += " (";
        activity += method;
        if (!ref.empty()) {
          activity += ' ';
          activity += ref;
        }
        activity += ')';
        TQuery q(c, "UPDATE credit_accounts SET balance_kes = :bal, last_activity = :act, notes = :nt WHERE id = :id;");
        q.BindFloat(":bal", balanceAfter).BindText(":act", activity).BindText(":nt", note).BindInt(":id", account.id);
        q.Execute();
        // Tells the gate what the payment was used for: account 12 gives "CREDIT-12".
        return "CREDIT-" + std::to_string(account.id);
      },
      error);
  if (!ok) return false;
  newBalance = balanceAfter;
  return true;
}

// Registers a return and, for a catalogue product, moves its stock in the same write. A customer
// return adds to the stock; every other type takes from it. A `productId` of 0 or less stands for
// an item outside the catalogue, which needs a name and moves no stock.
bool TShopDB::StockReturn(const std::string& returnDate, const std::string& returnType, int productId,
                          const std::string& productName, int quantity, double amount, const std::string& reason,
                          const std::string& authorisedBy, int& returnId, std::string& error) {
  returnId = 0;
  error.clear();
  if (quantity < 1) {
    error = "Return quantity must be at least 1.";
    return false;
  }
  std::string date = Trim(returnDate);
  if (date.empty()) date = platform::NowText("%Y-%m-%d");
  std::string type = Trim(returnType);
  if (type.empty()) type = kCustomerReturn;
  // Compared after the default is filled in, so a blank type counts as a customer return. The type
  // is stored as typed, whatever its case.
  bool customerReturn = platform::SameTextIgnoringCase(type, kCustomerReturn);
  std::string name = Trim(productName);
  double price = 0;
  int64_t stock = 0;

  if (productId > 0) {
    auto q = NewQuery("SELECT * FROM products WHERE id = :pid LIMIT 1;");
    q->BindInt(":pid", productId);
    q->Open();
    if (q->Eof()) {
      error = "Selected product was not found in your catalog.";
      return false;
    }
    if (name.empty()) name = q->Text("item_name");
    price = q->Float("unit_price");
    stock = q->Int("stock_qty");
    // Only a positive stock can refuse. With 3 in stock, sending out 5 is refused; with 0 or less
    // the stock counts as not kept, so the return is recorded and the UPDATE below leaves 0.
    if (!customerReturn && stock > 0 && stock < quantity) {
      error = "Only " + std::to_string(stock) + " units available in stock for " + name + ".";
      return false;
    }
  }
  if (name.empty()) {
    error = "Please select a catalog item or enter the item name.";
    return false;
  }

  if (!ledger::CheckAmountBound(amount, "Return amount", error)) return false;
  double recorded = amount;
  // No amount given means it is worked out from the catalogue price: 3 units at 150 are recorded
  // as 450. Without a catalogue price it stays at 0 or is raised to 0 on the next line.
  if (recorded <= 0 && price > 0) recorded = quantity * price;
  if (recorded < 0) recorded = 0;
  // Checked a second time because quantity times price can pass the bound although the amount
  // given did not.
  if (!ledger::CheckAmountBound(recorded, "Return amount", error)) return false;

  int64_t id = 0;
  bool ok = RunWrite(error, [&](TSqlConnection& c) {
    TQuery q(c,
             "INSERT INTO stock_returns (return_date, return_type, product_id, product_name, qty, amount_kes, reason, "
             "authorized_by) VALUES (:dt, :tp, :pid, :pn, :q, :amt, :rs, :by);");
    q.BindText(":dt", date)
        .BindText(":tp", type)
        .BindInt(":pid", productId)
        .BindText(":pn", name)
        .BindInt(":q", quantity)
        .BindFloat(":amt", recorded)
        .BindText(":rs", Trim(reason))
        .BindText(":by", Trim(authorisedBy));
    q.Execute();
    id = c.LastInsertId();
    if (productId > 0) {
      // The CASE stops at 0 instead of going negative. The check above read the stock before this
      // write began, so the statement goes by the figure in the row at the time it runs.
      q.SetSql(customerReturn ? "UPDATE products SET stock_qty = stock_qty + :q WHERE id = :pid;"
                              : "UPDATE products SET stock_qty = CASE WHEN stock_qty >= :q THEN stock_qty - :q "
                                "ELSE 0 END WHERE id = :pid;");
      q.BindInt(":q", quantity).BindInt(":pid", productId);
      q.Execute();
    }
  });
  if (!ok) return false;
  returnId = static_cast<int>(id);
  return true;
}
