// The per-address budget of what is kept: a burst, then a steady rate; addresses apart; a clock
// that goes back; full buckets forgotten so that the table stays small.

#include "server/lists/ByteBudget.h"

#include <gtest/gtest.h>

#include <string>

TEST(ByteBudget, ABurstThenTheRateForEachAddressApart)
{
    ByteBudget budget(1000, 100); // 1,000 bytes at once, 100 a second
    EXPECT_TRUE(budget.Take("a", 600, 0));
    EXPECT_TRUE(budget.Take("a", 400, 0));
    EXPECT_FALSE(budget.Take("a", 1, 0));         // spent
    EXPECT_TRUE(budget.Take("b", 1000, 0));       // another address has its own
    EXPECT_FALSE(budget.Take("a", 150, 1000));    // a second brings 100
    EXPECT_TRUE(budget.Take("a", 100, 1000));     // what was refused took nothing
    EXPECT_FALSE(budget.Take("a", 50, 500));      // a clock that went back brings nothing
    EXPECT_TRUE(budget.Take("a", 1000, 100'000)); // never more than the burst
    EXPECT_FALSE(budget.Take("a", 1, 100'000));
}

TEST(ByteBudget, FullBucketsAreForgotten)
{
    ByteBudget budget(1000, 100);
    for (int i = 0; i < 500; ++i)
        budget.Take("10.0.0." + std::to_string(i), 10, 0);
    EXPECT_EQ(budget.Keys(), 500u);
    // A minute on, all of them are full again: only the one that spends now is kept.
    budget.Take("10.0.1.1", 10, 61'000);
    EXPECT_EQ(budget.Keys(), 1u);
}
