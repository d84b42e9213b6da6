/*
 * Declares the --smtp family of options on a command line parser and turns what the user gave into
 * a GatewayOptions, or into nothing when --smtp is absent. addGatewayOptions must run before the
 * command line is parsed; gatewayOptionsFrom then passes one options object through the read
 * helpers, which overwrite the header's defaults where an option asks for it. The helpers run in a
 * fixed order, because the port and the login check depend on what earlier ones stored. A refused
 * value throws, so the caller never gets half-filled settings.
 */
#include "GatewayOptions.h"

#include "BbsServer.h"
#include "OutboundMail.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSysInfo>

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace quillon::bbs {
namespace {

// Never returns, so callers go on to use what they have just checked without an else branch. The
// text is shown to the user and should name the option at fault.
[[noreturn]] void refuse(const QString& why) {
    throw std::invalid_argument(why.toStdString());
}

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; a bare IPv6 address has no port.
void parseServer(const QString& text, GatewayOptions& options) {
    QString host = text.trimmed();
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        // For [::1]:2525 the bracket closes at index 4, which leaves ":2525" as the rest, "2525"
        // as the port and "::1" as the host.
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            refuse(QStringLiteral("--smtp %1: no closing ]").arg(text));
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            refuse(QStringLiteral("--smtp %1: cannot read it").arg(text));
        port = rest.mid(1);
        host = host.mid(1, close - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        // The number of colons tells the forms apart: mail.example.org:587 has one and is split,
        // ::1 has two and stays whole.
        port = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    if (host.isEmpty() || host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('@')) ||
        host.contains(QLatin1Char(' ')))
        refuse(QStringLiteral("--smtp %1: no host name").arg(text));
    options.host = host;
    // Without a port, or with nothing after the colon, options keeps the port it came with: 25, or
    // the 465 that readSecurity set.
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        // The range is checked before the cast to quint16, which would turn 70000 into 4464.
        if (!ok || value == 0 || value > 65535)
            refuse(QStringLiteral("--smtp %1: the port is a number from 1 to 65535").arg(text));
        options.port = quint16(value);
    }
}

// The first line of a file only its owner should read; never the command line,
// where every user of the machine sees it.
QString readPasswordFile(const QString& path) {
    constexpr qint64 MaxBytes = 4096;
    const QFileInfo info(path);
    if (!info.isFile())
        refuse(QStringLiteral("--smtp-password-file %1: not a file").arg(path));
    if (info.size() > MaxBytes)
        refuse(QStringLiteral("--smtp-password-file %1: longer than %2 bytes")
                   .arg(path)
                   .arg(MaxBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("--smtp-password-file %1: %2").arg(path, file.errorString()));
    struct stat status {};
    // Asks about the open file, not the path, so the mode is that of the file being read. 077
    // covers the group and other bits: 0640 leaves 040 and warns, 0600 leaves 0. The password is
    // used either way.
    if (::fstat(file.handle(), &status) == 0 && (status.st_mode & 077) != 0)
        logLine(QStringLiteral("warning: %1 is readable by others; chmod 600 it").arg(path));
    // The limit holds here too, should the file have grown since its size was checked.
    QByteArray line = file.read(MaxBytes);
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end);
    // Only the line ending is cut, \n or \r\n; spaces stay, since they may belong to the password.
    // An empty first line is refused even when more lines follow it.
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        refuse(QStringLiteral("--smtp-password-file %1: empty").arg(path));
    return QString::fromUtf8(line);
}

// Tries the machine's host name, then the same name with .localdomain, and settles for
// localhost.localdomain when isMailAddress accepts neither. gatewayOptionsFrom checks the result
// again, as it does an address the user gave.
QString defaultFrom() {
    QString host = QSysInfo::machineHostName().toLower();
    if (!isMailAddress(QStringLiteral("bbs@") + host))
        host += QStringLiteral(".localdomain");
    if (!isMailAddress(QStringLiteral("bbs@") + host))
        host = QStringLiteral("localhost.localdomain");
    return QStringLiteral("bbs@") + host;
}

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Must run before parseServer: the 465 set here for TLS is only a default, which a port in --smtp
// then overwrites. STARTTLS keeps port 25.
void readSecurity(const QCommandLineParser& parser, GatewayOptions& options) {
    const bool startTls = parser.isSet(QStringLiteral("smtp-starttls"));
    const bool tls = parser.isSet(QStringLiteral("smtp-tls"));
    if (startTls && tls)
        refuse(QStringLiteral("give one of --smtp-starttls and --smtp-tls"));
    options.security = tls        ? GatewayOptions::Security::Tls
                       : startTls ? GatewayOptions::Security::StartTls
                                  : GatewayOptions::Security::None;
    if (tls)
        options.port = 465;
}

// A password goes over the network only inside TLS.
void readLogin(const QCommandLineParser& parser, GatewayOptions& options) {
    const bool user = parser.isSet(QStringLiteral("smtp-user"));
    // True when just one of the two is given: a user without a password, or a password nobody
    // would use.
    if (user != parser.isSet(QStringLiteral("smtp-password-file")))
        refuse(QStringLiteral("--smtp-user and --smtp-password-file go together"));
    if (!user)
        return;
    options.user = parser.value(QStringLiteral("smtp-user"));
    // An empty user in GatewayOptions means no login at all, so letting it through would silently
    // drop the login asked for.
    if (options.user.isEmpty())
        refuse(QStringLiteral("--smtp-user must not be empty"));
    options.password = readPasswordFile(parser.value(QStringLiteral("smtp-password-file")));
    // Needs both the security and the host, so readSecurity and parseServer have to come first. A
    // server on this machine is exempt, as the password does not leave it.
    if (options.security == GatewayOptions::Security::None && !isLoopback(options.host))
        refuse(QStringLiteral("--smtp-user needs --smtp-starttls or --smtp-tls: the password "
                              "would cross the network in clear to %1")
                   .arg(options.host));
}

// A positive whole number of an option, or `fallback` when it is not given.
qint64 positiveNumber(const QCommandLineParser& parser, const QString& name, qint64 fallback,
                      bool zeroAllowed = false) {
    // The fallback is returned as it is, without the checks below.
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    // The upper bound lets readTimes cast the hourly caps to int without loss and keeps the
    // doubling of retry waits far from overflow. Zero passes only where the caller allows it.
    if (!ok || value < 0 || (value == 0 && !zeroAllowed) || value > INT32_MAX)
        refuse(zeroAllowed ? QStringLiteral("--%1 is a whole number, 0 or more").arg(name)
                           : QStringLiteral("--%1 is a positive whole number").arg(name));
    return value;
}

void readTimes(const QCommandLineParser& parser, GatewayOptions& options) {
    using std::chrono::milliseconds;
    if (parser.isSet(QStringLiteral("smtp-retry-ms"))) {
        // The fallback of 0 is never used, because the option is known to be set. A 0 from the
        // user is refused; as the poll time it would keep the gateway's loop from ever resting.
        options.firstRetry =
            milliseconds(positiveNumber(parser, QStringLiteral("smtp-retry-ms"), 0));
        // A shorter first wait also looks for new mail more often.
        options.poll = std::min(options.poll, options.firstRetry);
    }
    options.longestRetry = milliseconds(positiveNumber(
        parser, QStringLiteral("smtp-longest-retry-ms"), options.longestRetry.count()));
    // Keeps the longest wait from undercutting the first: --smtp-retry-ms 900000 raises the
    // default 600000 to 900000, where the back-off would otherwise cut the first wait short.
    options.longestRetry = std::max(options.longestRetry, options.firstRetry);
    options.minute = milliseconds(
        positiveNumber(parser, QStringLiteral("smtp-minute-ms"), options.minute.count()));
    options.databaseWait = milliseconds(
        positiveNumber(parser, QStringLiteral("smtp-db-wait-ms"), options.databaseWait.count()));
    // For the two caps 0 is a valid value and means no cap.
    options.maxPerHour =
        int(positiveNumber(parser, QStringLiteral("smtp-max-per-hour"), options.maxPerHour, true));
    options.maxForwardedPerHour = int(positiveNumber(
        parser, QStringLiteral("smtp-max-forwarded-per-hour"), options.maxForwardedPerHour, true));
}

// The option is still parsed like the others; it is only left out of the help text.
QCommandLineOption hidden(QCommandLineOption option) {
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

} // namespace

// Options with a value name take a value, those without are plain switches. The defaults in the
// help texts are copies of those in GatewayOptions and must change with them; the parser itself is
// given none.
void addGatewayOptions(QCommandLineParser& parser) {
    parser.addOption({QStringLiteral("smtp"),
                      QStringLiteral("Deliver internet mail through this mail server (port 25, "
                                     "465 with --smtp-tls)."),
                      QStringLiteral("HOST[:PORT]")});
    parser.addOption({QStringLiteral("smtp-starttls"),
                      QStringLiteral("Require STARTTLS before anything else is sent.")});
    parser.addOption(
        {QStringLiteral("smtp-tls"), QStringLiteral("Speak TLS from the start (SMTPS).")});
    parser.addOption({QStringLiteral("smtp-user"),
                      QStringLiteral("Log in to the mail server as USER (needs --smtp-starttls "
                                     "or --smtp-tls unless the server is on this machine)."),
                      QStringLiteral("USER")});
    parser.addOption({QStringLiteral("smtp-password-file"),
                      QStringLiteral("The password for --smtp-user: the file's first line."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("smtp-from"),
                      QStringLiteral("Sender address of internet mail (default bbs@ and the "
                                     "host name); BBS sender names become its display name."),
                      QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("smtp-ca-file"),
                      QStringLiteral("Trust the certificate authorities in FILE instead of the "
                                     "system's."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("smtp-retry-ms"),
                      QStringLiteral("First wait before a failed delivery is tried again "
                                     "(default 5000; it doubles up to 10 minutes)."),
                      QStringLiteral("MS")});
    parser.addOption({QStringLiteral("smtp-max-per-hour"),
                      QStringLiteral("Internet mail each user may send in an hour, refused "
                                     "mail included (default 60; 0: no cap). Mail over it waits."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("smtp-max-forwarded-per-hour"),
                      QStringLiteral("Forwarded copies to each user's outside address in an "
                                     "hour, capped apart from the user's own mail (default 120; "
                                     "0: no cap)."),
                      QStringLiteral("N")});
    // For tests: a shorter longest wait, a shorter minute for the waits on the
    // mail server's replies, a shorter wait for a database another one holds.
    parser.addOption(
        hidden({QStringLiteral("smtp-longest-retry-ms"), QString(), QStringLiteral("MS")}));
    parser.addOption(hidden({QStringLiteral("smtp-minute-ms"), QString(), QStringLiteral("MS")}));
    parser.addOption(hidden({QStringLiteral("smtp-db-wait-ms"), QString(), QStringLiteral("MS")}));
}

std::optional<GatewayOptions> gatewayOptionsFrom(const QCommandLineParser& parser) {
    // A new option belongs in this list too, or it would be ignored without a word when --smtp is
    // missing.
    const QStringList needSmtp{QStringLiteral("smtp-starttls"),
                               QStringLiteral("smtp-tls"),
                               QStringLiteral("smtp-user"),
                               QStringLiteral("smtp-password-file"),
                               QStringLiteral("smtp-from"),
                               QStringLiteral("smtp-ca-file"),
                               QStringLiteral("smtp-retry-ms"),
                               QStringLiteral("smtp-max-per-hour"),
                               QStringLiteral("smtp-max-forwarded-per-hour"),
                               QStringLiteral("smtp-longest-retry-ms"),
                               QStringLiteral("smtp-minute-ms"),
                               QStringLiteral("smtp-db-wait-ms")};
    if (!parser.isSet(QStringLiteral("smtp"))) {
        for (const QString& name : needSmtp) {
            if (parser.isSet(name))
                refuse(QStringLiteral("--%1 needs --smtp").arg(name));
        }
        return std::nullopt;
    }
    // The order matters: security sets the default port, the server may replace it, and the login
    // check reads both security and host.
    GatewayOptions options;
    readSecurity(parser, options);
    parseServer(parser.value(QStringLiteral("smtp")), options);
    readLogin(parser, options);
    options.from = parser.isSet(QStringLiteral("smtp-from"))
                       ? parser.value(QStringLiteral("smtp-from")).trimmed()
                       : defaultFrom();
    if (!isMailAddress(options.from))
        refuse(QStringLiteral("--smtp-from %1: not a plain mail address").arg(options.from));
    if (parser.isSet(QStringLiteral("smtp-ca-file"))) {
        options.caFile = parser.value(QStringLiteral("smtp-ca-file"));
        // Only the file's presence is checked here, not that it holds certificates.
        if (!QFileInfo(options.caFile).isFile())
            refuse(QStringLiteral("--smtp-ca-file %1: not a file").arg(options.caFile));
    }
    readTimes(parser, options);
    return options;
}

} // namespace quillon::bbs
