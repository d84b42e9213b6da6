// Calls per second of a scan-shaped sequence against a live bbsd over
// loopback, held against the bare round trip of a TCP socket.
//   bench_server_scan [--users N] [--conferences C] [--rounds R]
// Prints microseconds per call; never fails on a time.

#include "BenchSupport.h"
#include "wcsrv.h"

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
                     QStringLiteral("PW")});
        for (int m = 0; m < 3; ++m)
            bbsctl(dir, {QStringLiteral("post"), QStringLiteral("--conf"),
                         QString::number(m % conferences), QStringLiteral("--from"),
                         QStringLiteral("Sysop"), QStringLiteral("--to"), name,
                         QStringLiteral("--subject"), QStringLiteral("hello"),
                         QStringLiteral("--text"), QStringLiteral("text")});
    }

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
    std::printf("\n%-34s %10s %12s\n", "", "calls", "us per call");
    std::printf("%-34s %10d %12.1f\n", "bare TCP round trip (64 bytes)", 20000, bare);
    const auto row = [](const char* what, const Tally& t) {
        std::printf("%-34s %10ld %12.1f\n", what, t.calls, t.perCall());
    };
    row("GetNode (protocol round trip)", noop);
    row("connect + context + node", connect);
    row("vbLookupName", lookup);
    row("vbLoginUser (PBKDF2 check)", login);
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
    return 0;
}
