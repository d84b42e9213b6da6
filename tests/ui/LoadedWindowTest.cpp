// The main window loaded against a live bbsd, as the operator drives it: the
// buttons as the engine leaves them, Setup and its return, the database
// window, and the way the window ends.

#include "UiFixture.h"

#include "BbsServer.h"
#include "SmtpSink.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "core/MainWindowInterface.h"
#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"
#include "ui/setup/frm_Setup.h"
#include "ui/setup/frm_data.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <cstring>
#include <optional>

namespace quillon::test {
namespace {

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
    void addSubscriber(const QString& name) {
        ASSERT_GT(m_bbs.addUser(name, QStringLiteral("PW")), 0);
        SubscriberTable table;
        table.setDatabaseName(appFile(QStringLiteral("notify.mdb")));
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
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    const std::pair<const char*, QString> mail[] = {
        {"UseMail", QStringLiteral("0")},
        {"MailHost", QStringLiteral("127.0.0.1")},
        {"MailPort", QString::number(sink.port())},
        {"MailFromAddress", QStringLiteral("front desk@example.org")},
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
    EXPECT_TRUE(lines.contains(
        QStringLiteral("The sender address is not a plain mail address; nothing was sent")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(sink.mails().empty());
}

} // namespace
} // namespace quillon::test
