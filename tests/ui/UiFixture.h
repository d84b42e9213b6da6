#pragma once

#include "TestEnvironment.h"

#include "core/ErrorLog.h"
#include "core/SettingsStore.h"
#include "mail/SmtpClient.h"
#include "server/WildcatLibrary.h"
#include "ui/Frm_Main.h"
#include "ui/MessageBoxes.h"

#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>

namespace quillon::test {

// A window test: its own application directory and settings, message boxes
// recorded and answered from a queue (OK when it is empty), and a main
// window made on request.
class UiTest : public TestEnvironment {
protected:
    struct Box {
        QString text;
        int style;
        QString title;
    };

    void SetUp() override;
    void TearDown() override;

    // A main window without the splash, in the given kind of tray; `options`
    // may replace how the tray icon control is made.
    ui::Frm_Main& makeWindow(ui::TrayKind tray = ui::TrayKind::SystemTray,
                             ui::MainWindowOptions options = {});
    WildcatLibrary& library() { return m_library; }
    ErrorLog& errorLog() { return *m_errorLog; }
    SettingsStore& settings() { return *m_settings; }
    QStringList boxTexts() const;
    // Lets posted events and deferred deletions run.
    static void settle();
    // The engine's timer of that name ("Timer1", "Timer2"); a stopped engine's
    // timers are all off.
    static const QTimer* engineTimer(ui::Frm_Main& window, const char* name);
    // Runs `job` on the window's engine, on the engine's thread, and returns
    // once what it reported has reached the window.
    template <typename Job> static auto onEngine(ui::Frm_Main& window, Job&& job) {
        return window.engineThread().call(std::forward<Job>(job));
    }

    std::deque<int> answers;
    QList<Box> boxes;

private:
    ui::MessageBoxHandler m_previousHandler;
    std::unique_ptr<ErrorLog> m_errorLog;
    std::unique_ptr<SettingsStore> m_settings;
    WildcatLibrary m_library;
    std::unique_ptr<SmtpClient> m_smtp;
    std::unique_ptr<ui::Frm_Main> m_window;
};

} // namespace quillon::test
