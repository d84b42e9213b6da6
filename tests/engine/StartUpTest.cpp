#include "EngineFixture.h"
#include "ScriptedSmtpServer.h"

#include "core/SettingsKeys.h"
#include "engine/ProgramStart.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace quillon::test {
namespace {

using Button = MainWindowInterface::Button;

class StartUpTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        restartEngine();
    }
};

TEST_F(StartUpTest, AllChecksPass) {
    addNotifyAccount();
    setSetting(QString(Settings::Key::WChostname), m_bbs.address() + QStringLiteral(" "));
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("15"));
    EXPECT_EQ(m_engine->startUp(), Engine::StartUp::Running);
    const ScanState& state = m_engine->state();
    EXPECT_EQ(state.NotifyStopped, False16);
    EXPECT_EQ(state.ActivityScanEnabled, False16); // ScanForActivity never stored
    EXPECT_EQ(state.ActivityScanDue, True16);
    EXPECT_EQ(state.Txt_IV, QStringLiteral("15"));
    EXPECT_EQ(state.Text3, m_bbs.address().toUpper());
    EXPECT_TRUE(m_window.scanTimerEnabled);
    EXPECT_FALSE(m_window.activityTimerEnabled);
    EXPECT_FALSE(m_window.enabled(Button::Setup));
    EXPECT_EQ(setting(QString(Settings::Key::BBSName)), QStringLiteral("Test BBS"));
    EXPECT_EQ(setting(QString(Settings::Key::SysopName)), QStringLiteral("Sysop"));
    EXPECT_TRUE(m_engine->startUpProblem().isEmpty());

    setSetting(QString(Settings::Key::ScanForActivity), QStringLiteral("1"));
    restartEngine();
    EXPECT_EQ(m_engine->startUp(), Engine::StartUp::Running);
    EXPECT_TRUE(m_window.activityTimerEnabled);
}

TEST_F(StartUpTest, StoppedOrEnded) {
    // No notify account.
    EXPECT_EQ(m_engine->startUp(), Engine::StartUp::Stopped);
    ASSERT_EQ(m_window.messageBoxes.size(), 1);
    EXPECT_EQ(m_window.messageBoxes[0].text,
              QStringLiteral("No Quillon Notify User Present, You must run Setup!!!"));
    EXPECT_EQ(m_engine->state().NotifyStopped, True16);
    EXPECT_TRUE(m_window.visible(Button::StartNotify));
    EXPECT_FALSE(m_window.visible(Button::StopNotify));
    EXPECT_TRUE(m_window.enabled(Button::Setup));
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Stopped"));
    EXPECT_FALSE(m_window.scanTimerEnabled);

    // No database path: three beeps and the warning.
    addNotifyAccount();
    setSetting(QString(Settings::Key::DataPath), QStringLiteral("x"));
    restartEngine();
    m_window.messageBoxes.clear();
    EXPECT_EQ(m_engine->startUp(), Engine::StartUp::Stopped);
    EXPECT_EQ(m_window.beepCount, 3);
    ASSERT_EQ(m_window.messageBoxes.size(), 1);
    EXPECT_EQ(m_window.messageBoxes[0].text,
              QStringLiteral("You Must Choose a DataBase Path in Setup!!"));
    EXPECT_EQ(m_window.messageBoxes[0].title, QStringLiteral("Quillon Utils"));

    // Server unreachable: three more beeps, no box.
    UnservedPort down(UnservedPort::RefusesConnections);
    setSetting(QString(Settings::Key::WChostname), down.address());
    restartEngine();
    m_window.messageBoxes.clear();
    EXPECT_EQ(m_engine->startUp(), Engine::StartUp::ServerUnreachable);
    EXPECT_EQ(m_window.beepCount, 6);
    EXPECT_TRUE(m_window.messageBoxes.isEmpty());
    EXPECT_FALSE(m_engine->startUpProblem().isEmpty());
}

