// The main window loaded against a live bbsd, as the operator drives it: the
// buttons as the engine leaves them, Setup and its return, the database
// window, and the way the window ends.

#include "UiFixture.h"

#include "BbsServer.h"
#include "SmtpSink.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "core/MainWindowInterface.h"
#include "engine/ScanScheduler.h"
#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"
#include "ui/Frm_Stats.h"
#include "ui/setup/frm_Setup.h"
#include "ui/setup/frm_data.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>

namespace quillon::test {
namespace {

QStringList statusLinesOf(ui::Frm_Main& window) {
    const auto* status = window.findChild<QListWidget*>(QStringLiteral("Status"));
    QStringList lines;
    for (int row = 0; row < status->count(); ++row)
        lines << status->item(row)->text();
    return lines;
}

class LoadedWindowTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
        const std::pair<const char*, QString> setup[] = {
            {"Numerics", QStringLiteral("1")},   {"NoUse", QStringLiteral("1")},
            {"WChostname", m_bbs.address()},     {"DataPath", QStringLiteral("notify.mdb")},
            {"NInterval", QStringLiteral("60")},
        };
        for (const auto& [key, value] : setup)
            settings().WriteSetting(QStringLiteral("Setup"), QString::fromLatin1(key), value);
    }
    ui::Frm_Main& loaded(bool withNotifyAccount = true) {
        CreateSubscriberDatabase();
        if (withNotifyAccount) {
            EXPECT_GT(m_bbs.addUser(QStringLiteral("Quillon Notify"), QStringLiteral("BRAMBLE")),
                      0);
        }
        ui::Frm_Main& window = makeWindow();
        window.Form_Load();
        settle();
        return window;
    }
    void addSubscriber(const QString& name,
                       const QString& database = QStringLiteral("notify.mdb")) {
        ASSERT_GT(m_bbs.addUser(name, QStringLiteral("PW")), 0);
        SubscriberTable table;
        table.setDatabaseName(appFile(database));
        table.Refresh();
        table.AddNew();
        table.setField(u"Name", name);
        table.setField(u"Password", QStringLiteral("PW"));
        table.setField(u"Email", name.toLower() + QStringLiteral("@x.test"));
        table.Update();
    }
    // "&Force Scan" clicked, and back once the scan has ended on the engine's
    // thread and all it reported has reached the window.
    void forceScan(ui::Frm_Main& window) {
        QSignalSpy scanned(&window.engine(), &Engine::scanFinished);
        button(window, "Cmd_Scan")->click();
        ASSERT_TRUE(scanned.wait(120000));
        settle();
    }
    QPushButton* button(ui::Frm_Main& window, const char* name) {
        return window.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static frm_Setup* openSetup() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* setup = qobject_cast<frm_Setup*>(window); setup && setup->isVisible())
                return setup;
        }
        return nullptr;
    }
    static bool timerOn(ui::Frm_Main& window, const char* name) {
        return engineTimer(window, name)->isActive();
    }

    // Stop or Start shown, then Force Scan, Setup, Database, Exit enabled.
    struct Look {
        bool stopShown, scan, setup, data, exit;
        bool operator==(const Look&) const = default;
    };
    Look look(ui::Frm_Main& window) {
        return {button(window, "Cmd_Stopn")->isVisible(), button(window, "Cmd_Scan")->isEnabled(),
                button(window, "Cmd_Setup")->isEnabled(), button(window, "Cmd_Data")->isEnabled(),
                button(window, "Cmd_Exit")->isEnabled()};
    }

    BbsServer m_bbs;
};

TEST_F(LoadedWindowTest, TheButtonsFollowTheEngineThroughStartUpStopStartAndAScan) {
    ui::Frm_Main& window = loaded();
    EXPECT_TRUE(look(window) == (Look{true, true, false, false, true})) << "running after load";
    onEngine(window, [](Engine& engine) { engine.Cmd_Stopn_Click(); });
    EXPECT_TRUE(look(window) == (Look{false, false, true, true, true})) << "stopped by Stop";
    onEngine(window, [](Engine& engine) { engine.Cmd_Runn_Click(); });
    EXPECT_TRUE(look(window) == (Look{true, true, false, false, true})) << "running after Start";

    // What shows while the scan runs, seen where it lets events run: after
    // the subscriber.
    addSubscriber(QStringLiteral("Ann"));
    QList<Look> duringScan;
    QTimer glance;
    glance.setInterval(0);
    QObject::connect(&glance, &QTimer::timeout, [&] {
        if (window.isScanning())
            duringScan << look(window);
    });
    glance.start();
    forceScan(window);
    glance.stop();
    EXPECT_TRUE(duringScan.contains(Look{true, true, false, false, false})) << "during the scan";
    EXPECT_TRUE(look(window) == (Look{true, true, false, false, true})) << "after the scan";
}

