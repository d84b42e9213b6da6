// The windowed program's life as an operator meets it: it always ends when
// told to, whatever dialog is open or whatever signal it gets, and a second
// start brings the first back.

#include "UiFixture.h"

#include "BbsServer.h"
#include "ScriptedSmtpServer.h"

#include "core/MainWindowInterface.h"
#include "engine/ProgramStart.h"
#include "store/Outbox.h"
#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"
#include "ui/WindowedProgram.h"
#include "ui/frmAbout.h"
#include "ui/frmSplash.h"
#include "ui/setup/frm_Setup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace quillon::test {
namespace {

// Long enough for any slow machine; only a program that never ends reaches it.
constexpr int WatchdogMs = 90000;
constexpr int NeverEnded = 99;

class ProgramLifeTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
        const std::pair<const char*, QString> setup[] = {
            {"Numerics", QStringLiteral("1")},
            {"NoUse", QStringLiteral("1")},
            {"WChostname", m_bbs.address()},
            {"DataPath", QStringLiteral("notify.mdb")},
        };
        for (const auto& [key, value] : setup)
            settings().WriteSetting(QStringLiteral("Setup"), QString::fromLatin1(key), value);
    }
    void addNotifyAccount() {
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Quillon Notify"), QStringLiteral("BRAMBLE")), 0)
            << m_bbs.error().toStdString();
    }

    static ui::Frm_Main* visibleMainWindow() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<ui::Frm_Main*>(window); main && main->isVisible())
                return main;
        }
        return nullptr;
    }
    static frm_Setup* visibleSetup() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* setup = qobject_cast<frm_Setup*>(window); setup && setup->isVisible())
                return setup;
        }
        return nullptr;
    }

    // Runs the program with an operator's hand that is called every 50 ms
    // until it returns true; a program that does not end is ended by the
    // watchdog with NeverEnded.
    int runWithHand(const std::function<bool()>& hand) {
        QTimer operatorHand;
        operatorHand.setInterval(50);
        bool done = false;
        QObject::connect(&operatorHand, &QTimer::timeout, [&] {
            if (!done)
                done = hand();
        });
        operatorHand.start();
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(NeverEnded); });
        watchdog.start(WatchdogMs);
        const int code = ui::runWindows(appDir());
        // Whatever the program left open goes before the next test.
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        settle();
        return code;
    }

    BbsServer m_bbs;
};

TEST_F(ProgramLifeTest, ExitProgramEndsTheProgramWhileTheSetupDialogIsOpen) {
    // No notify account: the window loads stopped, and Setup can be opened.
    settings().WriteSetting(QStringLiteral("Setup"), QStringLiteral("NoUse"), QStringLiteral("0"));
    bool exited = false;
    const int code = runWithHand([&] {
        ui::Frm_Main* main = visibleMainWindow();
        if (!main)
            return false;
        main->Cmd_Setup_Click();
        if (!visibleSetup())
            return false;
        EXPECT_FALSE(main->isVisible());
        main->MnuPop_Frm_Exit_Click();
        exited = true;
        return true;
    });
    EXPECT_TRUE(exited);
    EXPECT_EQ(code, ui::ExitNormal);
    // The dialog closed without its "create the user first" refusal and wrote nothing.
    EXPECT_FALSE(
        boxTexts().contains(QStringLiteral("You MUST create the Default User on the Notify Tab!!")))
        << boxTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(settings().ReadSetting(QStringLiteral("Setup"), QStringLiteral("NoUse"),
                                     QStringLiteral("?")),
              QStringLiteral("0"));
}

TEST_F(ProgramLifeTest, ASecondStartKeepsItsWarningAndBringsTheFirstBack) {
    addNotifyAccount();
    int secondCode = -1;
    ui::Frm_Main* hidden = nullptr;
    const int code = runWithHand([&] {
        if (secondCode < 0) {
            ui::Frm_Main* main = visibleMainWindow();
            if (!main)
                return false;
            // In the tray: nothing of it on screen.
            main->hide();
            hidden = main;
            secondCode = ui::runWindows(appDir());
            return false;
        }
        if (!hidden->isVisible())
            return false;
        hidden->MnuPop_Frm_Exit_Click();
        return true;
    });
    EXPECT_EQ(secondCode, AlreadyRunningExitCode);
    EXPECT_EQ(code, ui::ExitNormal) << "the first never came back";
    EXPECT_TRUE(boxTexts().contains(QStringLiteral("Quillon Utils is already running!")));
}

