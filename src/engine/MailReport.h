#pragma once

#include "mail/MailOutcome.h"
#include "mail/MailSender.h"
#include "store/DeliveryEntry.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quillon {

class AppError;
class MainWindowInterface;
class SettingsStore;
class SmtpComponent;
struct EngineContext;
struct MessageKey;

// The status line of a mail's outcome: "- Mail Sent! -", or the line of the
// step it failed at ("ConnectToSMTPServer method error", "HELO method error",
// "MAIL method Error", "RCPT method Error", "DATA method Error").
QString mailOutcomeLine(const MailOutcome& outcome);

// Adds the outcome's line to the status list.
void reportMailOutcome(MainWindowInterface& window, const MailOutcome& outcome);

// Progress of a mail that reports its outcome to `window` the moment it is
// known, as the status line before the closing call.
MailProgress reportingTo(MainWindowInterface& window, std::function<void()> letEventsRun);

// Who and what a mail of the engine is about, for the delivery ledger.
struct DeliveryAbout {
    DeliveryKind kind = DeliveryKind::Notification;
    QString subscriber; // empty for mails to the operator
    std::vector<DeliveryMessage> messages = {};
    // A password the ledger must not keep, should a reason quote it.
    QString secret = {};
};

std::vector<DeliveryMessage> deliveryMessages(const std::vector<MessageKey>& keys);

// The ledger's outcome and reason of a mail's outcome: the server's reply line,
// else the mail client's own explanation, else the failed step's status line.
DeliveryOutcome deliveryOutcomeOf(const MailOutcome& outcome);
QString deliveryReasonOf(const MailOutcome& outcome);

// Records an entry in the delivery ledger and tells the fronts of it. An entry
// the ledger cannot write goes to the error log; the scan goes on.
void recordDelivery(EngineContext& context, const DeliveryAbout& about, const QString& recipient,
                    DeliveryOutcome outcome, const QString& reason);

// Records a test mail (the setup dialog's or `notify --send-test-mail`'s) in
// the delivery ledger; why the ledger could not keep it, if it could not.
std::optional<AppError> recordTestMail(const SettingsStore& settings, const QString& recipient,
                                       const MailOutcome& outcome, const QString& secret = {});

// The error log's line of a ledger that cannot be pruned or written.
QString ledgerProblemLine(const AppError& problem);

// One mail of the engine: kept in the outbox (when the context has one) and
// tried once now, with the mail settings as stored now, events let run after
// each step of the component, the outcome reported, recorded in the delivery
// ledger and returned.
MailOutcome sendMail(EngineContext& context, const OutgoingMail& mail, const DeliveryAbout& about);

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
