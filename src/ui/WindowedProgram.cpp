#include "WindowedProgram.h"

#include "Frm_Main.h"
#include "InstanceKnock.h"
#include "MessageBoxes.h"
#include "ProgramIcon.h"
#include "setup/frm_Setup.h"

#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/SignalWatcher.h"
#include "core/Version.h"
#include "engine/ProgramStart.h"
#include "mail/SmtpClient.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberDatabase.h"

#include <QApplication>

#include <optional>
#include <utility>

namespace quillon::ui {

int Main(int& argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("notify"));
    QApplication::setApplicationVersion(Version::versionText());
    QApplication::setWindowIcon(programIcon());
    // The program ends when the main window unloads, not when its last
    // visible window closes: a dialog closed while the main window sits in
    // the tray must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    return runWindows(applicationDirectory());
}

namespace {

// The first setup, before the main window exists. The exit code when the
// program must end (the dialog could not load, or a signal came), else
// nothing.
std::optional<int> runFirstSetup(frm_Setup& setup, KnockListener& knocks,
                                 SignalWatcher& signalWatcher,
                                 std::optional<std::pair<QString, QString>>& handedBack) {
    bool signalled = false;
    QObject::connect(&signalWatcher, &SignalWatcher::signalled, &setup, [&] {
        signalled = true;
        // A box of the dialog's, open now, waits for nobody.
        closeMessageBoxes();
        setup.discard();
    });
    QObject::connect(&knocks, &KnockListener::knocked, &setup, [&] {
        setup.raise();
        setup.activateWindow();
    });
    QObject::connect(&setup, &frm_Setup::closedWithSettings,
                     [&](const QString& interval, const QString& databaseName) {
                         handedBack.emplace(interval, databaseName);
                     });
    messageBox(nullptr, QStringLiteral("All Fields in setup must be filled in for program to run!"),
               MsgBox::Exclamation);
    if (!signalled && !setup.Form_Load())
        return ExitSetupFailed;
    if (!signalled && !handedBack)
        setup.exec();
    // The dialog goes before the main window comes: its connections go with it.
    if (signalled || !handedBack)
        return ExitNormal;
    return std::nullopt;
}

} // namespace

int runWindows(const QString& appDirectory) {
    // The same lock as the headless program's: one notify per user and
    // application directory, with or without windows.
    InstanceLock instance(appDirectory);
    if (!instance.tryLock()) {
        if (!instance.problem().isEmpty()) {
            messageBox(nullptr, instance.problem(), MsgBox::Critical);
            return ExitDataFiles;
        }
        // The running one shows itself; this one says so and ends.
        knockOnRunningInstance(instance.knockSocketPath());
        messageBox(nullptr, alreadyRunningText(), MsgBox::Exclamation | MsgBox::OkOnly);
        return AlreadyRunningExitCode;
    }
    KnockListener knocks(instance.knockSocketPath());
    // SIGTERM and SIGINT (a session ending, kill, systemd) unload the program
    // as a close from another program does.
    SignalWatcher signalWatcher;

    ErrorLog errorLog;
    if (const QString problem = prepareApplicationFiles(appDirectory); !problem.isEmpty()) {
        messageBox(nullptr, problem, MsgBox::Critical);
        return ExitDataFiles;
    }

    SettingsStore settings(&errorLog);
    WildcatLibrary library;
    SmtpClient smtp;
    // A first run: the setup dialog comes first; when it closes the main
    // window loads and takes what the dialog hands back.
    std::optional<std::pair<QString, QString>> handedBack;
    if (!Settings::isOn(settings, Settings::Key::Numerics)) {
        frm_Setup setup(settings, errorLog, library);
        if (const std::optional<int> code = runFirstSetup(setup, knocks, signalWatcher, handedBack))
            return *code;
    }

    bool looping = false;
    Frm_Main window(MainWindowServices{settings, errorLog, library, smtp, appDirectory});
    // Not quit(): that asks every window to close first, and a dialog may
    // refuse. Only once the loop runs: an exit asked before would stay behind
    // and end the next loop that starts instead. Unloaded before, the load
    // returns and says so.
    QObject::connect(
        &window, &Frm_Main::unloaded, &window,
        [&looping] {
            if (looping)
                QCoreApplication::exit(ExitNormal);
        },
        Qt::QueuedConnection);
    QObject::connect(&knocks, &KnockListener::knocked, &window, &Frm_Main::bringToFront);
    QObject::connect(&signalWatcher, &SignalWatcher::signalled, &window,
                     &Frm_Main::unloadWithoutAsking);
    if (window.Form_Load() == Engine::StartUp::ServerUnreachable)
        return ExitServerUnreachable;
    if (handedBack)
        window.setupClosed(handedBack->first, handedBack->second);
    if (window.isUnloaded())
        return ExitNormal;
    looping = true;
    return QApplication::exec();
}

} // namespace quillon::ui
