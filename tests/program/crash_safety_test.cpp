// The built program killed outright (SIGKILL) again and again while several
// counters sell at once: no answered sale is lost, no sale is half-written,
// and the database stays sound.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "program_support.h"
#include "test_support.h"

using program_support::Child;
using program_support::CopyProgramInto;
using program_support::Launch;
using program_support::ReadListeningPort;
using program_support::WaitExit;
using testing_support::HttpCall;
using testing_support::TempFolder;

namespace {

// The most rounds the kill loop runs. It also ends after 40 seconds, and the test asks for at
// least 20 completed rounds, so a slow machine may miss up to four of them.
constexpr int kKills = 24;
constexpr int kClients = 3;
// Far more than the counters can sell in one run. A refused sale fails the test, so stock must not
// run out.
constexpr int kInitialStock = 100000;

// A product as the test created it. The id stays 0 until it is looked up by name in the state
// reply.
struct TProduct {
  int id = 0;
  std::string name;
  double price = 0;
};

// A sale the program answered with "ok" true.
struct TAnsweredSale {
  std::string saleNo;
  std::string code;  // empty for a cash sale
  double total = 0;
};

class CrashSafety : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so a child left by a failed ASSERT is ended while its
  // folder member still exists.
  ~CrashSafety() override { Stop(); }

  // Starts the program and publishes its port; false when it did not come up.
  bool Start() {
    // The child is stored before its start line is checked, so a start that fails there can still
    // be ended by Stop().
    child_ = Launch(program_, {"--headless"});
    if (child_.pid <= 0) return false;
    std::string line;
    uint16_t port = ReadListeningPort(child_.out, &line);
    if (!port) {
      ADD_FAILURE() << "start-up said: " << line;
      return false;
    }
    port_ = port;
    return true;
  }

  // Ends the child with no chance to finish its work. The port goes to 0 first, so the counters
  // begin no new round against a dying program; a call already under way simply fails. Waiting for
  // the end matters before the next Start(), because a second start on a folder still in use is
  // refused. The expected -1 proves that the signal ended the program and that it had not exited
  // by itself beforehand.
  void Kill() {
    if (child_.pid <= 0) return;
    port_ = 0;
    kill(child_.pid, SIGKILL);
    EXPECT_EQ(WaitExit(child_.pid), -1);
    close(child_.out);
    child_ = {};
  }

  // The orderly end, for the destructor. After Kill() the pid is -1 again, so this does nothing.
  void Stop() {
    if (child_.pid <= 0) return;
    kill(child_.pid, SIGTERM);
    WaitExit(child_.pid);
    close(child_.out);
    child_ = {};
  }

  // Must stay declared before program_, whose initialiser copies the executable into it.
  TempFolder folder_;
  std::string program_ = CopyProgramInto(folder_);
  Child child_;
  // Written by the test thread and read by the counters without a lock, hence atomic; 0 means no
  // program is up.
  std::atomic<uint16_t> port_{0};
};

