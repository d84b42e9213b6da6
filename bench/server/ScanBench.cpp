// Calls per second of a scan-shaped sequence against a live bbsd over
// loopback, held against the bare round trip of a TCP socket, in one run:
// - bare TCP and bare TLS 1.3 round trips of 64 bytes (echo threads);
// - the plain wire as it was before TLS: the same frames over plain TCP to a
//   thread that decodes each request and answers it (the server's work left out);
// - the library against bbsd over TLS: the walk calls and the logins (users
//   with the cheap hash, so that a login shows its round trips, not PBKDF2).
//   bench_server_scan [--users N] [--conferences C] [--rounds R]
// Prints microseconds per call; never fails on a time.

#include "BenchSupport.h"
#include "FrameCodec.h"
#include "wcsrv.h"

#include <openssl/ssl.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quillon::bench;

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The bare cost of a small request and answer on loopback: an echo thread.
double bareRoundTripMicros(int trips) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread echo([listener, trips] {
        const int peer = ::accept(listener, nullptr, nullptr);
        char buffer[64];
        for (int i = 0; i < trips; ++i) {
            if (::recv(peer, buffer, sizeof buffer, MSG_WAITALL) <= 0 ||
                ::send(peer, buffer, sizeof buffer, 0) <= 0)
                break;
        }
        ::close(peer);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    char buffer[64] = {};
    const auto start = Clock::now();
    for (int i = 0; i < trips; ++i) {
        ::send(fd, buffer, sizeof buffer, 0);
        ::recv(fd, buffer, sizeof buffer, MSG_WAITALL);
    }
    const auto elapsed = Clock::now() - start;
    ::close(fd);
    echo.join();
    ::close(listener);
    return microseconds(elapsed) / trips;
}

// A listening socket on loopback and its address.
int listenOnLoopback(sockaddr_in& address) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return listener;
}