// A server lost while the notify account is looked up is not a missing
// account: the program cannot check the server, as when it cannot reach it.
TEST_F(StartUpTest, ServerLostAtTheNotifyAccountLookup) {
    addNotifyAccount();
    onLibraryCall(QStringLiteral("vbLookupName"), [this] { m_bbs.kill(); });
    EXPECT_EQ(m_engine->startUp(), Engine::StartUp::ServerUnreachable);
    EXPECT_TRUE(m_window.messageBoxes.isEmpty());
    EXPECT_EQ(m_window.beepCount, 3);
    EXPECT_NE(m_engine->state().NotifyStopped, True16);
    EXPECT_TRUE(m_engine->startUpProblem().contains(QStringLiteral("vbLookupName")))
        << m_engine->startUpProblem().toStdString();
    EXPECT_TRUE(errorLogText().startsWith(QStringLiteral("- ERROR: ")))
        << errorLogText().toStdString();
    EXPECT_FALSE(m_window.scanTimerEnabled);
}

class ProgramStartTest : public TestEnvironment {};

TEST_F(ProgramStartTest, DataFilesCreatedAndKept) {
    QFile sent(appFile(QStringLiteral("sent.lst")));
    ASSERT_TRUE(sent.open(QIODevice::WriteOnly));
    sent.write("KEPT\r\n");
    sent.close();
    EXPECT_EQ(prepareApplicationFiles(appDir()), QString());
    for (const char* name : {"notify.mdb", "message.txt", "confs.dat", "Fwd.dat"})
        EXPECT_TRUE(QFile::exists(appFile(QString::fromLatin1(name)))) << name;
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    EXPECT_EQ(sent.readAll(), QByteArray("KEPT\r\n"));
    sent.close();
    const auto mdb = QFileInfo(appFile(QStringLiteral("notify.mdb"))).lastModified();
    EXPECT_EQ(prepareApplicationFiles(appDir()), QString());
    EXPECT_EQ(QFileInfo(appFile(QStringLiteral("notify.mdb"))).lastModified(), mdb);
}

