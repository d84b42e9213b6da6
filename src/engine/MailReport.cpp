/*
 * Turns the outcome of one mail into a status line, a ledger outcome and a reason, and carries
 * them to the window and the delivery ledger. When the context has an outbox, sendMail hands the
 * mail over and does nothing more; otherwise it sends the mail itself, the progress callback shows
 * the outcome in the window, and recordDelivery then stores it. A test mail takes a shorter path,
 * through a ledger opened just for it. The signals of the SMTP component reach the same window
 * once connectMailEvents has joined them.
 */
#include "MailReport.h"

#include "EngineContext.h"
#include "OutboxDelivery.h"
#include "ScanState.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsStore.h"
#include "core/Timestamp.h"
#include "mail/MailSettings.h"
#include "mail/SmtpComponent.h"
#include "mail/WinSockErrors.h"
#include "store/DeliveryLedger.h"
#include "store/DeliveryReason.h"

namespace quillon {

QString mailOutcomeLine(const MailOutcome& outcome) {
    if (outcome.sent())
        return QStringLiteral("- Mail Sent! -");
    // The outcome counts as failed from here on, so the step names where it stopped. Data leaves
    // the switch for the last return, which also gives a step outside the listed values a line.
    switch (outcome.step) {
    case MailOutcome::Step::Connect:
        return QStringLiteral("ConnectToSMTPServer method error");
    case MailOutcome::Step::Hello:
        return QStringLiteral("HELO method error");
    case MailOutcome::Step::Mail:
        return QStringLiteral("MAIL method Error");
    case MailOutcome::Step::Recipient:
        return QStringLiteral("RCPT method Error");
    case MailOutcome::Step::Data:
        break;
    }
    return QStringLiteral("DATA method Error");
}

void reportMailOutcome(MainWindowInterface& window, const MailOutcome& outcome) {
    window.addStatus(mailOutcomeLine(outcome));
}

MailProgress reportingTo(MainWindowInterface& window, std::function<void()> letEventsRun) {
    // The window is captured by reference, so it must live as long as the returned progress is in
    // use.
    return {std::move(letEventsRun),
            [&window](const MailOutcome& outcome) { reportMailOutcome(window, outcome); }};
}

// Keeps the order and any duplicates of the keys.
std::vector<DeliveryMessage> deliveryMessages(const std::vector<MessageKey>& keys) {
    std::vector<DeliveryMessage> messages;
    messages.reserve(keys.size());
    for (const MessageKey& key : keys)
        messages.push_back({key.conference, key.id});
    return messages;
}

DeliveryOutcome deliveryOutcomeOf(const MailOutcome& outcome) {
    // A transient failure leaves the switch, so a result not listed above it would also be
    // recorded as transient, not as sent or refused.
    switch (outcome.result) {
    case MailOutcome::Result::Sent:
        return DeliveryOutcome::Sent;
    case MailOutcome::Result::PermanentRefusal:
        return DeliveryOutcome::RefusedPermanent;
    case MailOutcome::Result::TransientFailure:
        break;
    }
    return DeliveryOutcome::FailedTransient;
}

QString deliveryReasonOf(const MailOutcome& outcome) {
    if (!outcome.replyLine.isEmpty())
        return outcome.replyLine;
    if (!outcome.explanation.isEmpty())
        return outcome.explanation;
    return mailOutcomeLine(outcome);
}

namespace {

// The secrets the ledger hides, so that what the fronts show of an entry is
// what the ledger keeps.
QStringList deliverySecrets(const SettingsStore& settings, const QString& alsoSecret) {
    QStringList secrets = secretSettingValues(settings);
    if (!alsoSecret.isEmpty())
        secrets.append(alsoSecret);
    // An empty string occurs in every text, so it cannot serve as a secret to look for; unset
    // passwords among the settings are dropped here.
    secrets.removeAll(QString());
    return secrets;
}

} // namespace

void recordDelivery(EngineContext& context, const DeliveryAbout& about, const QString& recipient,
                    DeliveryOutcome outcome, const QString& reason) {
    const QStringList secrets = deliverySecrets(context.settings, about.secret);
    // The reason is cleaned before the entry is built, because the same entry goes to the ledger
    // and to the window.
    DeliveryEntry entry{{},
                        about.kind,
                        about.subscriber,
                        recipient,
                        about.messages,
                        outcome,
                        cleanDeliveryReason(reason, secrets)};
    const LedgerWrite write = context.ledger.record(entry, secrets);
    if (write.problem)
        context.errorLog.append(ledgerProblemLine(*write.problem));
    // Emitted even when the ledger reported a problem, so the window hears of a delivery that
    // could not be stored.
    Q_EMIT context.window.deliveryRecorded(entry);
}

std::optional<AppError> recordTestMail(const SettingsStore& settings, const QString& recipient,
                                       const MailOutcome& outcome, const QString& secret) {
    // There is no engine context here, hence a ledger of its own; a problem goes back to the
    // caller instead of to an error log, and no deliveryRecorded signal is emitted.
    DeliveryLedger ledger(deliveryLedgerPath(), &settings);
    return ledger
        .record({{},
                 DeliveryKind::TestMail,
                 {},
                 recipient,
                 {},
                 deliveryOutcomeOf(outcome),
                 deliveryReasonOf(outcome)},
                secret.isEmpty() ? QStringList() : QStringList{secret})
        .problem;
}

QString ledgerProblemLine(const AppError& problem) {
    return QStringLiteral("Delivery ledger error ") + QString::number(problem.number()) +
           QStringLiteral(", ") + problem.description() + QLatin1Char(' ') + currentTimestampText();
}

// Events run but a close asked for meanwhile waits: a mail is never cut between
// its steps.
MailOutcome sendMail(EngineContext& context, const OutgoingMail& mail, const DeliveryAbout& about) {
    if (context.outbox)
        return context.outbox->send(mail, about);
    MainWindowInterface& window = context.window;
    // The settings are read anew for each mail, so a change applies from the next one on.
    const MailOutcome outcome =
        MailSender(context.smtp, MailSettings::read(context.settings), mail,
                   reportingTo(window, [&window] { window.processEvents(); }));
    recordDelivery(context, about, mail.recipient, deliveryOutcomeOf(outcome),
                   deliveryReasonOf(outcome));
    return outcome;
}

void CISMTP1_PacketReceived(MainWindowInterface& window, const QString& text) {
    window.setMailerLine(text);
}

void CISMTP1_WSAError(MainWindowInterface& window, qint16 code) {
    QString name;
    // This call fills name, so it stands in a statement of its own before the line that uses name
    // is built.
    const QString description = WinSockErrorText(code, &name);
    window.addStatus(QStringLiteral("WinSock error ") + QString::number(code) +
                     QStringLiteral(", ") + name + QStringLiteral(": ") + description);
}

void CISMTP1_Notice(MainWindowInterface& window, const QString& text) {
    window.addStatus(text);
    window.setMailerLine(text);
}

void connectMailEvents(SmtpComponent& component, MainWindowInterface& window) {
    // The component is also the context object, so the connections end with it. A second call for
    // the same component would connect the handlers twice and double each line.
    QObject::connect(&component, &SmtpComponent::PacketReceived, &component,
                     [&window](const QString& text) { CISMTP1_PacketReceived(window, text); });
    QObject::connect(&component, &SmtpComponent::WSAError, &component,
                     [&window](qint16 code) { CISMTP1_WSAError(window, code); });
    QObject::connect(&component, &SmtpComponent::Notice, &component,
                     [&window](const QString& text) { CISMTP1_Notice(window, text); });
}

} // namespace quillon
