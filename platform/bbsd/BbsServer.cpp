/*
 * Serves BBS clients from an event loop, keeping each connection in a map under its own number.
 * Bytes arriving on a socket pass through the client's TLS channel into its buffer, are cut into
 * frames, decoded and handed to its Session, and the answer goes back the same way. A login proof
 * takes a detour: reading from that client stops until the answer, perhaps delayed by the
 * throttle, has been sent. Connections end in close(), which destroys the Client, so code that may
 * have called it must return or look the number up again.
 */
#include "BbsServer.h"

#include "FrameCodec.h"
#include "LineText.h"

#include "ConnectionOwner.h"
#include "TlsChannel.h"
#include "TlsIdentity.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>

namespace quillon::bbs {
namespace {

// An answer the client does not read stays in our buffer; past this the client
// is cut off rather than let it grow without end.
constexpr qint64 MaxUnreadAnswerBytes = 8 * 1024 * 1024;
// What is read from a client while its earlier frames are still being answered.
constexpr qint64 ReadBufferBytes = qint64(protocol::MaxPayloadBytes + protocol::FrameHeaderBytes);

} // namespace

// Log lines carry outside text (names, subjects, a relay's replies): one line
// each, whatever that text holds.
void logLine(const QString& text) {
    const QByteArray line = (QDateTime::currentDateTime().toString(Qt::ISODate) +
                             QStringLiteral(" bbsd: ") + safeLineText(text))
                                .toUtf8() +
                            '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// The state of one connection, held by m_clients through a pointer so that its address stays the
// same when ownership moves into the map. The session's log callback relies on that. The timers
// are children of the socket and go with it.
struct BbsServer::Client {
    int number = 0;
    QString peer;
    QString owner; // a local user or a remote address
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    QTimer* idle = nullptr;
    QTimer* frame = nullptr;
    QTimer* hello = nullptr;
    QTimer* login = nullptr;
    std::unique_ptr<TlsChannel> tls;
    std::unique_ptr<Session> session;
    bool waiting = false; // for the answer to a login
};

// A TLS context that cannot be made is not reported here: the error text is kept and listen() then
// refuses.
BbsServer::BbsServer(BbsStore& store, ServerLimits limits, QObject* parent, Transport transport)
    : QObject(parent), m_store(store), m_limits(limits), m_transport(transport) {
    m_tls = makeServerContext(store.dir(), m_tlsError);
    connect(&m_server, &QTcpServer::newConnection, this, &BbsServer::accept);
}

// Clients go before the context their TLS channels were made from.
BbsServer::~BbsServer() {
    shutdown();
    SSL_CTX_free(m_tls);
}

bool BbsServer::listen(const QHostAddress& address, quint16 port) {
    return m_tls && m_server.listen(address, port);
}

void BbsServer::shutdown() {
    m_server.close();
    while (!m_clients.empty())
        close(m_clients.begin()->first, QStringLiteral("server shutting down"));
}

void BbsServer::log(const Client& client, const QString& text) const {
    logLine(QStringLiteral("[%1] %2").arg(client.number).arg(text));
}

void BbsServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        const QString peer = socket->peerAddress().toString() + QLatin1Char(':') +
                             QString::number(socket->peerPort());
        const QString owner = connectionOwner(*socket);
        // Runs before the newcomer is in the map, so that it is neither counted nor closed itself.
        makeRoomFor(owner);
        auto client = std::make_unique<Client>();
        Client& c = *client;
        c.number = m_nextNumber++;
        c.peer = peer;
        c.owner = owner;
        c.socket = socket;
        // A pending socket belongs to the QTcpServer by default; taking it over ties its life to
        // this object and to close().
        c.socket->setParent(this);
        c.socket->setReadBufferSize(ReadBufferBytes);
        c.tls = std::make_unique<TlsChannel>(m_tls);
        c.session = std::make_unique<Session>(m_store, m_shared,
                                              [this, &c](const QString& text) { log(c, text); });
        watch(c);
        c.idle->start();
        c.hello->start();
        c.login->start();
        log(c, QStringLiteral("connected from %1 (%2)").arg(peer, owner));
        const int number = c.number;
        m_clients.emplace(number, std::move(client));
    }
}