TEST_F(LoadedWindowTest, StoppedAtStartUpForAMissingNotifyAccount) {
    ui::Frm_Main& window = loaded(false);
    EXPECT_TRUE(look(window) == (Look{false, true, true, false, true}));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Lbl_Emn"))->text(),
              QStringLiteral("Stopped"));
}

TEST_F(LoadedWindowTest, SetupHidesTheWindowAndItsOkBringsItBackWithTheNewInterval) {
    ui::Frm_Main& window = loaded();
    window.Cmd_Setup_Click(); // running: nothing happens
    EXPECT_EQ(openSetup(), nullptr);

    onEngine(window, [](Engine& engine) { engine.Cmd_Stopn_Click(); });
    window.Cmd_Setup_Click();
    frm_Setup* setup = openSetup();
    ASSERT_NE(setup, nullptr);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(timerOn(window, "Timer1"));
    window.Cmd_Setup_Click(); // one dialog only
    EXPECT_EQ(openSetup(), setup);

    setup->field(QStringLiteral("Txt_Time"))->setText(QStringLiteral("15"));
    setup->Cmd_Ok_Click();
    settle();
    onEngine(window, [](Engine&) {}); // the engine has taken what the dialog handed back
    EXPECT_EQ(openSetup(), nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(timerOn(window, "Timer1"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("15"));
    EXPECT_EQ(onEngine(window, [](Engine& engine) { return engine.state().Txt_IV; }),
              QStringLiteral("15"));
}

TEST_F(LoadedWindowTest, ASetupDialogWhoseLoadFailsIsNotShownAndTheWindowStays) {
    ui::Frm_Main& window = loaded();
    onEngine(window, [](Engine& engine) { engine.Cmd_Stopn_Click(); });
    const bool timerBefore = timerOn(window, "Timer1");
    // The library loses a function in the middle of the dialog's load.
    library().setCallObserver([](const char* function) {
        if (std::strcmp(function, "GetSecurityProfileCount") == 0)
            throw AppError(ErrorNumber::EntryPointNotFound,
                           QStringLiteral("Can't find DLL entry point GetSecurityProfileCount"));
    });
    boxes.clear();
    window.Cmd_Setup_Click();
    library().setCallObserver({});
    settle();
    EXPECT_EQ(openSetup(), nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(timerOn(window, "Timer1"), timerBefore);
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("This program has encountered an Error")});
    // Setup can be tried again.
    window.Cmd_Setup_Click();
    EXPECT_NE(openSetup(), nullptr);
}

TEST_F(LoadedWindowTest, AnUnloadedWindowNeverComesBack) {
    ui::Frm_Main& window = loaded();
    onEngine(window, [](Engine& engine) { engine.Cmd_Stopn_Click(); });
    window.Cmd_Setup_Click();
    ASSERT_NE(openSetup(), nullptr);
    QSignalSpy unloaded(&window, &ui::Frm_Main::unloaded);
    window.MnuPop_Frm_Exit_Click();
    settle();
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_EQ(openSetup(), nullptr);
    // The dialog's return, had it come, changes nothing.
    window.setupClosed(QStringLiteral("5"), QStringLiteral("notify.mdb"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(timerOn(window, "Timer1"));
}

TEST_F(LoadedWindowTest, DatabaseOpensOneWindowThatClosesWithTheMainWindow) {
    ui::Frm_Main& window = loaded();
    onEngine(window, [](Engine& engine) { engine.Cmd_Stopn_Click(); });
    window.Cmd_Data_Click();
    window.Cmd_Data_Click();
    QList<frm_data*> open;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* data = qobject_cast<frm_data*>(top); data && data->isVisible())
            open << data;
    }
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0]->windowTitle(), QStringLiteral("Quillon Utils - Modify Data"));
    window.Cmd_Exit_Click();
    settle();
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<frm_data*>(top) && top->isVisible());
}

