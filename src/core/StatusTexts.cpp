/*
 * Builds the wording of status and mailer lines from fixed text and the caller's arguments, and
 * hands each back as a QString. Nothing is displayed, logged or remembered here: a caller such as
 * the conference scan passes the result on to the window. The functions put in the blanks and
 * colons between the parts themselves, so callers pass bare names and numbers. Several events have
 * two wordings, one for each part of the program that reports them, and these are not
 * interchangeable.
 */
#include "StatusTexts.h"

#include "LineText.h"

namespace quillon::StatusText {
namespace {
const QString Blank = QStringLiteral(" ");

// The status line names the forwarding commands more briefly than their
// error-log record does.
QString statusActionWord(ErrorRecord::CommandAction action) {
    // Only the two forwarding commands are answered here. The others leave the switch and take the
    // error log's own word, so that wording is kept in one place.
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

// User "Ann" on node 3 gives "Ann Logged in on Node 3".
QString loggedInOnNode(const QString& userName, qint32 node) {
    return safeLineText(userName) + Blank + QStringLiteral("Logged in on Node") + Blank +
           QString::number(node);
}

QString loggedOut(const QString& userName) {
    return safeLineText(userName) + Blank + QStringLiteral("Logged Out!");
}

// This wording has a colon before the name; inboxCouldNotLogin() reports the same kind of failure
// for the inbox without one.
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

// The number comes before the description: 9 and "Subscript out of range" give "ERROR: 9 Subscript
// out of range".
QString error(int number, const QString& description) {
    return QStringLiteral("ERROR:") + Blank + QString::number(number) + Blank +
           safeLineText(description);
}

// The wording does not bend with the count, so 1 gives "1 Messages Found!".
QString messagesFound(int count) {
    return QString::number(count) + Blank + QStringLiteral("Messages Found!");
}

// The timestamp goes in as given, so the caller picks the moment and formats it first.
QString errorCheckingMailAt(const QString& timestamp) {
    return QStringLiteral("Error Checking Mail at:") + Blank + timestamp;
}

// No blank is added between action word and user, because the forwarding words end in a colon and
// a blank already: SettingUpForward, "Ann", 9 and "No access" give "ERROR: Setup Forward: Ann 9 No
// access".
QString commandError(ErrorRecord::CommandAction action, const QString& userName, int number,
                     const QString& description) {
    return QStringLiteral("ERROR: ") + statusActionWord(action) + safeLineText(userName) + Blank +
           QString::number(number) + Blank + safeLineText(description);
}

QString alreadyNotified() {
    return QStringLiteral("- Already Notified! -");
}

QString errorRecordingNotificationAt(const QString& timestamp) {
    return QStringLiteral("Error Recording Notification at:") + Blank + timestamp;
}

QString messageAlreadyForwarded() {
    return QStringLiteral("Message Already Forwarded...");
}

QString messageForwardSuccessful() {
    return QStringLiteral("Message Forward Successful!");
}

QString attachmentSent() {
    return QStringLiteral("Attachment Sent...");
}

QString noValidForwardingAddress() {
    return QStringLiteral("Message Not Forwarded: no valid Forwarding Address!");
}

QString couldNotConnectTo(const QString& serverName) {
    return QStringLiteral("Could not Connect to ") + serverName;
}

// The conference scan reports its connection with this shorter text, while connectedTo() also
// names the kind of server.
QString connectedToServer(const QString& serverName) {
    return QStringLiteral("Connected to ") + serverName;
}

QString scanningAllConferences() {
    return QStringLiteral("Scanning all Conferences for new Mail");
}

// The number is written without group separators, so 1200 gives "1200 Total Conferences". The
// conference scan calls this before it rejects a negative count, so "-1 Total Conferences" can
// appear just ahead of its error line.
QString totalConferences(qint32 count) {
    return QString::number(count) + QStringLiteral(" Total Conferences");
}

QString disconnectedFromServer(const QString& serverName) {
    return QStringLiteral("Disconnected from ") + serverName;
}

// The literal ends in a blank and Blank adds another, so two stand before the timestamp. Taking
// the timestamp as an argument lets ScanConfs() give the status line and the error log the same
// moment.
QString errorScanningConferences(const QString& timestamp) {
    return QStringLiteral("Error Scanning Conferences: ") + Blank + timestamp;
}

QString priorityMessageSent() {
    return QStringLiteral("Priority Message Sent!!");
}

QString priorityMessageRefused(int replyCode) {
    return QStringLiteral("Priority Message Refused by Mail Server: ") + QString::number(replyCode);
}

QString mailerReady() {
    return QStringLiteral("Internal Mailer Ready!");
}

// One blank, not an empty string: a caller that tests the mailer line with isEmpty() finds it
// filled.
QString mailerBlank() {
    return Blank;
}

QString inboxUserNotFound(const QString& userName) {
    return QStringLiteral("User ") + safeLineText(userName) + QStringLiteral(" not found!!!");
}

QString inboxLoggedIn(const QString& userName) {
    return safeLineText(userName) + QStringLiteral(" Logged In!");
}

QString checkingForNewSubscribers() {
    return QStringLiteral("Checking for New Subscribers");
}

QString inboxCouldNotLogin(const QString& userName) {
    return QStringLiteral("Could not Login ") + safeLineText(userName);
}

// The name is made a safe line before arg() puts it in for %1. As arg() runs just once, a "%1"
// inside the name itself stays as text.
QString notifyPasswordRefused(const QString& userName) {
    return QStringLiteral("The BBS refused the password of the notify account %1 "
                          "(Setup/MailPasswd): subscription messages wait unread until it is set "
                          "right in the setup dialog or with notify --set Setup/MailPasswd=-")
        .arg(safeLineText(userName));
}

QString newSubscriberFound() {
    return QStringLiteral("New subscriber found...");
}

QString inboxLoggedOut(const QString& userName) {
    return safeLineText(userName) + QStringLiteral(" Logged out");
}

// The reason's text comes from ErrorRecord, so a new PutAsideReason gets its wording there and not
// here.
QString messagePutAside(qint32 messageId, ErrorRecord::PutAsideReason reason) {
    return QStringLiteral("Put aside message ") + QString::number(messageId) +
           QStringLiteral(": ") + ErrorRecord::putAsideReason(reason);
}

QString bogusSubscribeMessage() {
    return QStringLiteral("Bogus Subscribe Message...");
}

QString bogusPassword() {
    return QStringLiteral("Bogus Password...");
}

QString addingSubscriber() {
    return QStringLiteral("Adding subscriber to Database");
}

QString newSubscriberMessageSent(const QString& user) {
    return QStringLiteral("New Subscriber message sent to: ") + safeLineText(user);
}

QString deleted(const QString& user) {
    return QStringLiteral("Deleted ") + safeLineText(user);
}

QString updated(const QString& user) {
    return QStringLiteral("Updated ") + safeLineText(user);
}

QString updateMessageSent(const QString& user) {
    return QStringLiteral("Update Message sent to ") + safeLineText(user);
}

QString forwardSetup(const QString& user) {
    return QStringLiteral("Forward setup for ") + safeLineText(user);
}

QString forwardMessageSent(const QString& user) {
    return QStringLiteral("Forward Message sent to ") + safeLineText(user);
}

QString forwardStopped(const QString& user) {
    return QStringLiteral("Forward stopped for ") + safeLineText(user);
}

QString subscriptionPasswordRefused(const QString& user) {
    return QStringLiteral("Subscription refused for ") + safeLineText(user) +
           QStringLiteral(": the BBS did not accept the password");
}

// The count is the number of messages beyond the limit, not the total; no subtraction happens
// here. With 3 and 5 the line reads "3 more Priority Messages marked read without an alert (at
// most 5 per scan)".
QString pagerAlertsOverLimit(int count, int limit) {
    return QString::number(count) +
           QStringLiteral(" more Priority Messages marked read without an alert (at most ") +
           QString::number(limit) + QStringLiteral(" per scan)");
}

// The kind goes in unchanged, unlike the user, so it must be a short piece of one-line text that
// fits before "reply": "Ann" and "refusal" give "Reply held back for Ann: one refusal reply per
// check".
QString replyHeldBack(const QString& user, const QString& kind) {
    return QStringLiteral("Reply held back for ") + safeLineText(user) + QStringLiteral(": one ") +
           kind + QStringLiteral(" reply per check");
}

} // namespace quillon::StatusText
