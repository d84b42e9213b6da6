#pragma once

#include <QDateTime>

namespace quillon {

// Where the program gets the current local time. Tests put a clock of their own
// in its place to reach moments such as midnight on purpose.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The clock in use: the system's, unless a test set another.
    static const Clock& current();
    // For tests: `clock` serves until this is called again (nullptr: the system's).
    static void setCurrent(const Clock* clock);
};

} // namespace quillon
