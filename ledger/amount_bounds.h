// The bounds every amount and count the counter accepts must keep: a finite,
// non-negative amount up to a thousand million shillings, and a quantity a
// shop can physically hand over.
#pragma once
#include <cmath>
#include <cstdint>

namespace ledger {

constexpr double kMaxAmountKES = 1000000000.0;  // KES 1,000,000,000
constexpr int64_t kMaxQuantity = 1000000;       // units on one line or one delivery
constexpr int64_t kMaxStock = 1000000000;       // units a product may count

// A price or payment part: finite, not negative, not beyond the bound.
inline bool AmountInBounds(double amount) { return std::isfinite(amount) && amount >= 0 && amount <= kMaxAmountKES; }

// A quantity of at least one unit and not beyond the bound.
inline bool QuantityInBounds(int64_t quantity) { return quantity >= 1 && quantity <= kMaxQuantity; }

// Money rounded to whole cents, as the counter charges it.
inline double ToCents(double amount) { return std::round(amount * 100.0) / 100.0; }

}  // namespace ledger