// The notify program itself, as an operator runs it without a display.
class HeadlessTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        addNotifyAccount();
    }
    QProcess* start(const QStringList& arguments, int minuteMs = 60000,
                    const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        auto* process = new QProcess();
        m_processes.emplace_back(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLON_MINUTE_MS"), QString::number(minuteMs));
        if (m_withoutRuntimeDirectory)
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (adjust)
            adjust(env);
        process->setProcessEnvironment(env);
        process->start(builtFile(QStringLiteral("notify")), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
    struct Ended {
        int code = -1;
        QString out;
        QString err;
    };
    Ended finish(QProcess* process) {
        EXPECT_TRUE(process->waitForFinished(120000));
        return {process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                QString::fromLocal8Bit(process->readAllStandardOutput()),
                QString::fromLocal8Bit(process->readAllStandardError())};
    }
    Ended run(const QStringList& arguments) { return finish(start(arguments)); }
    // Signals the running notify, never a process group: a finished process
    // has no id, and kill(0, ...) would signal the test run itself.
    static void sendSignal(QProcess* process, int signal) {
        const qint64 pid = process->processId();
        ASSERT_GT(pid, 0) << "notify is not running";
        ::kill(pid_t(pid), signal);
    }
    void TearDown() override {
        for (auto& p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
        m_processes.clear();
        EngineTest::TearDown();
    }
    std::vector<std::unique_ptr<QProcess>> m_processes;
    bool m_withoutRuntimeDirectory = false;
};

// The umask of the shell that starts notify, for as long as it lives.
class ScopedUmask final {
public:
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

// Every file notify makes or keeps in its application directory is for its user
// alone, whatever the umask it was started with, also a record an older version
// left readable by all.
TEST_F(HeadlessTest, EveryDataFileIsPrivateWhateverTheUmask) {
    const ScopedUmask umask(022);
    for (const char* name : {"sent.lst", "message.txt", "confs.dat", "Fwd.dat"})
        ASSERT_TRUE(QFile::remove(appFile(QString::fromLatin1(name))));
    QFile old(appFile(QStringLiteral("sent.lst")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("ANN LEE,Main Board\r\n:1,\r\n");
    old.close();
    ASSERT_TRUE(QFile::setPermissions(old.fileName(), QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadGroup | QFile::ReadOther));
    setSetting(QString(Settings::Key::ScanForActivity), QStringLiteral("1"));
    setSetting(QString(Settings::Key::MailForward), QStringLiteral("1"));
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    ASSERT_GT(m_bbs.post(1, QStringLiteral("Sysop"), QStringLiteral("All"), QStringLiteral("news")),
              0);
    addSubscriber({.name = QStringLiteral("Ann Lee"),
                   .scanForNewmail = QStringLiteral("Yes"),
                   .conferences = {QStringLiteral("1")}});
    addSubscriber({.name = QStringLiteral("Bob Ray"),
                   .forward = QStringLiteral("Yes"),
                   .fwdMail = QStringLiteral("bob@outside.example")});
    ASSERT_GT(
        m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"), QStringLiteral("hi")), 0);
    ASSERT_GT(
        m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Bob Ray"), QStringLiteral("yo")), 0);

    const Ended ended = run({QStringLiteral("--scan-once")});
    ASSERT_EQ(ended.code, 0) << ended.err.toStdString() << ended.out.toStdString();

    QStringList seen;
    for (QDirIterator files(appDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         files.hasNext();) {
        const QString path = files.next();
        seen.append(files.fileName());
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u)
            << path.toStdString() << " mode " << std::oct << (info.st_mode & 0777);
    }
    for (const char* name : {"sent.lst", "sent.idx", "confs.dat", "Fwd.dat", "message.txt",
                             "notify.mdb", "deliveries.db", "msgs.tmp"})
        EXPECT_TRUE(seen.contains(QString::fromLatin1(name))) << name;
}

// Without a private runtime directory the lock lives in the application
// directory: one that others may write into is refused, with a clear error,
// before anything is made there.
TEST_F(HeadlessTest, AnApplicationDirectoryOthersMayWriteIsRefused) {
    m_withoutRuntimeDirectory = true;
    for (const char* name : {"sent.lst", "message.txt", "confs.dat", "Fwd.dat", "notify.mdb"})
        ASSERT_TRUE(QFile::remove(appFile(QString::fromLatin1(name))));
    const QByteArray directory = QFile::encodeName(appDir());
    for (const mode_t mode : {mode_t(0770), mode_t(0707)}) {
        ASSERT_EQ(::chmod(directory.constData(), mode), 0);
        const Ended ended = run({QStringLiteral("--scan-once")});
        EXPECT_EQ(ended.code, 1);
        EXPECT_TRUE(ended.err.contains(QStringLiteral("is not private to this user")))
            << ended.err.toStdString();
        EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("sent.lst"))));
        EXPECT_TRUE(m_sink->mails().isEmpty());
    }
    ASSERT_EQ(::chmod(directory.constData(), 0700), 0);
    const Ended ended = run({QStringLiteral("--scan-once")});
    EXPECT_EQ(ended.code, 0) << ended.err.toStdString();
    EXPECT_TRUE(QFile::exists(appFile(QStringLiteral("sent.lst"))));
}

TEST_F(HeadlessTest, ScanOnceExitCodes) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    ASSERT_GT(
        m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"), QStringLiteral("hi")), 0);
    const Ended first = run({QStringLiteral("--scan-once")});
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("  - Mail Sent! -\n")))
        << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("[state] Scanning")));
    EXPECT_EQ(m_sink->mails().size(), 1);
    const Ended second = run({QStringLiteral("--scan-once")});
    EXPECT_EQ(second.code, 0);
    EXPECT_TRUE(second.out.contains(QStringLiteral("- Already Notified! -")));
    EXPECT_EQ(m_sink->mails().size(), 1);

    setSetting(QString(Settings::Key::DataPath), QStringLiteral("x"));
    const Ended noPath = run({QStringLiteral("--scan-once")});
    EXPECT_EQ(noPath.code, 1);
    EXPECT_EQ(noPath.err.count(QLatin1Char('\n')), 1) << noPath.err.toStdString();

    setSetting(QString(Settings::Key::DataPath), QStringLiteral("notify.mdb"));
    m_bbs.stop();
    const Ended down = run({QStringLiteral("--scan-once")});
    EXPECT_EQ(down.code, 1);
    EXPECT_TRUE(down.err.startsWith(QStringLiteral("notify: "))) << down.err.toStdString();
}

// What an operator sees on the terminal when the settings, the system key or
// the notify account's password are wrong: each says where and what to do.
TEST_F(HeadlessTest, ScanOnceNamesWhatIsWrongAndWhatToDo) {
    // The system key missing: start-up ends instead of scanning without it.
    {
        // The server's pin where the key should be, so that only the key is missing.
        const QString keyless = appFile(QStringLiteral("keyless"));
        ASSERT_TRUE(QDir().mkpath(keyless));
        ASSERT_TRUE(
            QFile::copy(QFileInfo(m_bbs.keyFile()).dir().filePath(QStringLiteral("server.pin")),
                        keyless + QStringLiteral("/server.pin")));
        const QString missingKey = keyless + QStringLiteral("/system.key");
        const ScopedEnvironment key("WCSRV_KEY_FILE", QFile::encodeName(missingKey));
        const Ended noKey = run({QStringLiteral("--scan-once")});
        EXPECT_EQ(noKey.code, 1);
        EXPECT_TRUE(noKey.err.contains(QStringLiteral("refused the system login")))
            << noKey.err.toStdString();
        EXPECT_TRUE(noKey.err.contains(missingKey)) << noKey.err.toStdString();
        EXPECT_FALSE(noKey.out.contains(QStringLiteral("Total Conferences")));
    }

    // The notify account's password refused: the scan runs and says so.
    setSetting(QString(Settings::Key::MailPasswd), QStringLiteral("wrong"));
    const Ended refused = run({QStringLiteral("--scan-once")});
    EXPECT_TRUE(refused.out.contains(QStringLiteral(
        "The BBS refused the password of the notify account Quillon Notify (Setup/MailPasswd)")))
        << refused.out.toStdString();

    // A settings file that is none: named, and no server name guessed at.
    const QString settingsPath = m_settings->filePath();
    QFile garbage(settingsPath);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    garbage.write(QByteArray("\xff\xfe\x00binary\x01", 10));
    garbage.close();
    const Ended foreign = run({QStringLiteral("--scan-once")});
    EXPECT_EQ(foreign.code, 1);
    EXPECT_TRUE(foreign.err.contains(settingsPath + QStringLiteral(" is not a settings file")))
        << foreign.err.toStdString();
    EXPECT_FALSE(foreign.err.contains(QStringLiteral("cannot reach the BBS server \"\"")))
        << foreign.err.toStdString();
}

// notify without --headless where no display can be reached: one line that
// says so and names --headless, exit 1, and the application directory as it was.
TEST_F(HeadlessTest, WithoutADisplayTheWindowedProgramSaysSoAndEndsWithOne) {
    struct Case {
        const char* what;
        const char* display; // null: unset
        const char* reason;
    };
    const Case cases[] = {
        {"no display set", nullptr, "DISPLAY and WAYLAND_DISPLAY are unset"},
        {"a display nobody serves", ":987", "the display server cannot be reached"},
    };
    const QStringList before = QDir(appDir()).entryList(QDir::AllEntries | QDir::Hidden);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ended ended = finish(start({}, 60000, [&](QProcessEnvironment& env) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
            if (c.display)
                env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        }));
        EXPECT_EQ(ended.code, 1);
        EXPECT_EQ(ended.err, QStringLiteral("notify: no display to open the window on (%1); notify "
                                            "--headless runs without one\n")
                                 .arg(QString::fromLatin1(c.reason)));
        EXPECT_EQ(ended.out, QString());
        EXPECT_EQ(QDir(appDir()).entryList(QDir::AllEntries | QDir::Hidden), before);
    }
}

