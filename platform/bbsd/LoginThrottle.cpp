/*
 * Counts failed logins per account and per peer and turns the higher count into a delay for the
 * answer. failed and succeeded work on the same two maps; the caller passes the time and does the
 * waiting itself.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace quillon::bbs {

template <typename Key>
void LoginThrottle::makeRoom(std::map<Key, Entry>& entries, Clock::time_point now) {
    if (entries.size() < m_policy.maxEntries)
        return;
    // Quiet entries go first; only if that is not enough does the one with the oldest failure go.
    std::erase_if(entries,
                  [&](const auto& item) { return now - item.second.last > m_policy.forgetAfter; });
    while (entries.size() >= m_policy.maxEntries) {
        const auto oldest = std::min_element(entries.begin(), entries.end(), [](auto& a, auto& b) {
            return a.second.last < b.second.last;
        });
        entries.erase(oldest);
    }
}

std::chrono::milliseconds LoginThrottle::delayAfter(int failures) const {
    // With the default policy failure 1 gives 50 ms, 2 gives 100, 6 gives 1600, and 7 would give
    // 3200 but is cut to 2000. The clamp keeps the shift from overflowing.
    const int doublings = std::clamp(failures - 1, 0, 20);
    const std::chrono::milliseconds delay(m_policy.firstDelay.count() * (1LL << doublings));
    return std::min(delay, m_policy.longestDelay);
}

std::chrono::milliseconds LoginThrottle::failed(const QString& peer, int userId,
                                                Clock::time_point now) {
    const auto count = [&](auto& entries, const auto& key) -> Entry& {
        auto it = entries.find(key);
        if (it == entries.end()) {
            makeRoom(entries, now);
            it = entries.emplace(key, Entry{}).first;
        }
        Entry& entry = it->second;
        if (now - entry.last > m_policy.forgetAfter)
            entry.failures = 0;
        ++entry.failures;
        entry.last = now;
        return entry;
    };
    const int byAccount = count(m_accounts, std::pair(peer, userId)).failures;
    const int byPeer = count(m_peers, peer).failures;
    // The account's count can be the higher one, since successes on other accounts lower only the
    // peer's.
    return delayAfter(std::max(byAccount, byPeer));
}

void LoginThrottle::succeeded(const QString& peer, int userId) {
    m_accounts.erase({peer, userId});
    // One failure fewer for the peer: a program that logs in as many users, a
    // few of them with stale passwords, stays at the first delay, while a
    // guesser's delays keep growing.
    if (const auto it = m_peers.find(peer); it != m_peers.end() && it->second.failures > 0)
        --it->second.failures;
}

} // namespace quillon::bbs
