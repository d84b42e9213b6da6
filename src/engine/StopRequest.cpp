#include "StopRequest.h"

namespace quillon {

void StopRequest::request() {
    {
        // Under the lock, so a wait cannot miss it between its check and its sleep.
        const std::lock_guard lock(m_mutex);
        m_requested.store(true, std::memory_order_release);
    }
    m_changed.notify_all();
}

void StopRequest::update(const std::function<void()>& change) {
    {
        const std::lock_guard lock(m_mutex);
        change();
    }
    m_changed.notify_all();
}

bool StopRequest::waitUntil(const std::function<bool()>& ready) {
    std::unique_lock lock(m_mutex);
    bool held = false;
    m_changed.wait(lock, [&] {
        held = ready();
        return held || m_requested.load(std::memory_order_acquire);
    });
    return held;
}

} // namespace quillon