// Walks the map in number order, which is the order of arrival, so the front of an owner's list is
// its oldest connection. Evictions come after the walk, as close() changes the map. Both limits
// must be at least 1, since an eviction takes the front of a list.
void BbsServer::makeRoomFor(const QString& owner) {
    std::map<QString, std::vector<int>> waiting; // owner: connections not logged in, oldest first
    int count = 0;
    for (const auto& [number, client] : m_clients) {
        if (!client->session->hasLoggedIn()) {
            waiting[client->owner].push_back(number);
            ++count;
        }
    }
    const auto evictOldestOf = [&](const QString& who) {
        std::vector<int>& numbers = waiting[who];
        close(numbers.front(), QStringLiteral("closed: not logged in, and %1 opened another "
                                              "connection past its share")
                                   .arg(who));
        numbers.erase(numbers.begin());
        --count;
    };
    // With a share of 8, an owner holding eight such connections loses its oldest and is back at
    // eight once the new one is added.
    if (int(waiting[owner].size()) >= m_limits.maxUnauthenticatedPerOwner)
        evictOldestOf(owner);
    // With a limit of 32, the total is brought down to 31 to leave one place. The owner with the
    // longest list pays, whoever is connecting.
    while (count >= m_limits.maxUnauthenticated) {
        const auto most = std::max_element(waiting.begin(), waiting.end(), [](auto& a, auto& b) {
            return a.second.size() < b.second.size();
        });
        evictOldestOf(most->first);
    }
}

// Sessions that proved the system key are left out, so they take no place from users.
int BbsServer::loggedInUsers() const {
    return int(std::count_if(m_clients.begin(), m_clients.end(), [](const auto& item) {
        return item.second->session->hasLoggedIn() && !item.second->session->provedSystemKey();
    }));
}

// Each handler finds the client by its number, as it may be gone by then.
void BbsServer::watch(Client& c) {
    c.idle = new QTimer(c.socket);
    c.idle->setSingleShot(true);
    c.idle->setInterval(m_limits.idleTimeoutMs);
    c.frame = new QTimer(c.socket);
    c.frame->setSingleShot(true);
    c.frame->setInterval(m_limits.frameTimeoutMs);
    // Until the greeting (the TLS handshake and Hello), a connection holds a slot for nothing.
    c.hello = new QTimer(c.socket);
    c.hello->setSingleShot(true);
    c.hello->setInterval(m_limits.helloTimeoutMs);
    // Without an account, a connection holds a slot for a short while only.
    c.login = new QTimer(c.socket);
    c.login->setSingleShot(true);
    c.login->setInterval(m_limits.loginTimeoutMs);
    const int number = c.number;
    // The timer is not stopped at login; what the session says when it fires decides. The greeting
    // timer works alike.
    connect(c.login, &QTimer::timeout, this, [this, number] {
        if (const auto it = m_clients.find(number);
            it != m_clients.end() && !it->second->session->hasLoggedIn())
            close(number, QStringLiteral("closed: no login in time"));
    });
    connect(c.hello, &QTimer::timeout, this, [this, number] {
        if (const auto it = m_clients.find(number);
            it != m_clients.end() && !it->second->session->greeted())
            close(number, QStringLiteral("closed: no greeting in time"));
    });
    connect(c.idle, &QTimer::timeout, this,
            [this, number] { close(number, QStringLiteral("closed: idle time-out")); });
    connect(c.frame, &QTimer::timeout, this, [this, number] {
        close(number, QStringLiteral("closed: frame not completed in time"));
    });
    connect(c.socket, &QTcpSocket::readyRead, this, [this, number] {
        if (const auto it = m_clients.find(number); it != m_clients.end())
            readFrom(*it->second);
    });
    connect(c.socket, &QTcpSocket::disconnected, this,
            [this, number] { close(number, QStringLiteral("disconnected")); });
    // A close by the peer also raises disconnected(), which ends the connection with the plainer
    // reason.
    connect(c.socket, &QTcpSocket::errorOccurred, this,
            [this, number](QAbstractSocket::SocketError e) {
                if (e != QAbstractSocket::RemoteHostClosedError)
                    close(number, QStringLiteral("closed: socket error %1").arg(int(e)));
            });
}