TEST_F(CrashSafety, KilledAtRandomMomentsTheLedgerKeepsEveryAnsweredSaleWhole) {
  // The trace prints the seed on a failure. The same seed repeats the pauses between kills, but
  // not how the threads interleave.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  ASSERT_TRUE(Start());
  std::vector<TProduct> products;
  for (int i = 1; i <= kClients; ++i) {
    TProduct p;
    p.name = "Crash Test Soap " + std::to_string(i);
    // Prices are 50, 60 and 70, so a sale stored with another counter's product shows up as a
    // wrong total.
    p.price = 40 + 10 * i;
    auto reply = HttpCall(port_, "POST", "/api/product",
                          json{{"name", p.name}, {"unitPrice", p.price}, {"stockQty", kInitialStock}}.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(reply.Json()["ok"], true) << reply.body;
    products.push_back(p);
  }
  const json state = HttpCall(port_, "GET", "/api/state").Json();
  for (const auto& row : state["products"]) {
    for (TProduct& p : products)
      if (row["name"] == p.name) p.id = row["id"].get<int>();
  }
  for (const TProduct& p : products) ASSERT_GT(p.id, 0) << p.name;

  // The counters: each sells its own product, cash and M-Pesa in turn. An
  // M-Pesa sale records its confirmation first, as the cashier would.
  std::atomic<bool> stop{false};
  // Guards the list while the counters append to it. The checks further down read it without the
  // lock, which is sound because the threads have been joined by then.
  std::mutex answeredMutex;
  std::vector<TAnsweredSale> answered;
  std::atomic<int> attempts{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The counter's number is captured by value because the loop goes on changing it. The rest is
    // captured by reference and outlives the threads, which are joined in this test.
    clients.emplace_back([&, c] {
      const TProduct& product = products[c];
      for (int n = 0; !stop; ++n) {
        // Read once per round, so the test for 0 and both calls use the same value even if a kill
        // clears the port in between.
        const uint16_t port = port_;
        if (!port) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        json sale = {{"productID", product.id}, {"qty", 1}};
        std::string code;
        if (n % 2 == 0) {
          sale["paymentMode"] = "Cash";
        } else {
          // Unique per counter and round: counter 1 in round 3 sends QCRASH1X3. The round number
          // also rises after a lost answer, so no code is sent twice.
          code = "QCRASH" + std::to_string(c) + "X" + std::to_string(n);
          auto confirmation =
              HttpCall(port, "POST", "/api/mpesa/incoming",
                       json{{"txCode", code}, {"phone", "0712345678"}, {"amountKES", product.price}}.dump());
          if (confirmation.status != 200) continue;  // killed meanwhile: the next sale starts afresh
          sale["paymentMode"] = "M-Pesa";
          sale["mpesaCode"] = code;
        }
        // Counts sales sent, including those whose answer is lost; a round that ends at the
        // confirmation is not counted.
        ++attempts;
        auto reply = HttpCall(port, "POST", "/api/sale", sale.dump());
        if (reply.status != 200) continue;  // no answer: the sale may or may not be there
        // Parsing without exceptions turns a broken body into a non-object, which is reported as a
        // failure below. An exception leaving the thread would end the whole test program.
        json body = json::parse(reply.body, nullptr, false);
        if (body.is_object() && body.value("ok", false)) {
          std::lock_guard<std::mutex> guard(answeredMutex);
          // Noted only after the program said ok, so this list is what the ledger must contain.
          // The quantity is 1, so the price is also the total.
          answered.push_back({body["saleNo"].get<std::string>(), code, product.price});
        } else {
          ADD_FAILURE() << "a sale was refused: " << reply.body;
        }
      }
    });
  }

  int kills = 0;
  const auto begin = std::chrono::steady_clock::now();
  // A failed restart breaks out before the count goes up, so a kill counts only once the program
  // is serving again.
  for (; kills < kKills && std::chrono::steady_clock::now() - begin < std::chrono::seconds(40); ++kills) {
    // The pause runs from the moment the program is listening, 30 to 300 ms, so kills land both
    // early and well into selling.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 300)(random)));
    Kill();
    if (!Start()) break;
  }
  // Lets the last start answer some sales. Then the counters finish their rounds and are joined,
  // and the final kill leaves the ledger without an orderly close too.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  for (auto& t : clients) t.join();
  Kill();
  EXPECT_GE(kills, 20);

  // Opened once no child holds the file; SQLite recovers what the kill left behind.
  TShopDB db(folder_.Path() + "data/tendaro.sqlite3");
  auto integrity = db.OpenQuery("PRAGMA integrity_check;");
  EXPECT_EQ(integrity->Text("integrity_check"), "ok");

  // Every answered sale is there, as answered.
  EXPECT_GT(answered.size(), 20u) << attempts << " attempts";
  // Checked one way only: the ledger may hold more sales than were answered, since a kill can come
  // after the sale is stored and before the reply. A cash sale is expected to read back with an
  // empty code.
  for (const TAnsweredSale& a : answered) {
    TSaleRecord sale;
    ASSERT_TRUE(db.GetSale(a.saleNo, sale)) << a.saleNo << " was answered but is gone";
    EXPECT_EQ(sale.mpesa_code, a.code) << a.saleNo;
    EXPECT_DOUBLE_EQ(sale.total_kes, a.total) << a.saleNo;
  }

  // Stock: each product went down by exactly the number of its sales.
  for (const TProduct& p : products) {
    // Counts answered and unanswered sales alike: if 40 are stored, stock must be 99960. A
    // difference means a sale and its stock change were split by a kill. The pattern runs on to
    // the opening bracket, so the name must end there and "Soap 1" could not match "Soap 10".
    auto q = db.NewQuery(
        "SELECT (SELECT stock_qty FROM products WHERE id = :id) AS stock, "
        "(SELECT COUNT(*) FROM sales WHERE items_summary LIKE :items) AS sold;");
    q->BindInt(":id", p.id).BindText(":items", "1 x " + p.name + " (@%");
    q->Open();
    EXPECT_GT(q->Int("sold"), 0) << p.name;
    EXPECT_EQ(kInitialStock - q->Int("stock"), q->Int("sold")) << p.name;
  }

  // M-Pesa: a sale carries its code exactly when the confirmation is linked
  // to it, and it is verified.
  auto unlinked = db.OpenQuery(
      "SELECT COUNT(*) AS n FROM sales s WHERE s.mpesa_code IS NOT NULL AND (s.verified_mpesa <> 1 OR NOT EXISTS "
      "(SELECT 1 FROM mpesa_inbox i WHERE i.tx_code = s.mpesa_code AND i.status = 'LINKED' "
      "AND i.linked_sale_no = s.sale_no));");
  EXPECT_EQ(unlinked->Int("n"), 0);
  // The same link from the other side: a confirmation marked as linked must point to a sale that
  // carries its code. A confirmation with no sale at all is allowed, since a kill can fall between
  // the two calls.
  auto orphaned = db.OpenQuery(
      "SELECT COUNT(*) AS n FROM mpesa_inbox i WHERE i.status = 'LINKED' AND NOT EXISTS "
      "(SELECT 1 FROM sales s WHERE s.sale_no = i.linked_sale_no AND s.mpesa_code = i.tx_code);");
  EXPECT_EQ(orphaned->Int("n"), 0);
  auto claimedButUnlinked = db.OpenQuery(
      "SELECT COUNT(*) AS n FROM mpesa_inbox i WHERE i.status <> 'LINKED' AND EXISTS "
      "(SELECT 1 FROM sales s WHERE s.mpesa_code = i.tx_code);");
  EXPECT_EQ(claimedButUnlinked->Int("n"), 0);
  // Without a single M-Pesa sale the three link checks above would pass on nothing.
  auto mpesaSales = db.OpenQuery("SELECT COUNT(*) AS n FROM sales WHERE mpesa_code IS NOT NULL;");
  EXPECT_GT(mpesaSales->Int("n"), 0);
  std::printf("%d kills, %d sales tried, %zu answered ok, %lld in the ledger (%lld by M-Pesa)\n", kills,
              attempts.load(), answered.size(),
              static_cast<long long>(db.OpenQuery("SELECT COUNT(*) AS n FROM sales;")->Int("n")),
              static_cast<long long>(mpesaSales->Int("n")));
}

}  // namespace
