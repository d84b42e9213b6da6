#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;
class SubscriberScan;

// The two one-minute timers and the Start, Stop and Force Scan buttons: when a
// scan runs and when it also runs the activity scan. Ticks are calls, so tests
// drive minutes without waiting.
class ScanScheduler final {
public:
    ScanScheduler(EngineContext& context, SubscriberScan& subscriberScan);
    Q_DISABLE_COPY_MOVE(ScanScheduler)

    void Timer1_Timer();
    void Timer2_Timer();
    void Cmd_Runn_Click();
    void Cmd_Stopn_Click();
    void Cmd_Scan_Click();

private:
    // Runs LogonUser unless a scan is already running.
    bool runScan();

    EngineContext& m_context;
    SubscriberScan& m_subscriberScan;
};

} // namespace quillon
