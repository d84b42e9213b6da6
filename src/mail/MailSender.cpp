#include "MailSender.h"

#include "LineEnds.h"

#include "LocalName.h"
#include "MailFormat.h"
#include "SmtpComponent.h"

#include "MailAddress.h"

#include "WinSockErrors.h"

#include "core/Version.h"

#include <QRegularExpression>

namespace quillon {
namespace {

using Step = MailOutcome::Step;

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

bool isReplyCode(int result) {
    return result >= 200 && result <= 599;
}

bool isPermanent(int replyCode) {
    return replyCode >= 500 && replyCode <= 599;
}

// A refusal of this mail itself, not of the connection or the sender: sending
// it again would be refused again.
bool isPermanentRefusal(Step step, int replyCode, const QString& replyLine) {
    return (step == Step::Recipient || step == Step::Data) && isPermanent(replyCode) &&
           !isSetupRefusal(step, replyCode, replyLine);
}

// What relays say when they refuse the client rather than the mailbox.
bool namesTheClient(const QString& replyLine) {
    static const QRegularExpression texts(
        QStringLiteral("relay(ing)? (access )?(denied|not permitted|prohibited)|"
                       "client host .*rejected|authentication (is )?required|"
                       "must (first )?authenticate|sender address rejected"),
        QRegularExpression::CaseInsensitiveOption);
    return texts.match(replyLine).hasMatch();
}

void writeProperties(SmtpComponent& component, const MailSettings& settings,
                     const OutgoingMail& mail) {
    component.PutProperty(SmtpDispId::HostName, settings.hostName);
    component.PutProperty(SmtpDispId::HostAddress, settings.hostAddress);
    component.PutProperty(SmtpDispId::Port, portNumber(settings.port));
    component.PutProperty(SmtpDispId::Recipient, mail.recipient);
    component.PutProperty(SmtpDispId::Sender, mail.sender);
    component.PutProperty(SmtpDispId::Subject, mail.subject);
    component.PutProperty(SmtpDispId::MessageText, mail.body);
    if (mail.headerFlag)
        component.PutProperty(SmtpDispId::AdditionalHeaders,
                              additionalHeaderText(settings.adminEmail));
    component.PutProperty(SmtpDispId::SenderAddress,
                          senderAddressFor(mail.sender, settings.fromAddress, settings.adminEmail,
                                           LocalName::fullyQualified()));
    component.PutProperty(SmtpDispId::Security, settings.security);
    component.PutProperty(SmtpDispId::AuthUser, settings.authUser);
    component.PutProperty(SmtpDispId::AuthPassword, settings.authPassword);
    component.PutProperty(SmtpDispId::MessageId, mail.messageId);
    component.PutProperty(SmtpDispId::MailDate,
                          mail.date.isValid() ? mail.date.toString(Qt::ISODateWithMs) : QString());
    component.PutProperty(SmtpDispId::ReturnPath, mail.returnPath);
}

// Listens to the component for as long as one mail takes: the last server line
// of the running step and the component's last explanation.
class ExchangeListener final {
public:
    explicit ExchangeListener(SmtpComponent& component)
        : m_packets(QObject::connect(&component, &SmtpComponent::PacketReceived,
                                     [this](const QString& text) { m_lastLine = text; })),
          m_notices(QObject::connect(&component, &SmtpComponent::Notice,
                                     [this](const QString& text) { m_explanation = text; })),
          m_socketErrors(
              QObject::connect(&component, &SmtpComponent::WSAError,
                               [this](qint16 code) { m_socketError = WinSockErrorText(code); })) {}
    ~ExchangeListener() {
        QObject::disconnect(m_packets);
        QObject::disconnect(m_notices);
        QObject::disconnect(m_socketErrors);
    }
    Q_DISABLE_COPY_MOVE(ExchangeListener)

