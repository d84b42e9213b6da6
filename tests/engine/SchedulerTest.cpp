#include "EngineFixture.h"

#include "core/SettingsKeys.h"
#include "engine/ScanScheduler.h"

namespace quillon::test {
namespace {

const QString Notice = QStringLiteral("Mail Scan in 1 Minute.....");

// The minutes are driven by calling the tick handlers; a scan of the empty
// table is quick and counts itself in the statistics value Total.
class SchedulerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setSetting(QString(Settings::Key::NInterval), QStringLiteral("60"));
    }
    int scans() const { return stat(QString(Settings::Key::Total)).toInt(); }
    // Ticks Timer1 `minutes` times; the minutes (1-based, from the first call)
    // at which a scan ran and at which the notice was the last line.
    struct Seen {
        QList<int> scans;
        QList<int> notices;
    };
    Seen tick(int minutes) {
        Seen seen;
        for (int minute = 1; minute <= minutes; ++minute) {
            const int before = scans();
            m_window.statusLines.clear();
            m_engine->Timer1_Timer();
            if (scans() > before)
                seen.scans.append(minute);
            if (m_window.statusLines.contains(Notice))
                seen.notices.append(minute);
        }
        return seen;
    }
    int errorLogLines() const { return int(errorLogText().count(QStringLiteral("\r\n"))); }
};

TEST_F(SchedulerTest, IntervalSixty) {
    const Seen seen = tick(120);
    EXPECT_EQ(seen.scans, (QList<int>{60, 120}));
    // The notice shows at 59 and again at 60, where the scan clears it at once.
    EXPECT_EQ(seen.notices, (QList<int>{59, 119}));
    EXPECT_EQ(m_engine->state().ScanMinuteCount, 0);
}

TEST_F(SchedulerTest, IntervalOneOrZeroScansAtEveryTick) {
    for (const char* interval : {"1", "0"}) {
        SCOPED_TRACE(interval);
        setSetting(QString(Settings::Key::NInterval), QString::fromLatin1(interval));
        const Seen seen = tick(3);
        EXPECT_EQ(seen.scans, (QList<int>{1, 2, 3}));
        EXPECT_EQ(m_window.clearCount > 0, true);
    }
}

TEST_F(SchedulerTest, ForceScanKeepsTheSchedule) {
    tick(30);
    const int before = scans();
    m_engine->Cmd_Scan_Click();
    EXPECT_EQ(scans(), before + 1);
    EXPECT_TRUE(m_window.scanTimerEnabled);
    EXPECT_EQ(m_engine->state().ScanMinuteCount, 30);
    const Seen seen = tick(30);
    EXPECT_EQ(seen.scans, QList<int>{30}); // minute 60 of the interval
}

TEST_F(SchedulerTest, StopDuringAScanLetsItFinishAndStartResumes) {
    tick(10);
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("11"));
    bool clicked = false;
    m_window.onProcessEvents = [&] {
        if (!clicked && m_engine->isScanning()) {
            clicked = true;
            m_engine->Cmd_Stopn_Click();
        }
    };
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    EXPECT_EQ(tick(1).scans, QList<int>{1});
    EXPECT_TRUE(clicked);
    EXPECT_EQ(m_engine->lastScanOutcome(), ScanOutcome::Completed);
    EXPECT_EQ(m_engine->state().NotifyStopped, True16);
    EXPECT_FALSE(m_window.scanTimerEnabled);
    EXPECT_TRUE(m_window.visible(MainWindowInterface::Button::StartNotify));
    EXPECT_FALSE(m_window.enabled(MainWindowInterface::Button::ForceScan));
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Stopped"));

    m_window.onProcessEvents = nullptr;
    m_engine->state().ScanMinuteCount = 5;
    EXPECT_TRUE(tick(20).scans.isEmpty());
    EXPECT_EQ(m_engine->state().ScanMinuteCount, 5);
    m_engine->Cmd_Runn_Click();
    EXPECT_EQ(m_engine->state().NotifyStopped, False16);
    EXPECT_TRUE(m_window.scanTimerEnabled);
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_FALSE(m_window.enabled(MainWindowInterface::Button::Setup));
    EXPECT_FALSE(m_window.enabled(MainWindowInterface::Button::Database));
    EXPECT_EQ(tick(6).scans, QList<int>{6}); // the count went on from 5
}

