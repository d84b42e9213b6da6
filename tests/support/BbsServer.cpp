/*
 * Runs a real bbsd process for a test and fills its BBS through the bbsctl tool, all inside one
 * temporary directory. The BBS is made there once by init(), which start() and the helpers call
 * first, so messages can be posted before the server is up. start() launches bbsd, reads the port
 * it got from its output and publishes address and key file in the environment. Helpers pass tool
 * results through ran(), which keeps the reason for a failure in m_error.
 */
#include "BbsServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::test {
namespace {

// Generous: bbsd may start slowly on a loaded machine under the sanitizers.
constexpr int StartTimeoutMs = 60000;
constexpr int ToolTimeoutMs = 60000;

// A file that cannot be opened reads as empty, so start() can poll the output file before it
// exists and simply find no match.
QString readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QString loopbackAddress(quint16 port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

} // namespace

// The name is kept as a pointer, so it must outlive the object. m_saved stays empty when the
// variable was unset, which differs from set but empty when the destructor restores it.
ScopedEnvironment::ScopedEnvironment(const char* name, const QByteArray& value) : m_name(name) {
    if (qEnvironmentVariableIsSet(name))
        m_saved = qgetenv(name);
    qputenv(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_saved)
        qputenv(m_name, *m_saved);
    else
        qunsetenv(m_name);
}

// Port 0 in the zeroed address makes bind() pick a free port, and getsockname() reads back which
// one. m_port is written only when each step succeeded, so isValid() is false after a failure.
UnservedPort::UnservedPort(Behaviour behaviour) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_socket >= 0 &&
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (behaviour == RefusesConnections || ::listen(m_socket, 8) == 0) &&
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

UnservedPort::~UnservedPort() {
    if (m_socket >= 0)
        ::close(m_socket);
}

QString UnservedPort::address() const {
    return loopbackAddress(m_port);
}

BbsServer::BbsServer() : BbsServer(Options()) {}

BbsServer::BbsServer(Options options) : m_options(std::move(options)) {}

// Stops the server while its directory still exists; the members then go in reverse order, so the
// environment is restored before m_dir removes the BBS.
BbsServer::~BbsServer() {
    stop();
}

QString BbsServer::dataDir() const {
    return QDir(m_dir.path()).filePath(QStringLiteral("bbs"));
}

QString BbsServer::keyFile() const {
    return QDir(dataDir()).filePath(QStringLiteral("system.key"));
}

QString BbsServer::address() const {
    return loopbackAddress(m_port);
}

QString BbsServer::log() const {
    return readFile(QDir(m_dir.path()).filePath(QStringLiteral("bbsd.err")));
}

BbsServer::Result BbsServer::bbsctl(const QStringList& args) const {
    QProcess tool;
    tool.start(builtFile(QStringLiteral("bbsctl")),
               QStringList{QStringLiteral("--data"), dataDir()} + args);
    Result result;
    // The limit applies to each wait, so one call can take up to two minutes before the tool is
    // killed. exitCode then keeps its default of -1, which a crashed tool also gets.
    if (!tool.waitForStarted(ToolTimeoutMs) || !tool.waitForFinished(ToolTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        result.err = QStringLiteral("bbsctl did not run: %1").arg(tool.errorString());
        return result;
    }
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.out = QString::fromUtf8(tool.readAllStandardOutput());
    result.err = QString::fromUtf8(tool.readAllStandardError());
    return result;
}

bool BbsServer::ran(const Result& result) {
    if (result.exitCode == 0)
        return true;
    // The exit code goes in first, so a %1 inside the tool's error text is not taken for a
    // placeholder. A later success does not clear the message.
    m_error =
        QStringLiteral("bbsctl failed (%1): %2").arg(result.exitCode).arg(result.err.trimmed());
    return false;
}

bool BbsServer::init() {
    if (m_initialised)
        return true;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    // Becomes true only on success, so a failed init is tried again by the next call.
    m_initialised = ran(bbsctl({QStringLiteral("init"), QStringLiteral("--bbs-name"),
                                m_options.bbsName, QStringLiteral("--sysop"), m_options.sysop,
                                QStringLiteral("--sysop-password"), m_options.sysopPassword}));
    return m_initialised;
}

bool BbsServer::start() {
    if (isRunning())
        return true;
    if (!init())
        return false;
    const QString out = QDir(m_dir.path()).filePath(QStringLiteral("bbsd.out"));
    // A listening line left by an earlier run must not be read as this one's port.
    QFile::remove(out);
    // Files, not pipes: a test that never reads them must not stall the server.
    m_process.setStandardOutputFile(out);
    m_process.setStandardErrorFile(QDir(m_dir.path()).filePath(QStringLiteral("bbsd.err")),
                                   QIODevice::Append);
    QStringList args{QStringLiteral("--data"), dataDir(), QStringLiteral("--listen"),
                     QStringLiteral("127.0.0.1:0")};
    if (m_options.idleTimeoutSeconds > 0)
        args << QStringLiteral("--idle-timeout") << QString::number(m_options.idleTimeoutSeconds);
    if (m_options.frameTimeoutSeconds > 0)
        args << QStringLiteral("--frame-timeout") << QString::number(m_options.frameTimeoutSeconds);
    if (m_options.helloTimeoutSeconds > 0)
        args << QStringLiteral("--hello-timeout") << QString::number(m_options.helloTimeoutSeconds);
    if (m_options.maxConnections > 0)
        args << QStringLiteral("--max-connections") << QString::number(m_options.maxConnections);
    if (m_options.loginTimeoutSeconds > 0)
        args << QStringLiteral("--login-timeout") << QString::number(m_options.loginTimeoutSeconds);
    args << m_options.extraArguments;
    // A test that aborts (a sanitizer report, a crash) takes its server with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Linux sends the parent-death signal when the thread that started the child ends, so the
    // thread calling start() must outlive the server.
    m_process.start(builtFile(QStringLiteral("bbsd")), args);
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = QStringLiteral("bbsd did not start: %1").arg(m_process.errorString());
        return false;
    }

    // Each line is tried on its own, and the greedy part runs to the last colon: "bbsd listening
    // on HOST:40123" captures 40123.
    static const QRegularExpression listening(
        QStringLiteral("^bbsd listening on [^\\s]+:(\\d+)\\s*$"),
        QRegularExpression::MultilineOption);
    const QDeadlineTimer deadline(StartTimeoutMs);
    for (;;) {
        const QRegularExpressionMatch match = listening.match(readFile(out));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            break;
        }
        // This wait is both the 20 ms pause between polls and the check for an early exit, so a
        // bbsd that ends during it fails the start without using up the 60 seconds.
        if (m_process.waitForFinished(20) || deadline.hasExpired()) {
            m_error = QStringLiteral("bbsd did not come up: %1").arg(log());
            stop();
            return false;
        }
    }
    // On a restart emplace() destroys the old object first, which puts back the original value,
    // and the new one saves that value again. The test's own environment thus survives repeated
    // restarts.
    m_serverVariable.emplace("WCSRV_SERVER", address().toUtf8());
    m_keyFileVariable.emplace("WCSRV_KEY_FILE", QFile::encodeName(keyFile()));
    return true;
}

