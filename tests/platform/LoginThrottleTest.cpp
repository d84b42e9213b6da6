// The delays of failed logins, on a clock the test moves.

#include "LoginThrottle.h"

#include <gtest/gtest.h>

using namespace quillon::bbs;
using namespace std::chrono_literals;

namespace {

class LoginThrottleTest : public ::testing::Test {
protected:
    LoginThrottle::Clock::time_point at(std::chrono::milliseconds offset) const {
        return m_start + offset;
    }
    const QString peer = QStringLiteral("192.0.2.7");
    const QString otherPeer = QStringLiteral("192.0.2.8");
    LoginThrottle::Clock::time_point m_start = LoginThrottle::Clock::now();
};

TEST_F(LoginThrottleTest, EachFailureFromAPeerWaitsTwiceAsLongUpToTheLongestDelay) {
    LoginThrottle throttle;
    // Spread over many accounts, so that no lock-out comes into it.
    const std::vector<long> expected = {50, 100, 200, 400, 800, 1600, 2000, 2000, 2000};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(throttle.failed(peer, int(i), at(1s)).count(), expected[i])
            << "failure " << i + 1;
    EXPECT_EQ(throttle.failed(otherPeer, 1, at(1s)).count(), 50) << "peers count apart";
    throttle.succeeded(peer, 1);
    EXPECT_EQ(throttle.failed(peer, 1, at(1s)).count(), 2000)
        << "a login of one's own does not reset the peer's delays";
    EXPECT_EQ(throttle.failed(peer, 1, at(1s + 16min)).count(), 50)
        << "a quiet quarter of an hour forgets them";
}

// The notify program logs in as every subscriber from one address; a stale
// password now and then between good logins must not grow the delays.
TEST_F(LoginThrottleTest, AFailureBetweenSuccessesKeepsTheFirstDelay) {
    LoginThrottle throttle;
    for (int subscriber = 0; subscriber < 10; ++subscriber) {
        EXPECT_EQ(throttle.failed(peer, 100 + subscriber, at(1s)).count(), 50) << subscriber;
        throttle.succeeded(peer, 200 + subscriber);
    }
}

// Nothing is ever refused unchecked: failures of one account from one peer
// only hold back that account's failed answers there, up to the longest delay.
TEST_F(LoginThrottleTest, AnAccountThatKeepsFailingIsSlowedNeverLockedOut) {
    LoginThrottle throttle;
    const std::vector<long> expected = {50, 100, 200, 400, 800, 1600, 2000, 2000};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(throttle.failed(peer, 7, at(0s)).count(), expected[i]) << "failure " << i + 1;
        throttle.succeeded(peer, 8); // the peer's own good logins between
    }
    EXPECT_EQ(throttle.failed(otherPeer, 7, at(1s)).count(), 50) << "other peers";
    throttle.succeeded(peer, 7);
    EXPECT_EQ(throttle.failed(peer, 7, at(1s)).count(), 50) << "a success forgets the account's";
}

TEST_F(LoginThrottleTest, ItsTablesStayBounded) {
    LoginThrottle::Policy policy;
    policy.maxEntries = 8;
    LoginThrottle throttle(policy);
    for (int i = 0; i < 1000; ++i) {
        throttle.failed(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), i, at(0s));
        ASSERT_LE(throttle.entries(), 16u);
    }
    // The newest entries are kept: the delays in the making still grow.
    for (int i = 0; i < 5; ++i)
        throttle.failed(QStringLiteral("192.0.2.99"), 1, at(1s));
    EXPECT_EQ(throttle.failed(QStringLiteral("192.0.2.99"), 1, at(1s)).count(), 1600);
}

} // namespace
