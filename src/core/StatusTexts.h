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

// The mailer line at start-up and at the start of each subscriber loop.
QString mailerReady(); // "Internal Mailer Ready!"
QString mailerBlank(); // " "

} // namespace quillon::StatusText
