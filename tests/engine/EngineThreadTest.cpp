// The engine on its thread, as the fronts drive it: a stop ends a running scan
// at its next step, and a job that fails there is said.

#include "EngineFixture.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "engine/EngineThread.h"
#include "server/WildcatLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace quillon::test {
namespace {

// The tests drive an EngineThread from this thread, which also plays the front. startThread()
// connects the reports and fills in the hidden fields before a test posts its first job. The two
// flags tell TearDown whether bbsd was left frozen.
class EngineThreadTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The thread makes the engine of its own on the same services.
        m_engine.reset();
        addNotifyAccount();
    }
    void TearDown() override {
        // A process stopped by SIGSTOP does not act on an ordinary termination signal until it is
        // continued, so a test that ended early must wake bbsd before the base class shuts it
        // down.
        if (m_held && !m_released)
            ::kill(pid_t(m_bbs.processId()), SIGCONT);
        EngineTest::TearDown();
    }
    std::unique_ptr<EngineThread> startThread() {
        auto thread = std::make_unique<EngineThread>(
            EngineServices{*m_settings, *m_errorLog, WildcatLibrary::shared(), *m_smtp, appDir()});
        // Connected before the first job, so that no report of a job is missed. The reports are
        // delivered to m_front and so wait until this thread runs its events.
        connectFront(thread->engine().events(), m_window, &m_front);
        const QString server = m_bbs.address().toUpper().trimmed();
        // The state belongs to the engine's thread, so it is set in a job there. The lambda holds
        // its own copy of the server name.
        thread->call([server](Engine& engine) {
            engine.state().Text3 = server;
            engine.state().Txt_DBpath = QStringLiteral("notify.mdb");
            engine.state().Txt_IV = QStringLiteral("60");
        });
        return thread;
    }
    // Delivers the reports still queued for the front. Several passes are made because handling
    // one event may queue another.
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QObject m_front; // the front's thread is this one
    // Set on the engine's thread and read on this one, hence atomic; m_released is touched on this
    // thread only.
    std::atomic<bool> m_held = false;
    bool m_released = false;
};

TEST_F(EngineThreadTest, StopEndsARunningScanAtItsNextStepAndLetsGoOfTheServer) {
    for (const char* name : {"Ann Lee", "Bob Ray", "Cy Doe"})
        addSubscriber({.name = QString::fromLatin1(name)});
    // Read here once, so that the observer, which runs on the engine's thread, need not ask m_bbs.
    const pid_t bbsd = pid_t(m_bbs.processId());
    QStringList calls;
    std::mutex callsMutex;
    WildcatLibrary::shared().setCallObserver([&](const char* function) {
        {
            const std::lock_guard lock(callsMutex);
            calls << QString::fromLatin1(function);
        }
        // The scan waits on the server just after it has connected for the subscribers.
        if (std::strcmp(function, "AllocateNode") == 0 && !m_held.exchange(true))
            ::kill(bbsd, SIGSTOP);
    });
    const auto thread = startThread();
    // post() does not wait for the scan, which leaves this thread free to watch for m_held.
    thread->post([](Engine& engine) { engine.Cmd_Scan_Click(); });
    const QDeadlineTimer patience(60000);
    while (!m_held && !patience.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(m_held);

    // Set up before stop(), because the engine may be waiting on the frozen bbsd and could not
    // reach its next step until bbsd runs again, 300 ms later.
    QTimer::singleShot(300, [&] {
        m_released = true;
        ::kill(bbsd, SIGCONT);
    });
    thread->stop();
    // The observer refers to locals of this test, so it is taken out before they go; from here on
    // the list can be read without the lock.
    WildcatLibrary::shared().setCallObserver(nullptr);
    settle();
    EXPECT_FALSE(thread->isRunning());
    const QString lines = m_window.statusLines.join(QLatin1Char('|'));
    EXPECT_FALSE(lines.contains(QStringLiteral("Cy Doe"))) << lines.toStdString();
    // The last library call must be the release of the context: a stopped scan still cleans up
    // after itself.
    EXPECT_EQ(calls.value(calls.size() - 1), QStringLiteral("WildcatServerDeleteContext"))
        << calls.join(QLatin1Char(' ')).toStdString();
}

TEST_F(EngineThreadTest, AJobThatFailsOnTheEnginesThreadIsSaidAndTheEngineGoesOn) {
    const auto thread = startThread();
    thread->post([](Engine&) {
        throw AppError(ErrorNumber::InternalError, QStringLiteral("the posted job broke"));
    });
    // A call's failure comes back to the caller.
    EXPECT_THROW(thread->call([](Engine&) -> int { throw std::runtime_error("the call broke"); }),
                 std::runtime_error);
    // An ordinary call still gets its answer after both failures. It also comes after the posted
    // job, so the reports checked below have been made by then.
    EXPECT_FALSE(thread->call([](Engine& engine) { return engine.isScanning(); }));
    settle();
    EXPECT_TRUE(m_window.statusLines.join(QLatin1Char('|'))
                    .contains(QStringLiteral("the posted job broke")))
        << m_window.statusLines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(errorLogText().contains(QStringLiteral("the posted job broke")))
        << errorLogText().toStdString();
    thread->stop();
}

} // namespace
} // namespace quillon::test
