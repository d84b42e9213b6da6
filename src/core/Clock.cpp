/*
 * Hands out the clock in use through one atomic pointer, where null stands for the system clock. A
 * clock set here is not owned, so it must outlive its use.
 */
#include "Clock.h"

#include <atomic>

namespace quillon {
namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

const SystemClock systemClock;
std::atomic<const Clock*> chosen{nullptr};

} // namespace

const Clock& Clock::current() {
    const Clock* clock = chosen.load();
    return clock ? *clock : systemClock;
}

void Clock::setCurrent(const Clock* clock) {
    chosen.store(clock);
}

} // namespace quillon
