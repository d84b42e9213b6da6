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
#include "Scram.h"
#include "wcsrv.h"

#include <openssl/ssl.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quillon::bench;
using namespace quillon::protocol;

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The bare cost of a small request and answer on loopback: an echo thread.
double bareRoundTripMicros(int trips) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    // getsockname() needs the size of the buffer on entry, and fills in the port the client has to
    // connect to.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The echo side needs its own thread because both ends block. It captures by value, and makes
    // the same number of trips as the client.
    std::thread echo([listener, trips] {
        const int peer = ::accept(listener, nullptr, nullptr);
        char buffer[64];
        for (int i = 0; i < trips; ++i) {
            // TCP may deliver 64 bytes in pieces; MSG_WAITALL waits for all of them, so one
            // receive matches one send. Zero or less means the peer closed or failed.
            if (::recv(peer, buffer, sizeof buffer, MSG_WAITALL) <= 0 ||
                ::send(peer, buffer, sizeof buffer, 0) <= 0)
                break;
        }
        ::close(peer);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // TCP_NODELAY sends small writes at once. With Nagle's algorithm they could wait for an
    // acknowledgement, and the delay would hide the real round trip.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    char buffer[64] = {};
    // Started after connecting, so only the exchanges are counted.
    const auto start = Clock::now();
    for (int i = 0; i < trips; ++i) {
        ::send(fd, buffer, sizeof buffer, 0);
        ::recv(fd, buffer, sizeof buffer, MSG_WAITALL);
    }
    // Taken before closing and joining, which are not part of a round trip.
    const auto elapsed = Clock::now() - start;
    ::close(fd);
    // The client's socket is closed first, so an echo thread still waiting for data sees the end
    // and the join cannot hang on it.
    echo.join();
    ::close(listener);
    return microseconds(elapsed) / trips;
}

// A listening socket on loopback and its address.
int listenOnLoopback(sockaddr_in& address) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Clears what the caller passed in, including the port; the real port is filled in by
    // getsockname() below. The caller owns the returned socket.
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return listener;
}

