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

#include <limits>

namespace quillon {
namespace {

constexpr std::int16_t FallbackInterval = 60;
constexpr std::int16_t FallbackLimit = std::numeric_limits<std::int16_t>::max();
constexpr int MinutesPerDay = 1440;
constexpr int MinuteMilliseconds = 60000;

void switchTimer(QTimer& timer, bool enabled) {
    if (enabled && !timer.isActive())
        timer.start();
    else if (!enabled)
        timer.stop();
}

// A setting's text as it may appear in one log line.
QString printable(const QString& text) {
    QString shown = text.left(40);
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return shown;
}

using Button = MainWindowInterface::Button;

} // namespace

std::optional<std::int16_t> parseShort(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return std::int16_t(value);
}

ScanScheduler::ScanScheduler(EngineContext& context, SubscriberScan& subscriberScan)
    : m_context(context), m_subscriberScan(subscriberScan) {
    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    setMinuteLength(MinuteMilliseconds);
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

void ScanScheduler::reportBadSetting(bool& reported, const QString& key, const QString& value,
                                     const QString& fallback) {
    if (reported)
        return;
    reported = true;
    m_context.errorLog.append(QStringLiteral("- SETTING %1 \"%2\" IS OUT OF RANGE, USING %3 %4")
                                  .arg(key, printable(value), fallback, currentTimestampText()));
}

std::int16_t ScanScheduler::scanInterval() {
    const QString text = m_context.state.Txt_IV;
    const auto interval = parseShort(text);
    if (interval && *interval >= 0)
        return *interval;
    reportBadSetting(m_intervalReported, QString(Settings::Key::NInterval), text,
                     QString::number(FallbackInterval));
    return FallbackInterval;
}

std::int16_t ScanScheduler::activityLimit() {
    const QString text = Settings::setupValue(m_context.settings, Settings::Key::ScanForActivity);
    // Days times minutes, as the 16-bit product; a product beyond that range
    // would stop the program, so it becomes the longest limit there is.
    if (const auto days = parseShort(text)) {
        const int limit = int(*days) * MinutesPerDay;
        if (limit >= std::numeric_limits<std::int16_t>::min() && limit <= FallbackLimit)
            return std::int16_t(limit);
    }
    reportBadSetting(m_limitReported, QString(Settings::Key::ScanForActivity), text,
                     QString::number(FallbackLimit));
    return FallbackLimit;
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
    if (int(interval) - int(state.ScanMinuteCount) <= 1) {
        m_context.window.clearStatus();
        m_context.window.addStatus(StatusText::mailScanInOneMinute());
    }
    if (state.ScanMinuteCount >= interval) {
        if (runScan())
            state.ScanMinuteCount = 0;
    }
}

void ScanScheduler::Timer2_Timer() {
    ScanState& state = m_context.state;
    if (state.NotifyStopped == True16)
        return;
    const std::int16_t limit = activityLimit();
    if (state.ActivityMinuteCount < std::numeric_limits<std::int16_t>::max())
        ++state.ActivityMinuteCount;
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
    state.ScanRunning = true;
    if (m_observer)
        m_observer(true);
    m_subscriberScan.LogonUser();
    state.ScanRunning = false;
    if (m_observer)
        m_observer(false);
    return true;
}

} // namespace quillon