// One scan at a time: a tick that reaches the interval and a Force Scan that
// come while a scan runs are dropped, each with a status line.
TEST_F(SchedulerTest, RequestsDuringAScanAreDropped) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("1"));
    int started = 0;
    int finished = 0;
    QObject::connect(m_engine.get(), &Engine::scanStarted, [&] { ++started; });
    QObject::connect(m_engine.get(), &Engine::scanFinished, [&] { ++finished; });
    bool fired = false;
    QStringList linesDuringScan;
    m_window.onProcessEvents = [&] {
        if (fired || !m_engine->isScanning())
            return;
        fired = true;
        m_engine->Timer1_Timer();
        m_engine->Cmd_Scan_Click();
        linesDuringScan = m_window.statusLines;
    };
    const int before = scans();
    m_engine->Timer1_Timer();
    EXPECT_EQ(scans(), before + 1);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(linesDuringScan.count(ScanScheduler::droppedRequestText()), 2);
    EXPECT_FALSE(m_engine->isScanning());
}

// The minute that should have started a scan comes while a forced one runs:
// it is dropped, and its count stands, so that the next minute scans.
TEST_F(SchedulerTest, ADroppedMinuteKeepsItsCountForTheNextMinute) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("30"));
    EXPECT_TRUE(tick(29).scans.isEmpty());
    bool ticked = false;
    m_window.onProcessEvents = [&] {
        if (!ticked && m_engine->isScanning()) {
            ticked = true;
            m_engine->Timer1_Timer();
        }
    };
    m_engine->Cmd_Scan_Click();
    m_window.onProcessEvents = nullptr;
    ASSERT_TRUE(ticked);
    EXPECT_EQ(m_engine->state().ScanMinuteCount, 30);
    EXPECT_EQ(tick(1).scans, QList<int>{1});
    EXPECT_EQ(m_engine->state().ScanMinuteCount, 0);
}

TEST_F(SchedulerTest, BadIntervalFallsBackToSixtyWithOneLogLine) {
    for (const char* interval : {"abc", "40000", "-5", "2.5"}) {
        SCOPED_TRACE(interval);
        restartEngine();
        setSetting(QString(Settings::Key::NInterval), QString::fromLatin1(interval));
        const int linesBefore = errorLogLines();
        const Seen seen = tick(61);
        EXPECT_EQ(seen.scans, QList<int>{60});
        const QString log = errorLogText();
        EXPECT_EQ(errorLogLines(), linesBefore + 1);
        EXPECT_TRUE(log.contains(QStringLiteral("NInterval"))) << log.toStdString();
    }
}

TEST_F(SchedulerTest, ActivityLimit) {
    struct Case {
        const char* days;
        int dueAfter; // ticks until the activity scan is due again
        bool logged;
    };
    const Case cases[] = {
        {"1", 1440, false},
        {"22", 31680, false},
        // 33120 ticks would pass the 16-bit range: refused by the type, read
        // as the default, which is off.
        {"23", 0, true},
        {"x", 0, true},
        {"0", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        restartEngine();
        setSetting(QString(Settings::Key::ScanForActivity), QString::fromLatin1(c.days));
        const int linesBefore = errorLogLines();
        EXPECT_EQ(m_engine->scheduler().activityLimit(), c.dueAfter);
        EXPECT_EQ(m_engine->scheduler().activityLimit(), c.dueAfter);
        EXPECT_EQ(errorLogLines(), linesBefore + (c.logged ? 1 : 0));
    }
    // Never stored: the switch is off, and the limit reads the same "0".
    restartEngine();
    removeSetting(QString(Settings::Key::ScanForActivity));
    EXPECT_EQ(m_engine->scheduler().activityLimit(), 0);
    // Driven by ticks: due after one day of minutes, then counting afresh.
    restartEngine();
    setSetting(QString(Settings::Key::ScanForActivity), QStringLiteral("1"));
    auto& state = m_engine->state();
    state.ActivityScanDue = False16;
    int ticks = 0;
    while (state.ActivityScanDue == False16 && ticks < 2000) {
        m_engine->Timer2_Timer();
        ++ticks;
    }
    EXPECT_EQ(ticks, 1440);
    EXPECT_EQ(state.ActivityMinuteCount, 0);
}

TEST_F(SchedulerTest, TicksWhileStoppedDoNotCount) {
    m_engine->Cmd_Stopn_Click();
    for (int i = 0; i < 100; ++i) {
        m_engine->Timer1_Timer();
        m_engine->Timer2_Timer();
    }
    EXPECT_EQ(m_engine->state().ScanMinuteCount, 0);
    EXPECT_EQ(m_engine->state().ActivityMinuteCount, 0);
    EXPECT_EQ(scans(), 0);
}

} // namespace
} // namespace quillon::test
