#include "WindowedProgram.h"

#include "Frm_Main.h"
#include "MessageBoxes.h"
#include "ProgramIcon.h"
#include "StartUpFiles.h"

#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsStore.h"
#include "core/Version.h"
#include "mail/SmtpClient.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberDatabase.h"

#include <QApplication>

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

int runWindows(const QString& appDirectory) {
    const InstanceLock instance(appDirectory);
    if (instance.anotherInstanceRuns()) {
        messageBox(nullptr, QStringLiteral("Quillon Utils is already running!"),
                   MsgBox::Exclamation | MsgBox::OkOnly);
        return ExitAlreadyRunning;
    }

    ErrorLog errorLog;
    try {
        EnsureSubscriberDatabase();
    } catch (const AppError& error) {
        messageBox(nullptr, error.description(), MsgBox::Critical);
        return ExitDataFiles;
    }
    if (const QStringList failed = ensureDataFiles(appDirectory); !failed.isEmpty()) {
        messageBox(nullptr,
                   QStringLiteral("These data files cannot be written:\n") +
                       failed.join(QLatin1Char('\n')),
                   MsgBox::Critical);
        return ExitDataFiles;
    }

    SettingsStore settings(&errorLog);
    if (settings.ReadSetting(QStringLiteral("Setup"), QStringLiteral("Numerics"),
                             QStringLiteral("0")) == QStringLiteral("0")) {
        messageBox(nullptr,
                   QStringLiteral("All Fields in setup must be filled in for program to run!"),
                   MsgBox::Exclamation);
        // Stands in for the setup dialog until it is built.
        messageBox(nullptr,
                   QStringLiteral("The setup dialog is not yet available in this build. Set the "
                                  "settings with notify --set, set Setup/Numerics, and start the "
                                  "program again."),
                   MsgBox::Information);
        return ExitSetupNeeded;
    }

    WildcatLibrary library;
    SmtpClient smtp;
    Frm_Main window(MainWindowServices{settings, errorLog, library, smtp, appDirectory});
    QObject::connect(&window, &Frm_Main::unloaded, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (window.Form_Load() == Engine::StartUp::ServerUnreachable)
        return ExitServerUnreachable;
    return QApplication::exec();
}

} // namespace quillon::ui
