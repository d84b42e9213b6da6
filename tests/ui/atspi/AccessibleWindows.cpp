// The main window and the statistics window as they show while notify runs,
// for a screen reader's look through AT-SPI. Arguments: the state word, the
// mailer line and the scan interval. Runs until it is ended.

#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsStore.h"
#include "mail/SmtpClient.h"
#include "server/WildcatLibrary.h"
#include "ui/Frm_Main.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[]) {
    using namespace quillon;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("accessible_windows"));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 4)
        return 2;

    ErrorLog errorLog(QDir::currentPath());
    SettingsStore settings(&errorLog);
    WildcatLibrary library;
    SmtpClient smtp;
    ui::MainWindowOptions options;
    options.showSplash = false;
    options.trayKind = ui::TrayKind::None;
    ui::Frm_Main window(
        ui::MainWindowServices{settings, errorLog, library, smtp, QDir::currentPath()}, options);
    window.setupClosed(arguments[3], QStringLiteral("notify.mdb"));
    window.setStateWord(arguments[1], StateColour::Green);
    window.setMailerLine(arguments[2]);
    window.Cmd_Stats_Click();
    return QApplication::exec();
}
