// bbsd: serves the BBS kept in a directory to the client library over TCP.
//   bbsd --data DIR [--listen HOST:PORT] [--idle-timeout S] [--frame-timeout S]
//        [--hello-timeout S] [--login-timeout S] [--max-connections N]
//        [--smtp HOST[:PORT] [--smtp-starttls | --smtp-tls]
//        [--smtp-user USER --smtp-password-file FILE] [--smtp-from ADDRESS]
//        [--smtp-ca-file FILE] [--smtp-retry-ms MS] [--smtp-max-per-hour N]
//        [--smtp-max-forwarded-per-hour N]]
// Prints "bbsd listening on HOST:PORT" as its first line of standard output
// once it accepts connections (so --listen 127.0.0.1:0 tells which port it got);
// logs to standard error; ends cleanly on SIGTERM or SIGINT. One bbsd serves a
// directory at a time (DataDirLock.h).

#include "BbsServer.h"
#include "BbsStore.h"
#include "DataDirLock.h"
#include "MailGateway.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillon::bbs;

namespace {

// Used when --listen names a host without a port. The default value and the help text in
// addOptions() spell out the same number and have to change with it.
constexpr quint16 DefaultPort = 4632;
// Read end first, write end second. It is global because a signal handler is given nothing but the
// signal number.
int signalPipe[2] = {-1, -1};

// write() is among the few calls allowed in a signal handler; logging or stopping the server from
// here could interrupt code that holds a lock.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Splits at the last colon, so "[::1]:5000" gives port 5000 and the host "[::1]", whose brackets
// are then taken off. A colon without a number after it is refused, as is a port above 65535. Port
// 0 is accepted and lets the system choose one.
bool parseListen(const QString& text, QHostAddress& address, quint16& port) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    QString host = colon < 0 ? text : text.left(colon);
    port = DefaultPort;
    if (colon >= 0) {
        bool ok = false;
        const uint value = text.mid(colon + 1).toUInt(&ok);
        if (!ok || value > 65535)
            return false;
        port = quint16(value);
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // setAddress() takes numeric addresses only and looks nothing up, so this one name is
    // translated by hand and other host names are refused.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        host = QStringLiteral("127.0.0.1");
    return address.setAddress(host);
}

// The option's value when set, else `fallback`; -1 when it is not a positive
// whole number.
int positiveNumber(const QCommandLineParser& parser, const QString& option, int fallback) {
    if (!parser.isSet(option))
        return fallback;
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    // One result stands for "not a number", zero and negative alike, which is enough for
    // limitsFrom(), as it only needs to know that the value is bad.
    return ok && value > 0 ? value : -1;
}

void addOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("BBS server for the wcsrv client library"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("data"),
                      QStringLiteral("BBS directory (made by bbsctl init)."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("listen"),
                      QStringLiteral("Address to serve (default 127.0.0.1:4632)."),
                      QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:4632")});
    // No default is given to the parser for the time-outs and the connection limit: the real ones
    // come from ServerLimits, and the figures in these descriptions must be kept equal to them.
    parser.addOption({QStringLiteral("idle-timeout"),
                      QStringLiteral("Seconds a client may stay silent (default 900)."),
                      QStringLiteral("S")});
    parser.addOption({QStringLiteral("frame-timeout"),
                      QStringLiteral("Seconds to finish a frame once begun (default 30)."),
                      QStringLiteral("S")});
    parser.addOption({QStringLiteral("hello-timeout"),
                      QStringLiteral("Seconds a new client has to greet (default 10)."),
                      QStringLiteral("S")});
    parser.addOption({QStringLiteral("login-timeout"),
                      QStringLiteral("Seconds a new client has to log in (default 10)."),
                      QStringLiteral("S")});
    parser.addOption({QStringLiteral("max-connections"),
                      QStringLiteral("Most logged-in user connections at once (default 64)."),
                      QStringLiteral("N")});
    addGatewayOptions(parser);
}

// The defaults are those of a fresh ServerLimits, turned into seconds and back, so they must be
// whole seconds to come through unchanged. Empty when any of the values is bad.
std::optional<ServerLimits> limitsFrom(const QCommandLineParser& parser) {
    ServerLimits limits;
    const int idle =
        positiveNumber(parser, QStringLiteral("idle-timeout"), limits.idleTimeoutMs / 1000);
    const int frame =
        positiveNumber(parser, QStringLiteral("frame-timeout"), limits.frameTimeoutMs / 1000);
    const int hello =
        positiveNumber(parser, QStringLiteral("hello-timeout"), limits.helloTimeoutMs / 1000);
    const int login =
        positiveNumber(parser, QStringLiteral("login-timeout"), limits.loginTimeoutMs / 1000);
    const int maxConnections =
        positiveNumber(parser, QStringLiteral("max-connections"), limits.maxConnections);
    // A day is 86,400,000 ms, well within an int, so checking this bound first keeps the
    // multiplications below from overflowing. It applies to the time-outs, not to the number of
    // connections.
    constexpr int MaxSeconds = 24 * 60 * 60;
    if (idle < 0 || frame < 0 || hello < 0 || login < 0 || maxConnections < 0 ||
        std::max({idle, frame, hello, login}) > MaxSeconds)
        return std::nullopt;
    limits.idleTimeoutMs = idle * 1000;
    limits.frameTimeoutMs = frame * 1000;
    limits.helloTimeoutMs = hello * 1000;
    limits.loginTimeoutMs = login * 1000;
    limits.maxConnections = maxConnections;
    return limits;
}

// The mask picks the bits of group and others: 0640 leaves 040 and warns, 0600 leaves nothing. It
// is only a warning; the server starts all the same, and a file that stat() cannot find is passed
// over.
void warnIfKeyReadable(const QString& dir) {
    struct stat keyInfo {};
    if (::stat(QFile::encodeName(BbsStore::keyPath(dir)).constData(), &keyInfo) == 0 &&
        (keyInfo.st_mode & 077) != 0)
        logLine(QStringLiteral("warning: %1 is readable by others; chmod 600 it")
                    .arg(BbsStore::keyPath(dir)));
}

// A signal only writes a byte to the pipe; the event loop reads it and shuts
// down outside the handler.
bool catchStopSignals() {
    // The pair must exist before the handlers are installed, or an early signal would write to
    // descriptor -1 and be lost.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where the system allows it, so other code
    // sees fewer EINTR failures.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // By default, writing to a connection the client has closed would end the whole process;
    // ignored, the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ::umask(077); // the database's journal files hold the same data as the database
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bbsd"));

    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    // Every command-line error ends with 2, so that a unit or a script can
    // tell it from a BBS that could not be served (1).
    QCommandLineParser parser;
    addOptions(parser);
    // parse() only reports, whereas process() would print and exit by itself with its own status.
    // Help and version are therefore handled below, and an unknown option is refused even beside
    // --help.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "bbsd: %s (bbsd --help lists the options)\n",
                     qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("bbsd %s\n", QUILLON_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "bbsd: unexpected argument \"%s\" (bbsd --help lists the options)\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }

    if (!parser.isSet(QStringLiteral("data"))) {
        std::fprintf(stderr, "bbsd: --data DIR is required\n");
        return 2;
    }
    // The options are all checked before the directory is touched, so a bad command line ends with
    // 2 whatever state the BBS is in.
    const std::optional<ServerLimits> limits = limitsFrom(parser);
    if (!limits) {
        std::fprintf(stderr, "bbsd: time-outs and limits are positive whole numbers (time-outs "
                             "at most a day)\n");
        return 2;
    }

    std::optional<GatewayOptions> gatewayOptions;
    try {
        gatewayOptions = gatewayOptionsFrom(parser);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "bbsd: %s\n", e.what());
        return 2;
    }

    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(parser.value(QStringLiteral("listen")), address, port)) {
        std::fprintf(stderr, "bbsd: cannot use --listen %s\n",
                     qPrintable(parser.value(QStringLiteral("listen"))));
        return 2;
    }

    const QString dir = parser.value(QStringLiteral("data"));
    // Declared ahead of the server, which is built on a reference to it: locals are destroyed in
    // reverse order, so the store outlives the server.
    std::unique_ptr<BbsStore> store;
    try {
        store = std::make_unique<BbsStore>(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bbsd: %s\n", e.what());
        return 1;
    }
    QString lockProblem;
    // Held in a local of main(), so it lasts through the event loop and is destroyed only after
    // the gateway and the server.
    const std::optional<DataDirLock> dataLock = DataDirLock::take(dir, lockProblem);
    if (!dataLock) {
        std::fprintf(stderr, "bbsd: %s\n", qPrintable(lockProblem));
        return 1;
    }
    warnIfKeyReadable(dir);

    // Done before listening. A signal that comes before the event loop runs is not lost: its byte
    // waits in the socket until the notifier sees it.
    if (!catchStopSignals()) {
        std::perror("bbsd: socketpair");
        return 1;
    }

    BbsServer server(*store, *limits);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        // The byte has to be taken out, or the notifier would fire again for the same signal.
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        logLine(QStringLiteral("signal received, shutting down"));
        // The server is shut down while its objects are still whole; quit() then makes exec()
        // return 0, which becomes the exit status.
        server.shutdown();
        QCoreApplication::quit();
    });