bool BbsServer::restartWith(const QStringList& extraArguments) {
    // The stop has to come first, since start() returns at once while bbsd runs and would ignore
    // the new arguments. They replace the earlier extra arguments, so an empty list drops them.
    stop();
    m_options.extraArguments = extraArguments;
    return start();
}

void BbsServer::stop(int signal) {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Never kill(0, ...): that would signal this test's own process group.
    if (const qint64 pid = m_process.processId(); pid > 0)
        ::kill(pid_t(pid), signal);
    else
        m_process.kill();
    // A server that has not ended 60 seconds after the signal is killed, and exitedCleanly() is
    // then false because the process did not exit normally.
    if (!m_process.waitForFinished(StartTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool BbsServer::exitedCleanly() const {
    return m_process.state() == QProcess::NotRunning &&
           m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void BbsServer::kill() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The directory and m_initialised stay as they are, so start() afterwards serves the same BBS
    // in the state the killed server left.
    m_process.kill();
    m_process.waitForFinished();
}

bool BbsServer::isRunning() const {
    return m_process.state() != QProcess::NotRunning;
}

int BbsServer::addUser(const QString& name, const QString& password, const QString& profile) {
    if (!init())
        return -1;
    QStringList args{QStringLiteral("add-user"), name, QStringLiteral("--password"), password};
    if (!profile.isEmpty())
        args << QStringLiteral("--profile") << profile;
    const Result result = bbsctl(args);
    return ran(result) ? result.out.trimmed().toInt() : -1;
}

bool BbsServer::addProfile(const QString& name) {
    return init() && ran(bbsctl({QStringLiteral("add-profile"), name}));
}

bool BbsServer::addConference(int number, const QString& name) {
    return init() && ran(bbsctl({QStringLiteral("add-conference"), QString::number(number), name}));
}

int BbsServer::post(const Post& post) {
    if (!init())
        return -1;
    QStringList args{QStringLiteral("post"),
                     QStringLiteral("--conf"),
                     QString::number(post.conference),
                     QStringLiteral("--from"),
                     post.from,
                     QStringLiteral("--to"),
                     post.to,
                     QStringLiteral("--subject"),
                     post.subject,
                     QStringLiteral("--text"),
                     post.text};
    if (!post.attachName.isEmpty()) {
        // The attachment is written under its own name in a separate directory beside the BBS;
        // posting the same name again overwrites the earlier file.
        const QString uploads = QDir(m_dir.path()).filePath(QStringLiteral("uploads"));
        const QString file = QDir(uploads).filePath(post.attachName);
        if (!QDir().mkpath(uploads) || !writeFile(file, post.attachContent)) {
            m_error = QStringLiteral("cannot write %1").arg(file);
            return -1;
        }
        args << QStringLiteral("--attach") << file;
    }
    if (post.held)
        args << QStringLiteral("--held");
    const Result result = bbsctl(args);
    return ran(result) ? result.out.trimmed().toInt() : -1;
}

int BbsServer::post(int conference, const QString& from, const QString& to, const QString& subject,
                    const QString& text) {
    Post p;
    p.conference = conference;
    p.from = from;
    p.to = to;
    p.subject = subject;
    p.text = text;
    return post(p);
}

bool BbsServer::markHeld(int conference, int id, bool held) {
    return init() &&
           ran(bbsctl({QStringLiteral("mark"), QStringLiteral("--conf"),
                       QString::number(conference), QStringLiteral("--id"), QString::number(id),
                       held ? QStringLiteral("--held") : QStringLiteral("--not-held")}));
}

bool BbsServer::markRead(int conference, int id, bool read) {
    return init() &&
           ran(bbsctl({QStringLiteral("mark"), QStringLiteral("--conf"),
                       QString::number(conference), QStringLiteral("--id"), QString::number(id),
                       read ? QStringLiteral("--read") : QStringLiteral("--unread")}));
}

QList<BbsServer::Listed> BbsServer::messages(std::optional<int> conference, const QString& user) {
    QList<Listed> out;
    if (!init())
        return out;
    QStringList args{QStringLiteral("list-messages")};
    if (conference)
        args << QStringLiteral("--conf") << QString::number(*conference);
    if (!user.isEmpty())
        args << QStringLiteral("--user") << user;
    const Result result = bbsctl(args);
    if (!ran(result))
        return out;
    // The first line names the columns.
    for (const QString& line : result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() < 7)
            continue;
        const QStringList flags = f[5].split(QLatin1Char(','));
        // The delivery state is the last flag and may itself hold commas.
        static const QRegularExpression delivery(
            QStringLiteral("(?:^|,)((?:pending|delivered|failed).*)$"));
        // For example, the flags "attachment,failed: refused, gave up" set attachment and give the
        // delivery "failed: refused, gave up". Without such a state the delivery is empty. Fields
        // from the seventh on are joined again, so a subject with tabs stays whole.
        out.append({f[0].toInt(), f[1].toInt(), f[2], f[3], f[4] == QLatin1String("read"),
                    flags.contains(QLatin1String("held")),
                    flags.contains(QLatin1String("attachment")), f.mid(6).join(QLatin1Char('\t')),
                    delivery.match(f[5]).captured(1)});
    }
    return out;
}

QList<int> BbsServer::unread(int conference, const QString& user) {
    QList<int> ids;
    // A user's listing also holds the messages they sent, so the recipient is compared too,
    // ignoring case and outer blanks in user. Ids keep the order of the listing.
    for (const Listed& m : messages(conference, user)) {
        if (!m.read && m.to.compare(user.trimmed(), Qt::CaseInsensitive) == 0)
            ids.append(m.id);
    }
    return ids;
}

QString BbsServer::showMessage(int conference, int id) {
    if (!init())
        return {};
    const Result result =
        bbsctl({QStringLiteral("show-message"), QStringLiteral("--conf"),
                QString::number(conference), QStringLiteral("--id"), QString::number(id)});
    return ran(result) ? result.out : QString();
}

void BbsServerTest::SetUp() {
    TestEnvironment::SetUp();
    // A failed start ends the set-up; GoogleTest then skips the test body but still calls
    // TearDown(), where stop() finds nothing running and returns.
    ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
}

void BbsServerTest::TearDown() {
    m_bbs.stop();
    TestEnvironment::TearDown();
}

} // namespace quillon::test
