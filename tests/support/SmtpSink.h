#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

namespace quillon::test {

// One message as the sink stored it.
struct StoredMail {
    QByteArray raw; // as received, transparency dots removed
    QString mailFrom;
    QStringList recipients;
    QStringList rcptCommands; // each RCPT command's argument as sent, e.g. "TO:<a@b.test>"
    QList<std::pair<QString, QString>> headers; // decoded, in order
    QString body;                               // decoded, line ends as "\n"
    bool tls = false;
    QString authLogin;
    struct Attachment {
        QString fileName;
        QString contentType;
        QByteArray data; // decoded
    };
    QList<Attachment> attachments; // of a multipart mail; `body` is then its text part

    QStringList headerValues(const QString& name) const;
};

// A self-signed certificate for "localhost" and 127.0.0.1, made with the
// openssl command in a temporary directory.
struct TestCertificate {
    QTemporaryDir directory;
    QString certificatePath;
    QString keyPath;
    bool ok = false;

    TestCertificate();
};

// A real mail server (Debian's aiosmtpd) on 127.0.0.1 and a free port, storing
// every message it accepts.
class SmtpSink final {
public:
    struct Options {
        QString mode = QStringLiteral("plain"); // plain, starttls, tls
        QString certificatePath;
        QString keyPath;
        QString authUser;
        QString authPassword;
        bool loginOnly = false;   // offer AUTH LOGIN but not PLAIN
        bool cramMd5Only = false; // offer only AUTH CRAM-MD5, which the client lacks
        quint16 port = 0;         // 0: a free one
        // Refuse recipients at refused.test for good (550) and at busy.test for now (451).
        bool refusing = false;
        // When set, every recipient gets this reply, e.g. "550 5.1.1 No such mailbox".
        QString refuseAllWith;
        // When set, stores each mail at once and answers the end of its data this late.
        int slowAnswerMs = -1;
        // When set, every MAIL FROM gets this reply, e.g. "553 5.7.1 Sender refused".
        QString refuseSenderWith;
        // When set, the server greets with this reply, e.g. "554 5.3.2 No service",
        // and serves nothing.
        QString greeting;
        // When set, each mail is also delivered to this Maildir, with
        // Return-Path and Delivered-To on top, as a local MTA does.
        QString maildir;
    };

    explicit SmtpSink(const Options& options);
    SmtpSink() : SmtpSink(Options{}) {}
    ~SmtpSink();

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString startupProblem() const { return m_problem; }

    QList<StoredMail> mails() const;

private:
    QTemporaryDir m_directory;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_problem;
};

} // namespace quillon::test