TEST_F(ProgramLifeTest, SigtermAndSigintUnloadTheProgramAsACloseFromAnotherProgramDoes) {
    addNotifyAccount();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        boxes.clear();
        const int code = runWithHand([&] {
            if (!visibleMainWindow())
                return false;
            ::raise(signal);
            return true;
        });
        EXPECT_EQ(code, ui::ExitNormal);
        // No question: nobody is there to answer it.
        EXPECT_FALSE(boxTexts().contains(QStringLiteral("Are you sure you want to Exit?")));
    }
}

TEST_F(ProgramLifeTest, ASignalDuringAScanEndsItAtItsNextSafePointWithTheDatabaseWhole) {
    addNotifyAccount();
    CreateSubscriberDatabase();
    for (const char* name : {"Ann", "Bob", "Cy"}) {
        ASSERT_GT(m_bbs.addUser(QString::fromLatin1(name), QStringLiteral("PW")), 0);
        SubscriberTable table;
        table.setDatabaseName(appFile(QStringLiteral("notify.mdb")));
        table.Refresh();
        table.AddNew();
        table.setField(u"Name", QString::fromLatin1(name));
        table.setField(u"Password", QStringLiteral("PW"));
        table.setField(u"Email", QString::fromLatin1(name).toLower() + QStringLiteral("@x.test"));
        table.Update();
    }
    QStringList statusLines;
    ui::Frm_Main* main = nullptr;
    bool held = false;
    const pid_t bbsd = pid_t(m_bbs.processId());
    const int code = runWithHand([&] {
        if (!main) {
            main = visibleMainWindow();
            if (!main)
                return false;
            QObject::connect(&main->engine(), &Engine::scanFinished, main, [&] {
                const auto* list = main->findChild<QListWidget*>(QStringLiteral("Status"));
                for (int row = 0; row < list->count(); ++row)
                    statusLines << list->item(row)->text();
            });
            // The signal comes while the scan waits on the server, held
            // until the program has taken it.
            QObject::connect(&main->engine(), &Engine::scanStarted, main, [&] {
                ::kill(bbsd, SIGSTOP);
                held = true;
                ::raise(SIGTERM);
            });
            main->findChild<QPushButton*>(QStringLiteral("Cmd_Scan"))->click();
            return false;
        }
        if (!held || !main->engineThread().stopRequested())
            return false;
        ::kill(bbsd, SIGCONT);
        return true;
    });
    EXPECT_EQ(code, ui::ExitNormal);
    // The scan did not reach its end: not every subscriber was visited.
    EXPECT_FALSE(statusLines.isEmpty());
    EXPECT_FALSE(statusLines.join(QLatin1Char('\n')).contains(QStringLiteral("Cy")))
        << statusLines.join(QLatin1Char('|')).toStdString();
    SubscriberTable table;
    table.setDatabaseName(appFile(QStringLiteral("notify.mdb")));
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(
        settings().ReadSetting(QStringLiteral("Setup"), QStringLiteral("WChostname"), QString()),
        m_bbs.address());
}

