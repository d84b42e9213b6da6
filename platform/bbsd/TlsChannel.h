#pragma once

// The server's end of one TLS connection, over memory buffers: bytes from the
// network go in, the client's plaintext comes out, and what is to be sent
// waits in outgoing() for the socket. Keeps TLS apart from the event loop.

#include <QByteArray>
#include <QString>

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace quillon::bbs {

class TlsChannel final {
public:
    explicit TlsChannel(SSL_CTX* context);
    ~TlsChannel();
    Q_DISABLE_COPY_MOVE(TlsChannel)

    // Takes bytes received; appends the plaintext they complete to `plain`.
    // False when the peer broke TLS (error() says how).
    bool receive(const QByteArray& encrypted, QByteArray& plain);
    // Encrypts `plain` for the peer.
    bool send(const QByteArray& plain);
    // What is to be written to the socket, taken out.
    QByteArray takeOutgoing();
    bool established() const { return m_established; }
    // The tls-exporter channel binding (RFC 9266) of the connection.
    std::string channelBinding() const;
    QString error() const { return m_error; }

private:
    bool failed(const char* step);

    SSL* m_ssl = nullptr;
    bool m_established = false;
    QString m_error;
};

} // namespace quillon::bbs
