/*
 * Opens a loopback TCP connection in the constructor, with or without a TLS handshake, and trades
 * protocol messages over it with blocking calls. A request is framed and sent; receive then scans
 * m_received and has readSome add bytes until a frame is complete or the deadline passes. The two
 * login helpers each run two such exchanges and tie their proofs to the TLS channel. A null m_ssl
 * selects plain socket calls, and m_fd is -1 after a failed connect or handshake, so check
 * connected() first.
 */
#pragma once

// A bare protocol client: sends any bytes, well-formed or not, inside TLS
// (or, when asked, none at all), and tells whether the server answered or
// hung up. Lets a test be a second client beside the library's one
// process-wide connection. It trusts any certificate: it tests the server.

#include "FrameCodec.h"
#include "Scram.h"
#include "SystemLogin.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace quillon::test {

class RawClient final {
public:
    enum class Tls { Handshake, None };
    explicit RawClient(quint16 port, Tls tls = Tls::Handshake) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0 && tls == Tls::Handshake)
            handshake();
    }
    // SSL_free and SSL_CTX_free accept null. SSL_set_fd leaves the descriptor with its caller, so
    // freeing the SSL object does not close it.
    ~RawClient() {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }

    // A short write also counts as failure. MSG_NOSIGNAL makes a plain write to a closed peer
    // return an error; the TLS path relies on handshake having ignored SIGPIPE.
    bool send(const std::string& bytes) {
        if (!m_ssl)
            return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
        std::size_t written = 0;
        return SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &written) == 1 &&
               written == bytes.size();
    }

    // The tls-exporter binding that login proofs cover.
    std::string channelBinding() const {
        std::string binding(protocol::ChannelBindingBytes, '\0');
        if (!m_ssl || SSL_export_keying_material(
                          m_ssl, reinterpret_cast<unsigned char*>(binding.data()), binding.size(),
                          protocol::ChannelBindingLabel, std::strlen(protocol::ChannelBindingLabel),
                          nullptr, 0, 0) != 1)
            return {};
        return binding;
    }

    // A system login with `key` (the library's two steps); the LoginSystem answer.
    std::optional<protocol::Message> loginSystem(const std::string& key) {
        const auto challenge = exchange({std::uint16_t(protocol::Op::BeginSystemLogin), 0, {}});
        // A refusal at the first step is returned as it came, so the caller can read its status;
        // an empty result means no usable answer arrived.
        if (!challenge || challenge->status != 0)
            return challenge;
        // The client nonce is constant, so proofs differ between logins only through the key, the
        // server's challenge and the channel binding.
        const std::string clientNonce(protocol::LoginNonceBytes, 'c');
        const auto proofs = protocol::systemLoginProofs(key, challenge->values[0].bytes,
                                                        clientNonce, channelBinding());
        return exchange(
            {std::uint16_t(protocol::Op::LoginSystem),
             0,
             {protocol::Value::ofBytes(clientNonce), protocol::Value::ofBytes(proofs.client)}});
    }

    // A user login with `password` as the library makes it; the LoginUser answer.
    std::optional<protocol::Message> loginUser(int userId, const std::string& password) {
        protocol::ScramClient scram(std::to_string(userId), protocol::normalisedPassword(password),
                                    channelBinding());
        const auto first = exchange(
            {std::uint16_t(protocol::Op::BeginUserLogin),
             0,
             {protocol::Value::ofNumber(userId), protocol::Value::ofBytes(scram.firstMessage())}});
        if (!first || first->status != 0)
            return first;
        const auto final = scram.finalMessage(first->values[0].bytes);
        // The SCRAM client rejected the server's first message, so no proof is sent. The caller
        // sees the same empty result as for a lost connection.
        if (!final)
            return std::nullopt;
        return exchange({std::uint16_t(protocol::Op::LoginUser),
                         0,
                         {protocol::Value::ofNumber(userId), protocol::Value::ofBytes(*final)}});
    }

    // Takes the next message in line, so an answer left unread from an earlier send would be
    // returned for this request.
    std::optional<protocol::Message> exchange(const protocol::Message& request,
                                              int timeoutMs = 30000) {
        if (!send(protocol::encodeFrame(request)))
            return std::nullopt;
        return receive(timeoutMs);
    }

    // The next answer; answers that arrive together are kept for the next calls.
    std::optional<protocol::Message> receive(int timeoutMs = 30000) {
        // One deadline covers the whole message, so a server that sends it in small pieces cannot
        // extend the wait.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Taken anew on each pass, because the append in readSome may move the buffer.
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(m_received.data()),
                                         m_received.size());
            const protocol::FrameScan scan = protocol::scanFrame(bytes);
            if (scan.state == protocol::FrameScan::State::Invalid)
                return std::nullopt;
            if (scan.state == protocol::FrameScan::State::Complete) {
                auto message = protocol::decodePayload(
                                   bytes.subspan(protocol::FrameHeaderBytes,
                                                 scan.frameBytes - protocol::FrameHeaderBytes))
                                   .message;
                // Erasing must follow decoding, since the span points into m_received. A frame
                // with a malformed payload is removed too, and the next call starts at the
                // following frame.
                m_received.erase(0, scan.frameBytes);
                return message;
            }
            if (!readSome(m_received, deadline))
                return std::nullopt;
        }
    }

    // True once the server has closed the connection (within the time given).
    bool closedByServer(int timeoutMs = 60000) {
        std::string ignored;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Whatever still arrives is dropped rather than added to m_received, so receive any wanted
        // answers before this call.
        while (readSome(ignored, deadline)) {
        }
        return m_closed;
    }

private:
    void handshake() {
        std::signal(SIGPIPE, SIG_IGN); // a write to a server that hung up fails instead
        m_context = SSL_CTX_new(TLS_client_method());
        m_ssl = m_context ? SSL_new(m_context) : nullptr;
        // Limits each socket read inside SSL_connect, so a silent server cannot block the test
        // forever.
        timeval limit{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1 || SSL_connect(m_ssl) != 1) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
            ::close(m_fd);
            m_fd = -1;
        }
    }

    bool readSome(std::string& buffer, std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        // Decrypted bytes already held by OpenSSL do not make the socket readable, so polling for
        // them could time out with data at hand.
        if ((!m_ssl || SSL_pending(m_ssl) == 0) && ::poll(&p, 1, int(left)) <= 0)
            return false;
        char chunk[4096];
        ssize_t n = 0;
        if (m_ssl) {
            // The socket may be readable with only part of a TLS record, and SSL_read then waits
            // for the rest. That wait gets the time left: 1500 ms becomes 1 s and 500000 µs. left
            // is at least 1 here, which matters because a zero timeout means no limit.
            timeval limit{left / 1000, (left % 1000) * 1000};
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            n = SSL_read(m_ssl, chunk, sizeof chunk);
            if (n <= 0 && errno == EAGAIN)
                return false;
        } else {
            n = ::recv(m_fd, chunk, sizeof chunk, 0);
        }
        if (n <= 0) {
            // Only an end of stream or a reset counts as closed; a poll that times out returns
            // earlier and leaves the flag alone.
            m_closed = n == 0 || errno == ECONNRESET;
            return false;
        }
        buffer.append(chunk, std::size_t(n));
        return true;
    }

    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    bool m_closed = false;
    // Bytes not yet returned as messages: possibly several frames and part of another.
    std::string m_received;
};

inline protocol::Message request(protocol::Op op, std::vector<protocol::Value> values = {}) {
    return {std::uint16_t(op), 0, std::move(values)};
}

} // namespace quillon::test