void BbsServer::readFrom(Client& client) {
    // Frames wait in the socket while a login is being answered: its read
    // buffer is bounded, so a client cannot pile up requests meanwhile.
    if (client.waiting)
        return;
    // Kept apart from `client`, which is gone once close() returns.
    const int number = client.number;
    if (!decrypt(client)) {
        close(number, QStringLiteral("closed: %1").arg(client.tls->error()));
        return;
    }
    // The frames answered are cut from the buffer once at the end: cutting each
    // one off on its own would move the rest again and again, so that a client
    // sending many small frames at once could stall the server for all others.
    qsizetype consumed = 0;
    // Tells whether bytes left over belong to a new frame, whose time starts afresh. If no frame
    // was completed, a running timer goes on, so a client cannot stretch the limit by sending a
    // byte now and then.
    bool answered = false;
    for (;;) {
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(client.buffer.constData()),
                      std::size_t(client.buffer.size()))
                .subspan(std::size_t(consumed));
        const protocol::FrameScan scan = protocol::scanFrame(bytes);
        if (scan.state == protocol::FrameScan::State::Invalid) {
            close(number, QStringLiteral("closed: malformed frame: %1")
                              .arg(QString::fromStdString(scan.error)));
            return;
        }
        if (scan.state == protocol::FrameScan::State::Incomplete)
            break;
        const auto payload =
            bytes.subspan(protocol::FrameHeaderBytes, scan.frameBytes - protocol::FrameHeaderBytes);
        consumed += qsizetype(scan.frameBytes);
        // The reason is handed back and the connection closed here, so that `client` is not
        // destroyed while answerFrame still uses it.
        if (const auto failure = answerFrame(client, payload)) {
            close(number, *failure);
            return;
        }
        client.idle->start();
        answered = true;
        if (client.waiting)
            break;
    }
    // With frames of 40 and 40 bytes in a buffer of 100, 80 are cut and the last 20 start the
    // frame timer.
    client.buffer.remove(0, consumed);
    // A frame begun must be finished soon; between frames only the idle limit applies.
    if (client.buffer.isEmpty())
        client.frame->stop();
    else if (answered || !client.frame->isActive())
        client.frame->start();
}

// No value means the connection stays open: the answer has been sent, or a password check will
// send it later.
std::optional<QString> BbsServer::answerFrame(Client& client,
                                              std::span<const std::uint8_t> payload) {
    const protocol::Decoded decoded = protocol::decodePayload(payload);
    if (!decoded.message)
        return QStringLiteral("closed: malformed frame: %1")
            .arg(QString::fromStdString(decoded.error));
    QString why;
    std::optional<PasswordCheck> check;
    const auto answer = client.session->answer(*decoded.message, why, &check);
    if (!answer)
        return QStringLiteral("closed: protocol violation: %1").arg(why);
    // A filled `check` marks a login proof. The answer the session gave is then dropped, as
    // finishLogin makes the one that is sent.
    if (check) {
        checkPassword(client, *decoded.message, std::move(*check));
        return std::nullopt;
    }
    send(client, *answer);
    // Measured after sending, so it takes this answer into account.
    if (client.socket->bytesToWrite() > MaxUnreadAnswerBytes)
        return QStringLiteral("closed: the client does not read its answers");
    return std::nullopt;
}

bool BbsServer::decrypt(Client& client) {
    if (m_transport == Transport::PlainForBenchmarks) {
        client.buffer += client.socket->readAll();
        client.session->setChannelBinding(std::string(protocol::ChannelBindingBytes, '\0'));
        return true;
    }
    // The binding is handed over at the moment the handshake completes, before readFrom decodes
    // frames that came in with the last handshake bytes.
    const bool wasEstablished = client.tls->established();
    const bool ok = client.tls->receive(client.socket->readAll(), client.buffer);
    flush(client); // the handshake's answers, or an alert
    if (ok && !wasEstablished && client.tls->established())
        client.session->setChannelBinding(client.tls->channelBinding());
    return ok;
}