// The windowed notify echoes its status lines; standard output that nobody
// reads any more (a journal restarted, a closed pipe) must not end it.
TEST_F(HeadlessTest, TheWindowedProgramOutlivesAClosedStandardOutput) {
    setSetting(QString(Settings::Key::Numerics), QStringLiteral("1"));
    QProcess* process = start({}, 60000, [](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    });
    process->closeReadChannel(QProcess::StandardOutput);
    // The splash closes after 2.5 s; then the ready line is written.
    EXPECT_FALSE(process->waitForFinished(6000))
        << "notify ended: " << process->exitStatus() << " " << process->exitCode();
    sendSignal(process, SIGTERM);
    const Ended ended = finish(process);
    EXPECT_EQ(ended.code, 0) << ended.err.toStdString();
}

// journalctl shows the pipeline: each ledger entry as a line after the mail's
// own status line, its reason on one line and never the subscriber's password.
TEST_F(HeadlessTest, DeliveryLinesFollowTheStatusLines) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    ASSERT_GT(
        m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"), QStringLiteral("hi")), 0);
    ScriptedSmtpServer refusing(
        ScriptedSmtpServer::Script().on("RCPT", "550 5.1.1 user SECRET gone\r\n"));
    setMailPort(refusing.port());
    // The scripted server answers from this thread's event loop.
    QProcess* process = start({QStringLiteral("--scan-once")});
    while (process->state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        process->waitForFinished(50);
    }
    const Ended first{process->exitCode(), QString::fromLocal8Bit(process->readAllStandardOutput()),
                      QString()};
    const qsizetype status = first.out.indexOf(QStringLiteral("  RCPT method Error\n"));
    const qsizetype delivery = first.out.indexOf(
        QStringLiteral("  [delivery] notification to Ann Lee: refused: permanent (550 5.1.1 "
                       "user [hidden] gone)\n"));
    EXPECT_GE(status, 0) << first.out.toStdString();
    EXPECT_GT(delivery, status) << first.out.toStdString();
    for (const QString& line : first.out.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("[delivery]"))) {
            EXPECT_FALSE(line.contains(QStringLiteral("SECRET"))) << line.toStdString();
        }
    }

    setMailPort(m_sink->port());
    const Ended second = run({QStringLiteral("--scan-once")});
    EXPECT_TRUE(second.out.contains(
        QStringLiteral("  [delivery] notification to Ann Lee: already notified (")))
        << second.out.toStdString();
}

