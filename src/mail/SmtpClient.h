#pragma once

#include "SmtpComponent.h"
#include "SmtpReply.h"

#include <QSslConfiguration>

class QTimer;

#include <chrono>
#include <memory>
#include <optional>

namespace quillon {

class SmtpConnection;

// Our SMTP client component. Its properties are written by dispatch identifier
// (SmtpDispId) and kept until written again; its methods run one step of the
// exchange each and wait for the server with a local event loop.
//
// Results: ConnectToSMTPServer gives 1 when the server greeted with 220, else 0.
// HELO, MAIL, RCPT and DATA give 0 on success, the server's reply code when it
// refused, or -1 when the step could not be done at all (socket failure, time-out,
// a sender address that would change the command, a step out of order). A
// recipient that is not one mail address is refused before any server is asked,
// with LocalRecipientRefusal, a permanent refusal like a server's 5xx. The closing
// call sends QUIT when the connection is still in order, then closes it.
//
// The mail goes to the host name; the IP address property stands in only when
// the name is empty or "0" or cannot be resolved. TLS checks the certificate
// against the host name.
//
// Socket failures raise WSAError while the step runs (TLS and protocol faults as
// 53, a server that stays silent as 60). Each reply line raises PacketReceived,
// AUTH LOGIN's challenges showing only their code. A step that fails for a reason
// the server did not say (TLS, settings, an address) raises Notice with a short
// explanation; the reply to the closing QUIT is then not shown, so it cannot
// replace the explanation.
class SmtpClient final : public SmtpComponent {
    Q_OBJECT

public:
    // How long each step waits for the server: the time-outs of RFC 5321
    // (4.5.3.2), so that a slow relay that takes the mail in the end is not
    // taken for a failure and sent the mail twice.
    struct StepTimeouts {
        std::chrono::milliseconds connect{std::chrono::minutes(1)}; // TCP and TLS handshakes
        std::chrono::milliseconds greeting{std::chrono::minutes(5)};
        std::chrono::milliseconds command{std::chrono::minutes(5)}; // EHLO ... RCPT, QUIT
        std::chrono::milliseconds dataStart{std::chrono::minutes(2)};
        std::chrono::milliseconds dataEnd{std::chrono::minutes(10)};

        // Every step the same.
        static StepTimeouts uniform(std::chrono::milliseconds timeout);
        // Every step `divisor` times shorter: a test's clock that runs fast.
        StepTimeouts dividedBy(int divisor) const;
    };

    // RCPT's answer for a recipient refused before any server is asked: RFC 5321's
    // "mailbox name not allowed".
    static constexpr int LocalRecipientRefusal = 553;

    explicit SmtpClient(QObject* parent = nullptr);
    ~SmtpClient() override;
    Q_DISABLE_COPY_MOVE(SmtpClient)

    // Time-outs from the next wait on, also on a connection that is open.
    void setTimeouts(const StepTimeouts& timeouts) { m_timeouts = timeouts; }
    void setStepTimeout(std::chrono::milliseconds timeout) {
        setTimeouts(StepTimeouts::uniform(timeout));
    }
    // Whom TLS trusts. By default the system's certificate authorities, with
    // the certificate checked against the host name.
    void setTlsConfiguration(const QSslConfiguration& configuration) { m_tls = configuration; }
    static QSslConfiguration defaultTlsConfiguration();

    void PutProperty(int dispId, const QVariant& value) override;
    int Invoke(int dispId) override;

    void abandonMail() override;
    bool mailTextLeft() const override { return m_textLeft; }
    bool mailAbandoned() const override { return m_abandoned; }

    // How long an abandoned mail whose text is on its way waits for the server.
    static constexpr std::chrono::milliseconds AbandonGrace{std::chrono::seconds(5)};

    int ConnectToSMTPServer();
    int HELO();
    int MAIL();
    int RCPT();
    int DATA();
    int Close();

private:
    enum class Security { None, StartTls, Tls };
    enum class Stage { Closed, Greeted, Ready, MailGiven, RecipientGiven };

    struct Properties {
        QString hostName;
        QString hostAddress;
        int port = 25;
        QString recipient;
        QString sender;
        QString subject;
        QString messageText;
        QString additionalHeaders;
        QString senderAddress;
        QString security;
        QString authUser;
        QString authPassword;
        QString messageId;
        QString date;
        QString returnPath;
    };

    class BusyGuard;

    static std::optional<Security> parseSecurity(const QString& text);

    int runStep(int (SmtpClient::*step)());
    int doConnect();
    int doHelo();
    int doMail();
    int doRcpt();
    int doData();
    int doClose();

    // Sends one command (none for the greeting) and waits for its reply. A
    // failure is reported (WSAError) and leaves the connection broken.
    struct Exchange;
    Exchange exchange(const QByteArray& command, std::chrono::milliseconds timeout,
                      bool masked = false);
    Exchange exchangeText(const QByteArray& text);
    Exchange answered(SmtpReply reply, bool masked);
    int greet();
    int startTls();
    int authenticate();
    bool openConnection();
    // The From header's address, which is also the envelope sender unless a
    // return path is set.
    QString envelopeSender() const;
    QString returnPath() const;
    QString verifyName() const;
    void note(const QString& text);
    void fail(qint16 winSockCode, const QString& text);

    Properties m_properties;
    StepTimeouts m_timeouts;
    QSslConfiguration m_tls;
    std::unique_ptr<SmtpConnection> m_connection;
    Stage m_stage = Stage::Closed;
    Security m_security = Security::None;
    bool m_broken = false;
    bool m_explained = false; // a Notice said why this mail failed
    bool m_busy = false;
    bool m_mailOpen = false;     // from ConnectToSMTPServer to Close
    bool m_textOnItsWay = false; // the mail's text is sent or being sent
    bool m_abandoned = false;
    bool m_textLeft = false; // every byte of the text was handed to the socket
    QTimer* m_graceTimer = nullptr;
    SmtpCapabilities m_capabilities;
};

} // namespace quillon
