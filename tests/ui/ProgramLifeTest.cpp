// The windowed program's life as an operator meets it: it always ends when
// told to, whatever dialog is open or whatever signal it gets, and a second
// start brings the first back.

#include "UiFixture.h"

#include "BbsServer.h"

#include "core/MainWindowInterface.h"
#include "engine/ProgramStart.h"
#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"
#include "ui/WindowedProgram.h"
#include "ui/setup/frm_Setup.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <functional>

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

} // namespace
} // namespace quillon::test