// A second notify of the same user and directory is refused and writes
// nothing; the first goes on undisturbed. SIGTERM then ends the first cleanly.
TEST_F(HeadlessTest, SecondInstanceAndSignals) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    QProcess* first = start({QStringLiteral("--headless")});
    ASSERT_TRUE(first->waitForReadyRead(30000));
    while (!first->canReadLine() && first->waitForReadyRead(10000)) {
    }
    QMap<QString, QDateTime> before;
    for (QDirIterator it(appDir(), QDir::Files); it.hasNext();) {
        it.next();
        before.insert(it.fileName(), it.fileInfo().lastModified());
    }
    const Ended second = run({QStringLiteral("--scan-once")});
    EXPECT_EQ(second.code, 3);
    EXPECT_EQ(second.err, QStringLiteral("notify: Quillon Utils is already running!\n"));
    EXPECT_TRUE(second.out.isEmpty());
    QMap<QString, QDateTime> after;
    for (QDirIterator it(appDir(), QDir::Files); it.hasNext();) {
        it.next();
        after.insert(it.fileName(), it.fileInfo().lastModified());
    }
    EXPECT_EQ(before, after);
    EXPECT_EQ(first->state(), QProcess::Running);
    sendSignal(first, SIGTERM);
    const Ended ended = finish(first);
    EXPECT_EQ(ended.code, 0) << ended.err.toStdString();
}

