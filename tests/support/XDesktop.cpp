/*
 * Brings up a private X server, on request with a window manager and a tray, and answers questions
 * about its windows by running command-line X tools. start() has to come first: it fills m_env,
 * from which the children and tools get their display and authority file. The parts start one
 * after another, and each is polled with waitFor until it shows a sign of being ready or its
 * process has ended. Window queries go through run(), which turns a failed tool into empty text,
 * so to callers "failed" and "not found" look alike.
 */
#include "XDesktop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace quillon::test {
namespace {

constexpr int StartTimeoutMs = 60000;
constexpr int ToolTimeoutMs = 30000;

} // namespace

// Tests the condition before the clock, so it is evaluated at least once even with a time-out of
// 0. The time-out cannot interrupt a condition that is itself slow, and no event loop runs between
// the polls.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

Child::Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
             const QString& logFile, Output output)
    : m_logFile(logFile) {
    m_process.setProcessEnvironment(env);
    m_process.setStandardErrorFile(logFile, QIODevice::Append);
    // With Output::Read the standard output stays a pipe, which the owner must read through
    // process().
    if (output == Output::Logged)
        m_process.setStandardOutputFile(logFile, QIODevice::Append);
    // Runs in the new process before the program is loaded: the kernel then sends it SIGTERM when
    // its parent dies, which covers a crash where no destructor runs. Linux ties this to the
    // thread that started the child, so a Child must not be created on a thread that ends before
    // it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(program, arguments);
    // A program that cannot be started gives no error here; running() is then false.
    m_process.waitForStarted(StartTimeoutMs);
}

Child::~Child() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool Child::running() {
    // Without an event loop QProcess learns of an exit only when asked.
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(0);
    // A process that is still starting does not count as running.
    return m_process.state() == QProcess::Running;
}