void BbsServer::flush(Client& client) {
    const QByteArray out = client.tls->takeOutgoing();
    if (!out.isEmpty())
        client.socket->write(out);
}

void BbsServer::send(Client& client, const protocol::Message& answer) {
    const std::string frame = protocol::encodeFrame(answer);
    if (m_transport == Transport::PlainForBenchmarks) {
        client.socket->write(frame.data(), qint64(frame.size()));
        return;
    }
    client.tls->send(QByteArray::fromStdString(frame));
    flush(client);
}

// Verifies the proof at once but leaves the outcome to a later turn of the event loop. `waiting`
// makes readFrom stop after this frame. The lambda takes copies, as the decoded message ends with
// answerFrame and the client may be gone by then.
void BbsServer::checkPassword(Client& client, const protocol::Message& request,
                              PasswordCheck check) {
    client.waiting = true;
    const int number = client.number;
    const std::optional<std::string> serverFinal = client.session->verifyLogin(check);
    // Answered from the event loop, in order with the client's other frames.
    QTimer::singleShot(0, this, [this, number, request, check, serverFinal] {
        finishLogin(number, request, check, serverFinal);
    });
}

void BbsServer::finishLogin(int number, const protocol::Message& request,
                            const PasswordCheck& check,
                            const std::optional<std::string>& serverFinal) {
    const auto it = m_clients.find(number);
    if (it == m_clients.end())
        return; // gone meanwhile
    Client& client = *it->second;
    std::chrono::milliseconds delay{0};
    // Failures count per owner and user and may delay the answer; a session that proved the system
    // key is not slowed. A correct proof is told to the throttle even if the login is then refused
    // for lack of room.
    if (serverFinal)
        m_throttle.succeeded(client.owner, check.userId);
    else if (!client.session->provedSystemKey())
        delay = m_throttle.failed(client.owner, check.userId, LoginThrottle::Clock::now());
    // With a limit of 64, a correct login is refused when 64 users are already in. A session
    // logged in before is let through, as it already holds a place.
    const bool full = serverFinal && !client.session->hasLoggedIn() &&
                      !client.session->provedSystemKey() &&
                      loggedInUsers() >= m_limits.maxConnections;
    if (full)
        log(client,
            QStringLiteral("login of user %1 refused: too many connections").arg(check.userId));
    const protocol::Message answer =
        full ? protocol::Message{request.op, protocol::Error::NoSystemResources, {}}
             : client.session->finishLogin(request, check, serverFinal);
    // Looks the client up again, since a delay may outlast the connection. `waiting` is cleared
    // before readFrom, which would otherwise return at once and leave the held frames unanswered.
    // readFrom comes last because it may close the client.
    const auto deliver = [this, number, answer] {
        const auto found = m_clients.find(number);
        if (found == m_clients.end())
            return;
        Client& c = *found->second;
        send(c, answer);
        c.waiting = false;
        c.idle->start();
        readFrom(c); // the frames that waited
    };
    if (delay.count() > 0)
        QTimer::singleShot(delay, this, deliver);
    else
        deliver();
}

// A number no longer in the map is ignored, so a connection may be closed twice.
void BbsServer::close(int number, const QString& reason) {
    const auto it = m_clients.find(number);
    if (it == m_clients.end())
        return;
    std::unique_ptr<Client> client = std::move(it->second);
    m_clients.erase(it);
    log(*client, reason);
    client->session.reset();
    // abort() raises signals that would call back into this object, so they are cut off first.
    // deleteLater() is needed because close() may be running inside a signal of this socket or of
    // a timer it owns.
    client->socket->disconnect(this);
    client->socket->abort();
    client->socket->deleteLater();
}

} // namespace quillon::bbs
