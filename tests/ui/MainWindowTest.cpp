// The main window as the engine and the operator meet it: its controls, the
// button states the engine sets, the timers, the load and the close sequence.

#include "UiFixture.h"

#include "BbsServer.h"

#include "core/MainWindowInterface.h"
#include "core/Version.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

namespace quillon::test {
namespace {

using Button = MainWindowInterface::Button;

// Controls are looked up by object name, so a renamed one shows up as a failing test, not as a
// compile error. A test that drives the engine does so through onEngine() and then reads the
// widgets.
class MainWindowTest : public UiTest {
protected:
    // A missing button is reported by name but still returned as null: an ASSERT cannot be used in
    // a function that returns a value. A caller that dereferences the result crashes after that
    // report.
    QPushButton* button(const char* name) {
        auto* found = window().findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    const QTimer* timer(const char* name) { return engineTimer(window(), name); }
    // The label must exist: the lookup is dereferenced unchecked.
    QString labelText(const char* name) {
        return window().findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    ui::Frm_Main& window() { return *m_window; }
    // The base set-up runs first, as makeWindow() belongs to it. The window is only borrowed here;
    // this class never deletes it.
    void SetUp() override {
        UiTest::SetUp();
        m_window = &makeWindow();
    }

    // Visible and enabled of Stop, Start, Force Scan, Setup, Database, Exit.
    struct Look {
        // The order is part of the contract: look() and the expected rows fill these by position,
        // and the compiler cannot notice two swapped bools.
        bool stopShown, startShown, scan, setup, data, exit;
        bool operator==(const Look&) const = default;
    };
    Look look() {
        // isVisibleTo() tells whether the button would show if the window did. isVisible() would
        // be false for both buttons here, because the state test never shows the window.
        return {button("Cmd_Stopn")->isVisibleTo(m_window),
                button("Cmd_Runn")->isVisibleTo(m_window),
                button("Cmd_Scan")->isEnabled(),
                button("Cmd_Setup")->isEnabled(),
                button("Cmd_Data")->isEnabled(),
                button("Cmd_Exit")->isEnabled()};
    }

private:
    // Null until SetUp() has run, so window() must not be called earlier.
    ui::Frm_Main* m_window = nullptr;
};

TEST_F(MainWindowTest, ControlsSitAtTheirPlacesWithTheirTexts) {
    struct Row {
        const char* name;
        QString text;
        // Read as x, y, width and height in twips, at 15 twips to the pixel.
        QRect twips;
    };
    // Stop Notify and Start Notify share one rectangle, since only one of them is shown at a time.
    // The slightly smaller sizes matter after the division: 1095 / 15 is 73 pixels, but 1092 / 15
    // is cut to 72, and 372 / 15 to 24 where 375 gives 25.
    const Row rows[] = {
        {"Cmd_Stopn", QStringLiteral("Stop Notify"), {5520, 120, 1095, 375}},
        {"Cmd_Runn", QStringLiteral("Start &Notify"), {5520, 120, 1095, 375}},
        {"Cmd_Scan", QStringLiteral("&Force Scan"), {5520, 600, 1095, 375}},
        {"Cmd_Setup", QStringLiteral("&Setup"), {5520, 1080, 1095, 375}},
        {"Cmd_Data", QStringLiteral("&Database"), {5520, 1560, 1092, 372}},
        {"Cmd_Stats", QStringLiteral("S&tatistics"), {5520, 2040, 1095, 375}},
        {"Cmd_About", QStringLiteral("&About"), {5520, 2520, 1092, 372}},
        {"Cmd_Exit", QStringLiteral("E&xit Program"), {5520, 3000, 1095, 375}},
    };
    // Every place is below the title band; the offsets between controls are the design's.
    const int band = window().findChild<QWidget*>(QStringLiteral("graTitle1"))->height();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QPushButton* control = button(row.name);
        EXPECT_EQ(control->text(), row.text);
        // For Cmd_Scan this gives x = 5520 / 15 = 368 and y = band + 600 / 15 = band + 40, in a
        // size of 73 by 25. The band moves controls down only, never sideways.
        EXPECT_EQ(control->geometry(), QRect(row.twips.x() / 15, band + row.twips.y() / 15,
                                             row.twips.width() / 15, row.twips.height() / 15));
    }
    const auto* status = window().findChild<QListWidget*>(QStringLiteral("Status"));
    EXPECT_EQ(status->geometry(), QRect(0, band, 5415 / 15, 2352 / 15));
    EXPECT_EQ(labelText("Label1"), QStringLiteral("Program Status"));
    EXPECT_EQ(labelText("Label3"), QStringLiteral("Scan Interval"));
    EXPECT_EQ(labelText("Lbl_Emn"), QStringLiteral("Idle"));
    // A new window has both timers set to one minute but idle; they run only once the engine
    // switches them on.
    EXPECT_FALSE(timer("Timer1")->isActive());
    EXPECT_FALSE(timer("Timer2")->isActive());
    EXPECT_EQ(timer("Timer1")->interval(), 60000);
    EXPECT_EQ(timer("Timer2")->interval(), 60000);
}

// The steps build on each other in one window: a step changes only what it names, and the rest of
// its expected look is carried over from the step before. Reordering or removing a step therefore
// changes what the later ones must expect.
TEST_F(MainWindowTest, ButtonsFollowTheEnginesStatesThroughStartStopAndScans) {
    // What the engine tells the window in each situation, and what shows then.
    struct Step {
        const char* situation;
        std::function<void(MainWindowInterface&)> engine;
        Look expected;
    };
    // Force Scan and Database are opposites here: scan = false leaves the database open to the
    // operator, scan = true offers the scan and locks the database.
    const auto stopped = [](MainWindowInterface& w, bool scan) {
        w.setButtonVisible(Button::StopNotify, false);
        w.setButtonVisible(Button::StartNotify, true);
        w.setButtonEnabled(Button::ForceScan, scan);
        w.setButtonEnabled(Button::Setup, true);
        w.setButtonEnabled(Button::Database, !scan);
    };
    // The first row sends nothing, so it pins the look the window is built with. "during a scan"
    // only turns Exit off, and "after the scan" turns it on again through setExitEnabled(), which
    // must act on the same button.
    const Step steps[] = {
        {"design", [](MainWindowInterface&) {}, {true, false, true, true, false, true}},
        {"stopped by Stop Notify",
         [&](MainWindowInterface& w) { stopped(w, false); },
         {false, true, false, true, true, true}},
        {"running after Start Notify",
         [](MainWindowInterface& w) {
             w.setButtonVisible(Button::StartNotify, false);
             w.setButtonVisible(Button::StopNotify, true);
             w.setButtonEnabled(Button::ForceScan, true);
             w.setButtonEnabled(Button::Setup, false);
             w.setButtonEnabled(Button::Database, false);
         },
         {true, false, true, false, false, true}},
        {"during a scan",
         [](MainWindowInterface& w) { w.setButtonEnabled(Button::Exit, false); },
         {true, false, true, false, false, false}},
        {"after the scan",
         [](MainWindowInterface& w) { w.setExitEnabled(true); },
         {true, false, true, false, false, true}},
        {"stopped at start-up",
         [&](MainWindowInterface& w) { stopped(w, true); },
         {false, true, true, true, false, true}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.situation);
        // look() reads the widgets straight after this call without settle(), so the reports must
        // have reached the window by the time onEngine() returns.
        onEngine(window(), [&](Engine& engine) { step.engine(engine.events()); });
        // A failure names the situation through the trace, but not which of the six values
        // differs.
        EXPECT_TRUE(look() == step.expected);
    }
}

TEST_F(MainWindowTest, TheEngineSwitchesTheTimersAndTheLabels) {
    // The engine's reports, made on its own thread.
    const auto engine = [this](auto report) {
        // The report's own result is passed back, which the message box checks below depend on.
        return onEngine(window(), [&](Engine& running) { return report(running.events()); });
    };
    engine([](EngineReporter& r) { r.setScanTimerEnabled(true); });
    engine([](EngineReporter& r) { r.setActivityTimerEnabled(true); });
    EXPECT_TRUE(timer("Timer1")->isActive());
    EXPECT_TRUE(timer("Timer2")->isActive());
    // Only one timer is switched off, to show that the two are independent.
    engine([](EngineReporter& r) { r.setScanTimerEnabled(false); });
    EXPECT_FALSE(timer("Timer1")->isActive());
    EXPECT_TRUE(timer("Timer2")->isActive());

    engine([](EngineReporter& r) { r.setStateWord(StateWord::Stopped); });
    EXPECT_EQ(labelText("Lbl_Emn"), captionOf(StateWord::Stopped));
    engine([](EngineReporter& r) { r.setMailerLine(QStringLiteral("250 OK")); });
    EXPECT_EQ(labelText("Label2"), QStringLiteral("250 OK"));
    engine([](EngineReporter& r) { r.addStatus(QStringLiteral("one")); });
    engine([](EngineReporter& r) { r.addStatus(QStringLiteral("two")); });
    auto* status = window().findChild<QListWidget*>(QStringLiteral("Status"));
    // Fatal on purpose: item(1) is null when there are fewer than two lines.
    ASSERT_EQ(status->count(), 2);
    EXPECT_EQ(status->item(1)->text(), QStringLiteral("two"));
    engine([](EngineReporter& r) { r.clearStatus(); });
    EXPECT_EQ(status->count(), 0);

    // An empty title is passed, and the box must carry the program's title instead.
    EXPECT_EQ(engine([](EngineReporter& r) {
                  return r.messageBox(QStringLiteral("text"), MsgBox::OkOnly, QString());
              }),
              MsgBox::Ok);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, ProgramTitle);
    // The operator's answer is the engine's.
    answers = {MsgBox::No};
    EXPECT_EQ(engine([](EngineReporter& r) {
                  return r.messageBox(QStringLiteral("sure?"), MsgBox::YesNo, QString());
              }),
              MsgBox::No);
    // The count runs on from the box above, so the second question added exactly one.
    EXPECT_EQ(boxes.size(), 2);
}

TEST_F(MainWindowTest, LoadShowsTheCaptionTheReadyLinesAndReportsAnUnopenableDatabase) {
    BbsServer bbs;
    ASSERT_TRUE(bbs.start()) << bbs.error().toStdString();
    ASSERT_GT(bbs.addUser(QStringLiteral("Quillon Notify"), QStringLiteral("BRAMBLE")), 0);
    // Written before Form_Load(), so that the load finds the test's server.
    settings().WriteSetting(QStringLiteral("Setup"), QStringLiteral("WChostname"), bbs.address());
    // Only an unreachable server is ruled out. Other results are accepted, because this set-up
    // deliberately has no database path.
    EXPECT_NE(window().Form_Load(), Engine::StartUp::ServerUnreachable);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().windowTitle(), Version::mainWindowCaption());
    auto* status = window().findChild<QListWidget*>(QStringLiteral("Status"));
    ASSERT_GE(status->count(), 1);
    EXPECT_EQ(status->item(0)->text(), QStringLiteral("Quillon Utils Ready!"));
    EXPECT_EQ(labelText("Label2"), QStringLiteral("Internal Mailer Ready!"));
    EXPECT_EQ(labelText("Label4"), window().engine().state().Txt_IV);
    // No database path is set: the binding's error goes to the log and to a box.
    EXPECT_TRUE(
        errorLogText().contains(QStringLiteral("- DATABASE ERROR, Data error event hit err:")))
        << errorLogText().toStdString();
    EXPECT_FALSE(boxes.isEmpty());
}

TEST_F(MainWindowTest, TheCloseBoxAsksAndNoKeepsEverythingRunning) {
    window().show();
    // The scan timer is started so that the refused close can be seen to leave it running and the
    // accepted one to stop it.
    onEngine(window(), [](Engine& engine) { engine.setScanTimerEnabled(true); });
    QSignalSpy unloaded(&window(), &ui::Frm_Main::unloaded);

    answers = {MsgBox::No};
    EXPECT_FALSE(window().close());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Are you sure you want to Exit?"));
    EXPECT_EQ(boxes[0].style, MsgBox::YesNo);
    EXPECT_EQ(boxes[0].title, ProgramTitle);
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(timer("Timer1")->isActive());
    EXPECT_EQ(unloaded.count(), 0);

    answers = {MsgBox::Yes};
    // The same window is asked again after the refusal, so a No must not use up the question. The
    // box count reaches 2 while unloaded fires once.
    EXPECT_TRUE(window().close());
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(timer("Timer1")->isActive());
    EXPECT_EQ(unloaded.count(), 1);
}

TEST_F(MainWindowTest, ExitProgramClosesWithoutAsking) {
    window().show();
    QSignalSpy unloaded(&window(), &ui::Frm_Main::unloaded);
    QTest::mouseClick(button("Cmd_Exit"), Qt::LeftButton);
    EXPECT_TRUE(boxes.isEmpty());
    // Checked without settle(): the unload happens within the click itself.
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_TRUE(window().isUnloaded());
}

TEST_F(MainWindowTest, ACloseDuringAScanWaitsForTheScanToEnd) {
    window().show();
    QSignalSpy unloaded(&window(), &ui::Frm_Main::unloaded);
    // No real scan runs. The flag and the signal together put the window into the state it has
    // during one.
    onEngine(window(), [](Engine& engine) {
        engine.state().ScanRunning = true;
        Q_EMIT engine.scanStarted();
    });

    answers = {MsgBox::Yes};
    // False although the answer was Yes: the close is postponed, and the engine is asked to stop
    // instead.
    EXPECT_FALSE(window().close());
    EXPECT_TRUE(onEngine(window(), [](Engine& engine) { return engine.stopRequested(); }));
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(unloaded.count(), 0);

    // The scan ends at its next point where events run and says so.
    onEngine(window(), [](Engine& engine) { engine.state().ScanRunning = false; });
    // The running flag is cleared before this signal, so the postponed close no longer finds a
    // scan in progress.
    Q_EMIT window().engine().scanFinished();
    EXPECT_EQ(unloaded.count(), 0) << "closed inside the scan's own calls";
    // The unload is queued, and it runs only when events are processed here.
    settle();
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(boxes.size(), 1) << "asked a second time";
}

// The counterpart of the test above: scanFinished closes the window only if a close was waiting
// for it.
TEST_F(MainWindowTest, AScanThatEndsWithoutACloseLeavesTheWindowAlone) {
    window().show();
    QSignalSpy unloaded(&window(), &ui::Frm_Main::unloaded);
    Q_EMIT window().engine().scanFinished();
    settle();
    EXPECT_EQ(unloaded.count(), 0);
    EXPECT_TRUE(window().isVisible());
}

TEST_F(MainWindowTest, EnterPressesStopNotifyUnlessAnotherButtonHasTheFocus) {
    window().show();
    QSignalSpy stop(button("Cmd_Stopn"), &QPushButton::clicked);
    QSignalSpy scan(button("Cmd_Scan"), &QPushButton::clicked);
    button("Cmd_Scan")->setFocus();
    // Return presses the focused button, and Stop Notify must not be pressed along with it.
    QTest::keyClick(button("Cmd_Scan"), Qt::Key_Return);
    EXPECT_EQ(scan.count(), 1);
    EXPECT_EQ(stop.count(), 0);
    // Last, as stopping disables "&Force Scan".
    window().findChild<QListWidget*>(QStringLiteral("Status"))->setFocus();
    // With the focus in the list no button claims the key, so it falls to Stop Notify.
    QTest::keyClick(&window(), Qt::Key_Return);
    EXPECT_EQ(stop.count(), 1);
}

TEST_F(MainWindowTest, ACancelledLogoutLeavesTheCloseQuestionOn) {
    window().show();
    // The desktop asks to save the session, then the operator cancels the logout.
    window().sessionEnding();
    settle();
    answers = {MsgBox::No};
    EXPECT_FALSE(window().close());
    // The whole list is compared, which also proves that the session's end put up no box of its
    // own.
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Are you sure you want to Exit?")});
    EXPECT_TRUE(window().isVisible());
}

TEST_F(MainWindowTest, TheStatusListFollowsTheNewestLineUnlessTheOperatorScrolledUp) {
    window().show();
    auto* status = window().findChild<QListWidget*>(QStringLiteral("Status"));
    const auto add = [this](int from, int to) {
        onEngine(window(), [&](Engine& running) {
            for (int n = from; n < to; ++n)
                running.events().addStatus(QStringLiteral("line %1").arg(n));
        });
        settle();
    };
    const auto shown = [status](int row) {
        // The whole row must lie inside the viewport; one that is partly cut off counts as not
        // shown.
        return status->viewport()->rect().contains(status->visualItemRect(status->item(row)));
    };
    add(0, 40);
    EXPECT_TRUE(shown(39)) << "the newest line is below the visible area";
    // Proves that 40 lines overflow the list. Without that, the newest line would be visible even
    // if nothing scrolled.
    EXPECT_FALSE(shown(0));

    // Scrolled up to read: new lines leave the view where the operator put it.
    status->scrollToTop();
    add(40, 60);
    EXPECT_TRUE(shown(0));
    EXPECT_FALSE(shown(59));

    // Back at the end: it follows again.
    status->scrollToBottom();
    add(60, 80);
    EXPECT_TRUE(shown(79));
}

TEST_F(MainWindowTest, EveryButtonCaptionFitsItsButton) {
    window().show();
    // Hidden buttons are found too, so Start Notify is measured although Stop Notify covers its
    // place.
    for (QPushButton* control : window().findChildren<QPushButton*>()) {
        SCOPED_TRACE(control->objectName().toStdString());
        QStyleOptionButton option;
        option.initFrom(control);
        option.text = control->text();
        // The style's own margins and frame are taken off, leaving the width the caption can
        // really use.
        const QRect room =
            control->style()->subElementRect(QStyle::SE_PushButtonContents, &option, control);
        // The mnemonic flag keeps the ampersand out of the width: "&Setup" is measured as "Setup".
        const int caption =
            control->fontMetrics().size(Qt::TextShowMnemonic, control->text()).width();
        EXPECT_LE(caption, room.width());
        // A caption must not be made to fit by shrinking its font below 7 points.
        EXPECT_GE(control->font().pointSizeF(), 7.0);
    }
}

} // namespace
} // namespace quillon::test
