// The one-off conversion of an older ledger's stored times to the one form
// (times.h). Earlier versions kept the times of imported statements, typed
// confirmations and eTIMS rows as they were written ("14/03/2025 10:20"),
// which sort and compare wrongly as text. Each time it can read is rewritten;
// the others are kept as they were and counted, so the owner can be told.
#include <string>
#include <vector>

#include "clock.h"
#include "times.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;

namespace {

const char* const kUpgradeName = "stored_times";

struct TTimeColumn {
  const char* table;
  const char* column;
  const char* label;  // what the owner calls the rows
};
const TTimeColumn kTimeColumns[] = {
    {"mpesa_inbox", "tx_time", "M-Pesa payments"},
    {"etims_log", "issued_at", "eTIMS invoices"},
    {"sales", "created_at", "sales"},
    {"fraud_attempts", "recorded_at", "fraud log entries"},
};

// Rows already in the stored form are passed over by this pattern; the few
// that match it but are no real time are judged one by one all the same.
const char* const kStoredFormGlob = "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]";

// Converts one column; returns how many it rewrote and adds the unreadable
// row ids to `unreadable`.
int ConvertColumn(TSqlConnection& c, const TTimeColumn& col, std::vector<int64_t>& unreadable) {
  struct TRow {
    int64_t id;
    std::string time;
  };
  std::vector<TRow> rows;
  {
    TQuery q(c, std::string("SELECT id, ") + col.column + " AS t FROM " + col.table + " WHERE " + col.column +
                    " IS NULL OR NOT (" + col.column + " GLOB :form) OR length(" + col.column + ") <> 19 ORDER BY id;");
    q.BindText(":form", kStoredFormGlob);
    for (q.Open(); !q.Eof(); q.Next()) rows.push_back({q.Int("id"), q.Text("t")});
  }
  int changed = 0;
  TQuery w(c, std::string("UPDATE ") + col.table + " SET " + col.column + " = :t WHERE id = :id;");
  for (const TRow& row : rows) {
    std::string normalised;
    if (!ledger::NormaliseTime(row.time, normalised)) {
      unreadable.push_back(row.id);
      continue;
    }
    w.BindText(":t", normalised).BindInt(":id", row.id);
    w.Execute();
    ++changed;
  }
  return changed;
}

// "M-Pesa payments 2 (rows 4, 9)": where the unreadable times are.
std::string DescribeUnreadable(const TTimeColumn& col, const std::vector<int64_t>& ids) {
  constexpr size_t kIdsNamed = 5;
  std::string text =
      std::string(col.label) + " " + std::to_string(ids.size()) + " (row" + (ids.size() == 1 ? " " : "s ");
  for (size_t i = 0; i < ids.size() && i < kIdsNamed; ++i) text += (i ? ", " : "") + std::to_string(ids[i]);
  if (ids.size() > kIdsNamed) text += ", ...";
  return text + ")";
}

}  // namespace

void TShopDB::UpgradeStoredTimes() {
  TSqlConnection& c = *connection_;
  {
    TQuery q(c, "SELECT name FROM ledger_upgrades WHERE name = :n;");
    q.BindText(":n", kUpgradeName);
    q.Open();
    if (!q.Eof()) return;
  }
  int changed = 0, unreadable = 0;
  std::string note;
  for (const TTimeColumn& col : kTimeColumns) {
    std::vector<int64_t> ids;
    changed += ConvertColumn(c, col, ids);
    if (ids.empty()) continue;
    unreadable += static_cast<int>(ids.size());
    note += (note.empty() ? "" : "; ") + DescribeUnreadable(col, ids);
  }
  TQuery w(c,
           "INSERT INTO ledger_upgrades (name, done_at, changed, unreadable, note) "
           "VALUES (:n, :at, :changed, :unreadable, :note);");
  w.BindText(":n", kUpgradeName)
      .BindText(":at", platform::NowText("%Y-%m-%d %H:%M:%S"))
      .BindInt(":changed", changed)
      .BindInt(":unreadable", unreadable)
      .BindText(":note", note);
  w.Execute();
}

TStoredTimeUpgrade TShopDB::StoredTimeUpgrade() {
  TStoredTimeUpgrade upgrade;
  // A read-only view of a ledger this version never opened has no record.
  if (OpenQuery("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name = 'ledger_upgrades';")
          ->Int("n") == 0)
    return upgrade;
  auto q = NewQuery("SELECT * FROM ledger_upgrades WHERE name = :n;");
  q->BindText(":n", kUpgradeName);
  q->Open();
  if (q->Eof()) return upgrade;
  upgrade.done = true;
  upgrade.doneAt = q->Text("done_at");
  upgrade.changed = static_cast<int>(q->Int("changed"));
  upgrade.unreadable = static_cast<int>(q->Int("unreadable"));
  upgrade.note = q->Text("note");
  return upgrade;
}

std::string TStoredTimeUpgrade::Notice() const {
  if (unreadable == 0) return std::string();
  return std::to_string(unreadable) +
         " stored time(s) from an older version could not be read and are kept as they were typed: " + note +
         ". Reports of a period may leave them out.";
}
