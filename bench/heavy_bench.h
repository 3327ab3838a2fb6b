// Heavy work beside the counter: a restore of the whole ledger, a large
// statement import and slow uploads from another address, each measured by
// how long the cashiers' sales wait meanwhile.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench {

// The steps this file runs, by name.
inline const std::vector<std::string> kHeavySteps = {"restore", "import", "uploads"};

struct THeavyFigures {
  int64_t size = 0;
  std::set<std::string> ran;
  // "restore": a backup of the ledger restored by file while three cashiers sell.
  double ledgerMiB = 0;
  double restoreSeconds = 0;
  double restoreResidentMiB = 0;  // before the restore
  double restorePeakMiB = 0;
  double restoreLongestSaleMs = 0;  // the longest a sale took while it ran
  int restoreSalesAnswered = 0;
  int restoreSalesHeld = 0;  // told "Restoring records, try again in a moment"
  int restoreSalesLost = 0;  // answered "ok" and in neither the ledger nor the safety copy
  // "import": a statement of 200,000 rows while a cashier sells.
  int importRows = 0;
  double importSeconds = 0;
  double importLongestSaleMs = 0;
  int importSales = 0;
  // "uploads": three bodies announced at 32 MiB trickling from another address.
  std::string uploadsFrom;  // the address they came from ("" when none other than loopback exists)
  TStats saleQuiet, saleBesideUploads;
  int uploadsRefused = 0;  // sales refused while the uploads ran
};

// Runs the named steps (all when `only` is empty) against the program
// serving `folder` on `port`.
void RunHeavySteps(TServerChild& server, const std::string& folder, int64_t size, const std::set<std::string>& only,
                   THeavyFigures& figures);

// Prints the figures beside their goals.
void PrintHeavyFigures(const std::vector<THeavyFigures>& runs);

}  // namespace bench
