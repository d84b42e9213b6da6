/*
 * Runs the server side of a TLS session over two memory buffers, without touching a socket. Bytes
 * from the network go into receive(), which first drives the handshake and then appends decrypted
 * data to the caller's buffer. send() encrypts into the outgoing buffer, and takeOutgoing()
 * empties it for the caller to transmit. It has to be called after receive() as well, since
 * handshake replies land there too.
 */
#include "TlsChannel.h"

#include "Scram.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

namespace quillon::bbs {

TlsChannel::TlsChannel(SSL_CTX* context) : m_ssl(SSL_new(context)) {
    if (!m_ssl) {
        m_error = QStringLiteral("no TLS session");
        return;
    }
    // The session now owns both buffers, the first for input and the second for output; SSL_free
    // releases them.
    SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(m_ssl);
}

TlsChannel::~TlsChannel() {
    SSL_free(m_ssl);
}

// Always returns false, so a caller can report and leave in one statement.
bool TlsChannel::failed(const char* step) {
    char reason[256] = "";
    ERR_error_string_n(ERR_peek_last_error(), reason, sizeof reason);
    ERR_clear_error();
    m_error = QStringLiteral("TLS %1 failed: %2").arg(QLatin1String(step), QLatin1String(reason));
    return false;
}

bool TlsChannel::receive(const QByteArray& encrypted, QByteArray& plain) {
    if (!m_ssl)
        return false;
    ERR_clear_error(); // errors left by another user of OpenSSL in this thread
    if (!encrypted.isEmpty() && BIO_write(SSL_get_rbio(m_ssl), encrypted.constData(),
                                          int(encrypted.size())) != encrypted.size())
        return failed("input");
    if (!m_established) {
        const int done = SSL_do_handshake(m_ssl);
        if (done != 1) {
            const int reason = SSL_get_error(m_ssl, done);
            // Wanting more input is normal in mid-handshake: the result is true with plain
            // untouched.
            return reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE
                       ? true
                       : failed("handshake");
        }
        // Goes on to the read loop, as the client's first data may have come along with its last
        // handshake message.
        m_established = true;
    }
    char chunk[16384];
    for (;;) {
        const int n = SSL_read(m_ssl, chunk, int(sizeof chunk));
        if (n > 0) {
            plain.append(chunk, n);
            continue;
        }
        const int reason = SSL_get_error(m_ssl, n);
        // All complete records are read; a partial one waits inside the session for the next call.
        if (reason == SSL_ERROR_WANT_READ)
            return true;
        // The client closed the session in order; plain may still have gained data in this call.
        if (reason == SSL_ERROR_ZERO_RETURN) {
            m_error = QStringLiteral("TLS closed by the client");
            return false;
        }
        return failed("read");
    }
}

bool TlsChannel::send(const QByteArray& plain) {
    if (!m_established)
        return false;
    ERR_clear_error();
    qsizetype sent = 0;
    while (sent < plain.size()) {
        const int n = SSL_write(m_ssl, plain.constData() + sent, int(plain.size() - sent));
        if (n <= 0)
            return failed("write");
        sent += n;
    }
    return true;
}

QByteArray TlsChannel::takeOutgoing() {
    QByteArray out;
    if (!m_ssl)
        return out;
    BIO* bio = SSL_get_wbio(m_ssl);
    char chunk[16384];
    for (int n; (n = BIO_read(bio, chunk, int(sizeof chunk))) > 0;)
        out.append(chunk, n);
    return out;
}

std::string TlsChannel::channelBinding() const {
    std::string binding(protocol::ChannelBindingBytes, '\0');
    // Both ends derive the same bytes from the session's secrets when label and length agree.
    // Before the handshake is done, or on failure, the result is empty.
    if (!m_established ||
        SSL_export_keying_material(m_ssl, reinterpret_cast<unsigned char*>(binding.data()),
                                   binding.size(), protocol::ChannelBindingLabel,
                                   std::strlen(protocol::ChannelBindingLabel), nullptr, 0, 0) != 1)
        return {};
    return binding;
}

} // namespace quillon::bbs