// The caller owns the returned socket and has to close it. Small writes are sent without delay, as
// in bareRoundTripMicros().
int connectTo(const sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// 64 bytes each way inside TLS 1.3, with the BBS's own identity.
double tlsRoundTripMicros(int trips, const QString& identity) {
    // One PEM file serves for both the certificate chain and the private key below.
    const QByteArray pem = identity.toLocal8Bit();
    SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
    // With this minimum the handshake cannot settle on TLS 1.2, whose records and handshake would
    // cost something else.
    SSL_CTX_set_min_proto_version(serverContext, TLS1_3_VERSION);
    SSL_CTX_use_certificate_chain_file(serverContext, pem.constData());
    SSL_CTX_use_PrivateKey_file(serverContext, pem.constData(), SSL_FILETYPE_PEM);
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    sockaddr_in address{};
    const int listener = listenOnLoopback(address);
    // SSL_accept() and SSL_connect() wait for each other, so the two sides must run at the same
    // time.
    std::thread echo([listener, trips, serverContext] {
        const int peer = ::accept(listener, nullptr, nullptr);
        // The answering side needs this as well, or its replies could be held back.
        const int one = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = SSL_new(serverContext);
        SSL_set_fd(ssl, peer);
        char buffer[64];
        // After a failed handshake the loop is skipped and the thread goes straight to its
        // clean-up.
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
    // The handshake is over, so the figure is the price of encrypted records alone. Session
    // tickets the server sends after the handshake are handled in the first read, a one-time cost
    // spread over all trips.
    const auto start = Clock::now();
    for (int i = 0; i < trips; ++i) {
        SSL_write(ssl, buffer, sizeof buffer);
        SSL_read(ssl, buffer, sizeof buffer);
    }
    const auto elapsed = Clock::now() - start;
    SSL_free(ssl);
    ::close(fd);
    // The thread still uses serverContext, so both contexts are freed only after it has ended.
    echo.join();
    ::close(listener);
    SSL_CTX_free(serverContext);
    SSL_CTX_free(clientContext);
    return microseconds(elapsed) / trips;
}

// Reads exactly one frame, header included, and returns false when the connection ends or fails
// before it is complete.
bool readFrame(int fd, std::string& frame) {
    frame.resize(quillon::protocol::FrameHeaderBytes);
    if (::recv(fd, frame.data(), frame.size(), MSG_WAITALL) != ssize_t(frame.size()))
        return false;
    // The length is stored with its lowest byte first, so the loop runs from byte 3 down to 0: 2C
    // 01 00 00 gives 300. Without the cast to an unsigned byte, values from 80 hex up would be
    // sign-extended and spoil the higher bits.
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | std::uint8_t(frame[std::size_t(i)]);
    // Resizing may move the buffer, so data() is asked for again afterwards.
    frame.resize(quillon::protocol::FrameHeaderBytes + length);
    // An empty payload is a whole frame already and needs no second receive. The offset 4 is the
    // header's size.
    return length == 0 || ::recv(fd, frame.data() + 4, length, MSG_WAITALL) == ssize_t(length);
}

// A client of the plain wire: the library's requests as frames in the clear.
class PlainWireClient {
public:
    explicit PlainWireClient(const QString& server) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(server.section(QLatin1Char(':'), 1).toUInt()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_fd = connectTo(address);
    }
    ~PlainWireClient() { ::close(m_fd); }
    // Sends one request and blocks until its answer is read, so only one request is ever under way
    // on the connection. Every failure, in sending, reading or decoding, gives the same result:
    // status -1 and no values.
    Message call(Op op, std::vector<Value> values = {}) {
        const std::string request = encodeFrame({std::uint16_t(op), 0, std::move(values)});
        std::string answer;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the program. A partial send counts as failure.
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
            !readFrame(m_fd, answer))
            return {std::uint16_t(op), -1, {}};
        // Skips the four header bytes. readFrame() has succeeded here, so the answer is at least
        // that long and the subtraction cannot wrap.
        const auto decoded = decodePayload(
            std::span(reinterpret_cast<const std::uint8_t*>(answer.data()) + 4, answer.size() - 4));
        return decoded.message.value_or(Message{std::uint16_t(op), -1, {}});
    }
    // For calls with one number in and one out. -1 stands for an answer without a value.
    std::int32_t number(Op op, std::int32_t argument) {
        const Message answer = call(op, {Value::ofNumber(argument)});
        return answer.values.empty() ? -1 : answer.values[0].number;
    }
    // A SCRAM login in two round trips: the first message opens it, and the final one is computed
    // from the server's reply to the first. The password itself is not sent.
    bool login(std::int32_t userId) {
        ScramClient scram(std::to_string(userId), normalisedPassword("PW"),
                          std::string(ChannelBindingBytes, '\0'));
        const Message first = call(Op::BeginUserLogin,
                                   {Value::ofNumber(userId), Value::ofBytes(scram.firstMessage())});
        // The values are looked at only if the status is 0, because a failed call may carry none.
        const auto final =
            first.status == 0 ? scram.finalMessage(first.values[0].bytes) : std::nullopt;
        // Without a final message the second call is not made and the login counts as failed.
        return final &&
               call(Op::LoginUser, {Value::ofNumber(userId), Value::ofBytes(*final)}).status == 0;
    }

private:
    int m_fd = -1;
};

// Adds up time and number of calls for one kind of call; the average is worked out only when asked
// for.
struct Tally {
    long calls = 0;
    Clock::duration time{};
    // `n` is 1 for a single call; main() passes a larger number to merge a whole tally into a sum.
    void add(Clock::duration d, long n = 1) {
        time += d;
        calls += n;
    }
    // A tally that was never used gives 0 instead of a division by zero.
    double perCall() const { return calls ? microseconds(time) / double(calls) : 0; }
};

// Times one call and hands its result through. The result is kept in a variable, so the callable
// must return something, even if only a dummy value.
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
    // Starts at 1, as conference 0 is used below without being added.
    for (int c = 1; c < conferences; ++c)
        bbsctl(dir, {QStringLiteral("add-conference"), QString::number(c),
                     QStringLiteral("Conf %1").arg(c)});
    for (int u = 0; u < users; ++u) {
        const QString name = QStringLiteral("User %1").arg(u);
        bbsctl(dir, {QStringLiteral("add-user"), name, QStringLiteral("--password"),
                     QStringLiteral("PW"), QStringLiteral("--cheap-hash-for-tests")});
        // Three messages per user, spread over the first conferences: 0, 1 and 2 when there are
        // ten, but 0, 1 and 0 when there are two.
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
    // Serves the same BBS folder as the TLS server, so both answer from the same users and
    // messages.
    Server plainBbsd;
    // The port is picked at start, so it is read from the line the server prints: the group
    // captures the address, which is then in `found`.
    if (!plainBbsd.start(built(QStringLiteral("bench_plain_wire_bbsd")), {dir},
                         QDir(tmp.path()).filePath(QStringLiteral("plain.out")),
                         QRegularExpression(QStringLiteral("bbsd listening on (\\S+)")))) {
        std::fprintf(stderr, "the plain-wire bbsd did not come up\n");
        return 1;
    }
    const QString server = bbsd.found;
    // Kept in a variable of its own because the library is given a pointer into it in each round.
    const QByteArray serverName = server.toUtf8();

    // One tally for each kind of call, kept over all rounds. The plain wire has its own, so the
    // two can be compared row by row.
    Tally connect, lookup, login, walk, logout, release, noop;
    Tally plainLogin, plainWalk, plainNoop;
    for (int round = 0; round < rounds; ++round) {
        // Three different calls share one tally, so its row is their average and a round adds
        // three to its count.
        timed(connect,
              [&] { return vbWildcatServerConnectSpecific(nullptr, serverName.constData()); });
        timed(connect, [] { return WildcatServerCreateContext(); });
        timed(connect, [] { return AllocateNode(0, 1, "Network"); });
        for (int u = 0; u < users; ++u) {
            const QByteArray name = QStringLiteral("User %1").arg(u).toUtf8();
            UserEntry entry{};
            // Has to come first: the login needs the user id it fills in.
            timed(lookup, [&] { return vbLookupName(name.constData(), &entry); });
            UserRecord user{};
            timed(login, [&] { return vbLoginUser(entry.userId, "PW", &user); });
            const int last = timed(walk, [] { return GetLastConference(0, 0); });
            MessageHeader header{};
            // Four calls per conference whatever they return, also where nothing is unread, so the
            // number of calls is fixed. With `last` at 9 a user makes 40 of them, plus the one
            // above for the last conference: 41.
            for (int c = 0; c <= last; ++c) {
                const int first = timed(walk, [&] { return GetFirstUnread(c); });
                timed(walk, [&] { return vbGetMessageById(c, first, &header); });
                // Uses the link the call before put into `header`, so these two must stay in this
                // order.
                timed(walk, [&] { return vbGetMessageById(c, header.linkId, &header); });
                timed(walk, [&] { return GetNextConferenceUnread(c); });
            }
            // Repeated for a steadier average. These calls are not part of a scan and are left out
            // of the sums below.
            for (int i = 0; i < 10; ++i)
                timed(noop, [] { return GetNode(); });
            timed(logout, [] { return LogoutUser(); });
        }
        timed(release, [] { return WildcatServerDeleteContext(); });

        // The same calls on the plain wire, in turn with the TLS ones.
        PlainWireClient plain(plainBbsd.found);
        // The greeting with the protocol's Version opens the connection, then the context is
        // created. Neither is timed, as only login, walk and GetNode are compared.
        plain.call(Op::Hello, {Value::ofNumber(Version)});
        plain.call(Op::CreateContext);
        for (int u = 0; u < users; ++u) {
            const Message entry = plain.call(
                Op::LookupName, {Value::ofBytes(QStringLiteral("User %1").arg(u).toStdString())});
            // Without the user's id no login is possible, so the run ends here instead of timing
            // failed calls.
            if (entry.status != 0) {
                std::fprintf(stderr, "plain wire: LookupName failed (%d)\n", entry.status);
                return 1;
            }
            UserEntry found{};
            // The answer carries the record as raw bytes in the layout of UserEntry. Copying them
            // avoids reading a struct through a pointer that may not be aligned for it.
            std::memcpy(&found, entry.values.at(0).bytes.data(), sizeof found);
            timed(plainLogin, [&] { return plain.login(found.userId); });
            const int last = timed(plainWalk, [&] {
                const Message m =
                    plain.call(Op::GetLastConference, {Value::ofNumber(0), Value::ofNumber(0)});
                // Without an answer the last conference is -1, and the loop below does not run.
                return m.values.empty() ? -1 : m.values[0].number;
            });
            for (int c = 0; c <= last; ++c) {
                const int first =
                    timed(plainWalk, [&] { return plain.number(Op::GetFirstUnread, c); });
                MessageHeader header{};
                // Copying the header is timed too, since the library call it is compared with also
                // fills one. If no message comes back the header stays zero, and the next call
                // asks for number 0.
                timed(plainWalk, [&] {
                    const Message m = plain.call(Op::GetMessageById,
                                                 {Value::ofNumber(c), Value::ofNumber(first)});
                    if (!m.values.empty())
                        std::memcpy(&header, m.values[0].bytes.data(), sizeof header);
                    // timed() has to store a result, so the lambda returns a value nobody uses.
                    return 0;
                });
                timed(plainWalk, [&] {
                    return plain
                        .call(Op::GetMessageById,
                              {Value::ofNumber(c), Value::ofNumber(header.linkId)})
                        .status;
                });
                timed(plainWalk, [&] { return plain.number(Op::GetNextConferenceUnread, c); });
            }
            for (int i = 0; i < 10; ++i)
                timed(plainNoop, [&] { return plain.call(Op::GetNode).status; });
            plain.call(Op::LogoutUser);
        }
    }
    // Both servers are stopped before the bare round trips, so that they take no processor time
    // from them.
    bbsd.process.terminate();
    bbsd.process.waitForFinished(30000);
    plainBbsd.process.terminate();
    plainBbsd.process.waitForFinished(30000);

    const double bare = bareRoundTripMicros(20000);
    // Uses the certificate and key from the BBS folder, which still exists although the server has
    // ended.
    const double tls = tlsRoundTripMicros(20000, QDir(dir).filePath(QStringLiteral("tls.pem")));
    std::printf("\n%-34s %10s %12s\n", "", "calls", "us per call");
    std::printf("%-34s %10d %12.1f\n", "bare TCP round trip (64 bytes)", 20000, bare);
    std::printf("%-34s %10d %12.1f\n", "bare TLS 1.3 round trip (64 bytes)", 20000, tls);
    // Prints one line in the column widths of the heading above.
    const auto row = [](const char* what, const Tally& t) {
        std::printf("%-34s %10ld %12.1f\n", what, t.calls, t.perCall());
    };
    row("plain wire: GetNode", plainNoop);
    row("plain wire: unread walk calls", plainWalk);
    row("plain wire: SCRAM login", plainLogin);
    row("GetNode (protocol round trip)", noop);
    row("connect + TLS + context + node", connect);
    row("vbLookupName", lookup);
    row("vbLoginUser (SCRAM, 1 iteration)", login);
    row("unread walk calls", walk);
    row("LogoutUser", logout);
    row("WildcatServerDeleteContext", release);
    Tally scan;
    // The tallies are added as times and counts, not as averages, so frequent calls weigh more.
    // `noop` is missing on purpose, as it is not part of a scan.
    for (const Tally* t : {&connect, &lookup, &login, &walk, &logout, &release})
        scan.add(t->time, t->calls);
    // The same sum without the logins, which take several round trips in one call and would blur
    // the cost of the rest.
    Tally scanWithoutLogin;
    for (const Tally* t : {&connect, &lookup, &walk, &logout, &release})
        scanWithoutLogin.add(t->time, t->calls);
    row("whole scan sequence", scan);
    row("whole scan, logins left out", scanWithoutLogin);
    // The total is divided by every user visit: 3 rounds of 20 users are 60 visits, so 1.2 s comes
    // to 20 ms each.
    std::printf("\n%d rounds of %d users x %d conferences: %.1f ms per user\n", rounds, users,
                conferences, microseconds(scan.time) / 1000.0 / (rounds * users));
    // Before TLS a login was one round trip that carried the password.
    std::printf("walk call over TLS: %.2fx the plain wire's (goal 1.3x), %.2fx a bare TCP round "
                "trip\n",
                walk.perCall() / plainWalk.perCall(), walk.perCall() / bare);
    // The plain login has the same two round trips, so the difference between the first two times
    // is what TLS and the library add.
    std::printf("login over TLS: 2 round trips (the old login 1, goal at most 1 more), %.0f us; "
                "the same login on the plain wire %.0f us, a plain round trip %.0f us\n",
                login.perCall(), plainLogin.perCall(), plainNoop.perCall());
    return 0;
}