    void startStep() { m_lastLine.clear(); }
    const QString& lastLine() const { return m_lastLine; }
    // The component's own words, else the socket failure's description.
    QString explanation() const { return m_explanation.isEmpty() ? m_socketError : m_explanation; }

private:
    QString m_lastLine;
    QString m_explanation;
    QString m_socketError;
    QMetaObject::Connection m_packets;
    QMetaObject::Connection m_notices;
    QMetaObject::Connection m_socketErrors;
};

MailOutcome exchange(SmtpComponent& component, const std::function<void()>& letEventsRun,
                     ExchangeListener& listener) {
    const auto ended = [&](MailOutcome::Result result, Step step, int code) {
        MailOutcome outcome{result, step, code, listener.lastLine(), listener.explanation()};
        outcome.textLeft = result != MailOutcome::Result::Sent && component.mailTextLeft();
        outcome.givenUpForStop = component.mailAbandoned() && result != MailOutcome::Result::Sent;
        outcome.setupRefusal = isSetupRefusal(step, code, outcome.replyLine);
        return outcome;
    };
    listener.startStep();
    const qint16 connected = asShort(component.Invoke(SmtpDispId::ConnectToSMTPServer));
    letEventsRun();
    if (connected < 1)
        return ended(MailOutcome::Result::TransientFailure, Step::Connect, 0);

    static constexpr std::pair<int, Step> steps[] = {
        {SmtpDispId::HELO, Step::Hello},
        {SmtpDispId::MAIL, Step::Mail},
        {SmtpDispId::RCPT, Step::Recipient},
        {SmtpDispId::DATA, Step::Data},
    };
    for (const auto& [dispId, step] : steps) {
        listener.startStep();
        const qint16 result = asShort(component.Invoke(dispId));
        letEventsRun();
        if (result != 0) {
            const int code = isReplyCode(result) ? result : 0;
            return ended(isPermanentRefusal(step, code, listener.lastLine())
                             ? MailOutcome::Result::PermanentRefusal
                             : MailOutcome::Result::TransientFailure,
                         step, code);
        }
    }
    return ended(MailOutcome::Result::Sent, Step::Data, 0);
}

} // namespace

MailOutcome MailSender(SmtpComponent& component, const MailSettings& settings,
                       const OutgoingMail& mail, const MailProgress& progress) {
    const std::function<void()> pause =
        progress.letEventsRun ? progress.letEventsRun : std::function<void()>([] {});
    writeProperties(component, settings, mail);
    MailOutcome outcome;
    {
        ExchangeListener listener(component);
        outcome = exchange(component, pause, listener);
    }
    if (progress.decided)
        progress.decided(outcome);
    component.Invoke(SmtpDispId::Close);
    pause();
    return outcome;
}

QString enhancedStatusCode(const QString& replyLine) {
    static const QRegularExpression code(
        QStringLiteral("^\\d{3}[ -]([245]\\.\\d{1,3}\\.\\d{1,3})\\b"));
    const QRegularExpressionMatch match = code.match(replyLine);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool isSetupRefusal(Step step, int replyCode, const QString& replyLine) {
    if (replyCode == 530 || replyCode == 535)
        return true;
    if (!isPermanent(replyCode))
        return false;
    if (step == Step::Connect || step == Step::Hello || step == Step::Mail)
        return true;
    if (step != Step::Recipient)
        return false;
    const QString enhanced = enhancedStatusCode(replyLine);
    // 5.7.x is security or policy: of the client (relaying, login) unless the
    // text says it is the mailbox's.
    if (!enhanced.isEmpty() && !enhanced.startsWith(QLatin1String("5.7.")))
        return false;
    static const QStringList clientCodes = {QStringLiteral("5.7.0"), QStringLiteral("5.7.8"),
                                            QStringLiteral("5.7.9"), QStringLiteral("5.7.11"),
                                            QStringLiteral("5.7.14")};
    return clientCodes.contains(enhanced) || namesTheClient(replyLine);
}

// The text travels line by line, so a line break inside the address would smuggle
// a header line of its own into every mail.
QString additionalHeaderText(const QString& adminEmail) {
    return Version::mailerName() + common::CrLf + QStringLiteral("REPLY-TO: ") +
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

} // namespace quillon