// A signal during a scan ends the scan at its safe point: exit 0, the rest of
// the rows not scanned, and a whole database.
TEST_F(HeadlessTest, SignalDuringAScan) {
    for (const char* name : {"Ann Lee", "Bob Ray", "Cy Doe", "Di Eve", "Ed Fay", "Flo Gil"})
        addSubscriber({.name = QString::fromLatin1(name)});
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("1"));
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        QProcess* process = start({QStringLiteral("--headless")}, 100);
        QByteArray out;
        QDeadlineTimer deadline(60000);
        while (!out.contains("Logged in on Node") && !deadline.hasExpired()) {
            process->waitForReadyRead(1000);
            out += process->readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("Logged in on Node")) << out.toStdString();
        sendSignal(process, signal);
        Ended ended = finish(process);
        ended.out.prepend(QString::fromLocal8Bit(out));
        EXPECT_EQ(ended.code, 0) << ended.err.toStdString();
        EXPECT_FALSE(ended.out.contains(QStringLiteral("Flo Gil Logged in")))
            << ended.out.toStdString();
        EXPECT_FALSE(ended.out.contains(QStringLiteral("Disconnected from")));
        // Nothing half-written: the database opens and holds every row.
        EXPECT_EQ(subscriberRows().size(), 6);
    }
}

// A stop while a mail waits on a slow server. A mail whose text has not left
// is given up, so that the stop does not wait minutes for the server, and the
// next scan sends it. A mail whose text has left gets a few seconds for the
// server's answer, and one that comes is recorded, so it is never sent twice.
TEST_F(HeadlessTest, SignalWhileAMailWaitsOnItsServer) {
    struct Case {
        QByteArray stalledAt; // the verb whose answer is late, or the end of the data
        bool textLeft;
    };
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("1"));
    for (const Case& c :
         {Case{"RCPT", false}, Case{"DATA", false}, Case{ScriptedSmtpServer::EndOfData, true}}) {
        SCOPED_TRACE(c.stalledAt.toStdString());
        ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"),
                             QStringLiteral("news at ") + QString::fromLatin1(c.stalledAt)),
                  0);
        const auto late = c.textLeft ? std::chrono::milliseconds(3000)
                                     : std::chrono::milliseconds(std::chrono::hours(1));
        ScriptedSmtpServer slow(ScriptedSmtpServer::Script().after(c.stalledAt, late));
        setMailPort(slow.port());
        const auto reached = [&] {
            if (c.textLeft)
                return !slow.lastData().isEmpty();
            return std::any_of(
                slow.commands().begin(), slow.commands().end(),
                [&](const QByteArray& line) { return line.startsWith(c.stalledAt); });
        };
        // The scripted server answers from this thread's event loop.
        QProcess* process = start({QStringLiteral("--headless")}, 100);
        QByteArray out;
        QDeadlineTimer deadline(60000);
        while (!reached() && process->state() == QProcess::Running && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            process->waitForReadyRead(20);
            out += process->readAllStandardOutput();
        }
        ASSERT_TRUE(reached()) << out.toStdString();
        sendSignal(process, SIGTERM);
        deadline.setRemainingTime(120000);
        while (process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            process->waitForFinished(20);
        }
        out += process->readAllStandardOutput();
        ASSERT_EQ(process->state(), QProcess::NotRunning) << out.toStdString();
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << out.toStdString();
        EXPECT_EQ(out.contains("Mail given up before its text was sent: the program is closing"),
                  !c.textLeft)
            << out.toStdString();

        setMailPort(m_sink->port());
        const qsizetype before = m_sink->mails().size();
        const Ended next = run({QStringLiteral("--scan-once")});
        EXPECT_EQ(next.code, 0) << next.err.toStdString();
        EXPECT_EQ(m_sink->mails().size() - before, c.textLeft ? 0 : 1) << next.out.toStdString();
    }
}