// The mail client explains what no server said; the window shows it as the
// headless front does.
TEST_F(LoadedWindowTest, TheStatusListShowsTheMailClientsOwnExplanation) {
    UnservedPort nobody(UnservedPort::RefusesConnections);
    const std::pair<const char*, QString> mail[] = {
        {"UseMail", QStringLiteral("0")},
        {"MailHost", QStringLiteral("127.0.0.1")},
        {"MailPort", QString::number(nobody.port())},
    };
    for (const auto& [key, value] : mail)
        settings().WriteSetting(QStringLiteral("Setup"), QString::fromLatin1(key), value);
    QFile messageText(appFile(QStringLiteral("message.txt")));
    ASSERT_TRUE(messageText.open(QIODevice::WriteOnly));
    messageText.close();
    ui::Frm_Main& window = loaded();
    addSubscriber(QStringLiteral("Ann"));
    ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann"), QStringLiteral("hi")),
              0);

    forceScan(window);

    const auto* status = window.findChild<QListWidget*>(QStringLiteral("Status"));
    QStringList lines;
    for (int row = 0; row < status->count(); ++row)
        lines << status->item(row)->text();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("WinSock error 61, WSAECONNREFUSED: Connection refused")))
        << lines.join(QLatin1Char('\n')).toStdString();
}

// A scan held in the middle: bbsd is stopped (SIGSTOP) just before the scan's
// first library call after it has connected for the subscribers, so the
// engine's thread waits on the server while the window goes on.
class HeldScanTest : public LoadedWindowTest {
protected:
    void SetUp() override {
        LoadedWindowTest::SetUp();
        library().setCallObserver([this](const char* function) {
            {
                const std::lock_guard lock(m_callsMutex);
                m_calls << QString::fromLatin1(function);
            }
            if (std::strcmp(function, "AllocateNode") == 0 && !m_held.exchange(true))
                ::kill(pid_t(m_bbs.processId()), SIGSTOP);
        });
    }
    void TearDown() override {
        release();
        library().setCallObserver({});
        LoadedWindowTest::TearDown();
    }
    // "&Force Scan", back once the scan waits on the stopped server.
    void startHeldScan(ui::Frm_Main& window) {
        button(window, "Cmd_Scan")->click();
        while (!m_held)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
    }
    void release() {
        if (m_held && !std::exchange(m_released, true))
            ::kill(pid_t(m_bbs.processId()), SIGCONT);
    }
    void mark(const QString& event) {
        const std::lock_guard lock(m_callsMutex);
        m_calls << event;
    }
    QStringList calls() {
        const std::lock_guard lock(m_callsMutex);
        return m_calls;
    }
    static QStringList statusLines(ui::Frm_Main& window) {
        const auto* status = window.findChild<QListWidget*>(QStringLiteral("Status"));
        QStringList lines;
        for (int row = 0; row < status->count(); ++row)
            lines << status->item(row)->text();
        return lines;
    }
    static bool mentions(const QStringList& lines, const QString& name) {
        return lines.join(QLatin1Char('\n')).contains(name);
    }

private:
    // Long enough that a call to the stopped server does not time out first.
    ScopedEnvironment m_patience{"WCSRV_TIMEOUT_MS", "600000"};
    std::atomic<bool> m_held = false;
    bool m_released = false;
    std::mutex m_callsMutex;
    QStringList m_calls;
};

