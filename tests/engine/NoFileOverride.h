#pragma once

// Root writes any file whatever its mode bits. A test that needs a read-only
// file to refuse a write takes that power from the calling thread while this
// object lives (the engine runs on that thread); without root it does nothing.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quillon::test {

class ScopedNoFileOverride final {
public:
    ScopedNoFileOverride() {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        m_active = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~ScopedNoFileOverride() {
        if (m_active)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    ScopedNoFileOverride(const ScopedNoFileOverride&) = delete;
    ScopedNoFileOverride& operator=(const ScopedNoFileOverride&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

} // namespace quillon::test
