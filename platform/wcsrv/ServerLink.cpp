/*
 * Keeps one TLS connection to the server and runs request and answer pairs over a non-blocking
 * socket. open() tries the resolved addresses in turn, taking each through connectTo(), secure()
 * and greet() until one stands; exchange() then sends one frame and reads one back. Both fix a
 * deadline at their start and hand it down to the steps that wait, which end up in waitFor(). m_fd
 * and m_ssl are the shared state: close() resets both, and a failed exchange() leaves the link
 * closed, so the caller has to open() again.
 */
#include "ServerLink.h"

#include "FrameCodec.h"
#include "HostLookup.h"
#include "Scram.h"
#include "TlsPin.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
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

// The limit of five digits keeps std::stoi from overflowing; the value check then refuses what is
// still too large: 65535 passes, 65536 does not.
bool allDigits(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return std::stoi(text) <= 65535;
}

// Accepts exactly the certificate whose fingerprint the connection's pin
// names: there is no certificate authority for a BBS.
int checkPin(X509_STORE_CTX* store, void*) {
    // The SSL object is reached through OpenSSL's ex-data index, and the pin through the app data
    // that secure() sets before the handshake.
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* pin = ssl ? static_cast<const std::string*>(SSL_get_app_data(ssl)) : nullptr;
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    // This callback replaces OpenSSL's own verification, so expiry, chain and host name play no
    // part. certificatePin() gives an empty string when encoding fails; the check for an empty pin
    // keeps two empty strings from matching.
    return pin && certificate && !pin->empty() && protocol::certificatePin(certificate) == *pin;
}

SSL_CTX* clientContext() {
    // Built once, at the first call, and shared by all links; other threads calling meanwhile wait
    // for the initialiser to end.
    static SSL_CTX* context = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (!c)
            return c;
        SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
        // Needed for checkPin() to count: with SSL_VERIFY_NONE a client would carry on after a
        // refusal.
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(c, checkPin, nullptr);
        SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
        // A server gone mid-answer reads as a reset; frames carry their length,
        // so a cut-off answer is found all the same.
        SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
        return c;
    }();
    return context;
}

// OpenSSL writes to the socket with write(): a server gone away would raise
// SIGPIPE in the caller's process. While one lives, SIGPIPE is blocked for this
// thread, and one it caused is taken out before the mask is put back.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending is not ours, and the destructor must leave it for its owner.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &m_old);
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        sigpending(&pending);
        // The signal is taken while still blocked, since restoring the mask first would deliver
        // it. The zero timeout makes sigtimedwait() poll instead of wait.
        if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec now{0, 0};
            while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t m_old;
    bool m_wasPending = false;
};

std::string numericAddress(const addrinfo& ai) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (::getnameinfo(ai.ai_addr, ai.ai_addrlen, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    // The brackets keep the port apart from the colons of an IPv6 address, as in [::1]:4632.
    return ai.ai_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                    : std::string(host) + ":" + port;
}

} // namespace