    if (!server.listen(address, port)) {
        std::fprintf(stderr, "bbsd: cannot listen on %s:%u: %s\n", qPrintable(address.toString()),
                     unsigned(port), qPrintable(server.errorString()));
        return 1;
    }
    std::printf("bbsd listening on %s:%u\n", qPrintable(server.address().toString()),
                unsigned(server.port()));
    // Into a pipe, stdout is buffered in full, and a program waiting for this line would not see
    // it until much later.
    std::fflush(stdout);
    logLine(QStringLiteral("serving %1 on %2:%3")
                .arg(dir, server.address().toString())
                .arg(server.port()));

    // Internet mail leaves on its own thread; without --smtp it waits, pending.
    std::optional<MailGateway> gateway;
    // Started only after listen() succeeded, so a port already in use leaves no mail thread to
    // stop. The gateway is given the directory, not the store used by the server.
    if (gatewayOptions) {
        gateway.emplace(dir, *gatewayOptions);
        gateway->start();
    } else {
        logLine(QStringLiteral("no --smtp: internet mail stays pending"));
    }

    const int status = QCoreApplication::exec();
    // Stopped explicitly once the event loop has ended, while the store and the lock still exist.
    if (gateway)
        gateway->stop();
    logLine(QStringLiteral("stopped"));
    return status;
}
