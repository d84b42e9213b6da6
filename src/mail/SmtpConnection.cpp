/*
 * Socket signals and a local event loop turn asynchronous I/O into steps that return a result. The
 * handlers set up in open() feed m_reader or set m_failed, then wake the loop in waitUntil(),
 * which tests its condition again. open() has to come first, as it creates the socket and clears
 * what an earlier connection left; send() then queues bytes and awaitReply() collects the answer
 * while they leave. m_interrupted is not cleared by open(), so an interrupted object stays
 * interrupted.
 */
#include "SmtpConnection.h"

#include "WinSockErrors.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>

namespace quillon {

SmtpConnection::SmtpConnection(const QSslConfiguration& tls) : m_tls(tls) {}

SmtpConnection::~SmtpConnection() {
    abort();
}

std::optional<SmtpConnection::Failure> SmtpConnection::open(const QString& host, quint16 port,
                                                            bool implicitTls,
                                                            const QString& verifyName,
                                                            std::chrono::milliseconds timeout) {
    abort();
    m_reader.clear();
    m_reply.reset();
    m_failed = false;
    m_tlsProblems.clear();

    m_socket = std::make_unique<QSslSocket>();
    QSslSocket* socket = m_socket.get();
    socket->setSslConfiguration(m_tls);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this] {
        readAvailable();
        wake();
    });
    QObject::connect(socket, &QSslSocket::errorOccurred, socket, [this] {
        // Reading comes before the failure is flagged, and waitUntil() tests its condition before
        // m_failed. So a server that sends a last reply and closes at once still gets that reply
        // through to awaitReply().
        readAvailable();
        m_failed = true;
        wake();
    });
    QObject::connect(socket, &QSslSocket::disconnected, socket, [this] {
        readAvailable();
        m_failed = true;
        wake();
    });
    // The errors are only recorded here, not waived; socketFailure() prefers them to the socket's
    // own error text.
    QObject::connect(socket, &QSslSocket::sslErrors, socket,
                     [this](const QList<QSslError>& errors) {
                         QStringList texts;
                         for (const QSslError& error : errors)
                             texts.append(error.errorString());
                         m_tlsProblems = texts.join(QStringLiteral("; "));
                     });
    QObject::connect(socket, &QSslSocket::connected, socket, [this] { wake(); });
    QObject::connect(socket, &QSslSocket::encrypted, socket, [this] { wake(); });

    if (implicitTls)
        socket->connectToHostEncrypted(host, port, verifyName);
    else
        socket->connectToHost(host, port);
    const WaitResult result = waitUntil(timeout, [&] {
        // With implicit TLS the connected signal wakes the loop too early; this test then fails
        // and the wait goes on until the handshake is done. One time-out covers name lookup, TCP
        // and TLS together.
        return implicitTls ? socket->isEncrypted()
                           : socket->state() == QAbstractSocket::ConnectedState;
    });
    if (result == WaitResult::Done)
        return std::nullopt;
    return waitFailure(result, QStringLiteral("Connecting"));
}

std::optional<SmtpConnection::Failure> SmtpConnection::send(const QByteArray& bytes) {
    if (m_failed || !isOpen())
        return socketFailure(QStringLiteral("Sending"));
    if (m_socket->write(bytes) != bytes.size())
        return socketFailure(QStringLiteral("Sending"));
    return std::nullopt;
}

SmtpConnection::ReplyOrFailure SmtpConnection::awaitReply(std::chrono::milliseconds timeout) {
    if (!m_socket)
        return Failure{WinSockCode::NotConnected, {}};
    const WaitResult result = waitUntil(timeout, [this] {
        // The condition also moves one reply out of the reader, and just one. If "250 a" and "354
        // b" arrive together, this call returns 250 and the next call finds 354 without running
        // the loop.
        if (!m_reply)
            m_reply = m_reader.take();
        return m_reply.has_value() || m_reader.isMalformed();
    });
    if (m_reply) {
        SmtpReply reply = std::move(*m_reply);
        m_reply.reset();
        return reply;
    }
    // The reader stays malformed until open() clears it, so later waits on this connection fail at
    // once too.
    if (m_reader.isMalformed()) {
        return Failure{WinSockCode::ConnectionAborted,
                       QStringLiteral("The server's answer is not an SMTP reply")};
    }
    return waitFailure(result, QStringLiteral("Waiting for the server"));
}

