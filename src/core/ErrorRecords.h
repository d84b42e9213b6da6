#pragma once

#include <QString>
#include <QStringList>

// The records of the error log, letter for letter. Each returns one line;
// the caller passes the timestamp text so that a record and its status line
// carry the same moment. Every text from outside (names, subjects, addresses,
// descriptions) goes in through safeLineText, so it cannot break the line.
namespace quillon::ErrorRecord {

// "- COULD NOT CONNECT TO WILDCAT! " + timestamp
QString couldNotConnect(const QString& timestamp);
// "- COULD NOT LOG IN: " + user + " " + timestamp
QString couldNotLogIn(const QString& userName, const QString& timestamp);
// "- COULD NOT FIND: " + user + " " + timestamp
QString couldNotFind(const QString& userName, const QString& timestamp);
// "- ERROR: " + number + " " + description
QString scanError(int number, const QString& description);
// "- ERROR in CheckMail Sub at:" + timestamp + "Error:" + number + " " + description
QString checkMailError(const QString& timestamp, int number, const QString& description);
// "- ERROR Recording Notification for " + user + " at:" + timestamp + " Error: " + number
// + " " + description (the mail went out; "sent.lst" could not take its record)
QString recordingNotificationError(const QString& timestamp, const QString& userName, int number,
                                   const QString& description);
// "- ERROR Scanning Conferences: " + timestamp + " Error: " + number + " " + description
QString conferenceScanError(const QString& timestamp, int number, const QString& description);

// The action words of the subscriber-command record.
enum class CommandAction { Deleting, Updating, SettingUpForward, StoppingForward };
QString actionWord(CommandAction action);

// "- " + timestamp + " ERROR: " + action word + user + " " + number + " " + description
QString commandError(const QString& timestamp, CommandAction action, const QString& userName,
                     int number, const QString& description);
// "- " + timestamp + " ERROR: Setup Program " + number + " " + description
QString setupError(const QString& timestamp, int number, const QString& description);
// "- DATABASE ERROR, Data error event hit err:" + error text
QString databaseError(const QString& errorText);

// The records of the subscription commands; several lines each. Passwords show
// only as one asterisk per character.
//   "- " + timestamp + " BOGUS SUBSCRIBE MESSAGE "
//   "Email address submitted: " + subject + " By: " + sender
QStringList bogusSubscription(const QString& timestamp, const QString& subject,
                              const QString& sender);
//   "- " + timestamp + " BOGUS PASSWORD "
//   "Password submitted: " + asterisks + " By: " + sender
QStringList bogusPassword(const QString& timestamp, const QString& submittedLine,
                          const QString& sender);
//   "- " + timestamp + " ERROR: Could not subscribe User " + timestamp
//   "Information Submitted: " / "User Name: " + sender / "User Password: " + asterisks
//   "Email Address: " + address
//   "Error Details: " + number + " : " + description + " : " + system error code
//   and two empty lines
QStringList subscriptionError(const QString& timestamp, const QString& sender,
                              const QString& password, const QString& address, int number,
                              const QString& description, int systemErrorCode);

// Why the subscription inbox put a message aside: it stays on the server,
// marked read, so that the inbox moves on to the next one.
enum class PutAsideReason { Held, NoText, UnknownSender };
// "held on the server", "no text on the server", "sender not on the server"
QString putAsideReason(PutAsideReason reason);
// "- " + timestamp + " INBOX: Message " + id + " put aside, " + reason
QString messagePutAside(const QString& timestamp, qint32 messageId, PutAsideReason reason);
// "- " + timestamp + " INBOX: Reply to " + user + " held back, one " + kind +
// " reply per check"
QString replyHeldBack(const QString& timestamp, const QString& userName, const QString& kind);
// "- " + timestamp + " FORWARD: Not forwarded for " + user + ": " + address +
// " is not a valid address"
QString forwardingAddressRefused(const QString& timestamp, const QString& userName,
                                 const QString& address);
// "- " + timestamp + " SUBSCRIBE: Password refused by the BBS for " + user +
// ", not subscribed"
QString subscriptionPasswordRefused(const QString& timestamp, const QString& userName);
// The could-not-log-in record + " (" + count + " scans in a row since " + first
// failure's timestamp + ")"
QString loginKeepsFailing(const QString& timestamp, const QString& userName, int failedScans,
                          const QString& firstFailure);
// The description of the record that refuses an address given by a user:
// "Not a valid address"
QString invalidAddressDescription();

} // namespace quillon::ErrorRecord
