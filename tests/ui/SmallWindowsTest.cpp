// The statistics, about and splash windows.

#include "UiFixture.h"

#include "core/MainWindowInterface.h"
#include "core/Version.h"
#include "ui/Frm_Stats.h"
#include "ui/frmAbout.h"
#include "ui/frmSplash.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace quillon::test {
namespace {

// Label texts are compared with the values kept in the "Stats" section of the settings, so each
// test seeds that section first, then builds a window on the same settings object and checks both
// sides.
class StatsWindowTest : public UiTest {
protected:
    // The name must be the object name of a QLabel in the window: findChild gives null for an
    // unknown one and the result is dereferenced unchecked.
    static QString value(const ui::Frm_Stats& window, const char* name) {
        return window.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    // The default "(none)" tells a key that was never written from one holding "0".
    QString stored(const char* key) {
        return settings().ReadSetting(QStringLiteral("Stats"), QString::fromLatin1(key),
                                      QStringLiteral("(none)"));
    }
    void store(const char* key, const char* text) {
        settings().WriteSetting(QStringLiteral("Stats"), QString::fromLatin1(key),
                                QString::fromLatin1(text));
    }
};

TEST_F(StatsWindowTest, ShowsTheCountersAndTodayBeforeAnyClear) {
    // Seeded before the window is built, because the labels are filled by then. Activity,
    // MessagesFwd and Subscribers are left out on purpose: their labels must fall back to "0".
    store("Total", "12");
    store("Personal", "7");
    store("TotalSubscribers", "31");
    ui::Frm_Stats window(settings());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillon Utils - Stats"));
    const QString today = QDate::currentDate().toString(QStringLiteral("MM/dd/yyyy"));
    const std::pair<const char*, QString> rows[] = {
        {"Lbl_Date", today},
        {"Lbl_Total", QStringLiteral("12")},
        {"Lbl_Pm", QStringLiteral("7")},
        {"Lbl_Am", QStringLiteral("0")},
        {"Lbl_Mfwd", QStringLiteral("0")},
        {"Lbl_Nsub", QStringLiteral("0")},
        {"Lbl_Tsub", QStringLiteral("31")},
    };
    for (const auto& [name, text] : rows)
        EXPECT_EQ(value(window, name), text) << name;
    // Reading wrote nothing: the date is not stored until a clear.
    EXPECT_EQ(stored("Since"), QStringLiteral("(none)"));
}

TEST_F(StatsWindowTest, ClearStatsStartsAgainFromTodayAndKeepsTheTotalOfSubscribers) {
    // A date long past cannot be mistaken for today's, so the label check after the clear proves a
    // change.
    store("Since", "01/02/2003");
    // Every counter starts at a non-zero 5, so a reset to "0" shows, and so does the one value
    // that must survive.
    for (const char* key :
         {"Total", "Personal", "Activity", "MessagesFwd", "Subscribers", "TotalSubscribers"})
        store(key, "5");
    ui::Frm_Stats window(settings());
    EXPECT_EQ(value(window, "Lbl_Date"), QStringLiteral("01/02/2003"));

    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Cmd_Clear")), Qt::LeftButton);
    EXPECT_TRUE(boxes.isEmpty()) << "asked for confirmation";
    const QString today = ui::Frm_Stats::today();
    EXPECT_EQ(value(window, "Lbl_Date"), today);
    for (const char* name : {"Lbl_Total", "Lbl_Pm", "Lbl_Am", "Lbl_Mfwd", "Lbl_Nsub"})
        EXPECT_EQ(value(window, name), QStringLiteral("0")) << name;
    EXPECT_EQ(value(window, "Lbl_Tsub"), QStringLiteral("5"));

    EXPECT_EQ(stored("Since"), today);
    for (const char* key : {"Total", "Personal", "Activity", "MessagesFwd", "Subscribers"})
        EXPECT_EQ(stored(key), QStringLiteral("0")) << key;
    EXPECT_EQ(stored("TotalSubscribers"), QStringLiteral("5"));

    // The open window keeps what it read; a new opening reads the store again.
    store("Total", "9");
    EXPECT_EQ(value(window, "Lbl_Total"), QStringLiteral("0"));
    ui::Frm_Stats reopened(settings());
    EXPECT_EQ(value(reopened, "Lbl_Total"), QStringLiteral("9"));
    EXPECT_EQ(value(reopened, "Lbl_Date"), today);
}

TEST_F(StatsWindowTest, ExitClosesTheWindow) {
    ui::Frm_Stats window(settings());
    // Shown first, since a window that was never shown would pass the final check without any
    // click.
    window.show();
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Cmd_Exit")), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

class SplashTest : public ::testing::Test {
protected:
    // Returns a plain QWidget so that one helper serves the frame, the picture and the labels;
    // callers that need text cast to QLabel themselves.
    static QWidget* child(QWidget& window, const char* name) {
        return window.findChild<QWidget*>(QString::fromLatin1(name));
    }
};

TEST_F(SplashTest, AKeyClosesIt) {
    ui::frmSplash splash;
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    QTest::keyClick(&splash, Qt::Key_A);
    EXPECT_FALSE(splash.isVisible());
    // A QDialog's result starts as Rejected, so this shows that the key accepted the splash and
    // did not merely hide it.
    EXPECT_EQ(splash.result(), QDialog::Accepted);
}

TEST_F(SplashTest, AClickOnTheFrameClosesItButNotOnItsLabelsOrPicture) {
    ui::frmSplash splash;
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    // These clicks must come before the one on the frame, which ends the splash. The 2500 ms timer
    // is running meanwhile, so long waits added here would let it close the splash first.
    for (const char* name : {"lblProductName", "lblVersion", "Label1", "imgLogo"}) {
        QTest::mouseClick(child(splash, name), Qt::LeftButton);
        EXPECT_TRUE(splash.isVisible()) << "closed by a click on " << name;
    }
    QWidget* frame = child(splash, "Frame1");
    // Without a position mouseClick aims at the centre, where a child may lie. This point is 4
    // pixels in from the left and bottom edges: in a frame 200 high, y is 196.
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(4, frame->height() - 4));
    EXPECT_FALSE(splash.isVisible());
}

TEST_F(SplashTest, ItClosesByItselfAfterTwoAndAHalfSecondsAndShowsTheVersion) {
    ui::frmSplash splash;
    EXPECT_EQ(static_cast<QLabel*>(child(splash, "lblVersion"))->text(), Version::versionText());
    EXPECT_EQ(static_cast<QLabel*>(child(splash, "lblProductName"))->text(), ProgramTitle);
    EXPECT_EQ(static_cast<QLabel*>(child(splash, "Label1"))->text(),
              QStringLiteral("Click Me to continue!"));
    EXPECT_EQ(splash.timer().interval(), 2500);
    EXPECT_TRUE(splash.timer().isActive());
    // Never early: a coarse timer may fire 5% before its 2.5 seconds.
    EXPECT_EQ(splash.timer().timerType(), Qt::PreciseTimer);
    // The modal way start-up runs it: nothing but the timer closes it here.
    EXPECT_EQ(splash.exec(), QDialog::Accepted);
}

TEST_F(SplashTest, ItIsCentredOnTheScreenNotOnTheWindowThatIsNotPlacedYet) {
    // The main window as start-up has it when the splash comes: not placed.
    QWidget mainWindow;
    // Centring on this parent would put the splash near (220, 139); on a 1280x800 screen the
    // centre is (639, 399), so the two outcomes are far apart.
    mainWindow.setGeometry(0, 0, 441, 280);
    ui::frmSplash splash(&mainWindow);
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The slack of 2 is the x and y differences added together, enough for a pixel of rounding on
    // each axis.
    EXPECT_LE((splash.frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

class AboutWindowTest : public UiTest {
protected:
    // PATH is replaced, not extended, by a bin directory under the test's own application
    // directory, so a viewer installed on the machine cannot be found.
    void SetUp() override {
        UiTest::SetUp();
        // Saved ahead of the assertion because TearDown runs even when SetUp fails, and it writes
        // this value back.
        m_savedPath = qgetenv("PATH");
        ASSERT_TRUE(QDir(appDir()).mkpath(QStringLiteral("bin")));
        qputenv("PATH", QFile::encodeName(appFile(QStringLiteral("bin"))));
    }
    void TearDown() override {
        // The environment belongs to the whole process, so later tests would otherwise inherit the
        // narrowed PATH.
        qputenv("PATH", m_savedPath);
        UiTest::TearDown();
    }

private:
    QByteArray m_savedPath;
};

TEST_F(AboutWindowTest, ShowsTitleVersionAndTheUnavailableMessageWithoutAViewer) {
    ui::frmAbout about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Quillon Utils"));
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("lblVersion"))->text(),
              Version::versionText());
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), ProgramTitle);
    auto* ok = about.findChild<QPushButton*>(QStringLiteral("cmdOK"));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(about.findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->text(),
              QStringLiteral("&System Info..."));

