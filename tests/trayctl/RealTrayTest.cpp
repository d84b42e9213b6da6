// The control the way a person uses it: a virtual X server with a tray host,
// the example host showing its icon there, and real clicks on the icon.
// Starts Xvfb and trayer itself and stops them again.

#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int StartTimeoutMs = 60000;
constexpr int EmbedTimeoutMs = 120000;
constexpr int EventTimeoutMs = 30000;
// The host's double-click interval: long, so that the two clicks of a double
// click still join on a loaded machine.
constexpr int DoubleClickIntervalMs = 1000;
// Left after each case has been seen, so that two cases never join into one
// double click.
constexpr int GapBetweenCasesMs = DoubleClickIntervalMs + 500;

// A child process that is always stopped when it goes, and also when this
// test program dies without stopping it. What it writes to its error output
// (and, unless it is read, to its standard output) goes to a log file: a pipe
// that no one reads could fill and stop it.
class Child final {
public:
    enum class Output { Logged, Read };

    Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
          const QString& logFile, Output output = Output::Logged)
        : m_logFile(logFile) {
        m_process.setProcessEnvironment(env);
        m_process.setStandardErrorFile(logFile, QIODevice::Append);
        if (output == Output::Logged)
            m_process.setStandardOutputFile(logFile, QIODevice::Append);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(program, arguments);
        m_process.waitForStarted(StartTimeoutMs);
    }
    ~Child() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    Q_DISABLE_COPY_MOVE(Child)

    QProcess& process() { return m_process; }
    // Without an event loop QProcess learns of an exit only when asked.
    bool running() {
        if (m_process.state() != QProcess::NotRunning)
            m_process.waitForFinished(0);
        return m_process.state() == QProcess::Running;
    }
    QString errors() const {
        QFile log(m_logFile);
        return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
    }

private:
    QProcess m_process;
    const QString m_logFile;
};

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

class RealTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xauth", "trayer", "xdotool", "xwininfo"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing (Debian packages xvfb, xauth, trayer, xdotool, x11-utils)";
        }
        ASSERT_TRUE(m_dir.isValid());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XAUTHORITY"), m_dir.filePath(QStringLiteral("Xauthority")));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        // Only the X11 tray: a status-notifier host on a session bus would
        // take the icon instead. A bus that is not there also keeps one from
        // being started for the display.
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        startXServer();
        if (HasFatalFailure())
            return;
        startTray();
    }

    // Runs one of the X tools to its end; its exit code, -1 when it crashed or
    // hung.
    int runTool(const QString& program, const QStringList& arguments, QString* output = nullptr) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(program, arguments);
        if (!process.waitForFinished(EventTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    int xdotool(const QStringList& arguments) {
        return runTool(QStringLiteral("xdotool"), arguments);
    }

    // The tool's output; empty when it fails or hangs.
    QString run(const QString& program, const QStringList& arguments) {
        QString output;
        return runTool(program, arguments, &output) == 0 ? output : QString();
    }

    // Starts Xvfb on a display of its own. Not -displayfd: servers that scan
    // for a free display at the same moment can take each other's socket, and
    // the display they report then refuses every client.
    void startXServer() {
        // A cookie of our own, so only this test's programs reach the server.
        QByteArray secret(16, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()), 4);
        const QString cookie = QString::fromLatin1(secret.toHex());
        const QString authFile = m_env.value(QStringLiteral("XAUTHORITY"));
        QFile(authFile).open(QIODevice::WriteOnly);
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int number = 200 + int(QRandomGenerator::global()->bounded(800));
            if (QFile::exists(lockFile(number)))
                continue;
            const QString display = QStringLiteral(":%1").arg(number);
            ASSERT_EQ(runTool(QStringLiteral("xauth"),
                              {QStringLiteral("-q"), QStringLiteral("-f"), authFile,
                               QStringLiteral("add"), display, QStringLiteral("."), cookie}),
                      0);
            m_env.insert(QStringLiteral("DISPLAY"), display);
            // -noreset: by default the server resets when its last client
            // leaves, as each probe below does, and a client that connects
            // during the reset is turned away ("cannot open display").
            m_xServer = std::make_unique<Child>(
                QStringLiteral("Xvfb"),
                QStringList{display, QStringLiteral("-auth"), authFile, QStringLiteral("-noreset"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                            QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("640x480x24")},
                m_env, m_dir.filePath(QStringLiteral("Xvfb.log")));
            const qint64 pid = m_xServer->process().processId();
            // Ours once its lock names it, ready once it answers.
            const bool ready = waitFor(
                [&] {
                    return !m_xServer->running() ||
                           (lockOwner(number) == pid &&
                            !run(QStringLiteral("xwininfo"), {QStringLiteral("-root")}).isEmpty());
                },
                StartTimeoutMs);
            if (ready && m_xServer->running())
                return;
            m_xServer.reset(); // the display was taken meanwhile: another one
        }
        FAIL() << "Xvfb did not start";
    }

    static QString lockFile(int display) { return QStringLiteral("/tmp/.X%1-lock").arg(display); }

    // The process that holds the display, from the X server's lock file.
    static qint64 lockOwner(int display) {
        QFile lock(lockFile(display));
        return lock.open(QIODevice::ReadOnly) ? lock.readAll().trimmed().toLongLong() : 0;
    }

    void startTray() {
        // Along the bottom edge, clear of the host's window at the top left.
        m_tray = std::make_unique<Child>(
            QStringLiteral("trayer"),
            QStringList{
                QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
                QStringLiteral("false"), QStringLiteral("--SetPartialStrut"),
                QStringLiteral("false"), QStringLiteral("--transparent"), QStringLiteral("false")},
            m_env, m_dir.filePath(QStringLiteral("trayer.log")));
        ASSERT_TRUE(waitFor(
            [&] {
                return !m_tray->running() ||
                       !run(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--classname"),
                             QStringLiteral("^panel$")})
                            .trimmed()
                            .isEmpty();
            },
            StartTimeoutMs))
            << "no tray panel on " << m_env.value(QStringLiteral("DISPLAY")).toStdString() << ": "
            << m_tray->errors().toStdString() << windowTree().toStdString();
        ASSERT_TRUE(m_tray->running()) << "trayer stopped: " << m_tray->errors().toStdString();
    }

    // For failure messages.
    QString windowTree() {
        return run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    }

    void startHost() {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_host = std::make_unique<Child>(
            quillon::test::builtFile(QStringLiteral("kestrin_host")),
            QStringList{QStringLiteral("--tip"), QStringLiteral("Kestrin under test"),
                        QStringLiteral("--double-click-interval"),
                        QString::number(DoubleClickIntervalMs)},
            env, m_dir.filePath(QStringLiteral("host.log")), Child::Output::Read);
    }

    // The host's windows that the tray took in (their parent is not the root
    // window) and that are on screen, by absolute geometry.
    std::optional<QRect> embeddedIcon() {
        const QStringList windows =
            run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"),
                                            QStringLiteral("^kestrin_host$")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& window : windows) {
            const QString tree = run(QStringLiteral("xwininfo"),
                                     {QStringLiteral("-children"), QStringLiteral("-id"), window});
            if (!tree.contains(QStringLiteral("Parent window id:")) ||
                tree.contains(QRegularExpression(
                    QStringLiteral("Parent window id: .*\\(the root window\\)"))))
                continue;
            const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
            if (!info.contains(QStringLiteral("Map State: IsViewable")))
                continue;
            const auto number = [&info](const char* label) {
                const QRegularExpression pattern(QString::fromLatin1(label) +
                                                 QStringLiteral(":\\s+(-?\\d+)"));
                return pattern.match(info).captured(1).toInt();
            };
            const QRect geometry(number("Absolute upper-left X"), number("Absolute upper-left Y"),
                                 number("Width"), number("Height"));
            if (geometry.width() > 0 && geometry.height() > 0)
                return geometry;
        }
        return std::nullopt;
    }

    // Collects what the host printed; false once it has stopped.
    bool readHost() {
        QProcess& host = m_host->process();
        host.waitForReadyRead(100);
        m_hostOutput += host.readAllStandardOutput();
        return m_host->running();
    }

    QStringList hostLines() const {
        return QString::fromLocal8Bit(m_hostOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void clickCase(const char* what, const QStringList& clickArguments, const QStringList& events) {
        SCOPED_TRACE(what);
        const qsizetype before = hostLines().size();
        ASSERT_EQ(xdotool(clickArguments), 0);
        ASSERT_TRUE(
            waitFor([&] { return !readHost() || hostLines().size() >= before + events.size(); },
                    EventTimeoutMs))
            << "so far: " << hostLines().join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(m_host->running()) << m_host->errors().toStdString();
        EXPECT_EQ(hostLines().mid(before, events.size()), events);
        QThread::msleep(GapBetweenCasesMs);
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    std::unique_ptr<Child> m_xServer;
    std::unique_ptr<Child> m_tray;
    std::unique_ptr<Child> m_host;
    QByteArray m_hostOutput;
};

TEST_F(RealTrayTest, ClicksOnTheIconInATrayRaiseTheEventsInTheHostingWindow) {
    startHost();
    // Clicked only once the tray has laid it out: the same place twice running.
    std::optional<QRect> icon;
    std::optional<QRect> previous;
    ASSERT_TRUE(waitFor(
        [&] {
            previous = std::exchange(icon, embeddedIcon());
            return (icon && icon == previous) || !readHost();
        },
        EmbedTimeoutMs))
        << "the tray never took the icon in: " << windowTree().toStdString();
    ASSERT_TRUE(icon) << "the host stopped: " << m_host->errors().toStdString();
    const QPoint centre = icon->center();
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                       QString::number(centre.x()), QString::number(centre.y())}),
              0);

    const auto click = [](const char* button) {
        return QStringList{QStringLiteral("click"), QString::fromLatin1(button)};
    };
    clickCase("left click", click("1"),
              {QStringLiteral("MouseDown Button=1 Id=0"), QStringLiteral("MouseUp Button=1 Id=0")});
    clickCase("right click", click("3"),
              {QStringLiteral("MouseDown Button=2 Id=0"), QStringLiteral("MouseUp Button=2 Id=0")});
    clickCase("double click",
              {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
               QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")},
              {QStringLiteral("MouseDown Button=1 Id=0"), QStringLiteral("MouseUp Button=1 Id=0"),
               QStringLiteral("MouseDblClick Button=1 Id=0")});
    // The middle button raises nothing: the left click after it is the next
    // thing the host reports.
    ASSERT_EQ(xdotool(click("2")), 0);
    QThread::msleep(GapBetweenCasesMs);
    clickCase("middle click, then left", click("1"),
              {QStringLiteral("MouseDown Button=1 Id=0"), QStringLiteral("MouseUp Button=1 Id=0")});

    readHost();
    EXPECT_EQ(hostLines().size(), 9) << hostLines().join(QLatin1Char('|')).toStdString();
}

} // namespace
