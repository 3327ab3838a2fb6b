// The owner's discount limit on catalogue prices: the lowest price a cashier
// may charge for an item, and the refusal that names the limit.
#pragma once
#include <string>

struct TProductRecord;

namespace ledger {

// A percentage as people write it: "10", "12.5".
std::string PercentText(double percent);
// The lowest price a cashier may charge for one unit, in whole cents.
double LowestPrice(double listPrice, double maxDiscountPct);
// A unit price within the limit: above 0, at most the list price, at least
// the lowest price.
bool PriceAllowed(double price, double listPrice, double maxDiscountPct);
// The refusal for a price outside the limit, naming the item and the limit.
std::string PriceRefusal(const TProductRecord& product, double maxDiscountPct);

}  // namespace ledger