    // The bin directory on PATH is still empty here, which leads to the message instead of a
    // started program.
    QTest::mouseClick(about.findChild<QPushButton*>(QStringLiteral("cmdSysInfo")), Qt::LeftButton);
    // Fatal on a mismatch, because the next lines index the first box.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("System Information Is Unavailable At This Time"));
    EXPECT_EQ(boxes[0].style, MsgBox::OkOnly);

    about.show();
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(AboutWindowTest, SystemInfoStartsAViewerFoundOnThePath) {
    const QString marker = appFile(QStringLiteral("viewer-ran"));
    QFile script(appFile(QStringLiteral("bin/hardinfo")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script names touch by its full path, as PATH holds only the test's bin directory. The
    // single quotes keep a marker path with spaces in one piece.
    script.write("#!/bin/sh\n/usr/bin/touch '" + QFile::encodeName(marker) + "'\n");
    // Closing flushes the text, and Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    // Without the owner's execute bit the file could not be started as a program.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ui::frmAbout about;
    about.cmdSysInfo_Click();
    EXPECT_TRUE(boxes.isEmpty());
    QElapsedTimer clock;
    clock.start();
    // The viewer is a separate process, so the marker may appear some time after the call returns.
    // Polling every 50 ms stops as soon as it exists and gives up after 10 seconds; qWait keeps
    // events moving meanwhile.
    while (!QFile::exists(marker) && clock.elapsed() < 10000)
        QTest::qWait(50);
    EXPECT_TRUE(QFile::exists(marker));
}

} // namespace
} // namespace quillon::test
