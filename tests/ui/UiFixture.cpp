/*
 * Sets up and tears down what window tests share: recorded message boxes, settings, the error log,
 * the mail component and at most one main window. Tests queue answers, make a window, act on it,
 * and settle so that queued events take effect before they look at the result. The window borrows
 * the other objects by reference, so it is destroyed before them.
 */
#include "UiFixture.h"

#include "engine/ScanScheduler.h"

#include "core/MainWindowInterface.h"

#include <QCoreApplication>

namespace quillon::test {

void UiTest::SetUp() {
    TestEnvironment::SetUp();
    // Answers are used up in order, one per box; once the queue is empty, each further box gets
    // OK.
    m_previousHandler = ui::setMessageBoxHandler(
        [this](QWidget*, const QString& text, int style, const QString& title) {
            boxes.append({text, style, title});
            if (answers.empty())
                return int(MsgBox::Ok);
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
    m_errorLog = std::make_unique<ErrorLog>();
    m_settings = std::make_unique<SettingsStore>(m_errorLog.get());
    m_smtp = std::make_unique<SmtpClient>();
}

void UiTest::TearDown() {
    // The window goes first, while boxes it may raise are still recorded. The handler captures
    // this fixture, so it must be replaced before the fixture is gone.
    m_window.reset();
    settle();
    ui::setMessageBoxHandler(m_previousHandler);
    TestEnvironment::TearDown();
}

ui::Frm_Main& UiTest::makeWindow(ui::TrayKind tray, ui::MainWindowOptions options) {
    options.showSplash = false;
    options.trayKind = tray;
    // The one before lets go of the mail component and the library first.
    m_window.reset();
    m_window = std::make_unique<ui::Frm_Main>(
        ui::MainWindowServices{*m_settings, *m_errorLog, m_library, *m_smtp, appDir()}, options);
    return *m_window;
}

QStringList UiTest::boxTexts() const {
    QStringList texts;
    for (const Box& box : boxes)
        texts << box.text;
    return texts;
}

void UiTest::settle() {
    // Handling one event can post another or request a deletion, so a few rounds are run. Deferred
    // deletions are sent explicitly because processing events outside a running loop can leave
    // them waiting.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

const QTimer* UiTest::engineTimer(ui::Frm_Main& window, const char* name) {
    // One shared timer that is never started stands for the timers of a stopped engine, so callers
    // can ask whether it is active without a null check.
    static const QTimer stopped;
    if (!window.engineThread().isRunning())
        return &stopped;
    const ScanScheduler& scheduler = window.engine().scheduler();
    for (const QTimer* timer : {&scheduler.scanTimer(), &scheduler.activityTimer()}) {
        if (timer->objectName() == QLatin1String(name))
            return timer;
    }
    ADD_FAILURE() << "no timer " << name;
    return nullptr;
}

} // namespace quillon::test
