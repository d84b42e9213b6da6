#include "MailSender.h"

#include "LocalName.h"
#include "MailFormat.h"
#include "SmtpComponent.h"
#include "WinSockErrors.h"

#include "MailAddress.h"

#include "core/MainWindowInterface.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/Version.h"

namespace quillon {
namespace {

QString setupSetting(const SettingsStore& settings, QLatin1StringView key,
                     const QString& defaultValue) {
    return settings.ReadSetting(Settings::Setup, key, defaultValue);
}

// The port setting as a number; anything else gives 0, which the component
// refuses with a note instead of guessing.
int portNumber(const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

// The result as the 16-bit number the mail sender reads it as.
qint16 asShort(int result) {
    return static_cast<qint16>(result);
}

} // namespace

bool MailSender(SmtpComponent& component, const SettingsStore& settings,
                MainWindowInterface& window, const OutgoingMail& mail) {
    using namespace Settings::Key;
    component.PutProperty(SmtpDispId::HostName,
                          setupSetting(settings, MailHost, QStringLiteral("Localhost")));
    component.PutProperty(SmtpDispId::HostAddress,
                          setupSetting(settings, HostAddress, QStringLiteral("0")));
    component.PutProperty(SmtpDispId::Port,
                          portNumber(setupSetting(settings, MailPort, QStringLiteral("25"))));
    component.PutProperty(SmtpDispId::Recipient, mail.recipient);
    component.PutProperty(SmtpDispId::Sender, mail.sender);
    component.PutProperty(SmtpDispId::Subject, mail.subject);
    component.PutProperty(SmtpDispId::MessageText, mail.body);
    if (mail.headerFlag) {
        component.PutProperty(SmtpDispId::AdditionalHeaders,
                              additionalHeaderText(setupSetting(settings, AdminEmail, QString())));
    }
    component.PutProperty(SmtpDispId::SenderAddress,
                          senderAddressFor(mail.sender,
                                           setupSetting(settings, MailFromAddress, QString()),
                                           setupSetting(settings, AdminEmail, QString()),
                                           LocalName::fullyQualified()));
    component.PutProperty(SmtpDispId::Security,
                          setupSetting(settings, MailSecurity, QStringLiteral("none")));
    component.PutProperty(SmtpDispId::AuthUser, setupSetting(settings, MailUser, QString()));
    component.PutProperty(SmtpDispId::AuthPassword,
                          setupSetting(settings, MailAuthPass, QString()));

    QString outcome;
    const qint16 connected = asShort(component.Invoke(SmtpDispId::ConnectToSMTPServer));
    window.processEvents();
    if (connected < 1) {
        outcome = QStringLiteral("ConnectToSMTPServer method error");
    } else {
        struct Step {
            int dispId;
            const char* failure;
        };
        static constexpr Step steps[] = {
            {SmtpDispId::HELO, "HELO method error"},
            {SmtpDispId::MAIL, "MAIL method Error"},
            {SmtpDispId::RCPT, "RCPT method Error"},
            {SmtpDispId::DATA, "DATA method Error"},
        };
        for (const Step& step : steps) {
            const qint16 result = asShort(component.Invoke(step.dispId));
            window.processEvents();
            if (result != 0) {
                outcome = QString::fromLatin1(step.failure);
                break;
            }
        }
    }
    const bool sent = outcome.isEmpty();
    window.addStatus(sent ? QStringLiteral("- Mail Sent! -") : outcome);

    component.Invoke(SmtpDispId::Close);
    window.processEvents();
    return sent;
}

// The text travels line by line, so a line break inside the address would smuggle
// a header line of its own into every mail.
QString additionalHeaderText(const QString& adminEmail) {
    return Version::mailerName() + QStringLiteral("\r\n") + QStringLiteral("REPLY-TO: ") +
           MailFormat::cleanHeaderText(adminEmail);
}

QString senderAddressFor(const QString& sender, const QString& mailFromAddress,
                         const QString& adminEmail, const QString& machineName) {
    if (!mailFromAddress.trimmed().isEmpty())
        return mailFromAddress.trimmed();
    if (common::isMailAddress(sender.trimmed()))
        return sender.trimmed();
    if (!adminEmail.trimmed().isEmpty())
        return adminEmail.trimmed();
    // A bare machine name is no mail domain: no address is better than a
    // made-up one that bounces or is taken for spam.
    const QString machine = machineName.trimmed();
    return LocalName::isFullyQualified(machine) ? QStringLiteral("quillon@") + machine : QString();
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
