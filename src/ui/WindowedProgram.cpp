#include "WindowedProgram.h"

#include "Frm_Main.h"
#include "MessageBoxes.h"
#include "ProgramIcon.h"
#include "setup/frm_Setup.h"

#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsStore.h"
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

int runWindows(const QString& appDirectory) {
    // The same lock as the headless program's: one notify per user and
    // application directory, with or without windows.
    InstanceLock instance(appDirectory);
    if (!instance.tryLock()) {
        messageBox(nullptr, alreadyRunningText(), MsgBox::Exclamation | MsgBox::OkOnly);
        return ExitAlreadyRunning;
    }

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
    if (settings.ReadSetting(QStringLiteral("Setup"), QStringLiteral("Numerics"),
                             QStringLiteral("0")) == QStringLiteral("0")) {
        messageBox(nullptr,
                   QStringLiteral("All Fields in setup must be filled in for program to run!"),
                   MsgBox::Exclamation);
        frm_Setup setup(settings, errorLog, library);
        QObject::connect(&setup, &frm_Setup::closedWithSettings,
                         [&](const QString& interval, const QString& databaseName) {
                             handedBack.emplace(interval, databaseName);
                         });
        setup.Form_Load();
        if (!handedBack)
            setup.exec();
    }

    Frm_Main window(MainWindowServices{settings, errorLog, library, smtp, appDirectory});
    QObject::connect(&window, &Frm_Main::unloaded, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (window.Form_Load() == Engine::StartUp::ServerUnreachable)
        return ExitServerUnreachable;
    if (handedBack)
        window.setupClosed(handedBack->first, handedBack->second);
    return QApplication::exec();
}

} // namespace quillon::ui