// Takes "host", "host:port", "[address]" and "[address]:port". An IPv6 address needs its brackets:
// a bare "::1" splits at its first colon, leaving ":1" as the port, which is refused. So is
// "host:", whose port is empty.
std::optional<ServerAddress> parseServerAddress(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    ServerAddress address;
    if (name.front() == '[') {
        const auto close = name.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        // For "[::1]" close is 4, so three characters from index 1 give "::1". "[]" gives an empty
        // host, refused at the end.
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

// The timeout covers the lookup and all addresses together, so a slow first address leaves less
// time for the next. An open m_fd is the mark of success: whichever step fails, the socket is
// closed and the loop moves on, except without a pin, where no other address could do better.
bool ServerLink::open(const ServerAddress& address, const std::string& pinFile,
                      std::chrono::milliseconds timeout, std::int32_t& error) {
    close();
    const std::optional<std::string> pin = protocol::readPin(pinFile);
    const Deadline deadline = Clock::now() + timeout;
    addrinfo* found = lookUpHost(address.host, address.port, deadline, error);
    if (!found)
        return false;
    // Stands when no step sets a more exact error, as when socket() fails for each address.
    error = Error::NotConnected;
    bool untrusted = false;
    for (const addrinfo* ai = found; ai && m_fd < 0; ai = ai->ai_next) {
        connectTo(*ai, deadline, error);
        if (m_fd < 0)
            continue;
        if (!pin) {
            // Without a pin no server can prove itself: it is sent nothing at all.
            std::fprintf(stderr, "wcsrv: no server fingerprint in %s; nothing was sent to %s\n",
                         pinFile.c_str(), numericAddress(*ai).c_str());
            close();
            untrusted = true;
            break;
        }
        if (!secure(*pin, deadline, error)) {
            // Remembered across addresses, because a later one may overwrite error with a plain
            // connection failure.
            untrusted = untrusted || error == Error::ServerNotTrusted;
            std::fprintf(stderr,
                         "wcsrv: %s did not prove itself the BBS server pinned in %s; "
                         "nothing was sent to it\n",
                         numericAddress(*ai).c_str(), pinFile.c_str());
            close();
            continue;
        }
        // exchange() closes the link when it fails, but not when the server answers the hello with
        // an error status, so the close is needed here.
        if (!greet(deadline, error))
            close();
    }
    ::freeaddrinfo(found);
    if (m_fd < 0 && untrusted)
        error = Error::ServerNotTrusted;
    return m_fd >= 0;
}

// Runs the TLS handshake on the connected socket. On failure it leaves m_ssl and m_fd as they are,
// for open() to close.
bool ServerLink::secure(const std::string& pin, Deadline deadline, std::int32_t& error) {
    // Small request frames go out at once instead of waiting for earlier data to be acknowledged.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL_CTX* context = clientContext();
    m_ssl = context ? SSL_new(context) : nullptr;
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) {
        error = Error::ServerFailure;
        return false;
    }
    // The SSL object keeps only a pointer, so the pin is copied into a member that lasts as long
    // as the link, and set before SSL_connect() calls checkPin().
    m_pin = pin;
    SSL_set_app_data(m_ssl, &m_pin);
    for (;;) {
        ERR_clear_error(); // another user of OpenSSL in this thread may have left errors
        int result = 0;
        {
            // The scope ends before retryTls(), so SIGPIPE is not held back while the thread waits
            // in poll().
            const SigpipeBlocked quiet;
            result = SSL_connect(m_ssl);
        }
        if (result == 1)
            return true;
        if (!retryTls(result, deadline, error)) {
            // A certificate refused, or a listener that does not speak TLS at all.
            if (error == Error::InvalidData)
                error = Error::ServerNotTrusted;
            return false;
        }
    }
}

// A listener that is not bbsd, or a bbsd that never answers, fails here.
bool ServerLink::greet(Deadline deadline, std::int32_t& error) {
    // exchange() takes a duration and makes its own deadline, so what is left is converted; at
    // least 1 ms is passed on.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto hello = exchange(
        {std::uint16_t(protocol::Op::Hello), 0, {protocol::Value::ofNumber(protocol::Version)}},
        std::max(remaining, std::chrono::milliseconds(1)), error);
    if (!hello || hello->status != Error::None) {
        if (hello)
            error = hello->status;
        return false;
    }
    return true;
}

// Decides what follows an unfinished TLS call: true means repeat the same call, false means give
// up with error set. The TLS layer chooses the direction to wait for, so a read may have to wait
// until the socket is writable.
bool ServerLink::retryTls(int result, Deadline deadline, std::int32_t& error) {
    const int reason = SSL_get_error(m_ssl, result);
    // Saved at once, before ERR_clear_error() or a later call can change it.
    const int code = errno;
    ERR_clear_error();
    switch (reason) {
    case SSL_ERROR_WANT_READ:
        return waitFor(POLLIN, deadline, error);
    case SSL_ERROR_WANT_WRITE:
        return waitFor(POLLOUT, deadline, error);
    case SSL_ERROR_ZERO_RETURN:
        error = Error::ConnectionReset;
        return false;
    case SSL_ERROR_SYSCALL:
        if (code == EINTR)
            return true;
        // With errno at 0 the system reported no error of its own, and the stream is taken as
        // ended.
        error = code == 0 ? Error::ConnectionReset : socketError(code);
        return false;
    default:
        error = Error::InvalidData;
        return false;
    }
}

// Derives the value from the TLS session's secrets, so the server can compute the same bytes
// without their being sent. Empty when there is no session or the export fails; callers must check
// for that.
std::string ServerLink::channelBinding() const {
    std::string binding(protocol::ChannelBindingBytes, '\0');
    if (!m_ssl ||
        SSL_export_keying_material(m_ssl, reinterpret_cast<unsigned char*>(binding.data()),
                                   binding.size(), protocol::ChannelBindingLabel,
                                   std::strlen(protocol::ChannelBindingLabel), nullptr, 0, 0) != 1)
        return {};
    return binding;
}

