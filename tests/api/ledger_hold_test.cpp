// While a restore holds the ledger, a sale waits a bounded time: answered
// when the hold ends soon, told to try again when it does not.
#include <chrono>
#include <thread>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

class LedgerHoldTest : public testing_support::ServerTest {
 protected:
  // Holds the ledger for `ms` on a thread of its own.
  std::thread Hold(int ms) {
    std::thread holder(
        [this, ms] { api_->RunWithLedgerHeld([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return holder;
  }
  nlohmann::json Sale() { return {{"paymentMode", "Cash"}, {"cashKES", 100}, {"itemsDesc", "held"}}; }
};

TEST_F(LedgerHoldTest, ASaleWaitsABoundedTimeThenIsToldToTryAgain) {
  std::thread shortHold = Hold(400);
  auto waited = Post("/api/sale", Sale());
  shortHold.join();
  EXPECT_EQ(waited.status, 200);
  EXPECT_EQ(waited.Json()["ok"], true) << waited.body;

  std::thread longHold = Hold(4500);
  const auto begin = Clock::now();
  auto refused = Post("/api/sale", Sale());
  const auto took = Clock::now() - begin;
  auto state = Get("/api/state");
  longHold.join();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"ok":false,"error":"Restoring records, try again in a moment"})");
  EXPECT_EQ(refused.headers["retry-after"], "2");
  EXPECT_GE(took, std::chrono::milliseconds(1300));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_EQ(state.status, 503);
  EXPECT_EQ(Post("/api/sale", Sale()).Json()["ok"], true);
}

}  // namespace