TEST_F(HeldScanTest, ACloseDuringAScanSaysSoAndUnloadsOnceTheEngineHasLetGo) {
    ui::Frm_Main& window = loaded();
    for (const char* name : {"Ann", "Bob", "Cy"})
        addSubscriber(QString::fromLatin1(name));
    QSignalSpy unloaded(&window, &ui::Frm_Main::unloaded);
    QStringList openAtUnload;
    QObject::connect(&window, &ui::Frm_Main::unloaded, [&] {
        mark(QStringLiteral("unloaded"));
        openAtUnload = QSqlDatabase::connectionNames().filter(QStringLiteral(".table."));
    });
    startHeldScan(window);

    answers = {MsgBox::Yes};
    EXPECT_FALSE(window.close());
    EXPECT_EQ(statusLines(window).value(statusLines(window).size() - 1),
              ui::Frm_Main::closingText());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(unloaded.count(), 0);
    // The window still answers while the engine waits on the server.
    window.Cmd_Stats_Click();
    EXPECT_NE(window.statsWindow(), nullptr);
    EXPECT_FALSE(window.close()) << "a second close while waiting";
    EXPECT_EQ(statusLines(window).count(ui::Frm_Main::closingText()), 1);

    release();
    ASSERT_TRUE(unloaded.wait(120000));
    settle();
    EXPECT_FALSE(window.isVisible());
    // Ended at its next step: not every subscriber was visited.
    EXPECT_FALSE(mentions(statusLines(window), QStringLiteral("Cy")))
        << statusLines(window).join(QLatin1Char('|')).toStdString();
    const QStringList seen = calls();
    EXPECT_LT(seen.lastIndexOf(QStringLiteral("AllocateNode")),
              seen.lastIndexOf(QStringLiteral("WildcatServerDeleteContext")));
    EXPECT_LT(seen.lastIndexOf(QStringLiteral("WildcatServerDeleteContext")),
              seen.indexOf(QStringLiteral("unloaded")))
        << seen.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(openAtUnload.isEmpty()) << "the engine's database was still open";
    SubscriberTable table;
    table.setDatabaseName(appFile(QStringLiteral("notify.mdb")));
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(HeldScanTest, ForceScanAndStopDuringAScanAreTakenAtItsNextStep) {
    ui::Frm_Main& window = loaded();
    for (const char* name : {"Ann", "Bob", "Cy"})
        addSubscriber(QString::fromLatin1(name));
    QSignalSpy scanned(&window.engine(), &Engine::scanFinished);
    startHeldScan(window);

    button(window, "Cmd_Scan")->click();
    button(window, "Cmd_Stopn")->click();
    settle();
    // Requests: nothing changes until the engine takes them.
    EXPECT_TRUE(look(window) == (Look{true, true, false, false, false})) << "while held";

    release();
    ASSERT_TRUE(scanned.wait(120000));
    settle();
    const QStringList lines = statusLines(window);
    EXPECT_EQ(lines.count(ScanScheduler::droppedRequestText()), 1)
        << lines.join(QLatin1Char('|')).toStdString();
    // Stop never cuts a scan short.
    EXPECT_TRUE(lines.contains(QStringLiteral("Cy Logged Out!")))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(look(window) == (Look{false, false, true, true, true})) << "stopped after it";
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Lbl_Emn"))->text(),
              QStringLiteral("Stopped"));
    EXPECT_EQ(scanned.count(), 1) << "the dropped Force Scan ran after all";
    // No further scan starts, however the minutes go.
    onEngine(window, [](Engine& engine) {
        for (int minute = 0; minute < 61; ++minute)
            engine.Timer1_Timer();
    });
    settle();
    EXPECT_EQ(scanned.count(), 1);
}

