// Login limits per client address, across its sessions, on a clock the test moves.
#include <gtest/gtest.h>

#include <string>

#include "login_limits.h"

namespace {

using namespace std::chrono_literals;
using Clock = LoginLimits::Clock;

struct LoginLimitsTest : ::testing::Test {
    Clock::time_point now = Clock::time_point{} + 1000h;
    LoginLimits limits;
};

TEST_F(LoginLimitsTest, WaitingSessionsAreCountedPerAddress) {
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(limits.admit("192.0.2.1", now)) << k;
    EXPECT_FALSE(limits.admit("192.0.2.1", now));
    EXPECT_TRUE(limits.admit("192.0.2.2", now));
    limits.release("192.0.2.1");
    EXPECT_TRUE(limits.admit("192.0.2.1", now));
    EXPECT_FALSE(limits.admit("192.0.2.1", now));
}

TEST_F(LoginLimitsTest, WrongTokensFromManySessionsGrowOneDelayThenLockTheAddress) {
    const Clock::duration expected[] = {1s, 2s, 3s, 4s, 5s, 5s, 5s, 5s, 5s, 5s};
    for (int k = 0; k < 10; ++k) {
        ASSERT_FALSE(limits.lockedFor("192.0.2.1", now)) << k;
        EXPECT_EQ(limits.failed("192.0.2.1", now).delay, expected[k]) << k;
        now += 100ms;
    }
    const auto locked = limits.lockedFor("192.0.2.1", now);
    ASSERT_TRUE(locked);
    EXPECT_GT(*locked, 299s);
    EXPECT_FALSE(limits.lockedFor("192.0.2.9", now));  // another address is not held
    now += 301s;
    EXPECT_FALSE(limits.lockedFor("192.0.2.1", now));
    EXPECT_EQ(limits.failed("192.0.2.1", now).delay, 1s);  // afresh after the lockout
}

TEST_F(LoginLimitsTest, TheRightTokenOrTimeForgetsFailures) {
    for (int k = 0; k < 9; ++k) limits.failed("192.0.2.1", now);
    limits.succeeded("192.0.2.1");
    EXPECT_EQ(limits.failed("192.0.2.1", now).delay, 1s);

    for (int k = 0; k < 8; ++k) limits.failed("192.0.2.3", now);
    now += 301s;
    EXPECT_EQ(limits.failed("192.0.2.3", now).delay, 1s);
    EXPECT_FALSE(limits.lockedFor("192.0.2.3", now));
}

TEST_F(LoginLimitsTest, AtMostOneLogLinePerAddressAMinuteWithTheCount) {
    const auto first = limits.failed("192.0.2.1", now);
    ASSERT_TRUE(first.log);
    EXPECT_EQ(*first.log, "login from 192.0.2.1: 1 wrong token");
    for (int k = 0; k < 11; ++k) {
        now += 1s;
        if (!limits.lockedFor("192.0.2.1", now)) {
            EXPECT_FALSE(limits.failed("192.0.2.1", now).log) << k;
        }
    }
    EXPECT_TRUE(limits.dueLog(now).empty());
    now += 60s;
    const auto due = limits.dueLog(now);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0], "login from 192.0.2.1: 9 wrong tokens since the last line; locked out for 300 s");
    EXPECT_TRUE(limits.dueLog(now + 120s).empty());
}

TEST_F(LoginLimitsTest, MemoryIsBoundedWhateverTheAddresses) {
    LoginRules rules;
    rules.addresses = 16;
    LoginLimits small(rules);
    for (int k = 0; k < 1000; ++k) {
        small.failed("198.51.100." + std::to_string(k), now);
        now += 1s;
    }
    EXPECT_LE(small.remembered(), 16u);
    // An address that only came and went is not kept at all.
    EXPECT_TRUE(limits.admit("192.0.2.7", now));
    limits.release("192.0.2.7");
    EXPECT_EQ(limits.remembered(), 0u);
}

}  // namespace