// With Output::Logged this includes the standard output. The log is appended to, so it also holds
// the text of earlier children given the same file.
QString Child::errors() const {
    QFile log(m_logFile);
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

XDesktop::~XDesktop() {
    // Clients before the server they talk to.
    m_tray.reset();
    m_windowManager.reset();
    m_xServer.reset();
}

QStringList XDesktop::missingTools(const Options& options) {
    QStringList tools = {QStringLiteral("Xvfb"), QStringLiteral("xauth"), QStringLiteral("xdotool"),
                         QStringLiteral("xwininfo")};
    if (options.tray)
        tools << QStringLiteral("trayer");
    if (options.windowManager)
        tools << QStringLiteral("openbox");
    QStringList missing;
    for (const QString& tool : tools) {
        // Only looks the tool up in PATH; it is not run.
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    }
    return missing;
}

bool XDesktop::start(const Options& options) {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    // The children inherit the user's environment except for what is replaced here. DISPLAY
    // follows in startXServer, once a number is chosen.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("XAUTHORITY"), m_dir.filePath(QStringLiteral("Xauthority")));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    // Only the X11 tray: a status-notifier host on a session bus would take
    // the icon instead.
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
    // Stops at the first part that fails, so m_error tells of that one. The window manager comes
    // before the tray, and both need the server.
    return startXServer() && (!options.windowManager || startWindowManager()) &&
           (!options.tray || startTray());
}

int XDesktop::runTool(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(program, arguments);
    // Also false when the program could not be started, so that too ends in -1, with *output left
    // untouched.
    if (!process.waitForFinished(ToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString XDesktop::run(const QString& program, const QStringList& arguments) {
    QString output;
    return runTool(program, arguments, &output) == 0 ? output : QString();
}

QStringList XDesktop::visibleWindows(const QString& namePattern) {
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                namePattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<QRect> XDesktop::viewableGeometry(const QString& window) {
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    // An unmapped window, or one with an unmapped ancestor, has another map state. Empty text from
    // a failed xwininfo ends here too.
    if (!info.contains(QStringLiteral("Map State: IsViewable")))
        return std::nullopt;
    // Takes the number after a label: from "Width: 24" it returns 24. The sign is allowed because
    // a window may lie partly left of or above the screen. A label that is not found gives 0,
    // which the size check below rejects for width and height.
    const auto number = [&info](const char* label) {
        const QRegularExpression pattern(QString::fromLatin1(label) +
                                         QStringLiteral(":\\s+(-?\\d+)"));
        return pattern.match(info).captured(1).toInt();
    };
    const QRect geometry(number("Absolute upper-left X"), number("Absolute upper-left Y"),
                         number("Width"), number("Height"));
    if (geometry.width() <= 0 || geometry.height() <= 0)
        return std::nullopt;
    return geometry;
}

std::optional<QRect> XDesktop::embeddedIcon(const QString& classPattern) {
    const QStringList windows =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--classname"), classPattern})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Skips windows whose parent is unknown or is the root window, and returns the first remaining
    // one that is viewable and at most 64 by 64 pixels.
    for (const QString& window : windows) {
        const QString tree = run(QStringLiteral("xwininfo"),
                                 {QStringLiteral("-children"), QStringLiteral("-id"), window});
        if (!tree.contains(QStringLiteral("Parent window id:")) ||
            tree.contains(
                QRegularExpression(QStringLiteral("Parent window id: .*\\(the root window\\)"))))
            continue;
        // Under a window manager a top-level window's parent is its frame:
        // the tray's icons are the small ones.
        if (const std::optional<QRect> geometry = viewableGeometry(window);
            geometry && geometry->width() <= 64 && geometry->height() <= 64)
            return geometry;
    }
    return std::nullopt;
}

QString XDesktop::windowTree() {
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
}

bool XDesktop::startXServer() {
    // Not -displayfd: servers that scan for a free display at the same moment
    // can take each other's socket. A cookie of our own keeps others out.
    QByteArray secret(16, '\0');
    // fillRange counts 32-bit words: 4 of them fill the 16 bytes, which become a cookie of 32 hex
    // digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()), 4);
    const QString cookie = QString::fromLatin1(secret.toHex());
    const QString authFile = m_env.value(QStringLiteral("XAUTHORITY"));
    // Creates the file, so that xauth has one to add to.
    QFile(authFile).open(QIODevice::WriteOnly);
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Gives 200 to 999, well above the low numbers that desktops usually take.
        const int number = 200 + int(QRandomGenerator::global()->bounded(800));
        // Only a quick way past displays in use. Another server can still take the number after
        // this test, which is why the lock's owner is checked below.
        if (QFile::exists(lockFile(number)))
            continue;
        const QString display = QStringLiteral(":%1").arg(number);
        // The cookie has to be in the file before the server starts with -auth.
        if (runTool(QStringLiteral("xauth"),
                    {QStringLiteral("-q"), QStringLiteral("-f"), authFile, QStringLiteral("add"),
                     display, QStringLiteral("."), cookie}) != 0) {
            m_error = QStringLiteral("xauth failed");
            return false;
        }
        // Set before the server starts, because the xwininfo poll below already needs it. A
        // further attempt overwrites it.
        m_env.insert(QStringLiteral("DISPLAY"), display);
        // -noreset: the server would reset when its last client leaves, and
        // turn away a client that connects meanwhile.
        m_xServer = std::make_unique<Child>(
            QStringLiteral("Xvfb"),
            QStringList{display, QStringLiteral("-auth"), authFile, QStringLiteral("-noreset"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("800x600x24")},
            m_env, m_dir.filePath(QStringLiteral("Xvfb.log")));
        const qint64 pid = m_xServer->process().processId();
        const bool ready = waitFor(
            [&] {
                // An early exit ends the wait too, for example when another server got the number
                // first. The lock must carry our child's process id, or xwininfo might be answered
                // by a different server on that display; only then is the tool run to see that the
                // server accepts clients.
                return !m_xServer->running() ||
                       (lockOwner(number) == pid &&
                        !run(QStringLiteral("xwininfo"), {QStringLiteral("-root")}).isEmpty());
            },
            StartTimeoutMs);
        // The wait also succeeds when the process has ended, so this second look tells ready from
        // dead.
        if (ready && m_xServer->running())
            return true;
        // Stops a server that is not ready before the next attempt picks another number.
        m_xServer.reset();
    }
    m_error = QStringLiteral("Xvfb did not start");
    return false;
}

bool XDesktop::startWindowManager() {
    m_windowManager = std::make_unique<Child>(QStringLiteral("openbox"),
                                              QStringList{QStringLiteral("--sm-disable")}, m_env,
                                              m_dir.filePath(QStringLiteral("openbox.log")));
    // Running once it has taken the root window's supporting-WM property.
    const bool ready = waitFor(
        [&] {
            // Leaves the wait at once if openbox dies, instead of polling for the full minute.
            return !m_windowManager->running() ||
                   run(QStringLiteral("xprop"),
                       {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                       .contains(QStringLiteral("window id"));
        },
        StartTimeoutMs);
    if (ready && m_windowManager->running())
        return true;
    m_error = QStringLiteral("openbox did not start: ") + m_windowManager->errors();
    return false;
}

bool XDesktop::startTray() {
    // Along the bottom edge, clear of windows centred on the screen.
    m_tray = std::make_unique<Child>(
        QStringLiteral("trayer"),
        QStringList{QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--widthtype"),
                    QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
                    QStringLiteral("--SetDockType"), QStringLiteral("false"),
                    QStringLiteral("--SetPartialStrut"), QStringLiteral("false"),
                    QStringLiteral("--transparent"), QStringLiteral("false")},
        m_env, m_dir.filePath(QStringLiteral("trayer.log")));
    const bool ready = waitFor(
        [&] {
            // The tray counts as ready once a window of class name "panel" exists; until then the
            // search yields empty text.
            return !m_tray->running() ||
                   !run(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--classname"),
                         QStringLiteral("^panel$")})
                        .trimmed()
                        .isEmpty();
        },
        StartTimeoutMs);
    if (ready && m_tray->running())
        return true;
    m_error = QStringLiteral("no tray panel: ") + m_tray->errors();
    return false;
}

QString XDesktop::lockFile(int display) {
    return QStringLiteral("/tmp/.X%1-lock").arg(display);
}

// The file holds the process id as padded text: "      4321\n" gives 4321. A file that is missing
// or unreadable gives 0, which is not the id of any child.
qint64 XDesktop::lockOwner(int display) {
    QFile lock(lockFile(display));
    return lock.open(QIODevice::ReadOnly) ? lock.readAll().trimmed().toLongLong() : 0;
}

} // namespace quillon::test
