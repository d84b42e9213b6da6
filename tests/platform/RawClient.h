#pragma once

// A bare protocol client on a plain socket: sends any bytes, well-formed or
// not, and tells whether the server answered or hung up. Lets a test be a
// second client beside the library's one process-wide connection.

#include "FrameCodec.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace quillon::test {

class RawClient final {
public:
    explicit RawClient(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }

    bool send(const std::string& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    std::optional<protocol::Message> exchange(const protocol::Message& request,
                                              int timeoutMs = 30000) {
        if (!send(protocol::encodeFrame(request)))
            return std::nullopt;
        return receive(timeoutMs);
    }

    // The next answer; answers that arrive together are kept for the next calls.
    std::optional<protocol::Message> receive(int timeoutMs = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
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
        while (readSome(ignored, deadline)) {
        }
        return m_closed;
    }

private:
    bool readSome(std::string& buffer, std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = n == 0 || errno == ECONNRESET;
            return false;
        }
        buffer.append(chunk, std::size_t(n));
        return true;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_received;
};

inline protocol::Message request(protocol::Op op, std::vector<protocol::Value> values = {}) {
    return {std::uint16_t(op), 0, std::move(values)};
}

} // namespace quillon::test
