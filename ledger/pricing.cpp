// The owner's discount limit on catalogue prices.
#include "pricing.h"

#include <cmath>
#include <cstdio>

#include "udb.h"

namespace ledger {

std::string PercentText(double percent) {
  char buf[32];
  // Two decimals first, then the zeros and a bare point go: 12.50 becomes "12.5", 10.00 becomes
  // "10". The point stops the loop, so the zero of 10 itself stays.
  std::snprintf(buf, sizeof buf, "%.2f", percent);
  std::string text(buf);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

double LowestPrice(double listPrice, double maxDiscountPct) {
  // Price times percent kept is already in cents: 99.99 at 10% gives 8999.1, rounded up to 90.00
  // so the limit is not passed. Taking off 1e-6 stops floating-point noise from adding a cent.
  return std::ceil(listPrice * (100.0 - maxDiscountPct) - 1e-6) / 100.0;
}

bool PriceAllowed(double price, double listPrice, double maxDiscountPct) {
  return price > 0 && price <= listPrice + 0.005 && price >= LowestPrice(listPrice, maxDiscountPct) - 0.005;
}

std::string PriceRefusal(const TProductRecord& p, double maxDiscountPct) {
  if (maxDiscountPct <= 0)
    return "The owner allows no discount: " + p.item_name + " sells at " + TShopDB::FormatKES(p.unit_price) + ".";
  return p.item_name + " may be sold from " + TShopDB::FormatKES(LowestPrice(p.unit_price, maxDiscountPct)) + " to " +
         TShopDB::FormatKES(p.unit_price) + " (the owner allows up to " + PercentText(maxDiscountPct) + "% off).";
}

}  // namespace ledger