std::optional<SmtpConnection::Failure> SmtpConnection::startTls(const QString& verifyName,
                                                                std::chrono::milliseconds timeout) {
    if (m_failed || !isOpen())
        return socketFailure(QStringLiteral("Starting TLS"));
    // The name must be set before the handshake starts, because the host that was connected to may
    // be a bare address.
    m_socket->setPeerVerifyName(verifyName);
    m_socket->startClientEncryption();
    const WaitResult result = waitUntil(timeout, [this] { return m_socket->isEncrypted(); });
    if (result == WaitResult::Done)
        return std::nullopt;
    return waitFailure(result, QStringLiteral("Starting TLS"));
}

// Unread bytes can sit in three places: a reply already taken, the reader's buffer and the socket.
// Asked before startTls(), this tells whether plain text is left over, which the handshake does
// not clear.
bool SmtpConnection::hasPendingBytes() const {
    return m_reply.has_value() || m_reader.hasPendingBytes() ||
           (m_socket && m_socket->bytesAvailable() > 0);
}

bool SmtpConnection::isOpen() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool SmtpConnection::isEncrypted() const {
    return m_socket && m_socket->isEncrypted();
}

// Under TLS, bytes pass from the plain buffer to an encrypted one, so the first count can reach 0
// while data is still held here.
bool SmtpConnection::allWritten() const {
    return m_socket && m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0;
}

QHostAddress SmtpConnection::localAddress() const {
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

// Leaves m_reader, m_reply and m_failed as they were; open() resets them. A second call finds no
// socket and returns.
void SmtpConnection::abort() {
    if (!m_socket)
        return;
    // No more wake-ups from a connection we have given up on.
    m_socket->disconnect();
    m_socket->abort();
    m_socket.reset();
}

template <typename Predicate>
SmtpConnection::WaitResult SmtpConnection::waitUntil(std::chrono::milliseconds timeout,
                                                     Predicate done) {
    // The deadline is fixed once, so wake-ups do not prolong the wait: with 5 s allowed and a
    // wake-up after 2 s, the next loop gets the remaining 3 s. A condition that already holds
    // gives Done, even after interrupt() or with a time-out of 0.
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (m_interrupted)
            return WaitResult::Interrupted;
        if (m_failed)
            return WaitResult::Failed;
        if (deadline.hasExpired())
            return WaitResult::TimedOut;
        QEventLoop loop;
        m_loop = &loop;
        // The loop is the timer's context object, so a timer left over from one pass dies with its
        // loop and cannot end a later one.
        QTimer::singleShot(std::chrono::milliseconds(deadline.remainingTime()), &loop,
                           &QEventLoop::quit);
        loop.exec();
        m_loop = nullptr;
    }
    return WaitResult::Done;
}

void SmtpConnection::interrupt() {
    m_interrupted = true;
    wake();
}

// Only asks for another look at the condition, so a needless wake-up costs one more pass. Between
// waits m_loop is null and the flags alone carry the news.
void SmtpConnection::wake() {
    if (m_loop)
        m_loop->quit();
}

void SmtpConnection::readAvailable() {
    // In pieces no larger than a whole reply may be: a server that floods us
    // is cut off at that size instead of filling memory first.
    while (m_socket && m_socket->bytesAvailable() > 0 && !m_reader.isMalformed())
        m_reader.feed(m_socket->read(SmtpReplyReader::MaxReplyLength));
}

SmtpConnection::Failure SmtpConnection::waitFailure(WaitResult result, const QString& what) const {
    if (result == WaitResult::TimedOut)
        return Failure{WinSockCode::TimedOut, {}};
    if (result == WaitResult::Interrupted)
        return Failure{WinSockCode::Interrupted, {}};
    return socketFailure(what);
}

SmtpConnection::Failure SmtpConnection::socketFailure(const QString& what) const {
    // UnknownSocketError is also what a socket reports when no error has been set, so it is
    // treated as a connection that went away.
    if (!m_socket || m_socket->error() == QAbstractSocket::UnknownSocketError)
        return Failure{m_socket ? WinSockCode::ConnectionReset : WinSockCode::NotConnected, {}};
    const QAbstractSocket::SocketError error = m_socket->error();
    // Only TLS faults get a note, such as "Starting TLS: TLS failed: ..."; for other errors the
    // code has to suffice and `what` goes unused.
    const bool tls = error == QAbstractSocket::SslHandshakeFailedError ||
                     error == QAbstractSocket::SslInternalError ||
                     error == QAbstractSocket::SslInvalidUserDataError;
    QString note;
    if (tls) {
        note = what + QStringLiteral(": TLS failed: ") +
               (m_tlsProblems.isEmpty() ? m_socket->errorString() : m_tlsProblems);
    }
    return Failure{winSockCodeOf(error), note};
}

} // namespace quillon