int connectTo(const sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// 64 bytes each way inside TLS 1.3, with the BBS's own identity.
double tlsRoundTripMicros(int trips, const QString& identity) {
    const QByteArray pem = identity.toLocal8Bit();
    SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(serverContext, TLS1_3_VERSION);
    SSL_CTX_use_certificate_chain_file(serverContext, pem.constData());
    SSL_CTX_use_PrivateKey_file(serverContext, pem.constData(), SSL_FILETYPE_PEM);
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    sockaddr_in address{};
    const int listener = listenOnLoopback(address);
    std::thread echo([listener, trips, serverContext] {
        const int peer = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = SSL_new(serverContext);
        SSL_set_fd(ssl, peer);
        char buffer[64];
        if (SSL_accept(ssl) == 1)
            for (int i = 0; i < trips; ++i)
                if (SSL_read(ssl, buffer, sizeof buffer) <= 0 ||
                    SSL_write(ssl, buffer, sizeof buffer) <= 0)
                    break;
        SSL_free(ssl);
        ::close(peer);
    });
    const int fd = connectTo(address);
    SSL* ssl = SSL_new(clientContext);
    SSL_set_fd(ssl, fd);
    SSL_connect(ssl);
    char buffer[64] = {};
    const auto start = Clock::now();
    for (int i = 0; i < trips; ++i) {
        SSL_write(ssl, buffer, sizeof buffer);
        SSL_read(ssl, buffer, sizeof buffer);
    }
    const auto elapsed = Clock::now() - start;
    SSL_free(ssl);
    ::close(fd);
    echo.join();
    ::close(listener);
    SSL_CTX_free(serverContext);
    SSL_CTX_free(clientContext);
    return microseconds(elapsed) / trips;
}

bool readFrame(int fd, std::string& frame) {
    frame.resize(quillon::protocol::FrameHeaderBytes);
    if (::recv(fd, frame.data(), frame.size(), MSG_WAITALL) != ssize_t(frame.size()))
        return false;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | std::uint8_t(frame[std::size_t(i)]);
    frame.resize(quillon::protocol::FrameHeaderBytes + length);
    return length == 0 || ::recv(fd, frame.data() + 4, length, MSG_WAITALL) == ssize_t(length);
}

// The plain wire: a GetFirstUnread frame out, decoded, a number frame back.
double plainFrameRoundTripMicros(int trips) {
    namespace protocol = quillon::protocol;
    sockaddr_in address{};
    const int listener = listenOnLoopback(address);
    std::thread server([listener, trips] {
        const int peer = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string frame;
        for (int i = 0; i < trips && readFrame(peer, frame); ++i) {
            const auto request = protocol::decodePayload(std::span(
                reinterpret_cast<const std::uint8_t*>(frame.data()) + 4, frame.size() - 4));
            const std::string answer =
                protocol::encodeFrame({request.message->op, 0, {protocol::Value::ofNumber(7)}});
            ::send(peer, answer.data(), answer.size(), 0);
        }
        ::close(peer);
    });
    const int fd = connectTo(address);
    const std::string request = protocol::encodeFrame(
        {std::uint16_t(protocol::Op::GetFirstUnread), 0, {protocol::Value::ofNumber(3)}});
    std::string answer;
    const auto start = Clock::now();
    for (int i = 0; i < trips; ++i) {
        ::send(fd, request.data(), request.size(), 0);
        readFrame(fd, answer);
    }
    const auto elapsed = Clock::now() - start;
    ::close(fd);
    server.join();
    ::close(listener);
    return microseconds(elapsed) / trips;
}

struct Tally {
    long calls = 0;
    Clock::duration time{};
    void add(Clock::duration d, long n = 1) {
        time += d;
        calls += n;
    }
    double perCall() const { return calls ? microseconds(time) / double(calls) : 0; }
};

template <typename F> auto timed(Tally& tally, F&& call) {
    const auto start = Clock::now();
    auto result = call();
    tally.add(Clock::now() - start);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int users = intArgument(args, QStringLiteral("--users"), 20);
    const int conferences = intArgument(args, QStringLiteral("--conferences"), 10);
    const int rounds = intArgument(args, QStringLiteral("--rounds"), 3);

    QTemporaryDir tmp;
    const QString dir = QDir(tmp.path()).filePath(QStringLiteral("bbs"));
    std::printf("setting up a BBS with %d users, %d conferences ...\n", users, conferences);
    if (!initBbs(dir, {})) {
        std::fprintf(stderr, "bbsctl init failed\n");
        return 1;
    }
    for (int c = 1; c < conferences; ++c)
        bbsctl(dir, {QStringLiteral("add-conference"), QString::number(c),
                     QStringLiteral("Conf %1").arg(c)});
    for (int u = 0; u < users; ++u) {
        const QString name = QStringLiteral("User %1").arg(u);
        bbsctl(dir, {QStringLiteral("add-user"), name, QStringLiteral("--password"),
                     QStringLiteral("PW"), QStringLiteral("--cheap-hash-for-tests")});
        for (int m = 0; m < 3; ++m)
            bbsctl(dir, {QStringLiteral("post"), QStringLiteral("--conf"),
                         QString::number(m % conferences), QStringLiteral("--from"),
                         QStringLiteral("Sysop"), QStringLiteral("--to"), name,
                         QStringLiteral("--subject"), QStringLiteral("hello"),
                         QStringLiteral("--text"), QStringLiteral("text")});
    }

    // The library trusts the server pinned beside the key it is given.
    qputenv("WCSRV_KEY_FILE", QDir(dir).filePath(QStringLiteral("system.key")).toUtf8());
    Server bbsd;
    if (!startBbsd(bbsd, dir, tmp.path()))
        return 1;
    const QString server = bbsd.found;
    const QByteArray serverName = server.toUtf8();

    Tally connect, lookup, login, walk, logout, release, noop;
    for (int round = 0; round < rounds; ++round) {
        timed(connect,
              [&] { return vbWildcatServerConnectSpecific(nullptr, serverName.constData()); });
        timed(connect, [] { return WildcatServerCreateContext(); });
        timed(connect, [] { return AllocateNode(0, 1, "Network"); });
        for (int u = 0; u < users; ++u) {
            const QByteArray name = QStringLiteral("User %1").arg(u).toUtf8();
            UserEntry entry{};
            timed(lookup, [&] { return vbLookupName(name.constData(), &entry); });
            UserRecord user{};
            timed(login, [&] { return vbLoginUser(entry.userId, "PW", &user); });
            const int last = timed(walk, [] { return GetLastConference(0, 0); });
            MessageHeader header{};
            for (int c = 0; c <= last; ++c) {
                const int first = timed(walk, [&] { return GetFirstUnread(c); });
                timed(walk, [&] { return vbGetMessageById(c, first, &header); });
                timed(walk, [&] { return vbGetMessageById(c, header.linkId, &header); });
                timed(walk, [&] { return GetNextConferenceUnread(c); });
            }
            for (int i = 0; i < 10; ++i)
                timed(noop, [] { return GetNode(); });
            timed(logout, [] { return LogoutUser(); });
        }
        timed(release, [] { return WildcatServerDeleteContext(); });
    }
    bbsd.process.terminate();
    bbsd.process.waitForFinished(30000);

    const double bare = bareRoundTripMicros(20000);
    const double tls = tlsRoundTripMicros(20000, QDir(dir).filePath(QStringLiteral("tls.pem")));
    const double plainWire = plainFrameRoundTripMicros(20000);
    std::printf("\n%-34s %10s %12s\n", "", "calls", "us per call");
    std::printf("%-34s %10d %12.1f\n", "bare TCP round trip (64 bytes)", 20000, bare);
    std::printf("%-34s %10d %12.1f\n", "bare TLS 1.3 round trip (64 bytes)", 20000, tls);
    std::printf("%-34s %10d %12.1f\n", "plain wire: frame round trip", 20000, plainWire);
    const auto row = [](const char* what, const Tally& t) {
        std::printf("%-34s %10ld %12.1f\n", what, t.calls, t.perCall());
    };
    row("GetNode (protocol round trip)", noop);
    row("connect + TLS + context + node", connect);
    row("vbLookupName", lookup);
    row("vbLoginUser (SCRAM, 1 iteration)", login);
    row("unread walk calls", walk);
    row("LogoutUser", logout);
    row("WildcatServerDeleteContext", release);
    Tally scan;
    for (const Tally* t : {&connect, &lookup, &login, &walk, &logout, &release})
        scan.add(t->time, t->calls);
    Tally scanWithoutLogin;
    for (const Tally* t : {&connect, &lookup, &walk, &logout, &release})
        scanWithoutLogin.add(t->time, t->calls);
    row("whole scan sequence", scan);
    row("whole scan, logins left out", scanWithoutLogin);
    std::printf("\n%d rounds of %d users x %d conferences: %.1f ms per user\n", rounds, users,
                conferences, microseconds(scan.time) / 1000.0 / (rounds * users));
    // The plain wire's login was one round trip with the password in it.
    std::printf("walk call: %.2fx the bare TCP round trip (goal 1.3x; the plain wire's frame "
                "round trip %.2fx)\n",
                walk.perCall() / bare, plainWire / bare);
    std::printf("login: %.1f walk calls (goal: at most 2, the plain wire's 1 round trip + 1)\n",
                login.perCall() / walk.perCall());
    return 0;
}