TEST_F(HeldScanTest, SettingsHandedOverDuringAScanAreReadAtTheNextScan) {
    ui::Frm_Main& window = loaded();
    for (const char* name : {"Ann", "Bob", "Cy"})
        addSubscriber(QString::fromLatin1(name));
    ASSERT_TRUE(
        QFile::copy(appFile(QStringLiteral("notify.mdb")), appFile(QStringLiteral("other.mdb"))));
    {
        SubscriberTable other;
        other.setDatabaseName(appFile(QStringLiteral("other.mdb")));
        other.Refresh();
        while (!other.Eof()) {
            other.Delete();
            other.MoveNext();
        }
    }
    addSubscriber(QStringLiteral("Dee"), QStringLiteral("other.mdb"));
    QSignalSpy scanned(&window.engine(), &Engine::scanFinished);
    startHeldScan(window);

    // What the setup dialog's Ok saves and hands over.
    settings().WriteSetting(QStringLiteral("Setup"), QStringLiteral("NInterval"),
                            QStringLiteral("15"));
    settings().WriteSetting(QStringLiteral("Setup"), QStringLiteral("DataPath"),
                            QStringLiteral("other.mdb"));
    window.setupClosed(QStringLiteral("15"), QStringLiteral("other.mdb"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("15"));

    release();
    ASSERT_TRUE(scanned.wait(120000));
    settle();
    QStringList lines = statusLines(window);
    EXPECT_TRUE(lines.contains(QStringLiteral("Cy Logged Out!")))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(mentions(lines, QStringLiteral("Dee")));
    EXPECT_EQ(onEngine(window, [](Engine& engine) { return engine.state().Txt_IV; }),
              QStringLiteral("15"));

    forceScan(window);
    lines = statusLines(window);
    EXPECT_TRUE(lines.contains(QStringLiteral("Dee Logged Out!")))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(mentions(lines, QStringLiteral("Ann")));
}

TEST_F(LoadedWindowTest, AMessageBoxDuringAScanWaitsForTheOperatorAfterEveryEarlierReport) {
    ui::Frm_Main& window = loaded();
    addSubscriber(QStringLiteral("Ann"));
    // The engine asks the operator in the middle of the scan, on its own
    // thread, as a procedure does.
    std::atomic<int> answered = -1;
    std::atomic<bool> asked = false;
    library().setCallObserver([&](const char* function) {
        if (std::strcmp(function, "AllocateNode") == 0 && !asked.exchange(true))
            answered = window.engine().events().messageBox(QStringLiteral("Go on?"), MsgBox::YesNo,
                                                           QString());
    });
    QStringList linesAtBox;
    QString wordAtBox;
    bool exitAtBox = true;
    const ui::MessageBoxHandler recording = ui::setMessageBoxHandler(
        [&](QWidget*, const QString& text, int style, const QString& title) {
            boxes.append({text, style, title});
            const auto* status = window.findChild<QListWidget*>(QStringLiteral("Status"));
            for (int row = 0; row < status->count(); ++row)
                linesAtBox << status->item(row)->text();
            wordAtBox = window.findChild<QLabel*>(QStringLiteral("Lbl_Emn"))->text();
            exitAtBox = button(window, "Cmd_Exit")->isEnabled();
            return int(MsgBox::No);
        });
    forceScan(window);
    ui::setMessageBoxHandler(recording);
    library().setCallObserver({});

    ASSERT_EQ(boxTexts(), QStringList{QStringLiteral("Go on?")});
    EXPECT_EQ(answered, MsgBox::No) << "the operator's answer is the engine's";
    // Everything the scan reported before it asked is shown when it asks,
    // and nothing it did after.
    EXPECT_TRUE(linesAtBox.join(QLatin1Char('|')).contains(QStringLiteral("Connected to Wildcat")))
        << linesAtBox.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(linesAtBox.contains(QStringLiteral("Ann Logged Out!")));
    EXPECT_NE(wordAtBox, captionOf(StateWord::Idle)) << "the scan's own word while it asks";
    EXPECT_FALSE(exitAtBox);
    // And the scan went on to its end after the answer.
    const auto* status = window.findChild<QListWidget*>(QStringLiteral("Status"));
    EXPECT_FALSE(status->findItems(QStringLiteral("Ann Logged Out!"), Qt::MatchExactly).isEmpty());
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Lbl_Emn"))->text(),
              captionOf(StateWord::Idle));
    EXPECT_TRUE(button(window, "Cmd_Exit")->isEnabled());
}

// The visible message box showing `text`.
QMessageBox* visibleBox(const QString& text) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box && box->isVisible() && box->text() == text)
            return box;
    }
    return nullptr;
}

const QString ExitQuestion = QStringLiteral("Are you sure you want to Exit?");

// A close (a signal, a logout) while a box the engine asked for during a scan
// is open: nobody may be there, so the box counts as cancelled and the scan
// ends at its next step.
TEST_F(LoadedWindowTest, ACloseAnswersTheEnginesOpenBoxAsCancelledAndEndsTheScan) {
    ui::Frm_Main& window = loaded();
    for (const char* name : {"Ann", "Bob", "Cy"})
        addSubscriber(QString::fromLatin1(name));
    ui::setMessageBoxHandler(nullptr);
    EngineReporter* events = &window.engine().events();
    std::atomic<int> answered = -1;
    std::atomic<bool> asked = false;
    library().setCallObserver([&](const char* function) {
        if (std::strcmp(function, "AllocateNode") == 0 && !asked.exchange(true))
            answered = events->messageBox(QStringLiteral("Go on?"), MsgBox::YesNo, QString());
    });
    QSignalSpy unloaded(&window, &ui::Frm_Main::unloaded);
    QElapsedTimer sinceClose;
    QTimer hand;
    hand.setInterval(20);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        QMessageBox* box = visibleBox(QStringLiteral("Go on?"));
        if (!sinceClose.isValid() && box) {
            sinceClose.start();
            window.unloadWithoutAsking();
        } else if (box && sinceClose.isValid() && sinceClose.elapsed() > 15000) {
            // Only a close that waits on the box for good comes here.
            box->reject();
        }
    });
    hand.start();
    button(window, "Cmd_Scan")->click();
    ASSERT_TRUE(unloaded.wait(60000));
    hand.stop();
    library().setCallObserver({});
    ASSERT_TRUE(sinceClose.isValid());
    EXPECT_LT(sinceClose.elapsed(), 10000) << "the close waited on a box nobody answered";
    EXPECT_EQ(answered, MsgBox::No);
    EXPECT_EQ(visibleBox(QStringLiteral("Go on?")), nullptr);
    EXPECT_FALSE(statusLinesOf(window).join(QLatin1Char('|')).contains(QStringLiteral("Cy")))
        << statusLinesOf(window).join(QLatin1Char('|')).toStdString();
}

