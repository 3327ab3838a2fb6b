// Heavy work beside the counter, measured by what the cashiers feel: the
// longest a sale takes while a restore or an import runs, and the sale p99
// while slow uploads trickle in from another address.
#include "heavy_bench.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Goes to standard error, so the tables that PrintHeavyFigures writes to standard output stay free
// of progress lines.
void Progress(const std::string& text) { std::cerr << "  " << text << std::endl; }

// Throws and so ends the running step before it adds its name to `ran`.
void Check(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("check failed: " + what);
}

double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The items text doubles as the sale's identity: RestoreStep looks for it in the ledger files
// afterwards.
std::string CashSale(const std::string& items) {
  return json{{"paymentMode", "Cash"}, {"cashKES", 100}, {"itemsDesc", items}}.dump();
}

// Cashiers selling without pause on threads of their own until stopped,
// each sale's wall time and outcome kept.
class TCashiers {
 public:
  // The threads start in the constructor body, when all the members they use are already
  // initialised. Port, number and tag are captured by value because the threads outlive this call.
  TCashiers(uint16_t port, int count, const std::string& tag) {
    for (int c = 0; c < count; ++c) {
      threads_.emplace_back([this, port, c, tag] {
        for (int n = 0; !stop_; ++n) {
          // Cashier 2's eighteenth sale under the tag "restore" is "restore 2-17", so no two sales
          // of one group share a text.
          const std::string items = tag + " " + std::to_string(c) + "-" + std::to_string(n);
          try {
            // Sent before the lock is taken, so that the cashiers sell at the same time and wait
            // for each other only while noting results.
            THttpReply r = Http(port, "POST", "/api/sale", CashSale(items));
            std::lock_guard<std::mutex> guard(mutex_);
            longestMs_ = std::max(longestMs_, r.ms);
            // Both the status and the start of the body must agree. A 200 whose body starts
            // otherwise counts as refused, as does an exchange that throws.
            if (r.status == 200 && r.body.rfind("{\"ok\":true", 0) == 0) {
              answered_.push_back(items);
            } else {
              ++refused_;
            }
          } catch (const std::exception&) {
            std::lock_guard<std::mutex> guard(mutex_);
            ++refused_;
          }
        }
      });
    }
  }
  // Joins the threads also when a step leaves by an exception; destroying a joinable std::thread
  // would end the program.
  ~TCashiers() { Stop(); }
  void Stop() {
    // The flag is looked at between sales, so each thread finishes the sale it is in before it can
    // be joined. Calling Stop again is harmless because joined threads are skipped.
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // Starts the longest wait afresh (the work to measure begins).
  void Mark() {
    std::lock_guard<std::mutex> guard(mutex_);
    longestMs_ = 0;
  }
  double LongestMs() {
    std::lock_guard<std::mutex> guard(mutex_);
    return longestMs_;
  }
  // This and Refused read without the lock, so call them only after Stop has joined the threads,
  // as both steps here do.
  const std::vector<std::string>& Answered() const { return answered_; }
  int Refused() const { return refused_; }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<std::string> answered_;
  int refused_ = 0;
  double longestMs_ = 0;
};

// Collects the texts of the sales made under the tag "restore"; the pattern has to match the tag
// RestoreStep gives its cashiers. A file that cannot be opened or queried gives an empty set.
std::set<std::string> SaleItems(const std::string& path) {
  std::set<std::string> items;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT items_summary FROM sales WHERE items_summary LIKE 'restore %'", -1, &s,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) items.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
  }
  // SQLite wants the handle closed even when opening failed, and accepts a null one.
  sqlite3_close(db);
  return items;
}

// The backup is taken before the cashiers start, so none of their sales is in the archive. That is
// why the sales answered are looked for afterwards both in the live ledger and in the copy set
// aside beside it.
void RestoreStep(TServerChild& server, const std::string& folder, THeavyFigures& f) {
  Progress("restore by file while three cashiers sell");
  const uint16_t port = server.Port();
  const std::string password = "bench-heavy-2024";
  const std::string db = folder + "/data/tendaro.sqlite3";
  f.ledgerMiB = MiB(static_cast<double>(fs::file_size(db)));
  THttpReply backup = Http(port, "POST", "/api/orvane/backup/run-now",
                           json{{"passphrase", password}, {"localFolder", folder + "/backups"}}.dump());
  // Only the first 300 characters of the reply go into the message, which keeps a long body out of
  // the error.
  Check(backup.status == 200, "backup: " + backup.body.substr(0, 300));
  const std::string archive = json::parse(backup.body)["localPath"].get<std::string>();

  TCashiers cashiers(port, 3, "restore");
  // Gives the cashiers time to be selling steadily before the measured work begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Reset just before the restore, so that the backup's own memory use does not count towards the
  // peak read below.
  server.ResetPeak();
  f.restoreResidentMiB = static_cast<double>(server.ResidentKiB()) / 1024.0;
  cashiers.Mark();
  // This thread waits here for the whole restore while the cashiers go on selling on theirs.
  THttpReply restore =
      Http(port, "POST", "/api/orvane/backup/restore", json{{"passphrase", password}, {"filePath", archive}}.dump());
  // The longest wait and the peak are read before the pause below, in which the cashiers sell on
  // without a restore running.
  f.restoreLongestSaleMs = cashiers.LongestMs();
  f.restorePeakMiB = static_cast<double>(server.PeakKiB()) / 1024.0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cashiers.Stop();
  Check(restore.status == 200, "restore: " + restore.body.substr(0, 300));
  f.restoreSeconds = restore.ms / 1000.0;
  f.restoreSalesAnswered = static_cast<int>(cashiers.Answered().size());
  f.restoreSalesHeld = cashiers.Refused();
  const std::set<std::string> live = SaleItems(db), safety = SaleItems(db + ".pre_restore.bak");
  // A sale counts as lost only when it was answered as made and its text is in neither file.
  for (const std::string& items : cashiers.Answered())
    if (!live.count(items) && !safety.count(items)) ++f.restoreSalesLost;
  // Comes last, so a step that throws is not listed as run.
  f.ran.insert("restore");
}