// A stop while the server sits on the end of the data ends within 15 seconds,
// whatever the server does: the mail is kept "uncertain" (notify --outbox says
// so) and the next start sends it once more with the same Message-ID.
TEST_F(HeadlessTest, AStopWhileTheServerSitsOnTheEndOfTheDataEndsWithinFifteenSeconds) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("1"));
    ASSERT_GT(
        m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"), QStringLiteral("hi")), 0);
    ScriptedSmtpServer stalling(ScriptedSmtpServer::Script().after(
        ScriptedSmtpServer::EndOfData, std::chrono::milliseconds(std::chrono::hours(1))));
    setMailPort(stalling.port());
    QProcess* process = start({QStringLiteral("--headless")}, 100);
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (stalling.lastData().isEmpty() && process->state() == QProcess::Running &&
           !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        process->waitForReadyRead(20);
        out += process->readAllStandardOutput();
    }
    ASSERT_FALSE(stalling.lastData().isEmpty()) << out.toStdString();
    QElapsedTimer sinceStop;
    sinceStop.start();
    sendSignal(process, SIGTERM);
    deadline.setRemainingTime(60000);
    while (process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        process->waitForFinished(20);
    }
    out += process->readAllStandardOutput();
    ASSERT_EQ(process->state(), QProcess::NotRunning) << out.toStdString();
    EXPECT_LT(sinceStop.elapsed(), 15000);
    EXPECT_EQ(process->exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Mail given up after its text was sent")) << out.toStdString();

    const Ended listed = run({QStringLiteral("--outbox")});
    EXPECT_EQ(listed.code, 0);
    EXPECT_TRUE(listed.out.contains(QStringLiteral("notification  annlee@example.org")))
        << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(QStringLiteral("uncertain: "))) << listed.out.toStdString();

    setMailPort(m_sink->port());
    const Ended next = run({QStringLiteral("--scan-once")});
    EXPECT_EQ(next.code, 0) << next.err.toStdString();
    ASSERT_EQ(m_sink->mails().size(), 1) << next.out.toStdString();
    const QString sentId = m_sink->mails()[0].headerValues(QStringLiteral("Message-ID")).value(0);
    EXPECT_FALSE(sentId.isEmpty());
    EXPECT_TRUE(stalling.lastData().contains("Message-ID: " + sentId.toLatin1()))
        << sentId.toStdString();
    EXPECT_TRUE(run({QStringLiteral("--outbox")})
                    .out.contains(QStringLiteral("No mail waits in the outbox.")));
}

// The service outlives its scans: after two scheduled scans it still runs, and
// only a signal ends it, with 0.
TEST_F(HeadlessTest, KeepsRunningAcrossScheduledScans) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("1"));
    QProcess* process = start({QStringLiteral("--headless")}, 200);
    QByteArray out;
    // Two scans, then the notice of the third: the service is still ticking.
    const auto seenEnough = [&] {
        return out.count("Disconnected from: ") >= 2 && out.count("Mail Scan in 1 Minute") >= 3;
    };
    QDeadlineTimer deadline(90000);
    while (!seenEnough() && process->state() == QProcess::Running && !deadline.hasExpired()) {
        process->waitForReadyRead(1000);
        out += process->readAllStandardOutput();
    }
    EXPECT_TRUE(seenEnough()) << out.toStdString();
    EXPECT_EQ(process->state(), QProcess::Running) << out.toStdString();
    sendSignal(process, SIGTERM);
    const Ended ended = finish(process);
    EXPECT_EQ(ended.code, 0) << ended.err.toStdString();
}

// bbsd stopped (SIGSTOP) for as long as this lives; continued whatever
// happens, so the fixture can end it.
class HeldServer final {
public:
    explicit HeldServer(BbsServer& bbs) : m_pid(pid_t(bbs.processId())) { ::kill(m_pid, SIGSTOP); }
    ~HeldServer() { release(); }
    HeldServer(const HeldServer&) = delete;
    HeldServer& operator=(const HeldServer&) = delete;
    void release() {
        if (!std::exchange(m_released, true))
            ::kill(m_pid, SIGCONT);
    }

private:
    pid_t m_pid;
    bool m_released = false;
};

// Reads the process's output until it holds `text`; what it read.
QByteArray readUntil(QProcess* process, const QByteArray& text, QByteArray out = {}) {
    QDeadlineTimer deadline(60000);
    while (!out.contains(text) && process->state() == QProcess::Running && !deadline.hasExpired()) {
        process->waitForReadyRead(200);
        out += process->readAllStandardOutput();
    }
    return out;
}

