#pragma once

#include "ErrorRecords.h"

#include <QString>

// The status-list lines and the mailer-line texts of the scanning core, written
// once here so that no procedure retypes them. Names and descriptions from
// outside go in through safeLineText, so each line stays one line.
namespace quillon::StatusText {

QString ready();                                // "Quillon Utils Ready!"
QString mailScanInOneMinute();                  // "Mail Scan in 1 Minute....."
QString connectedTo(const QString& serverName); // "Connected to Wildcat Server: " + name
QString noServersAvailable();                   // "No Wildcat Servers Available!"
QString loggedInOnNode(const QString& userName, qint32 node);
QString loggedOut(const QString& userName);
QString couldNotLogIn(const QString& userName);
QString couldNotFind(const QString& userName);
QString disconnectedFrom(const QString& serverName);
QString noUsersToScan();                               // "No Users to Scan for!"
QString error(int number, const QString& description); // "ERROR: " + number + " " + description
QString messagesFound(int count);                      // count + " Messages Found!"
QString errorCheckingMailAt(const QString& timestamp);
// "ERROR: " + action word + user + " " + number + " " + description (subscriber commands);
// the forwarding commands say "Setup Forward: " and "Stopping Forward: " here.
QString commandError(ErrorRecord::CommandAction action, const QString& userName, int number,
                     const QString& description);
QString alreadyNotified(); // "- Already Notified! -"
// "Error Recording Notification at: " + timestamp (sent, but not in "sent.lst")
QString errorRecordingNotificationAt(const QString& timestamp);

// Mail forwarding, the conference activity scan and the pager alert.
QString messageAlreadyForwarded();  // "Message Already Forwarded..."
QString messageForwardSuccessful(); // "Message Forward Successful!"
QString attachmentSent();           // "Attachment Sent..."
// "Message Not Forwarded: no valid Forwarding Address!"
QString noValidForwardingAddress();
QString couldNotConnectTo(const QString& serverName); // "Could not Connect to " + name
QString connectedToServer(const QString& serverName); // "Connected to " + name
QString scanningAllConferences();                     // "Scanning all Conferences for new Mail"
QString totalConferences(qint32 count);               // count + " Total Conferences"
QString disconnectedFromServer(const QString& serverName); // "Disconnected from " + name
// "Error Scanning Conferences: " + " " + timestamp
QString errorScanningConferences(const QString& timestamp);
QString priorityMessageSent(); // "Priority Message Sent!!"
// "Priority Message Refused by Mail Server: " + reply code
QString priorityMessageRefused(int replyCode);

// The mailer line at start-up and at the start of each subscriber loop.
QString mailerReady(); // "Internal Mailer Ready!"
QString mailerBlank(); // " "

// The subscription inbox.
QString inboxUserNotFound(const QString& userName);  // "User " + name + " not found!!!"
QString inboxLoggedIn(const QString& userName);      // name + " Logged In!"
QString checkingForNewSubscribers();                 // "Checking for New Subscribers"
QString inboxCouldNotLogin(const QString& userName); // "Could not Login " + name
// Why the inbox is not read while the notify account's password is refused,
// and what to do about it.
QString notifyPasswordRefused(const QString& userName);
QString newSubscriberFound();                    // "New subscriber found..."
QString inboxLoggedOut(const QString& userName); // name + " Logged out"
// "Put aside message " + id + ": " + reason
QString messagePutAside(qint32 messageId, ErrorRecord::PutAsideReason reason);

// The subscriber commands.
QString bogusSubscribeMessage();                       // "Bogus Subscribe Message..."
QString bogusPassword();                               // "Bogus Password..."
QString addingSubscriber();                            // "Adding subscriber to Database"
QString newSubscriberMessageSent(const QString& user); // "New Subscriber message sent to: " + user
QString deleted(const QString& user);                  // "Deleted " + user
QString updated(const QString& user);                  // "Updated " + user
QString updateMessageSent(const QString& user);        // "Update Message sent to " + user
QString forwardSetup(const QString& user);             // "Forward setup for " + user
QString forwardMessageSent(const QString& user);       // "Forward Message sent to " + user
QString forwardStopped(const QString& user);           // "Forward stopped for " + user
// "Reply held back for " + user + ": one " + kind + " reply per check"
QString replyHeldBack(const QString& user, const QString& kind);
// "Subscription refused for " + user + ": the BBS did not accept the password"
QString subscriptionPasswordRefused(const QString& user);
// count + " more Priority Messages marked read without an alert (at most " + limit +
// " per scan)"
QString pagerAlertsOverLimit(int count, int limit);

} // namespace quillon::StatusText