void ImportStep(TServerChild& server, THeavyFigures& f) {
  f.importRows = 200000;
  Progress("statement import of " + std::to_string(f.importRows) + " rows while a cashier sells");
  std::string csv = "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\n";
  csv.reserve(static_cast<size_t>(f.importRows) * 64);
  char line[128];
  for (int i = 0; i < f.importRows; ++i) {
    // Row 61 becomes HVY0000061, 2026-11-06 10:01:01, 0712000061, Customer 61, 111.00. The receipt
    // number carries the row number, so no two rows of the statement share one.
    std::snprintf(line, sizeof line, "HVY%07d,2026-11-%02d 10:%02d:%02d,0712%06d,Customer %d,%d.00\n", i, 1 + i % 28,
                  i % 60, (i / 60) % 60, i % 1000000, i, 50 + i % 5000);
    csv += line;
  }
  // The whole body is built before the cashier starts, so that this work does not compete with the
  // sales being timed.
  const std::string body = json{{"csvText", csv}}.dump();
  TCashiers cashier(server.Port(), 1, "import");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cashier.Mark();
  THttpReply reply = Http(server.Port(), "POST", "/api/import-mpesa-csv", body);
  f.importLongestSaleMs = cashier.LongestMs();
  cashier.Stop();
  Check(reply.status == 200, "import: " + reply.body.substr(0, 300));
  const json result = json::parse(reply.body);
  // Rows already in the ledger come back as duplicates, so a second run over the same folder still
  // adds up. A missing field counts as 0 and fails the check.
  Check(result.value("added", 0) + result.value("dupes", 0) == f.importRows, "import counts: " + reply.body);
  f.importSeconds = reply.ms / 1000.0;
  f.importSales = static_cast<int>(cashier.Answered().size());
  f.ran.insert("import");
}

// An IPv4 address of this machine other than loopback ("" when none).
std::string OtherAddress() {
  ifaddrs* list = nullptr;
  std::string found;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before its family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    // Skips the whole 127.x.x.x range. The text is copied into `found`, so it stays valid once the
    // list is freed.
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  freeifaddrs(list);
  return found;
}

// A connection to the server's port on `address`, from that address.
int ConnectFrom(const std::string& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  // No bind is needed: a connection to one of the machine's own addresses also takes that address
  // as its source. On success the caller owns the descriptor and closes it.
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sells one after another on the calling thread, so the figures are those of a single cashier.
// Refused sales are timed too, and `refused` is added to, not reset.
TStats Sales(uint16_t port, int count, int& refused) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    THttpReply r = Http(port, "POST", "/api/sale", CashSale("uploads " + std::to_string(i)));
    if (r.status != 200) ++refused;
    ms.push_back(r.ms);
  }
  return Summarise(ms);
}

void UploadsStep(TServerChild& server, THeavyFigures& f) {
  const uint16_t port = server.Port();
  int ignored = 0;
  // Measured before the address is looked up, so this figure is filled even when the uploads are
  // skipped; the step is then not listed in `ran` and prints as a dash.
  f.saleQuiet = Sales(port, 300, ignored);
  f.uploadsFrom = OtherAddress();
  if (f.uploadsFrom.empty()) {
    Progress("uploads: no address other than loopback on this machine; skipped");
    return;
  }
  Progress("three uploads announced at 32 MiB trickling at 12 KB/s from " + f.uploadsFrom);
  std::atomic<bool> stop{false};
  std::vector<std::thread> uploads;
  for (int u = 0; u < 3; ++u) {
    uploads.emplace_back([&, u] {
      int fd = ConnectFrom(f.uploadsFrom, port);
      if (fd < 0) return;
      // Announces 33,554,432 bytes (32 MiB) and opens a JSON string that is never closed, so the
      // request stays incomplete for as long as it runs.
      const std::string head = "POST /api/import-mpesa-csv HTTP/1.1\r\nHost: " + f.uploadsFrom + ":" +
                               std::to_string(port) +
                               "\r\nContent-Type: application/json\r\nContent-Length: 33554432\r\n\r\n{\"csvText\":\"";
      bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      // 1200 bytes every 100 ms make 12,000 bytes a second. At that pace 32 MiB would take over 46
      // minutes, far longer than the sales measured beside it.
      const std::string piece(1200, 'a' + u);
      // Ends when the measurement is over or when the server closes the connection and send fails.
      while (open && !stop) {
        open = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      close(fd);
    });
  }
  // Lets all three uploads get under way before the first sale is timed.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  f.saleBesideUploads = Sales(port, 600, f.uploadsRefused);
  stop = true;
  for (auto& t : uploads) t.join();
  f.ran.insert("uploads");
}

bool Wanted(const std::set<std::string>& only, const std::string& step) { return only.empty() || only.count(step); }

}  // namespace

