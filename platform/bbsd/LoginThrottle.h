#pragma once

// Makes failed logins cost the one who fails. Each failure from a peer address
// is answered later than the one before (the peer cannot guess faster than the
// delays allow, whichever accounts it tries), and an account that keeps failing
// from one peer is refused there for a while without its password being
// checked at all. Other peers and other clients are not slowed: the delays only
// hold back the failing client's own answers.
//
// The lock-out is per peer and account, not per peer alone: the notify program
// logs in as every subscriber from one address, and a few subscribers with stale
// passwords must not lock out all the others.

#include <QString>

#include <chrono>
#include <map>
#include <utility>

namespace quillon::bbs {

class LoginThrottle final {
public:
    using Clock = std::chrono::steady_clock;
    struct Policy {
        std::chrono::milliseconds firstDelay{50}; // doubles with each failure
        std::chrono::milliseconds longestDelay{2000};
        int failuresBeforeLockout = 5; // of one account from one peer
        std::chrono::milliseconds lockout{60000};
        std::chrono::milliseconds forgetAfter{15 * 60 * 1000}; // of quiet
        std::size_t maxEntries = 4096;
    };

    LoginThrottle() = default;
    explicit LoginThrottle(Policy policy) : m_policy(policy) {}

    // True while logins to `userId` from `peer` are refused unchecked.
    bool isLockedOut(const QString& peer, int userId, Clock::time_point now);
    // Records a failed login; how long its answer is to be held back.
    std::chrono::milliseconds failed(const QString& peer, int userId, Clock::time_point now);
    // The account's failures from the peer are forgotten, and the peer has one
    // failure fewer: logging in to an account of one's own does not reset the
    // delays, but a peer that mostly succeeds stays at the first one.
    void succeeded(const QString& peer, int userId);
    // Peers and accounts remembered.
    std::size_t entries() const { return m_peers.size() + m_accounts.size(); }

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point lockedUntil;
    };
    template <typename Key> void makeRoom(std::map<Key, Entry>& entries, Clock::time_point now);

    Policy m_policy;
    std::map<QString, Entry> m_peers;
    std::map<std::pair<QString, int>, Entry> m_accounts;
};

} // namespace quillon::bbs
