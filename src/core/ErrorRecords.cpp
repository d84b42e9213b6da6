/*
 * Builds the text of error records and does nothing else: the functions write no file, keep no
 * state and need no order of calls. Private helpers make shared pieces such as number with
 * description or a masked password, and the public functions set them into fixed wording.
 * Descriptions, user names, addresses and subjects pass through safeLineText first, while
 * timestamps go in as given. Functions that return a QStringList give one element per line, the
 * form ErrorLog::append takes.
 */
#include "ErrorRecords.h"

#include "LineText.h"

namespace quillon::ErrorRecord {
namespace {
const QString Blank = QStringLiteral(" ");

// Shared ending of the records that close with an error: 53 and "File not found" give "53 File not
// found".
QString numberAndDescription(int number, const QString& description) {
    return QString::number(number) + Blank + safeLineText(description);
}

// Only the length of the secret survives. size() counts UTF-16 units, so a character outside the
// basic plane gives two asterisks, and an empty secret gives none.
QString asterisks(const QString& secret) {
    return QString(secret.size(), QLatin1Char('*'));
}
} // namespace

QString couldNotConnect(const QString& timestamp) {
    return QStringLiteral("- COULD NOT CONNECT TO WILDCAT!") + Blank + timestamp;
}

QString couldNotLogIn(const QString& userName, const QString& timestamp) {
    return QStringLiteral("- COULD NOT LOG IN:") + Blank + safeLineText(userName) + Blank +
           timestamp;
}

QString couldNotFind(const QString& userName, const QString& timestamp) {
    return QStringLiteral("- COULD NOT FIND:") + Blank + safeLineText(userName) + Blank + timestamp;
}

QString scanError(int number, const QString& description) {
    return QStringLiteral("- ERROR:") + Blank + numberAndDescription(number, description);
}

// The wording has no blank on either side of the timestamp: "10:15" gives "- ERROR in CheckMail
// Sub at:10:15Error:53 File not found".
QString checkMailError(const QString& timestamp, int number, const QString& description) {
    return QStringLiteral("- ERROR in CheckMail Sub at:") + timestamp + QStringLiteral("Error:") +
           numberAndDescription(number, description);
}

QString recordingNotificationError(const QString& timestamp, const QString& userName, int number,
                                   const QString& description) {
    return QStringLiteral("- ERROR Recording Notification for ") + safeLineText(userName) +
           QStringLiteral(" at:") + timestamp + QStringLiteral(" Error: ") +
           numberAndDescription(number, description);
}

QString conferenceScanError(const QString& timestamp, int number, const QString& description) {
    return QStringLiteral("- ERROR Scanning Conferences: ") + timestamp +
           QStringLiteral(" Error: ") + numberAndDescription(number, description);
}

// Each word brings its own colon and closing blank, so commandError puts the user name directly
// behind it.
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
    // Reached only by a value outside the enumerators. As the switch has no default, a compiler
    // can warn when a new action lacks its word.
    return {};
}

// For Deleting, user Ann and error 53 at "10:15" this reads "- 10:15 ERROR: Deleting: Ann 53 File
// not found".
QString commandError(const QString& timestamp, CommandAction action, const QString& userName,
                     int number, const QString& description) {
    return QStringLiteral("- ") + timestamp + QStringLiteral(" ERROR:") + Blank +
           actionWord(action) + safeLineText(userName) + Blank +
           numberAndDescription(number, description);
}

QString setupError(const QString& timestamp, int number, const QString& description) {
    return QStringLiteral("- ") + timestamp + QStringLiteral(" ERROR:") + Blank +
           QStringLiteral("Setup Program") + Blank + numberAndDescription(number, description);
}

// The error arrives as one finished text, so no number is put in front, and it follows "err:"
// without a blank.
QString databaseError(const QString& errorText) {
    return QStringLiteral("- DATABASE ERROR,") + Blank +
           QStringLiteral("Data error event hit err:") + safeLineText(errorText);
}

// The first line ends in a blank that belongs to the record's wording; trimming it would change
// the record.
QStringList bogusSubscription(const QString& timestamp, const QString& subject,
                              const QString& sender) {
    return {QStringLiteral("- ") + timestamp + QStringLiteral(" BOGUS SUBSCRIBE MESSAGE "),
            QStringLiteral("Email address submitted: ") + safeLineText(subject) +
                QStringLiteral(" By: ") + safeLineText(sender)};
}

