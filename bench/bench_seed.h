// A fast way to fill a ledger with years of trading: the same rows the
// ledger's own operations write (sales with their linked confirmations,
// products, eTIMS invoices, fraud rows, credit accounts, stock returns), in
// big transactions on one connection, so that a ledger of 300,000 sales is
// ready in seconds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What a seeded ledger holds besides its history, for the measurements.
struct TSeededLedger {
  std::string databasePath;
  int64_t sales = 0;
  int64_t inbox = 0;
  int64_t products = 0;
  int64_t etims = 0;
  int64_t fraud = 0;
  int64_t creditAccounts = 0;
  int64_t stockReturns = 0;
  double seedSeconds = 0;
  double fileMiB = 0;
  // A catalogue product without counted stock, and its price.
  int productId = 0;
  double productPrice = 0;
  // Confirmations that reached the till and wait, unclaimed, for a sale; each
  // for exactly productPrice. Kept apart per measurement.
  std::vector<std::string> httpSaleCodes;
  std::vector<std::string> staffSaleCodes;  // sales made with staff access on
  std::vector<std::string> ledgerSaleCodes;
  std::vector<std::string> directSaleCodes;
  std::vector<std::string> verifyCodes;
  // A ten-line basket (one unit of each of the first ten products), its
  // total, and confirmations each for exactly that total.
  std::vector<int> basketProductIds;
  double basketPrice = 0;
  std::vector<std::string> basketSaleCodes;
  // M-Pesa sales recorded before their confirmation arrived (unverified),
  // with their M-Pesa parts: a statement carrying them verifies them.
  std::vector<std::pair<std::string, double>> waitingSales;
};

struct TSeedPlan {
  int64_t sales = 1000;
  int httpSales = 300;
  int staffSales = 300;
  int ledgerSales = 300;
  int directSales = 300;
  int verifyCodes = 50;
  int basketSales = 300;
};

// Creates the ledger at `databasePath` (through TShopDB, so the schema and the
// settings row are the program's own) and seeds it by `plan`. Raises
// std::runtime_error on failure.
TSeededLedger SeedLedger(const std::string& databasePath, const TSeedPlan& plan);

// An M-Pesa style confirmation code, ten upper-case letters and digits,
// distinct for every (series, index) pair.
std::string MpesaCode(int series, int64_t index);

}  // namespace bench
