#pragma once

#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillon {

struct EngineContext;
class SubscriberScan;

// The two one-minute timers and the Start, Stop and Force Scan buttons: when a
// scan runs and when it also runs the activity scan. The timers are owned here;
// their ticks are calls too, so tests drive minutes without waiting.
class ScanScheduler final {
public:
    ScanScheduler(EngineContext& context, SubscriberScan& subscriberScan);
    Q_DISABLE_COPY_MOVE(ScanScheduler)

    // The scan timer Timer1 and the activity timer Timer2. Enabling a running
    // timer leaves its minute as it is.
    void setScanTimerEnabled(bool enabled);
    void setActivityTimerEnabled(bool enabled);
    const QTimer& scanTimer() const { return m_timer1; }
    const QTimer& activityTimer() const { return m_timer2; }
    // The length of a timer minute, 60000 ms unless a trial shortens it.
    void setMinuteLength(int milliseconds);
    int minuteLength() const { return m_timer1.interval(); }

    void Timer1_Timer();
    void Timer2_Timer();
    void Cmd_Runn_Click();
    void Cmd_Stopn_Click();
    void Cmd_Scan_Click();

    // Runs LogonUser unless a scan is already running (or the program is
    // stopping); a dropped request gets a status line. True when a scan ran.
    bool runScan();

    // The outbox's pass over the mail that waits: after every scan, and at a
    // tick without a scan when `due` says a mail waits whose time has come
    // (the first tick after a start included). The pass runs as a scan does:
    // one at a time, and a close ends it.
    void setOutboxPass(std::function<void()> pass, std::function<bool()> due) {
        m_outboxPass = std::move(pass);
        m_outboxDue = std::move(due);
    }

    // Told when a scan begins (true) and when it has returned (false).
    void setScanObserver(std::function<void(bool running)> observer) {
        m_observer = std::move(observer);
    }

    // The scan interval (NInterval, also kept in Txt_IV for the window) and
    // the activity limit of ScanForActivity as the ticks use them, read at
    // each call; a stored value its type refuses reads as the default.
    std::int16_t scanInterval();
    std::int16_t activityLimit();

    // The status line of a scan request that came while a scan was running.
    static QString droppedRequestText();

private:
    void runOutboxPass();

    EngineContext& m_context;
    SubscriberScan& m_subscriberScan;
    QTimer m_timer1;
    QTimer m_timer2;
    std::function<void(bool)> m_observer;
    std::function<void()> m_outboxPass;
    std::function<bool()> m_outboxDue;
};

} // namespace quillon