// The order is fixed whatever order `only` was given in. The restore comes last, so the ledger it
// backs up has already been through the sales and the import of the other steps.
void RunHeavySteps(TServerChild& server, const std::string& folder, int64_t size, const std::set<std::string>& only,
                   THeavyFigures& figures) {
  figures.size = size;
  if (Wanted(only, "uploads")) UploadsStep(server, figures);
  if (Wanted(only, "import")) ImportStep(server, figures);
  if (Wanted(only, "restore")) RestoreStep(server, folder, figures);
}

// Prints a Markdown table with one column per run, and nothing at all when no run completed a
// step.
void PrintHeavyFigures(const std::vector<THeavyFigures>& runs) {
  bool any = false;
  for (const auto& r : runs) any = any || !r.ran.empty();
  if (!any) return;
  std::cout << "\n### Heavy work beside the counter\n\n| Figure | Goal |";
  for (const auto& r : runs) std::cout << " " << r.size << " sales |";
  std::cout << "\n|---|---|";
  for (size_t i = 0; i < runs.size(); ++i) std::cout << "---|";
  std::cout << "\n";
  struct TRow {
    const char* step;
    const char* figure;
    const char* goal;
    // A plain function pointer is enough because the lambdas below capture nothing. `step` has to
    // equal the name the step inserts into `ran`, or its rows are left out.
    std::string (*cell)(const THeavyFigures&);
  };
  const TRow rows[] = {
      {"restore", "Restore by file: time (s), ledger (MiB)", "under 5 s at 300,000",
       [](const THeavyFigures& r) { return Fixed(r.restoreSeconds, 2) + " s, " + Fixed(r.ledgerMiB, 1) + " MiB"; }},
      {"restore", "Restore: server resident before / peak (MiB)", "-",
       [](const THeavyFigures& r) { return Fixed(r.restoreResidentMiB, 1) + " / " + Fixed(r.restorePeakMiB, 1); }},
      {"restore", "Restore: longest sale wait (ms) of 3 cashiers", "under 2000",
       [](const THeavyFigures& r) { return Fixed(r.restoreLongestSaleMs, 0); }},
      {"restore", "Restore: sales answered / told to retry / answered and lost", "lost 0",
       [](const THeavyFigures& r) {
         return std::to_string(r.restoreSalesAnswered) + " / " + std::to_string(r.restoreSalesHeld) + " / " +
                std::to_string(r.restoreSalesLost);
       }},
      {"import", "Statement import: rows, time (s), rows/s", "over 20,000 rows/s",
       [](const THeavyFigures& r) {
         // The division is guarded because the time may be 0; 200,000 rows in 4 s print as
         // 50000/s.
         return std::to_string(r.importRows) + ", " + Fixed(r.importSeconds, 2) + " s, " +
                Fixed(r.importSeconds > 0 ? r.importRows / r.importSeconds : 0, 0) + "/s";
       }},
      {"import", "Import: longest sale wait (ms), sales made meanwhile", "under 50 ms",
       [](const THeavyFigures& r) {
         return Fixed(r.importLongestSaleMs, 1) + " ms, " + std::to_string(r.importSales);
       }},
      {"uploads", "Sale median / p99 (ms), quiet", "-",
       [](const THeavyFigures& r) { return Fixed(r.saleQuiet.median, 2) + " / " + Fixed(r.saleQuiet.p99, 2); }},
      {"uploads", "Sale median / p99 (ms) beside 3 slow 32 MiB uploads from another address; refused", "none refused",
       [](const THeavyFigures& r) {
         return Fixed(r.saleBesideUploads.median, 2) + " / " + Fixed(r.saleBesideUploads.p99, 2) + "; " +
                std::to_string(r.uploadsRefused) + " (from " + r.uploadsFrom + ")";
       }},
  };
  for (const TRow& row : rows) {
    bool shown = false;
    // A row appears when at least one run did its step; the runs that did not get a dash in that
    // row.
    for (const auto& r : runs) shown = shown || r.ran.count(row.step);
    if (!shown) continue;
    std::cout << "| " << row.figure << " | " << row.goal << " |";
    for (const auto& r : runs) std::cout << " " << (r.ran.count(row.step) ? row.cell(r) : std::string("-")) << " |";
    std::cout << "\n";
  }
}

}  // namespace bench