// Reports success only through m_fd, which stays open when connected and is -1 otherwise. The
// socket remains non-blocking afterwards, which lets the TLS calls return to retryTls() instead of
// waiting past the deadline.
void ServerLink::connectTo(const addrinfo& ai, Deadline deadline, std::int32_t& error) {
    const int fd =
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0)
        return;
    // Set before the connection stands, because waitFor() polls m_fd and close() releases it.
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
    // A failed connection attempt makes the socket writable too; SO_ERROR tells the two apart.
    int status = 0;
    socklen_t length = sizeof status;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length) != 0 || status != 0) {
        error = socketError(status);
        close();
    }
}

// May be called on a closed link: SSL_free() ignores null and the descriptor is checked.
// SSL_set_fd() leaves the descriptor to its owner, so it is closed separately.
void ServerLink::close() {
    SSL_free(m_ssl); // no close_notify: the server reads the end of the stream as the end
    m_ssl = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// True means only that poll() reported something, which may be an error or a hang-up; the caller's
// next call on the socket finds out which.
bool ServerLink::waitFor(short events, Deadline deadline, std::int32_t& error) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The cast drops fractions, so less than 1 ms left counts as timed out.
        if (left <= 0) {
            error = Error::TimedOut;
            return false;
        }
        pollfd p{m_fd, events, 0};
        // The cap keeps the value within an int. With 90000 ms left it polls for 60000, then loops
        // for the rest.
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
        std::size_t n = 0;
        ERR_clear_error();
        int result = 0;
        {
            const SigpipeBlocked quiet;
            // OpenSSL wants an interrupted write repeated with the same data; sent moves only on
            // success, so the retry passes the same pointer and length.
            result = SSL_write_ex(m_ssl, bytes.data() + sent, bytes.size() - sent, &n);
        }
        if (result == 1)
            sent += n;
        else if (!retryTls(result, deadline, error))
            return false;
    }
    return true;
}

// wanted is the total size the buffer should reach, not the number of bytes to add, so exchange()
// can call it for the header and again for the whole frame.
bool ServerLink::receive(std::string& buffer, std::size_t wanted, Deadline deadline,
                         std::int32_t& error) {
    char chunk[16384];
    while (buffer.size() < wanted) {
        std::size_t n = 0;
        ERR_clear_error();
        int result = 0;
        {
            const SigpipeBlocked quiet; // a read may answer the server with a write
            // Never asks for more than the frame needs; decrypted bytes beyond it stay in OpenSSL,
            // where the next isQuiet() sees them.
            result = SSL_read_ex(m_ssl, chunk, std::min(sizeof chunk, wanted - buffer.size()), &n);
        }
        if (result == 1)
            buffer.append(chunk, n);
        else if (!retryTls(result, deadline, error))
            return false;
    }
    return true;
}

// Looks in two places: bytes OpenSSL has already decrypted, and bytes still in the socket, which
// it peeks at without removing.
bool ServerLink::isQuiet(std::int32_t& error) {
    if (SSL_pending(m_ssl) > 0) {
        error = Error::InvalidData;
        return false;
    }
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

// Returns nothing only with the link closed, so a late answer cannot be taken for the answer to a
// later request. An answer with an error status is still returned and the link stays open; the
// caller must look at the status.
std::optional<protocol::Message> ServerLink::exchange(const protocol::Message& request,
                                                      std::chrono::milliseconds timeout,
                                                      std::int32_t& error) {
    if (m_fd < 0 || !m_ssl) {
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
    // Made anew at each call, because the buffer may move in memory when receive() extends it.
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
    // The length is little-endian, so the loop starts at the highest byte: 2C 01 00 00 gives (1 <<
    // 8) | 0x2C = 300.
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | std::uint8_t(buffer[std::size_t(i)]);
    if (!receive(buffer, protocol::FrameHeaderBytes + length, deadline, error)) {
        close();
        return std::nullopt;
    }
    const protocol::Decoded decoded =
        protocol::decodePayload(bytes().subspan(protocol::FrameHeaderBytes));
    // The answer must repeat the op of the request; another op means the two sides are out of
    // step.
    if (!decoded.message || decoded.message->op != request.op) {
        error = Error::InvalidData;
        close();
        return std::nullopt;
    }
    const protocol::Message& answer = *decoded.message;
    // Only a successful answer must have the op's answer shape; one with an error status passes
    // unchecked.
    if (answer.status == Error::None &&
        !protocol::matchesShape(answer, protocol::answerShape(protocol::Op(request.op)))) {
        error = Error::InvalidData;
        close();
        return std::nullopt;
    }
    return answer;
}

} // namespace quillon::wcsrv