// A program that deadlocks cannot be ended from its own event loop: this
// ends the test run from a thread of its own, saying why.
class HangWatchdog final {
public:
    HangWatchdog(std::chrono::seconds patience, std::string what)
        : m_thread([this, patience, what = std::move(what)] {
              std::unique_lock lock(m_mutex);
              if (!m_ended.wait_for(lock, patience, [this] { return m_done; })) {
                  std::fprintf(stderr, "FAILED: %s: the program never ended (a deadlock)\n",
                               what.c_str());
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          }) {}
    ~HangWatchdog() {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

// The same program with real message boxes, offscreen, as an operator (or
// nobody) meets them: a signal must end it whatever box is open.
class ProgramEndTest : public ProgramLifeTest {
protected:
    void SetUp() override {
        ProgramLifeTest::SetUp();
        ui::setMessageBoxHandler(nullptr);
    }
    // The visible message box showing `text` (any when empty).
    static QMessageBox* visibleBox(const QString& text = {}) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box && box->isVisible() && (text.isEmpty() || box->text() == text))
                return box;
        }
        return nullptr;
    }
    // Runs the program; once `ready()` holds, the signal goes to it. Whatever
    // box is still open a while after is shown by its text and counted.
    struct Ended {
        int code = -1;
        QStringList leftOpen;
    };
    Ended runUntilSignalled(const std::function<bool()>& ready, int signal,
                            const std::string& what) {
        const HangWatchdog watchdog(std::chrono::seconds(60), what);
        Ended ended;
        int ticksAfter = -1;
        ended.code = runWithHand([&] {
            if (ticksAfter < 0) {
                if (!ready())
                    return false;
                ::raise(signal);
                ticksAfter = 0;
                return false;
            }
            // Ten ticks on, a box still open holds the program: say so and end it.
            if (++ticksAfter < 10)
                return false;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
                    ended.leftOpen << box->text();
                    box->reject();
                }
            }
            return true;
        });
        return ended;
    }
};

// A close while a box the engine asked for at start-up is open: the box counts
// as cancelled, and the program ends.
TEST_F(ProgramEndTest, ASignalEndsTheProgramWhileAStartUpBoxOfTheEngineIsOpen) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString box; // empty: the database's own message
        int signal;
    };
    const Case cases[] = {
        {"no notify account", [] {},
         QStringLiteral("No Quillon Notify User Present, You must run Setup!!!"), SIGTERM},
        {"no database path",
         [this] {
             addNotifyAccount();
             settings().WriteSetting(QStringLiteral("Setup"), QStringLiteral("DataPath"),
                                     QStringLiteral("x"));
         },
         QStringLiteral("You Must Choose a DataBase Path in Setup!!"), SIGINT},
        {"database that cannot be opened",
         [this] {
             // The account of the case before stays.
             QFile garbage(appFile(QStringLiteral("broken.mdb")));
             ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
             garbage.write(QByteArray(4096, 'x'));
             garbage.close();
             settings().WriteSetting(QStringLiteral("Setup"), QStringLiteral("DataPath"),
                                     QStringLiteral("broken.mdb"));
         },
         QString(), SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Ended ended =
            runUntilSignalled([&] { return visibleBox(c.box) != nullptr; }, c.signal, c.name);
        EXPECT_EQ(ended.code, ui::ExitNormal);
        EXPECT_TRUE(ended.leftOpen.isEmpty())
            << ended.leftOpen.join(QLatin1Char('|')).toStdString();
        settings().WriteSetting(QStringLiteral("Setup"), QStringLiteral("DataPath"),
                                QStringLiteral("notify.mdb"));
    }
}

// A signal while a box of the window's own dialogs is open: the dialog under
// the box is closed, never freed under it.
TEST_F(ProgramEndTest, ASignalEndsTheProgramWhileABoxOfAWindowsOwnDialogIsOpen) {
    const ScopedEnvironment noViewer("PATH", QFile::encodeName(appFile(QStringLiteral("bin"))));
    ASSERT_TRUE(QDir(appDir()).mkpath(QStringLiteral("bin")));
    struct Case {
        const char* name;
        // On the loaded window: opens the dialog and, queued, the step that
        // shows the box.
        std::function<void(ui::Frm_Main&)> open;
        QString box; // empty: the unreachable server's box
        int signal;
    };
    const auto clickLater = [](QPushButton* button) {
        ASSERT_NE(button, nullptr);
        QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
    };
    const auto stopNotify = [](ui::Frm_Main& main) {
        main.engineThread().call([](Engine& engine) { engine.Cmd_Stopn_Click(); });
    };
    const Case cases[] = {
        {"About's System Info",
         [&](ui::Frm_Main& main) {
             main.Cmd_About_Click();
             clickLater(main.aboutWindow()->findChild<QPushButton*>(QStringLiteral("cmdSysInfo")));
         },
         QStringLiteral("System Information Is Unavailable At This Time"), SIGTERM},
        {"the setup dialog's Create User",
         [&](ui::Frm_Main& main) {
             stopNotify(main);
             main.Cmd_Setup_Click();
             clickLater(visibleSetup()->findChild<QPushButton*>(QStringLiteral("Cmd_Create")));
         },
         QStringLiteral("User already there!"), SIGINT},
        // Last: the server stays down.
        {"the setup dialog's unreachable server",
         [&](ui::Frm_Main& main) {
             stopNotify(main);
             m_bbs.stop(SIGKILL);
             QTimer::singleShot(0, &main, [&main] { main.Cmd_Setup_Click(); });
         },
         QString(), SIGTERM},
    };
    addNotifyAccount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool opened = false;
        const Ended ended = runUntilSignalled(
            [&] {
                ui::Frm_Main* main = visibleMainWindow();
                if (!opened && main) {
                    opened = true;
                    c.open(*main);
                    return false;
                }
                QMessageBox* box = visibleBox(c.box);
                return opened && box &&
                       (!c.box.isEmpty() ||
                        box->text().contains(QStringLiteral("cannot be reached")));
            },
            c.signal, c.name);
        EXPECT_TRUE(opened);
        EXPECT_EQ(ended.code, ui::ExitNormal);
        EXPECT_TRUE(ended.leftOpen.isEmpty())
            << ended.leftOpen.join(QLatin1Char('|')).toStdString();
    }
}