// SIGTERM while a scan waits on a stopped server: the stop is seen at once, so
// no scan starts after the one that waits (the overdue minute ticks come
// first), and the program ends once the call it waits in gives up.
TEST_F(HeadlessTest, SignalWhileAScanWaitsOnAStoppedServerStartsNoOtherScan) {
    constexpr int LibraryPatienceMs = 3000;
    const ScopedEnvironment patience("WCSRV_TIMEOUT_MS", QByteArray::number(LibraryPatienceMs));
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("1"));
    QProcess* process = start({QStringLiteral("--headless")}, 50);
    // Stopped between two scans: the next one waits on it from its start.
    QByteArray out = readUntil(process, "Disconnected from: ");
    ASSERT_TRUE(out.contains("Disconnected from: ")) << out.toStdString();
    HeldServer held(m_bbs);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    sendSignal(process, SIGTERM);
    Ended ended = finish(process);
    const qint64 took = sinceSignal.elapsed();
    held.release();
    ended.out.prepend(QString::fromLocal8Bit(out));
    EXPECT_EQ(ended.code, 0) << ended.err.toStdString();
    EXPECT_LT(took, 2 * LibraryPatienceMs) << "a scan started after the signal:\n"
                                           << ended.out.toStdString();
}

// However many signals come, and however close together, they are one stop:
// at start-up and during a scan, exit 0 every time.
TEST_F(HeadlessTest, ABurstOfSignalsIsOneStop) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("1"));
    struct Case {
        int signals;
        std::chrono::milliseconds apart;
        int runs;
    };
    for (const Case& c :
         {Case{40, std::chrono::milliseconds(1), 20}, Case{2, std::chrono::milliseconds(5), 6}}) {
        for (int run = 0; run < c.runs; ++run) {
            // Every other run in the middle of a scan, the others at start-up.
            const bool inScan = run % 2 == 1;
            SCOPED_TRACE(testing::Message() << c.signals << " signals, run " << run
                                            << (inScan ? " in a scan" : " at start-up"));
            QProcess* process = start({QStringLiteral("--headless")}, 50);
            const QByteArray out = readUntil(process, inScan ? "Logged in on Node" : "Ready");
            ASSERT_EQ(process->state(), QProcess::Running) << out.toStdString();
            for (int i = 0; i < c.signals; ++i) {
                sendSignal(process, SIGINT);
                std::this_thread::sleep_for(c.apart);
            }
            const Ended ended = finish(process);
            ASSERT_EQ(ended.code, 0)
                << ended.err.toStdString() << out.toStdString() << ended.out.toStdString();
        }
    }
}

// A signal while the start-up waits on the server: the program ends when the
// check returns, and no scan starts.
TEST_F(HeadlessTest, SignalDuringStartUpEndsTheProgram) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    setSetting(QString(Settings::Key::NInterval), QStringLiteral("1"));
    HeldServer held(m_bbs);
    QProcess* process = start({QStringLiteral("--headless")}, 50);
    const QByteArray out = readUntil(process, "Ready");
    ASSERT_TRUE(out.contains("Ready")) << out.toStdString();
    sendSignal(process, SIGTERM);
    held.release();
    Ended ended = finish(process);
    ended.out.prepend(QString::fromLocal8Bit(out));
    EXPECT_EQ(ended.code, 0) << ended.err.toStdString();
    EXPECT_FALSE(ended.out.contains(QStringLiteral("[state] Scanning"))) << ended.out.toStdString();
}

// --scan-once says how the scan ended in its exit code.
TEST_F(HeadlessTest, ScanOnceFailsWhenTheScanFails) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    QFile database(appFile(QStringLiteral("notify.mdb")));
    ASSERT_TRUE(database.open(QIODevice::WriteOnly | QIODevice::Truncate));
    database.write(QByteArray(8192, 'x'));
    database.close();
    const Ended ended = run({QStringLiteral("--scan-once")});
    EXPECT_EQ(ended.code, 1) << ended.out.toStdString();
    EXPECT_TRUE(ended.err.startsWith(QStringLiteral("notify: the scan failed")))
        << ended.err.toStdString();
}

} // namespace
} // namespace quillon::test
