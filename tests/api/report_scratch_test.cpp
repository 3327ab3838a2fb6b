// The scratch budget of report documents: a few per address, a few more in
// all, none while the bytes held are over the limit, and every place given
// back when its reply is done.
#include "report_scratch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ScratchBudget, PlacesPerAddressAndInTotalAreGivenBackWithTheirReplies) {
  api::TScratchBudget budget(api::TScratchLimits{2, 3, 1000});
  auto a1 = budget.Take("192.168.1.20");
  auto a2 = budget.Take("192.168.1.20");
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(budget.Take("192.168.1.20")) << "a third document of one address";
  auto b1 = budget.Take("127.0.0.1");
  ASSERT_TRUE(b1);
  EXPECT_FALSE(budget.Take("192.168.1.30")) << "a fourth document in all";
  a1.reset();
  auto c1 = budget.Take("192.168.1.30");
  ASSERT_TRUE(c1) << "a place given back is free again";
  // Documents over the bytes limit hold every new one back until sent.
  c1->SetBytes(1200);
  b1.reset();
  EXPECT_FALSE(budget.Take("127.0.0.1"));
  c1.reset();
  EXPECT_TRUE(budget.Take("127.0.0.1"));
}

}  // namespace
