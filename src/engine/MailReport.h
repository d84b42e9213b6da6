#pragma once

#include "mail/MailOutcome.h"
#include "mail/MailSender.h"

#include <QString>

namespace quillon {

class MainWindowInterface;
class SmtpComponent;
struct EngineContext;

// The status line of a mail's outcome: "- Mail Sent! -", or the line of the
// step it failed at ("ConnectToSMTPServer method error", "HELO method error",
// "MAIL method Error", "RCPT method Error", "DATA method Error").
QString mailOutcomeLine(const MailOutcome& outcome);

// Adds the outcome's line to the status list.
void reportMailOutcome(MainWindowInterface& window, const MailOutcome& outcome);

// Progress of a mail that reports its outcome to `window` the moment it is
// known, as the status line before the closing call.
MailProgress reportingTo(MainWindowInterface& window, std::function<void()> letEventsRun);

// One mail of the engine: the mail settings as stored now, events let run
// after each step of the component, the outcome reported and returned.
MailOutcome sendMail(EngineContext& context, const OutgoingMail& mail);

// The mail client's events: the mailer line shows the text; a socket failure
// becomes a status line "WinSock error " + code + ", " + name + ": " + description.
void CISMTP1_PacketReceived(MainWindowInterface& window, const QString& text);
void CISMTP1_WSAError(MainWindowInterface& window, qint16 code);
// The component's own explanation of a failure: a status line, and the mailer line.
void CISMTP1_Notice(MainWindowInterface& window, const QString& text);

// Routes the component's events to the handlers for as long as the component
// lives; the window must outlive it.
void connectMailEvents(SmtpComponent& component, MainWindowInterface& window);

} // namespace quillon