// A signal during the splash: the engine is never asked, and the program ends.
TEST_F(ProgramEndTest, ASignalDuringTheSplashEndsTheProgram) {
    addNotifyAccount();
    for (const int signal : {SIGTERM, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const Ended ended = runUntilSignalled(
            [] {
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (qobject_cast<ui::frmSplash*>(window) && window->isVisible())
                        return true;
                }
                return false;
            },
            signal, "signal during the splash");
        EXPECT_EQ(ended.code, ui::ExitNormal);
        EXPECT_TRUE(ended.leftOpen.isEmpty())
            << ended.leftOpen.join(QLatin1Char('|')).toStdString();
    }
}

// The window closed by a signal while the mail server sits on the end of a
// notification's data: the program ends within 15 seconds, not after the
// server's ten minutes, and the mail waits in the outbox as "uncertain".
TEST_F(ProgramLifeTest, AStopWhileTheServerSitsOnTheEndOfTheDataEndsWithinFifteenSeconds) {
    addNotifyAccount();
    CreateSubscriberDatabase();
    ASSERT_GT(m_bbs.addUser(QStringLiteral("Ann"), QStringLiteral("PW")), 0);
    {
        SubscriberTable table;
        table.setDatabaseName(appFile(QStringLiteral("notify.mdb")));
        table.Refresh();
        table.AddNew();
        table.setField(u"Name", QStringLiteral("Ann"));
        table.setField(u"Password", QStringLiteral("PW"));
        table.setField(u"Email", QStringLiteral("ann@x.test"));
        table.Update();
    }
    ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann"), QStringLiteral("hi")),
              0);
    ScriptedSmtpServer stalling(ScriptedSmtpServer::Script().after(
        ScriptedSmtpServer::EndOfData, std::chrono::milliseconds(std::chrono::hours(1))));
    for (const auto& [key, value] : {std::pair{"MailHost", QStringLiteral("127.0.0.1")},
                                     std::pair{"MailPort", QString::number(stalling.port())},
                                     std::pair{"AdminEmail", QStringLiteral("sysop@x.test")}})
        settings().WriteSetting(QStringLiteral("Setup"), QString::fromLatin1(key), value);
    bool scanning = false;
    QElapsedTimer sinceStop;
    const int code = runWithHand([&] {
        ui::Frm_Main* main = visibleMainWindow();
        if (!main)
            return false;
        if (!scanning) {
            scanning = true;
            main->findChild<QPushButton*>(QStringLiteral("Cmd_Scan"))->click();
        }
        if (stalling.lastData().isEmpty())
            return false;
        sinceStop.start();
        ::raise(SIGTERM);
        return true;
    });
    ASSERT_TRUE(sinceStop.isValid());
    EXPECT_LT(sinceStop.elapsed(), 15000);
    EXPECT_EQ(code, ui::ExitNormal);
    const std::vector<OutboxMail> kept =
        Outbox(appFile(QStringLiteral("outbox.db")), Outbox::Mode::Read).waiting();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].uncertain);
    EXPECT_EQ(kept[0].recipient, QStringLiteral("ann@x.test"));
}

} // namespace
} // namespace quillon::test
