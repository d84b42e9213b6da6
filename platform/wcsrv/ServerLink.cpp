#include "ServerLink.h"

#include "FrameCodec.h"
#include "HostLookup.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::wcsrv {
namespace {

namespace Error = protocol::Error;
using Clock = std::chrono::steady_clock;

constexpr const char* DefaultPort = "4632";

std::int32_t socketError(int code) {
    switch (code) {
    case ECONNREFUSED:
        return Error::ConnectionRefused;
    case ETIMEDOUT:
        return Error::TimedOut;
    case ECONNRESET:
    case EPIPE:
        return Error::ConnectionReset;
    default:
        return Error::NotConnected;
    }
}

bool allDigits(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return std::stoi(text) <= 65535;
}

} // namespace

std::optional<ServerAddress> parseServerAddress(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    ServerAddress address;
    if (name.front() == '[') {
        const auto close = name.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        address.host = name.substr(1, close - 1);
        const std::string rest = name.substr(close + 1);
        if (rest.empty())
            address.port = DefaultPort;
        else if (rest.front() == ':' && allDigits(rest.substr(1)))
            address.port = rest.substr(1);
        else
            return std::nullopt;
    } else {
        const auto colon = name.find(':');
        if (colon == std::string::npos) {
            address.host = name;
            address.port = DefaultPort;
        } else {
            address.host = name.substr(0, colon);
            address.port = name.substr(colon + 1);
            if (!allDigits(address.port))
                return std::nullopt;
        }
    }
    if (address.host.empty())
        return std::nullopt;
    return address;
}

bool ServerLink::open(const ServerAddress& address, std::chrono::milliseconds timeout,
                      std::int32_t& error) {
    close();
    const Deadline deadline = Clock::now() + timeout;
    addrinfo* found = lookUpHost(address.host, address.port, deadline, error);
    if (!found)
        return false;
    error = Error::NotConnected;
    for (const addrinfo* ai = found; ai && m_fd < 0; ai = ai->ai_next)
        connectTo(*ai, deadline, error);
    ::freeaddrinfo(found);
    if (m_fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // A listener that is not bbsd, or a bbsd that never answers, fails here.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto hello = exchange(
        {std::uint16_t(protocol::Op::Hello), 0, {protocol::Value::ofNumber(protocol::Version)}},
        std::max(remaining, std::chrono::milliseconds(1)), error);
    if (!hello || hello->status != Error::None) {
        if (hello)
            error = hello->status;
        close();
        return false;
    }
    return true;
}

void ServerLink::connectTo(const addrinfo& ai, Deadline deadline, std::int32_t& error) {
    const int fd =
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0)
        return;
    m_fd = fd;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0)
        return;
    if (errno != EINPROGRESS) {
        error = socketError(errno);
        close();
        return;
    }
    if (!waitFor(POLLOUT, deadline, error)) {
        close();
        return;
    }
    int status = 0;
    socklen_t length = sizeof status;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length) != 0 || status != 0) {
        error = socketError(status);
        close();
    }
}

void ServerLink::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool ServerLink::waitFor(short events, Deadline deadline, std::int32_t& error) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            error = Error::TimedOut;
            return false;
        }
        pollfd p{m_fd, events, 0};
        const int ready = ::poll(&p, 1, int(std::min<long long>(left, 60000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR) {
            error = socketError(errno);
            return false;
        }
    }
}

bool ServerLink::sendAll(const std::string& bytes, Deadline deadline, std::int32_t& error) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitFor(POLLOUT, deadline, error))
                return false;
        } else {
            error = socketError(errno);
            return false;
        }
    }
    return true;
}

bool ServerLink::receive(std::string& buffer, std::size_t wanted, Deadline deadline,
                         std::int32_t& error) {
    char chunk[16384];
    while (buffer.size() < wanted) {
        const ssize_t n = ::recv(m_fd, chunk, std::min(sizeof chunk, wanted - buffer.size()), 0);
        if (n > 0) {
            buffer.append(chunk, std::size_t(n));
        } else if (n == 0) {
            error = Error::ConnectionReset;
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!waitFor(POLLIN, deadline, error))
                return false;
        } else {
            error = socketError(errno);
            return false;
        }
    }
    return true;
}

bool ServerLink::isQuiet(std::int32_t& error) {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            error = Error::InvalidData;
            return false;
        }
        if (n == 0) {
            error = Error::ConnectionReset;
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        if (errno != EINTR) {
            error = socketError(errno);
            return false;
        }
    }
}

std::optional<protocol::Message> ServerLink::exchange(const protocol::Message& request,
                                                      std::chrono::milliseconds timeout,
                                                      std::int32_t& error) {
    if (m_fd < 0) {
        error = Error::NotConnected;
        return std::nullopt;
    }
    const Deadline deadline = Clock::now() + timeout;
    // Bytes waiting before we ask are an answer to nothing we asked (a server
    // out of step), or the server has gone: either way the link cannot be trusted.
    if (!isQuiet(error)) {
        close();
        return std::nullopt;
    }
    std::string buffer;
    if (!sendAll(protocol::encodeFrame(request), deadline, error) ||
        !receive(buffer, protocol::FrameHeaderBytes, deadline, error)) {
        close();
        return std::nullopt;
    }
    const auto bytes = [&] {
        return std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size());
    };
    // The prefix alone tells whether the frame is acceptable, before its payload arrives.
    const protocol::FrameScan prefix = protocol::scanFrame(bytes());
    if (prefix.state == protocol::FrameScan::State::Invalid) {
        error = Error::InvalidData;
        close();
        return std::nullopt;
    }
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | std::uint8_t(buffer[std::size_t(i)]);
    if (!receive(buffer, protocol::FrameHeaderBytes + length, deadline, error)) {
        close();
        return std::nullopt;
    }
    const protocol::Decoded decoded =
        protocol::decodePayload(bytes().subspan(protocol::FrameHeaderBytes));
    if (!decoded.message || decoded.message->op != request.op) {
        error = Error::InvalidData;
        close();
        return std::nullopt;
    }
    const protocol::Message& answer = *decoded.message;
    if (answer.status == Error::None &&
        !protocol::matchesShape(answer, protocol::answerShape(protocol::Op(request.op)))) {
        error = Error::InvalidData;
        close();
        return std::nullopt;
    }
    return answer;
}

} // namespace quillon::wcsrv
