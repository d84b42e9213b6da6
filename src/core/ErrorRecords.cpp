#include "ErrorRecords.h"

namespace quillon::ErrorRecord {
namespace {
const QString Blank = QStringLiteral(" ");

QString numberAndDescription(int number, const QString& description) {
    return QString::number(number) + Blank + description;
}
} // namespace

QString couldNotConnect(const QString& timestamp) {
    return QStringLiteral("- COULD NOT CONNECT TO WILDCAT!") + Blank + timestamp;
}

QString couldNotLogIn(const QString& userName, const QString& timestamp) {
    return QStringLiteral("- COULD NOT LOG IN:") + Blank + userName + Blank + timestamp;
}

QString couldNotFind(const QString& userName, const QString& timestamp) {
    return QStringLiteral("- COULD NOT FIND:") + Blank + userName + Blank + timestamp;
}

QString scanError(int number, const QString& description) {
    return QStringLiteral("- ERROR:") + Blank + numberAndDescription(number, description);
}

QString checkMailError(const QString& timestamp, int number, const QString& description) {
    return QStringLiteral("- ERROR in CheckMail Sub at:") + timestamp + QStringLiteral("Error:") +
           numberAndDescription(number, description);
}

QString conferenceScanError(const QString& timestamp, int number, const QString& description) {
    return QStringLiteral("- ERROR Scanning Conferences: ") + timestamp +
           QStringLiteral(" Error: ") + numberAndDescription(number, description);
}

QString actionWord(CommandAction action) {
    switch (action) {
    case CommandAction::Deleting:
        return QStringLiteral("Deleting: ");
    case CommandAction::Updating:
        return QStringLiteral("Updating: ");
    case CommandAction::SettingUpForward:
        return QStringLiteral("Setting up Forward for: ");
    case CommandAction::StoppingForward:
        return QStringLiteral("Stopping Forward for: ");
    }
    return {};
}

QString commandError(const QString& timestamp, CommandAction action, const QString& userName,
                     int number, const QString& description) {
    return QStringLiteral("- ") + timestamp + QStringLiteral(" ERROR:") + Blank +
           actionWord(action) + userName + Blank + numberAndDescription(number, description);
}

QString setupError(const QString& timestamp, int number, const QString& description) {
    return QStringLiteral("- ") + timestamp + QStringLiteral(" ERROR:") + Blank +
           QStringLiteral("Setup Program") + Blank + numberAndDescription(number, description);
}

QString databaseError(const QString& errorText) {
    return QStringLiteral("- DATABASE ERROR,") + Blank +
           QStringLiteral("Data error event hit err:") + errorText;
}

} // namespace quillon::ErrorRecord
