/*
 * Counts minutes and turns them into scans. One timer counts towards the next mail scan, the other
 * only raises ActivityScanDue for a scan to pick up. Timer ticks and the Force Scan button meet in
 * runScan(), where ScanRunning keeps a second scan or outbox pass from starting inside the first.
 * The minute counts and flags live in the shared ScanState, while the Start and Stop buttons set
 * NotifyStopped, which both tick handlers obey.
 */
#include "ScanScheduler.h"

#include "EngineContext.h"
#include "SubscriberScan.h"

#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"

#include <algorithm>
#include <limits>

namespace quillon {
namespace {

constexpr std::int16_t FallbackLimit = std::numeric_limits<std::int16_t>::max();
constexpr int MinutesPerDay = 1440;
constexpr int MinuteMilliseconds = 60000;

// QTimer::start() on a running timer begins its interval again, so a running one is left alone;
// otherwise repeated enabling could put off the tick for ever.
void switchTimer(QTimer& timer, bool enabled) {
    if (enabled && !timer.isActive())
        timer.start();
    else if (!enabled)
        timer.stop();
}

using Button = MainWindowInterface::Button;

} // namespace

ScanScheduler::ScanScheduler(EngineContext& context, SubscriberScan& subscriberScan)
    : m_context(context), m_subscriberScan(subscriberScan) {
    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    setMinuteLength(MinuteMilliseconds);
    // The timer is also the context object, so the connection ends with it and the captured
    // scheduler is not called after its timers are gone.
    QObject::connect(&m_timer1, &QTimer::timeout, &m_timer1, [this] { Timer1_Timer(); });
    QObject::connect(&m_timer2, &QTimer::timeout, &m_timer2, [this] { Timer2_Timer(); });
}

void ScanScheduler::setScanTimerEnabled(bool enabled) {
    switchTimer(m_timer1, enabled);
}

void ScanScheduler::setActivityTimerEnabled(bool enabled) {
    switchTimer(m_timer2, enabled);
}

void ScanScheduler::setMinuteLength(int milliseconds) {
    m_timer1.setInterval(milliseconds);
    m_timer2.setInterval(milliseconds);
}

QString ScanScheduler::droppedRequestText() {
    return QStringLiteral("Scan request dropped: a scan is running");
}

// Read at every tick, so a changed interval counts from the next minute on;
// the catalogue keeps both values within the 16-bit minute arithmetic.
std::int16_t ScanScheduler::scanInterval() {
    const qint64 minutes = Settings::integer(m_context.settings, Settings::Key::NInterval);
    m_context.state.Txt_IV = QString::number(minutes);
    return std::int16_t(minutes);
}

// Days become minutes, capped at 32767 to fit the 16-bit counter: 22 days give 31680, while 23
// days would be 33120 and give 32767.
std::int16_t ScanScheduler::activityLimit() {
    const qint64 days = Settings::integer(m_context.settings, Settings::Key::ScanForActivity);
    return std::int16_t(std::min<qint64>(days * MinutesPerDay, FallbackLimit));
}

void ScanScheduler::Timer1_Timer() {
    ScanState& state = m_context.state;
    if (state.NotifyStopped == True16)
        return;
    const std::int16_t interval = scanInterval();
    // A count that stood at the interval while a scan was running goes on from
    // there; it never passes the 16-bit range because every scan resets it.
    if (state.ScanMinuteCount < std::numeric_limits<std::int16_t>::max())
        ++state.ScanMinuteCount;
    // With an interval of 5 the notice appears at count 4, where 5 - 4 = 1, and again at count 5,
    // just before the scan. It also repeats at each tick while a due scan is refused.
    if (int(interval) - int(state.ScanMinuteCount) <= 1) {
        m_context.window.clearStatus();
        m_context.window.addStatus(StatusText::mailScanInOneMinute());
    }
    if (state.ScanMinuteCount >= interval) {
        // The count goes back to 0 only when the scan ran; after a refusal it stays at or above
        // the interval, so the next tick tries again. A scan that ran has had its own outbox pass,
        // hence the return.
        if (runScan()) {
            state.ScanMinuteCount = 0;
            return;
        }
    }
    if (!state.ScanRunning && !m_context.stopRequested() && m_outboxDue && m_outboxDue())
        runOutboxPass();
}

// Holds ScanRunning as a scan does, so a scan asked for while the pass lets events run is dropped.
// The caller has checked that no scan runs and no stop is asked for.
void ScanScheduler::runOutboxPass() {
    ScanState& state = m_context.state;
    state.ScanRunning = true;
    if (m_observer)
        m_observer(true);
    m_outboxPass();
    state.ScanRunning = false;
    if (m_observer)
        m_observer(false);
}

void ScanScheduler::Timer2_Timer() {
    ScanState& state = m_context.state;
    if (state.NotifyStopped == True16)
        return;
    const std::int16_t limit = activityLimit();
    if (state.ActivityMinuteCount < std::numeric_limits<std::int16_t>::max())
        ++state.ActivityMinuteCount;
    // Starts no scan itself. A limit of one day is reached at the 1440th tick, and the count then
    // begins anew even if the flag is still set.
    if (state.ActivityMinuteCount >= limit) {
        state.ActivityScanDue = True16;
        state.ActivityMinuteCount = 0;
    }
}

void ScanScheduler::Cmd_Runn_Click() {
    MainWindowInterface& window = m_context.window;
    m_context.state.NotifyStopped = False16;
    window.setButtonVisible(Button::StopNotify, true);
    window.setButtonEnabled(Button::ForceScan, true);
    window.setButtonVisible(Button::StartNotify, false);
    window.setButtonEnabled(Button::Setup, false);
    window.setButtonEnabled(Button::Database, false);
    window.setStateWord(captionOf(StateWord::Idle), StateColour::Unchanged);
    window.setScanTimerEnabled(true);
}

// Timer2 is not switched off here; its ticks return at once while NotifyStopped is set, so
// activity minutes do not count during a stop.
void ScanScheduler::Cmd_Stopn_Click() {
    MainWindowInterface& window = m_context.window;
    m_context.state.NotifyStopped = True16;
    window.setButtonVisible(Button::StopNotify, false);
    window.setButtonVisible(Button::StartNotify, true);
    window.setButtonEnabled(Button::ForceScan, false);
    window.setStateWord(captionOf(StateWord::Stopped), colourOf(StateWord::Stopped));
    window.setButtonEnabled(Button::Setup, true);
    window.setButtonEnabled(Button::Database, true);
    window.setScanTimerEnabled(false);
}

void ScanScheduler::Cmd_Scan_Click() {
    m_context.window.setScanTimerEnabled(false);
    runScan();
    m_context.window.setScanTimerEnabled(true);
}

bool ScanScheduler::runScan() {
    ScanState& state = m_context.state;
    if (state.ScanRunning || m_context.stopRequested()) {
        if (state.ScanRunning)
            m_context.window.addStatus(droppedRequestText());
        return false;
    }
    // Set before LogonUser(), since a tick or click that arrives while the scan lets events run
    // comes back into this method and must find the flag.
    state.ScanRunning = true;
    if (m_observer)
        m_observer(true);
    m_subscriberScan.LogonUser();
    if (m_outboxPass && !m_context.stopRequested())
        m_outboxPass();
    // Cleared before the observer is told, so an observer that looks at the state finds no scan
    // running.
    state.ScanRunning = false;
    if (m_observer)
        m_observer(false);
    return true;
}

} // namespace quillon
