// Concurrent sales through the real server racing for one confirmation code.
#include <atomic>
#include <thread>
#include <vector>

#include "payment_sources.h"
#include "test_support.h"

using testing_support::HttpCall;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

class SaleRaceTest : public ServerTest {
 protected:
  PinnedClock clock_{2025, 7, 1, 12, 0, 0};
  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
};

// Several counters post a sale with the same confirmation code at once:
// exactly one is stored, the others are told the code was already used.
TEST_F(SaleRaceTest, ConcurrentSalesWithOneCodeStoreExactlyOne) {
  bool duplicate = false;
  std::string error;
  ASSERT_TRUE(db_->AddInbox("QL50000001", "0712345678", "Kamau", 900, "2025-07-01 11:59:00", duplicate, error,
                            ledger::kSourceTyped));

  constexpr int kCounters = 8;
  const std::string body = nlohmann::json{
      {"paymentMode", "M-Pesa"},
      {"mpesaCode", "QL50000001"},
      {"mpesaKES", 900},
      {"itemsDesc",
       "1 x Mattress"}}.dump();
  // Serves as a starting line: each thread adds one and waits until all eight are counted, so the
  // requests leave close together and really compete.
  std::atomic<int> ready{0};
  // Sized before the threads start, so each one writes only its own element and the vector never
  // moves.
  std::vector<testing_support::HttpResponse> replies(kCounters);
  std::vector<std::thread> counters;
  for (int i = 0; i < kCounters; ++i) {
    // i is copied because the loop goes on changing it while the threads run.
    counters.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kCounters) std::this_thread::yield();
      replies[i] = HttpCall(port_, "POST", "/api/sale", body);
    });
  }
  // All threads are joined before the first ASSERT, which may leave the test early; destroying a
  // running std::thread would end the program.
  for (auto& t : counters) t.join();

  int succeeded = 0, reused = 0;
  for (const auto& r : replies) {
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.Json();
    if (j["ok"] == true) {
      ++succeeded;
    } else if (j["error"].get<std::string>().rfind("STOP! DUPLICATE CODE REUSE BLOCKED — Code QL50000001", 0) == 0) {
      ++reused;
    }
  }
  EXPECT_EQ(succeeded, 1);
  // One success and seven refusals account for all eight replies, so no other error can hide among
  // them. Each refusal must also be logged as a fraud attempt.
  EXPECT_EQ(reused, kCounters - 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales WHERE mpesa_code = 'QL50000001' AND verified_mpesa = 1;"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts WHERE alert_kind = 'DUPLICATE_REUSE';"), kCounters - 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox WHERE status = 'LINKED';"), 1);
}

}  // namespace
