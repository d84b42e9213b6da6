#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quillon {

// The program's request that the engine stop. Made once, from any thread, it
// is seen at once wherever the engine is: before it runs, between scans, at a
// scan's next safe point, and in a wait for a front's answer, which it ends.
class StopRequest final {
public:
    StopRequest() = default;
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Sets the request and wakes every wait; a second request changes nothing.
    void request();
    bool isRequested() const { return m_requested.load(std::memory_order_acquire); }

    // Makes `change` under the lock the waits read under, and wakes them.
    void update(const std::function<void()>& change);
    // Waits until `ready()` (read under that lock) holds or a stop is
    // requested; whether `ready()` held.
    bool waitUntil(const std::function<bool()>& ready);

private:
    std::atomic<bool> m_requested = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace quillon
