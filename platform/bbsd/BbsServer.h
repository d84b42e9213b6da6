#pragma once

// bbsd's network side: accepts clients on one address, reads their frames,
// hands each request to the client's Session and writes the answer. A client
// that breaks the protocol or falls silent loses its connection, and only it.

#include "BbsStore.h"
#include "LoginThrottle.h"
#include "Session.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

class QTcpSocket;
class QTimer;
typedef struct ssl_ctx_st SSL_CTX;

namespace quillon::bbs {

struct ServerLimits {
    int idleTimeoutMs = 15 * 60 * 1000; // between requests
    int frameTimeoutMs = 30 * 1000;     // to finish a frame once begun
    int helloTimeoutMs = 10 * 1000;     // from connecting to the greeting
    int loginTimeoutMs = 10 * 1000;     // from connecting to the first login
    // Logged-in user connections; system connections are not counted, so one
    // always finds a place.
    int maxConnections = 64;
    // Connections not logged in yet: so many at most, and a share of them per
    // owner (a local user, or a remote address). A new one past either limit
    // takes the place of the oldest of the owner holding most.
    int maxUnauthenticated = 32;
    int maxUnauthenticatedPerOwner = 8;
};

class BbsServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BbsServer)

public:
    // PlainForBenchmarks is the wire as it was before TLS (frames in the clear,
    // logins bound to a fixed channel binding): only the benchmark that holds
    // TLS against it serves that way, never bbsd.
    enum class Transport { Tls, PlainForBenchmarks };
    BbsServer(BbsStore& store, ServerLimits limits, QObject* parent = nullptr,
              Transport transport = Transport::Tls);
    ~BbsServer() override;

    // Fails also when the BBS's TLS identity cannot be loaded.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const {
        return m_tlsError.isEmpty() ? m_server.errorString() : m_tlsError;
    }
    QHostAddress address() const { return m_server.serverAddress(); }
    quint16 port() const { return m_server.serverPort(); }
    // Closes every connection and stops listening.
    void shutdown();

private:
    struct Client;

    void accept();
    // Closes connections not logged in until `owner` may open one more.
    void makeRoomFor(const QString& owner);
    int loggedInUsers() const;
    // Gives the client its time limits and follows its socket.
    void watch(Client& client);
    void readFrom(Client& client);
    // Decodes and answers one frame's payload; the reason to close the
    // connection when it must be closed.
    std::optional<QString> answerFrame(Client& client, std::span<const std::uint8_t> payload);
    // Checks a login's proof; the client's later frames wait for its answer
    // (held back after a failure), other clients' do not.
    void checkPassword(Client& client, const protocol::Message& request, PasswordCheck check);
    void finishLogin(int number, const protocol::Message& request, const PasswordCheck& check,
                     const std::optional<std::string>& serverFinal);
    // Plaintext from the client's TLS channel into its buffer; false when TLS failed.
    bool decrypt(Client& client);
    void flush(Client& client);
    void send(Client& client, const protocol::Message& answer);
    void close(int number, const QString& reason);
    void log(const Client& client, const QString& text) const;

    BbsStore& m_store;
    ServerLimits m_limits;
    Transport m_transport;
    QTcpServer m_server;
    SharedState m_shared;
    LoginThrottle m_throttle;
    SSL_CTX* m_tls = nullptr;
    QString m_tlsError;
    std::map<int, std::unique_ptr<Client>> m_clients;
    int m_nextNumber = 1;
};

void logLine(const QString& text);

} // namespace quillon::bbs
