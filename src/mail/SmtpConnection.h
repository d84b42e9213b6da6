#pragma once

#include "SmtpReply.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

class QEventLoop;
class QSslSocket;

namespace quillon {

// One TCP (or TLS) connection to a mail server, and the waiting for it.
//
// Every wait runs a local event loop, so the thread's queued events (timer
// ticks, a stop or a click the window passes on) keep running during a slow
// exchange, and every wait ends after the time-out the caller gives for that step.
class SmtpConnection final {
public:
    // Why a step could not go on: the Windows Sockets code to report, and a
    // note for the operator where the code alone says too little.
    struct Failure {
        qint16 winSockCode;
        QString note;
    };
    using ReplyOrFailure = std::variant<SmtpReply, Failure>;

    explicit SmtpConnection(const QSslConfiguration& tls);
    ~SmtpConnection();
    Q_DISABLE_COPY_MOVE(SmtpConnection)

    // Connects to `host` (an address or a name to resolve); with `implicitTls`
    // the TLS handshake follows at once. Certificates are checked against
    // `verifyName`.
    std::optional<Failure> open(const QString& host, quint16 port, bool implicitTls,
                                const QString& verifyName, std::chrono::milliseconds timeout);
    // Queues the bytes for sending; they leave while the next reply is awaited.
    std::optional<Failure> send(const QByteArray& bytes);
    // Waits for the next complete reply.
    ReplyOrFailure awaitReply(std::chrono::milliseconds timeout);
    // The TLS handshake on the open connection (after a 220 to STARTTLS).
    std::optional<Failure> startTls(const QString& verifyName, std::chrono::milliseconds timeout);

    // Bytes the server sent beyond the replies taken so far.
    bool hasPendingBytes() const;
    bool isOpen() const;
    bool isEncrypted() const;
    // Every byte queued so far has been handed to the operating system.
    bool allWritten() const;
    QHostAddress localAddress() const;

    // Ends the connection at once.
    void abort();
    // Ends the wait in progress, and every later one, as failed with
    // WinSockCode::Interrupted; the connection stays as it is.
    void interrupt();

private:
    enum class WaitResult { Done, Failed, TimedOut, Interrupted };
    template <typename Predicate>
    WaitResult waitUntil(std::chrono::milliseconds timeout, Predicate done);
    void wake();
    void readAvailable();
    Failure waitFailure(WaitResult result, const QString& what) const;
    Failure socketFailure(const QString& what) const;

    QSslConfiguration m_tls;
    std::unique_ptr<QSslSocket> m_socket;
    SmtpReplyReader m_reader;
    std::optional<SmtpReply> m_reply;
    QEventLoop* m_loop = nullptr;
    bool m_failed = false;
    bool m_interrupted = false;
    QString m_tlsProblems;
};

} // namespace quillon
