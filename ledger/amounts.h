// The range of amounts the ledger accepts. Every amount a caller gives is
// checked here before it is stored, so that no single entry can make the
// totals wrong for good.
#pragma once
#include <string>

namespace ledger {

// The largest amount, price or total the ledger records: sums of many such
// amounts in a double stay exact to the cent.
constexpr double kMaxAmountKES = 1000000000.0;

// True when `amount` is a number from 0 up to the bound; otherwise false with
// a message naming the field ("Cash amount cannot be negative.").
bool CheckAmount(double amount, const std::string& field, std::string& error);

// True when `amount` is a number no larger than the bound (negative amounts
// are left to the operation's own rule); otherwise false with a message
// naming the field.
bool CheckAmountBound(double amount, const std::string& field, std::string& error);

// True when a stock quantity is 0 or more; otherwise false with a message
// naming the field.
bool CheckStockQuantity(long long quantity, const std::string& field, std::string& error);

}  // namespace ledger
