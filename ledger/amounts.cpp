/*
 * Refuses amounts and stock counts outside the ledger's range, with CheckAmount adding its own
 * rule to CheckAmountBound and a refusal writing a message that starts with the field's name.
 */
#include "amounts.h"

#include <cmath>

#include "udb.h"

namespace ledger {

bool CheckAmountBound(double amount, const std::string& field, std::string& error) {
  // NaN compares false with everything, so neither range test would catch it.
  if (std::isnan(amount)) {
    error = field + " must be a number.";
    return false;
  }
  if (amount > kMaxAmountKES) {
    error = field + " cannot be more than " + TShopDB::FormatKES(kMaxAmountKES) + ".";
    return false;
  }
  return true;
}

bool CheckAmount(double amount, const std::string& field, std::string& error) {
  if (!CheckAmountBound(amount, field, error)) return false;
  if (amount < 0) {
    error = field + " cannot be negative.";
    return false;
  }
  return true;
}

bool CheckStockQuantity(long long quantity, const std::string& field, std::string& error) {
  if (quantity < 0) {
    error = field + " cannot be below 0.";
    return false;
  }
  return true;
}

}  // namespace ledger
