#include "MailReport.h"

#include "EngineContext.h"

#include "core/MainWindowInterface.h"
#include "mail/MailSettings.h"
#include "mail/SmtpComponent.h"
#include "mail/WinSockErrors.h"

namespace quillon {

QString mailOutcomeLine(const MailOutcome& outcome) {
    if (outcome.sent())
        return QStringLiteral("- Mail Sent! -");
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
    return {std::move(letEventsRun),
            [&window](const MailOutcome& outcome) { reportMailOutcome(window, outcome); }};
}

// Events run but a close asked for meanwhile waits: a mail is never cut between
// its steps.
MailOutcome sendMail(EngineContext& context, const OutgoingMail& mail) {
    MainWindowInterface& window = context.window;
    return MailSender(context.smtp, MailSettings::read(context.settings), mail,
                      reportingTo(window, [&window] { window.processEvents(); }));
}

void CISMTP1_PacketReceived(MainWindowInterface& window, const QString& text) {
    window.setMailerLine(text);
}

void CISMTP1_WSAError(MainWindowInterface& window, qint16 code) {
    QString name;
    const QString description = WinSockErrorText(code, &name);
    window.addStatus(QStringLiteral("WinSock error ") + QString::number(code) +
                     QStringLiteral(", ") + name + QStringLiteral(": ") + description);
}

void CISMTP1_Notice(MainWindowInterface& window, const QString& text) {
    window.addStatus(text);
    window.setMailerLine(text);
}

void connectMailEvents(SmtpComponent& component, MainWindowInterface& window) {
    QObject::connect(&component, &SmtpComponent::PacketReceived, &component,
                     [&window](const QString& text) { CISMTP1_PacketReceived(window, text); });
    QObject::connect(&component, &SmtpComponent::WSAError, &component,
                     [&window](qint16 code) { CISMTP1_WSAError(window, code); });
    QObject::connect(&component, &SmtpComponent::Notice, &component,
                     [&window](const QString& text) { CISMTP1_Notice(window, text); });
}

} // namespace quillon
