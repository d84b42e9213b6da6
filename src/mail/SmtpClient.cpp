/*
 * Holds an SMTP conversation one step per call. PutProperty stores the mail and the settings, then
 * Invoke runs connect, HELO, MAIL, RCPT, DATA and Close, and m_stage lets a step run only after
 * the one it builds on. The steps send their commands through exchange, which waits for the reply
 * and passes the server's lines on as signals. Connecting gives 1 or 0; the later steps give 0 for
 * success, a reply code for a refusal, or -1 when there is no usable answer. A connection failure
 * sets m_broken, which stops further steps until Close or a new connect.
 */
#include "SmtpClient.h"

#include "LineEnds.h"

#include "LocalName.h"
#include "MailFormat.h"
#include "SmtpConnection.h"
#include "SmtpReply.h"
#include "WinSockErrors.h"

#include "MailAddress.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"

#include <QHostAddress>
#include <QTimer>
#include <QUuid>

#include <optional>

namespace quillon {
namespace {

using common::CrLf;
// The longest AUTH line we send: a text line of SMTP, CR LF included, stays within 1000.
constexpr qsizetype MaxAuthLine = 998;
// Login methods named in a note; a server may offer any number.
constexpr qsizetype MaxMechanismsShown = 8;

// A real IP address (not "0", not the any-address), or nothing.
std::optional<QHostAddress> ipAddress(const QString& text) {
    // A dot or colon is required, so a bare number such as "0" is not taken for an address.
    const QString trimmed = text.trimmed();
    QHostAddress address;
    const bool written = trimmed.contains(QLatin1Char('.')) || trimmed.contains(QLatin1Char(':'));
    if (written && address.setAddress(trimmed) && !address.isNull() &&
        address != QHostAddress(QHostAddress::AnyIPv4) &&
        address != QHostAddress(QHostAddress::AnyIPv6))
        return address;
    return std::nullopt;
}

// Whether the host name names a server at all; "0" is the setup dialog's "none".
bool isServerName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String("0");
}

// Values are checked for their type when they are stored; whether a text makes sense is decided by
// the step that uses it.
QString textValue(const QVariant& value) {
    if (!value.canConvert<QString>())
        throw AppError(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
    return value.toString();
}

// Only the conversion is checked here, not the range: 70000 is stored as a port and refused later
// by doConnect.
int integerValue(const QVariant& value) {
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok)
        throw AppError(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
    return number;
}

} // namespace

// Case and surrounding blanks do not matter, and an empty text means none. An unknown word gives
// nothing rather than None, so that a typing error such as "startls" stops the connect instead of
// sending the mail without TLS.
std::optional<SmtpClient::Security> SmtpClient::parseSecurity(const QString& text) {
    const QString word = text.trimmed().toLower();
    if (word.isEmpty() || word == QLatin1String("none"))
        return Security::None;
    if (word == QLatin1String("starttls"))
        return Security::StartTls;
    if (word == QLatin1String("tls"))
        return Security::Tls;
    return std::nullopt;
}

// One step at a time: a call that comes in while a step waits (from an event
// that runs meanwhile) would tangle two conversations on one connection.
class SmtpClient::BusyGuard final {
public:
    // Throws before it sets the flag. The destructor does not run for a guard whose constructor
    // threw, so the flag still belongs to the step that is waiting.
    explicit BusyGuard(bool& busy) : m_busy(busy) {
        if (m_busy) {
            throw AppError(ErrorNumber::MailComponentBusy,
                           QStringLiteral("The SMTP component is busy with another step"));
        }
        m_busy = true;
    }
    ~BusyGuard() { m_busy = false; }
    Q_DISABLE_COPY_MOVE(BusyGuard)

private:
    // Refers to the client's own flag, so a guard must not outlive the client.
    bool& m_busy;
};

// What one command brought back. When answered is false the failure has already been reported
// through fail, and reply is only a default value that must not be read.
struct SmtpClient::Exchange {
    bool answered = false;
    SmtpReply reply;
};

SmtpClient::SmtpClient(QObject* parent) : SmtpComponent(parent), m_tls(defaultTlsConfiguration()) {}

SmtpClient::~SmtpClient() = default;

// Works on a copy of Qt's default configuration, so the stricter values apply to this client
// alone. VerifyPeer makes the handshake fail when the server's certificate does not verify.
QSslConfiguration SmtpClient::defaultTlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

// The list is positional, here and in dividedBy: connect, greeting, command, dataStart, dataEnd.
SmtpClient::StepTimeouts SmtpClient::StepTimeouts::uniform(std::chrono::milliseconds timeout) {
    return {timeout, timeout, timeout, timeout, timeout};
}

// Whole-number division: the divisor must not be 0, and a timeout smaller than the divisor becomes
// 0.
SmtpClient::StepTimeouts SmtpClient::StepTimeouts::dividedBy(int divisor) const {
    return {connect / divisor, greeting / divisor, command / divisor, dataStart / divisor,
            dataEnd / divisor};
}

// Takes the same guard as the steps, so a mail cannot change while a step waits on the server.
// Neither connecting nor Close clears the properties: one that is not written again keeps its last
// value for the next mail.
void SmtpClient::PutProperty(int dispId, const QVariant& value) {
    const BusyGuard guard(m_busy);
    switch (dispId) {
    case SmtpDispId::HostName:
        m_properties.hostName = textValue(value);
        return;
    case SmtpDispId::HostAddress:
        m_properties.hostAddress = textValue(value);
        return;
    case SmtpDispId::Port:
        m_properties.port = integerValue(value);
        return;
    case SmtpDispId::Recipient:
        m_properties.recipient = textValue(value);
        return;
    case SmtpDispId::Sender:
        m_properties.sender = textValue(value);
        return;
    case SmtpDispId::Subject:
        m_properties.subject = textValue(value);
        return;
    case SmtpDispId::MessageText:
        m_properties.messageText = textValue(value);
        return;
    case SmtpDispId::AdditionalHeaders:
        m_properties.additionalHeaders = textValue(value);
        return;
    case SmtpDispId::SenderAddress:
        m_properties.senderAddress = textValue(value);
        return;
    case SmtpDispId::Security:
        m_properties.security = textValue(value);
        return;
    case SmtpDispId::AuthUser:
        m_properties.authUser = textValue(value);
        return;
    case SmtpDispId::AuthPassword:
        m_properties.authPassword = textValue(value);
        return;
    case SmtpDispId::MessageId:
        m_properties.messageId = textValue(value);
        return;
    case SmtpDispId::MailDate:
        m_properties.date = textValue(value);
        return;
    case SmtpDispId::ReturnPath:
        m_properties.returnPath = textValue(value);
        return;
    default:
        throw AppError(ErrorNumber::ObjectDoesNotSupport,
                       QStringLiteral("Object doesn't support this property or method"));
    }
}

int SmtpClient::Invoke(int dispId) {
    switch (dispId) {
    case SmtpDispId::ConnectToSMTPServer:
        return ConnectToSMTPServer();
    case SmtpDispId::HELO:
        return HELO();
    case SmtpDispId::MAIL:
        return MAIL();
    case SmtpDispId::RCPT:
        return RCPT();
    case SmtpDispId::DATA:
        return DATA();
    case SmtpDispId::Close:
        return Close();
    default:
        throw AppError(ErrorNumber::ObjectDoesNotSupport,
                       QStringLiteral("Object doesn't support this property or method"));
    }
}

int SmtpClient::ConnectToSMTPServer() {
    return runStep(&SmtpClient::doConnect);
}
int SmtpClient::HELO() {
    return runStep(&SmtpClient::doHelo);
}
int SmtpClient::MAIL() {
    return runStep(&SmtpClient::doMail);
}
int SmtpClient::RCPT() {
    return runStep(&SmtpClient::doRcpt);
}
int SmtpClient::DATA() {
    return runStep(&SmtpClient::doData);
}
int SmtpClient::Close() {
    return runStep(&SmtpClient::doClose);
}

// The guard lives as long as the step, so the busy flag is released on each return and also when
// the step throws.
int SmtpClient::runStep(int (SmtpClient::*step)()) {
    const BusyGuard guard(m_busy);
    return (this->*step)();
}

// Takes no BusyGuard, because it has to work while a step is waiting. Before the text is on its
// way the wait is interrupted at once; after that the server gets AbandonGrace to answer.
void SmtpClient::abandonMail() {
    if (!m_mailOpen)
        return;
    // Set even when there is no connection to interrupt: exchange looks at the flag before the
    // next command and gives up there.
    m_abandoned = true;
    if (!m_connection)
        return;
    if (!m_textOnItsWay) {
        m_connection->interrupt();
        return;
    }
    // The text is on its way: a server that answers at once is heard, one that
    // stalls does not hold the stop.
    if (!m_graceTimer) {
        m_graceTimer = new QTimer(this);
        m_graceTimer->setSingleShot(true);
        connect(m_graceTimer, &QTimer::timeout, this, [this] {
            // Checked again when the timer fires, since the connection may be gone or the mail
            // already closed by then.
            if (m_connection && m_abandoned)
                m_connection->interrupt();
        });
    }
    // A second call during the grace time does not start it anew, so repeated calls cannot put off
    // the end.
    if (!m_graceTimer->isActive())
        m_graceTimer->start(AbandonGrace);
}

// Returns 1 when the server has greeted with 220, else 0. The state of the mail before is reset
// ahead of the checks, so after an early return the stage is Closed and the later steps answer -1.
int SmtpClient::doConnect() {
    if (m_connection)
        m_connection->abort();
    m_stage = Stage::Closed;
    m_broken = false;
    m_explained = false;
    m_capabilities = {};
    // The mail counts as open from here until Close, even when connecting fails; abandonMail does
    // nothing outside that span.
    m_mailOpen = true;
    m_textOnItsWay = false;
    m_textLeft = false;
    m_abandoned = false;
    if (m_graceTimer)
        m_graceTimer->stop();

    const std::optional<Security> security = parseSecurity(m_properties.security);
    if (!security) {
        note(QStringLiteral("Unknown TLS setting \"%1\": use none, starttls or tls")
                 .arg(MailFormat::cleanHeaderText(m_properties.security)));
        return 0;
    }
    m_security = *security;
    // Also keeps the later cast to quint16 exact: 65537 would otherwise become port 1.
    if (m_properties.port < 1 || m_properties.port > 65535) {
        note(QStringLiteral("%1 is not a port number").arg(m_properties.port));
        return 0;
    }

    m_connection = std::make_unique<SmtpConnection>(m_tls);
    if (!openConnection())
        return 0;
    // The server speaks first in SMTP, so the empty command sends nothing and only waits for the
    // greeting.
    const Exchange greeting = exchange({}, m_timeouts.greeting);
    // A refusing greeting, such as 554, also ends in 0. Its code is not returned, but its text has
    // already gone out through PacketReceived.
    if (!greeting.answered || !greeting.reply.is(220))
        return 0;
    m_stage = Stage::Greeted;
    return 1;
}

// Greets, then starts TLS, then logs in, as far as the settings ask for it. The helpers return 0
// for success, so the first other number ends the step; the stage becomes Ready only after all of
// them.
int SmtpClient::doHelo() {
    if (m_stage != Stage::Greeted || m_broken)
        return -1;
    if (const int result = greet())
        return result;
    if (m_security == Security::StartTls) {
        if (const int result = startTls())
            return result;
        // What the server offered before TLS no longer counts once the connection is encrypted.
        // The second greeting replaces m_capabilities, and servers often offer AUTH only then.
        if (const int result = greet())
            return result;
    }
    // The login comes after TLS because authenticate refuses to send credentials over a connection
    // that is not encrypted.
    if (!m_properties.authUser.isEmpty()) {
        if (const int result = authenticate())
            return result;
    }
    m_stage = Stage::Ready;
    return 0;
}

// EHLO, and HELO when the server refuses EHLO.
int SmtpClient::greet() {
    const QByteArray name =
        LocalName::greetingName(LocalName::fullyQualified(), m_connection->localAddress());
    const Exchange ehlo = exchange("EHLO " + name + CrLf, m_timeouts.command);
    if (!ehlo.answered)
        return -1;
    if (ehlo.reply.is(250)) {
        m_capabilities = parseCapabilities(ehlo.reply);
        return 0;
    }
    // Only a 5xx reply, such as 502, means that EHLO is not known and HELO is worth a try. Others,
    // such as 421, are returned as the result of the step.
    if (ehlo.reply.code < 500 || ehlo.reply.code > 599)
        return ehlo.reply.code;
    // HELO brings no list of extensions. With the list empty, startTls and authenticate refuse
    // with a note if the settings need them.
    m_capabilities = {};
    const Exchange helo = exchange("HELO " + name + CrLf, m_timeouts.command);
    if (!helo.answered)
        return -1;
    return helo.reply.is(250) ? 0 : helo.reply.code;
}

// Has no way back to plain text: unless the handshake succeeds, the result is not 0 and doHelo
// ends before the login and the mail.
int SmtpClient::startTls() {
    if (!m_capabilities.startTls) {
        note(QStringLiteral("The server does not offer STARTTLS; nothing is sent without TLS"));
        return -1;
    }
    const Exchange reply = exchange(QByteArrayLiteral("STARTTLS") + CrLf, m_timeouts.command);
    if (!reply.answered)
        return -1;
    if (!reply.reply.is(220))
        return reply.reply.code;
    // Anything the server sent beyond its 220 came before the handshake and
    // would be read as if it were protected: the connection cannot be trusted.
    if (m_connection->hasPendingBytes()) {
        fail(WinSockCode::ConnectionAborted,
             QStringLiteral("The server sent more than its reply to STARTTLS; connection dropped"));
        return -1;
    }
    // Checks the certificate against the same name that openConnection uses for implicit TLS, and
    // gives the handshake the connect timeout.
    if (const auto failure = m_connection->startTls(verifyName(), m_timeouts.connect)) {
        fail(failure->winSockCode, failure->note);
        return -1;
    }
    return 0;
}

// Decides everything that can be decided locally before a credential leaves: a method both sides
// know, an encrypted connection, and for PLAIN a response that can be sent. PLAIN is preferred
// when both are offered, as it needs a single exchange.
int SmtpClient::authenticate() {
    const QStringList& mechanisms = m_capabilities.authMechanisms;
    const bool plain = mechanisms.contains(QStringLiteral("PLAIN"));
    const bool login = mechanisms.contains(QStringLiteral("LOGIN"));
    // A user name is set: the operator wants the mail sent with a login, and
    // a server that takes it without one may be the wrong server.
    if (!plain && !login) {
        if (mechanisms.isEmpty()) {
            note(QStringLiteral("The server offers no login although a user name is set; "
                                "nothing was sent"));
        } else {
            note(QStringLiteral("The server offers only login methods this program does not "
                                "have (%1); nothing was sent")
                     .arg(mechanisms.mid(0, MaxMechanismsShown).join(QLatin1Char(' ')).left(200)));
        }
        return -1;
    }
    // With security set to none and a user name given, the login ends here, even if the server
    // offers one.
    if (!m_connection->isEncrypted()) {
        note(QStringLiteral(
            "Credentials are sent only over TLS: set the security to starttls or tls"));
        return -1;
    }
    const QString& user = m_properties.authUser;
    const QString& password = m_properties.authPassword;
    if (plain) {
        const QByteArray line = "AUTH PLAIN " + SmtpAuth::plainResponse(user, password) + CrLf;
        // AUTH PLAIN separates its fields with a NUL character, so a NUL inside the name or
        // password would shift the fields.
        if (line.size() > MaxAuthLine || user.contains(QChar(0)) || password.contains(QChar(0))) {
            note(QStringLiteral("The mail account's user name or password cannot be sent"));
            return -1;
        }
        // The last argument marks the exchange as masked, so that answered hides the text of a 334
        // challenge.
        const Exchange reply = exchange(line, m_timeouts.command, true);
        if (!reply.answered)
            return -1;
        return reply.reply.is(235) ? 0 : reply.reply.code;
    }
    const QByteArray steps[] = {QByteArrayLiteral("AUTH LOGIN") + CrLf,
                                SmtpAuth::loginText(user) + CrLf,
                                SmtpAuth::loginText(password) + CrLf};
    for (qsizetype i = 0; i < 3; ++i) {
        const Exchange reply = exchange(steps[i], m_timeouts.command, true);
        if (!reply.answered)
            return -1;
        // 334 asks for the next line and 235 accepts the login: i = 0 (the command) and i = 1 (the
        // user name) expect 334, i = 2 (the password) expects 235.
        const int expected = i < 2 ? 334 : 235;
        if (!reply.reply.is(expected))
            return reply.reply.code;
    }
    return 0;
}

// Gives the envelope sender. A refusal leaves the stage at Ready, so RCPT cannot run until a MAIL
// has been accepted.
int SmtpClient::doMail() {
    if (m_stage != Stage::Ready || m_broken)
        return -1;
    const QString address = returnPath();
    if (address.isEmpty()) {
        note(QStringLiteral("No sender address: set the mail account's address (MailFromAddress) "
                            "or the administrator's (AdminEmail); nothing was sent"));
        return -1;
    }
    // The address goes into the command line as it stands, where a line break or ">" would change
    // the command itself, so it is checked before anything is sent.
    if (!MailFormat::isSafeEnvelopeAddress(address)) {
        note(QStringLiteral("The sender address is not a plain mail address; nothing was sent"));
        return -1;
    }
    const Exchange reply =
        exchange("MAIL FROM:<" + address.toLatin1() + '>' + CrLf, m_timeouts.command);
    if (!reply.answered)
        return -1;
    if (!reply.reply.is(250))
        return reply.reply.code;
    m_stage = Stage::MailGiven;
    return 0;
}

int SmtpClient::doRcpt() {
    // RCPT may follow an accepted RCPT, so RecipientGiven is allowed here as well as MailGiven.
    if ((m_stage != Stage::MailGiven && m_stage != Stage::RecipientGiven) || m_broken)
        return -1;
    const QString& address = m_properties.recipient;
    if (!common::isMailAddress(address)) {
        // No server would ever take it: answered as a server refusing it for
        // good, so that the caller does not try it again at every scan.
        note(QStringLiteral("The recipient address is not a plain mail address; nothing was sent"));
        return LocalRecipientRefusal;
    }
    const Exchange reply =
        exchange("RCPT TO:<" + address.toLatin1() + '>' + CrLf, m_timeouts.command);
    if (!reply.answered)
        return -1;
    // 251 means that the user is not local but the server will forward the mail, which is as good
    // as 250.
    if (!reply.reply.is(250) && !reply.reply.is(251))
        return reply.reply.code;
    m_stage = Stage::RecipientGiven;
    return 0;
}

// Works in two exchanges: the DATA command must be answered with 354 before the text may go, and
// only a 250 after the text means that the server has taken the mail.
int SmtpClient::doData() {
    if (m_stage != Stage::RecipientGiven || m_broken)
        return -1;
    const Exchange start = exchange(QByteArrayLiteral("DATA") + CrLf, m_timeouts.dataStart);
    if (!start.answered)
        return -1;
    if (!start.reply.is(354))
        return start.reply.code;

    MailFormat::MessageParts parts;
    const QString sender = m_properties.sender.trimmed();
    parts.fromName = common::isMailAddress(sender) ? QString() : m_properties.sender;
    // The From header takes envelopeSender and not returnPath, so a return address with a token
    // appears only in MAIL FROM.
    parts.fromAddress = envelopeSender();
    parts.toAddress = m_properties.recipient;
    parts.subject = m_properties.subject;
    parts.body = m_properties.messageText;
    parts.additionalHeaders = m_properties.additionalHeaders;
    const QDateTime date = QDateTime::fromString(m_properties.date, Qt::ISODate);
    // A date text that cannot be read is treated like an empty one: the mail gets the current
    // time.
    parts.date = date.isValid() ? date : QDateTime::currentDateTime();
    parts.messageIdLocalPart = m_properties.messageId.isEmpty()
                                   ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                   : m_properties.messageId;
    // Must be set before the text is sent: from here abandonMail starts the grace timer instead of
    // interrupting at once.
    m_textOnItsWay = true;
    const Exchange end = exchangeText(MailFormat::dataTransfer(MailFormat::composeMessage(parts)));
    if (!end.answered)
        return -1;
    if (!end.reply.is(250))
        return end.reply.code;
    // Back to Ready, not Closed: the server has finished this mail and the connection could take
    // another MAIL.
    m_stage = Stage::Ready;
    return 0;
}

// The end of the data: whether the server had the whole text is known from the
// socket when no answer comes.
SmtpClient::Exchange SmtpClient::exchangeText(const QByteArray& text) {
    if (const auto failure = m_connection->send(text)) {
        fail(failure->winSockCode, failure->note);
        return {};
    }
    auto result = m_connection->awaitReply(m_timeouts.dataEnd);
    // Read after the wait, because the socket may still be writing while it runs. A reply of any
    // kind counts as well, so a 554 after the text also sets the flag.
    m_textLeft = m_connection->allWritten() || std::holds_alternative<SmtpReply>(result);
    if (const auto* failure = std::get_if<SmtpConnection::Failure>(&result)) {
        if (m_textLeft && failure->note.isEmpty()) {
            note(m_abandoned ? QStringLiteral("Mail given up after its text was sent, before the "
                                              "server answered: the program is closing")
                             : QStringLiteral("The server took the mail's text but gave no "
                                              "answer to it"));
        }
        fail(failure->winSockCode, failure->note);
        return {};
    }
    return answered(std::get<SmtpReply>(std::move(result)), false);
}

// Ends the conversation in every state, also without a connection, and returns 0 in each case. A
// failed or unanswered QUIT is not reported, since the mail's outcome is settled by then.
int SmtpClient::doClose() {
    // A broken connection gets no QUIT: nothing it answers could be trusted.
    // Nor does an abandoned one: the program is closing.
    const bool inOrder = m_connection && !m_broken && !m_abandoned && m_connection->isOpen();
    if (inOrder && !m_connection->send(QByteArrayLiteral("QUIT") + CrLf).has_value()) {
        const auto reply = m_connection->awaitReply(m_timeouts.command);
        // The server's goodbye must not hide why the mail failed.
        const auto* received = std::get_if<SmtpReply>(&reply);
        if (received && !m_explained) {
            for (const QByteArray& line : received->rawLines)
                Q_EMIT PacketReceived(displayableServerText(line));
        }
    }
    // The connection is dropped whether or not the server answered QUIT.
    if (m_connection)
        m_connection->abort();
    // The flags of the mail are cleared here, so a caller that wants to know how it ended must ask
    // before Close, as MailSender does when it builds its outcome.
    m_stage = Stage::Closed;
    m_broken = false;
    m_mailOpen = false;
    m_textOnItsWay = false;
    m_textLeft = false;
    m_abandoned = false;
    if (m_graceTimer)
        m_graceTimer->stop();
    return 0;
}

// Sends one command and waits for its reply; an empty command only waits. A result without an
// answer has already been through fail, so callers just return their failure value.
SmtpClient::Exchange SmtpClient::exchange(const QByteArray& command,
                                          std::chrono::milliseconds timeout, bool masked) {
    // Catches a mail given up between two steps, when no wait was running that could be
    // interrupted: no further command is sent.
    if (m_abandoned && !m_textOnItsWay) {
        fail(WinSockCode::Interrupted, {});
        return {};
    }
    if (!command.isEmpty()) {
        if (const auto failure = m_connection->send(command)) {
            fail(failure->winSockCode, failure->note);
            return {};
        }
    }
    auto result = m_connection->awaitReply(timeout);
    if (const auto* failure = std::get_if<SmtpConnection::Failure>(&result)) {
        fail(failure->winSockCode, failure->note);
        return {};
    }
    return answered(std::get<SmtpReply>(std::move(result)), masked);
}

SmtpClient::Exchange SmtpClient::answered(SmtpReply reply, bool masked) {
    // The server's challenges of AUTH LOGIN stay hidden (they echo nothing of
    // ours, but a transcript of them helps no one); its final answer says why
    // a login failed and is shown.
    if (masked && reply.is(334)) {
        Q_EMIT PacketReceived(QString::number(reply.code) +
                              QStringLiteral(" (authentication exchange)"));
    } else {
        for (const QByteArray& line : reply.rawLines)
            Q_EMIT PacketReceived(displayableServerText(line));
    }
    // 421: the server is closing the connection; nothing more can be said on it.
    if (reply.is(421))
        m_broken = true;
    // A 421 is still handed back as an answer, so the running step returns 421, while the steps
    // after it find m_broken set and return -1.
    return {true, std::move(reply)};
}

// The address for the From header, and for MAIL FROM when no return path is set. With no sender
// address and a sender of just "Shop" it is empty, and doMail refuses the mail.
QString SmtpClient::envelopeSender() const {
    const QString address = m_properties.senderAddress.trimmed();
    if (!address.isEmpty())
        return address;
    const QString sender = m_properties.sender.trimmed();
    return common::isMailAddress(sender) ? sender : QString();
}

QString SmtpClient::returnPath() const {
    const QString address = m_properties.returnPath.trimmed();
    return address.isEmpty() ? envelopeSender() : address;
}

// The mail goes to the host name. The address stands in only when there is no
// name, or when the name cannot be resolved; the certificate is still checked
// against the name the operator typed.
bool SmtpClient::openConnection() {
    const QString name = m_properties.hostName.trimmed();
    const std::optional<QHostAddress> address = ipAddress(m_properties.hostAddress);
    // Loses nothing, as doConnect has already refused ports outside 1 to 65535.
    const quint16 port = quint16(m_properties.port);
    const bool implicitTls = m_security == Security::Tls;
    if (!isServerName(name) && !address) {
        note(QStringLiteral("No mail server is set: give its name (MailHost) or its address "
                            "(HostAddress)"));
        return false;
    }
    // Reading the address is valid here: without a server name the check above has made sure that
    // there is one.
    const QString verifyName = isServerName(name) ? name : address->toString();
    auto failure = m_connection->open(isServerName(name) ? name : address->toString(), port,
                                      implicitTls, verifyName, m_timeouts.connect);
    // Only a name that cannot be resolved leads to the second try. If the host is found but
    // refuses the connection, the address is not tried.
    if (failure && failure->winSockCode == WinSockCode::HostNotFound && isServerName(name) &&
        address) {
        Q_EMIT PacketReceived(QStringLiteral("%1 cannot be resolved; trying %2")
                                  .arg(MailFormat::cleanHeaderText(name), address->toString()));
        failure = m_connection->open(address->toString(), port, implicitTls, verifyName,
                                     m_timeouts.connect);
    }
    if (failure) {
        fail(failure->winSockCode, failure->note);
        return false;
    }
    return true;
}

// Follows the same choice as openConnection, the name before the address, so that STARTTLS and
// implicit TLS check the certificate against the same name.
QString SmtpClient::verifyName() const {
    const QString name = m_properties.hostName.trimmed();
    if (isServerName(name))
        return name;
    const std::optional<QHostAddress> address = ipAddress(m_properties.hostAddress);
    return address ? address->toString() : name;
}

// Sets m_explained, which keeps the reply to QUIT from being shown after an explanation. The text
// may quote settings or server words, so it is cleaned before it goes out.
void SmtpClient::note(const QString& text) {
    m_explained = true;
    Q_EMIT Notice(MailFormat::cleanHeaderText(text));
}

// Marks the connection as broken before any signal goes out, so a listener already meets the final
// state. WSAError follows even when there is no text; MailSender's listener falls back on it when
// no notice came.
void SmtpClient::fail(qint16 winSockCode, const QString& text) {
    m_broken = true;
    if (!text.isEmpty())
        note(text);
    else if (winSockCode == WinSockCode::Interrupted)
        note(QStringLiteral("Mail given up before its text was sent: the program is closing"));
    Q_EMIT WSAError(winSockCode);
}

} // namespace quillon
