/*
 * Confirms that a freshly started server answers with its seeded shop name.
 */
#include "test_support.h"

using testing_support::ServerTest;

TEST_F(ServerTest, StateAnswersWithTheSeededSettings) {
  auto r = Get("/api/state");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["settings"]["shopName"], "Our Shop / Business");
}