// The close box's question, then a close without question while it is open
// (a signal, the tray's Exit): one close, and the question goes with it.
TEST_F(LoadedWindowTest, ACloseWithoutQuestionWhileTheQuestionIsOpenIsOneClose) {
    ui::Frm_Main& window = loaded();
    ui::setMessageBoxHandler(nullptr);
    QSignalSpy unloaded(&window, &ui::Frm_Main::unloaded);
    QElapsedTimer sinceSignal;
    QTimer hand;
    hand.setInterval(20);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        QMessageBox* question = visibleBox(ExitQuestion);
        if (!sinceSignal.isValid() && question) {
            sinceSignal.start();
            window.unloadWithoutAsking();
        } else if (question && sinceSignal.isValid() && sinceSignal.elapsed() > 5000) {
            // The operator comes back and says No: the close was lost.
            question->button(QMessageBox::No)->click();
        }
    });
    hand.start();
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    ASSERT_TRUE(unloaded.wait(20000)) << "the close was lost";
    settle();
    hand.stop();
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_LT(sinceSignal.elapsed(), 5000);
    EXPECT_EQ(visibleBox(ExitQuestion), nullptr);
    EXPECT_FALSE(window.isVisible());
}

// A close that waits for the scan, then the close box while it waits: one
// close, no question, and it is not lost when the scan ends meanwhile.
TEST_F(HeldScanTest, TheCloseBoxWhileACloseWaitsForTheScanIsOneClose) {
    ui::Frm_Main& window = loaded();
    for (const char* name : {"Ann", "Bob", "Cy"})
        addSubscriber(QString::fromLatin1(name));
    ui::setMessageBoxHandler(nullptr);
    QSignalSpy unloaded(&window, &ui::Frm_Main::unloaded);
    startHeldScan(window);
    window.unloadWithoutAsking();

    QStringList seen;
    int ticks = 0;
    int idleTicks = 0;
    QTimer hand;
    hand.setInterval(20);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        ++ticks;
        QMessageBox* question = visibleBox(ExitQuestion);
        if (question && !seen.contains(ExitQuestion))
            seen << ExitQuestion;
        // The scan ends while the question (if any) is open.
        if (question || ticks > 10)
            release();
        idleTicks = window.isScanning() ? 0 : idleTicks + 1;
        if (question && idleTicks > 10)
            question->button(QMessageBox::No)->click();
    });
    hand.start();
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    ASSERT_TRUE(unloaded.wait(30000)) << "the close was lost";
    settle();
    hand.stop();
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_TRUE(seen.isEmpty()) << "a second close asked again";
    EXPECT_FALSE(window.isVisible());
}

// The Statistics window, opened while the engine stops and after it has
// stopped: it opens, and nothing reaches for the gone engine.
TEST_F(LoadedWindowTest, TheStatisticsWindowOpensWhileAndAfterTheEngineStops) {
    ui::Frm_Main& window = loaded();
    QSignalSpy unloaded(&window, &ui::Frm_Main::unloaded);
    // Runs inside the stop, which lets this thread's events run while it waits.
    QTimer::singleShot(0, &window, [&window] {
        window.Cmd_Stats_Click();
        window.statsWindow()->close();
    });
    window.unloadWithoutAsking();
    settle();
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_EQ(window.statsWindow(), nullptr);
    window.Cmd_Stats_Click();
    ASSERT_NE(window.statsWindow(), nullptr);
    EXPECT_TRUE(window.statsWindow()->isVisible());
}

} // namespace
} // namespace quillon::test
