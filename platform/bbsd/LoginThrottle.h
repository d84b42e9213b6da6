#pragma once

// Makes failed logins cost the one who fails. The answer to a failed login is
// held back, longer with each failure of that account from that peer and with
// each failure of the peer whichever accounts it tries, up to a few seconds. A
// peer is a connection's owner: the local user on loopback, else the address. A right password is
// never refused nor held back: anyone on the same address (a local user, for one) could otherwise
// keep the notify program from logging in by failing on purpose. Other clients are not slowed
// either: the delays only hold back the failing client's own answers.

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
        std::chrono::milliseconds forgetAfter{15 * 60 * 1000}; // of quiet
        std::size_t maxEntries = 4096;
    };

    LoginThrottle() = default;
    explicit LoginThrottle(Policy policy) : m_policy(policy) {}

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
    };
    std::chrono::milliseconds delayAfter(int failures) const;
    template <typename Key> void makeRoom(std::map<Key, Entry>& entries, Clock::time_point now);

    Policy m_policy;
    std::map<QString, Entry> m_peers;
    std::map<std::pair<QString, int>, Entry> m_accounts;
};

} // namespace quillon::bbs
