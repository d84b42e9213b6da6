#include "StatusTexts.h"

#include "LineText.h"

namespace quillon::StatusText {
namespace {
const QString Blank = QStringLiteral(" ");

// The status line names the forwarding commands more briefly than their
// error-log record does.
QString statusActionWord(ErrorRecord::CommandAction action) {
    switch (action) {
    case ErrorRecord::CommandAction::SettingUpForward:
        return QStringLiteral("Setup Forward: ");
    case ErrorRecord::CommandAction::StoppingForward:
        return QStringLiteral("Stopping Forward: ");
    case ErrorRecord::CommandAction::Deleting:
    case ErrorRecord::CommandAction::Updating:
        break;
    }
    return ErrorRecord::actionWord(action);
}
} // namespace

QString ready() {
    return QStringLiteral("Quillon Utils Ready!");
}

QString mailScanInOneMinute() {
    return QStringLiteral("Mail Scan in 1 Minute.....");
}

QString connectedTo(const QString& serverName) {
    return QStringLiteral("Connected to Wildcat Server: ") + safeLineText(serverName);
}

QString noServersAvailable() {
    return QStringLiteral("No Wildcat Servers Available!");
}

QString loggedInOnNode(const QString& userName, qint32 node) {
    return safeLineText(userName) + Blank + QStringLiteral("Logged in on Node") + Blank +
           QString::number(node);
}

QString loggedOut(const QString& userName) {
    return safeLineText(userName) + Blank + QStringLiteral("Logged Out!");
}

QString couldNotLogIn(const QString& userName) {
    return QStringLiteral("Could not Log In:") + Blank + safeLineText(userName);
}

QString couldNotFind(const QString& userName) {
    return QStringLiteral("Could not find:") + Blank + safeLineText(userName);
}

QString disconnectedFrom(const QString& serverName) {
    return QStringLiteral("Disconnected from: ") + safeLineText(serverName);
}

QString noUsersToScan() {
    return QStringLiteral("No Users to Scan for!");
}

QString error(int number, const QString& description) {
    return QStringLiteral("ERROR:") + Blank + QString::number(number) + Blank +
           safeLineText(description);
}

QString messagesFound(int count) {
    return QString::number(count) + Blank + QStringLiteral("Messages Found!");
}

QString errorCheckingMailAt(const QString& timestamp) {
    return QStringLiteral("Error Checking Mail at:") + Blank + timestamp;
}

QString commandError(ErrorRecord::CommandAction action, const QString& userName, int number,
                     const QString& description) {
    return QStringLiteral("ERROR: ") + statusActionWord(action) + safeLineText(userName) + Blank +
           QString::number(number) + Blank + safeLineText(description);
}

QString alreadyNotified() {
    return QStringLiteral("- Already Notified! -");
}

QString mailerReady() {
    return QStringLiteral("Internal Mailer Ready!");
}

QString mailerBlank() {
    return Blank;
}

} // namespace quillon::StatusText