// The submitted line needs no safeLineText, because only its length goes into the record: "abc"
// shows as "***".
QStringList bogusPassword(const QString& timestamp, const QString& submittedLine,
                          const QString& sender) {
    return {QStringLiteral("- ") + timestamp + QStringLiteral(" BOGUS PASSWORD "),
            QStringLiteral("Password submitted: ") + asterisks(submittedLine) +
                QStringLiteral(" By: ") + safeLineText(sender)};
}

// The timestamp stands twice in the first line, in front and again behind "User". The two empty
// strings at the end become empty lines in the log, as ErrorLog::append closes each element with
// CR LF, and set the next record apart. The user name and address stay readable, the password does
// not.
QStringList subscriptionError(const QString& timestamp, const QString& sender,
                              const QString& password, const QString& address, int number,
                              const QString& description, int systemErrorCode) {
    return {QStringLiteral("- ") + timestamp + QStringLiteral(" ERROR: Could not subscribe User ") +
                timestamp,
            QStringLiteral("Information Submitted: "),
            QStringLiteral("User Name: ") + safeLineText(sender),
            QStringLiteral("User Password: ") + asterisks(password),
            QStringLiteral("Email Address: ") + safeLineText(address),
            QStringLiteral("Error Details: ") + QString::number(number) + QStringLiteral(" : ") +
                safeLineText(description) + QStringLiteral(" : ") +
                QString::number(systemErrorCode),
            QString(),
            QString()};
}

// A value outside the enumerators gives an empty text, and messagePutAside then ends after "put
// aside, ".
QString putAsideReason(PutAsideReason reason) {
    switch (reason) {
    case PutAsideReason::Held:
        return QStringLiteral("held on the server");
    case PutAsideReason::NoText:
        return QStringLiteral("no text on the server");
    case PutAsideReason::UnknownSender:
        return QStringLiteral("sender not on the server");
    }
    return {};
}

// Message 42 with reason Held at "10:15" gives "- 10:15 INBOX: Message 42 put aside, held on the
// server".
QString messagePutAside(const QString& timestamp, qint32 messageId, PutAsideReason reason) {
    return QStringLiteral("- ") + timestamp + QStringLiteral(" INBOX: Message ") +
           QString::number(messageId) + QStringLiteral(" put aside, ") + putAsideReason(reason);
}

// Unlike the user name, `kind` goes in as given, so the caller has to pass a plain word without
// line breaks.
QString replyHeldBack(const QString& timestamp, const QString& userName, const QString& kind) {
    return QStringLiteral("- ") + timestamp + QStringLiteral(" INBOX: Reply to ") +
           safeLineText(userName) + QStringLiteral(" held back, one ") + kind +
           QStringLiteral(" reply per check");
}

QString forwardingAddressRefused(const QString& timestamp, const QString& userName,
                                 const QString& address) {
    return QStringLiteral("- ") + timestamp + QStringLiteral(" FORWARD: Not forwarded for ") +
           safeLineText(userName) + QStringLiteral(": ") + safeLineText(address) +
           QStringLiteral(" is not a valid address");
}

QString subscriptionPasswordRefused(const QString& timestamp, const QString& userName) {
    return QStringLiteral("- ") + timestamp +
           QStringLiteral(" SUBSCRIBE: Password refused by the BBS for ") + safeLineText(userName) +
           QStringLiteral(", not subscribed");
}

// Extends the record of couldNotLogIn, so a change to that wording shows here too. Four failed
// scans since "09:00" give "- COULD NOT LOG IN: Ann 10:15 (4 scans in a row since 09:00)".
QString loginKeepsFailing(const QString& timestamp, const QString& userName, int failedScans,
                          const QString& firstFailure) {
    return couldNotLogIn(userName, timestamp) + QStringLiteral(" (") +
           QString::number(failedScans) + QStringLiteral(" scans in a row since ") +
           safeLineText(firstFailure) + QLatin1Char(')');
}

QString invalidAddressDescription() {
    return QStringLiteral("Not a valid address");
}

} // namespace quillon::ErrorRecord
