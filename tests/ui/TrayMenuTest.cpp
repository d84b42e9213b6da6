// The tray icon as the operator meets it: clicks reach the tray icon control
// through the desktop tray's activations, and the main window answers the
// control's events with its pop-up menu and the way back from the tray.

#include "UiFixture.h"

#include "ui/Frm_Stats.h"
#include "ui/frmAbout.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

namespace quillon::test {
namespace {

// Plays the operator by emitting the tray icon's activation signal, so no real tray has to deliver
// clicks. Tests load a window, minimise it, click, and then look at the window, its menu or its
// status list.
class TrayMenuTest : public UiTest {
protected:
    // The icon the control put into the desktop tray for this window.
    QSystemTrayIcon* trayIcon() {
        // The icon is looked up among the application's children by its tip, as the window offers
        // no direct access to it. Null means that no icon with that tip exists.
        for (QSystemTrayIcon* icon : qApp->findChildren<QSystemTrayIcon*>()) {
            if (icon->toolTip() == QStringLiteral("Quillon Notify"))
                return icon;
        }
        return nullptr;
    }

    // Boxes recorded while loading are dropped, so a test that looks at `boxes` sees just what its
    // own steps caused.
    ui::Frm_Main& loadedWindow(ui::TrayKind kind) {
        ui::Frm_Main& window = makeWindow(kind);
        window.Form_Load();
        boxes.clear();
        return window;
    }

    // Emits the signal the desktop would cause and lets the reactions run. If there is no icon,
    // the assertion leaves this helper with a failure, but the test goes on.
    void click(QSystemTrayIcon::ActivationReason reason) {
        QSystemTrayIcon* icon = trayIcon();
        ASSERT_NE(icon, nullptr);
        Q_EMIT icon->activated(reason);
        settle();
    }

    static void minimise(ui::Frm_Main& window) {
        window.showMinimized();
        settle();
    }

    static QStringList captions(const QMenu& menu) {
        QStringList texts;
        for (const QAction* action : menu.actions())
            texts << action->text();
        return texts;
    }
};

TEST_F(TrayMenuTest, TheLoadedWindowPutsItsIconWithItsTipIntoTheTray) {
    ui::Frm_Main& window = loadedWindow(ui::TrayKind::SystemTray);
    ASSERT_NE(window.trayControl(), nullptr) << "the tray icon control did not load";
    // The control is known here as a plain widget, so its state is read as a property by name. A
    // misspelt name would give an invalid variant, which reads as false.
    EXPECT_EQ(window.trayControl()->property("InTray").toBool(), true);
    QSystemTrayIcon* icon = trayIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->icon().isNull());
}

TEST_F(TrayMenuTest, MinimisingHidesTheWindowAndOpenProgramInTheMenuBringsItBack) {
    ui::Frm_Main& window = loadedWindow(ui::TrayKind::SystemTray);
    minimise(window);
    EXPECT_FALSE(window.isVisible());

    click(QSystemTrayIcon::Context);
    QMenu& menu = window.trayMenu();
    ASSERT_TRUE(menu.isVisible());
    // The comparison covers the order as well as the captions, so moving an entry in the menu
    // fails here.
    EXPECT_EQ(captions(menu), (QStringList{QStringLiteral("Exit Program"), QStringLiteral("About"),
                                           QStringLiteral("Show Stats"), QStringLiteral("Cancel"),
                                           QStringLiteral("Open Program")}));
    ASSERT_NE(menu.defaultAction(), nullptr);
    EXPECT_EQ(menu.defaultAction()->text(), QStringLiteral("Open Program"));

    // Triggering an action from code does not close an open pop-up as a click would, so the menu
    // is hidden by hand.
    menu.defaultAction()->trigger();
    menu.hide();
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

// The menu belongs to the context click and restoring to the double click. The two other clicks
// must leave both the window and the menu hidden.
TEST_F(TrayMenuTest, LeftAndMiddleClicksDoNothingInASystemTrayAndADoubleClickRestores) {
    ui::Frm_Main& window = loadedWindow(ui::TrayKind::SystemTray);
    minimise(window);
    click(QSystemTrayIcon::Trigger);
    click(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.trayMenu().isVisible());

    click(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    // Once more while shown: it stays shown, in its normal state.
    click(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

// The same plain click that a system tray ignores restores the window in this kind of tray,
// without opening the menu.
TEST_F(TrayMenuTest, InAStatusNotifierTrayTheActivationClickRestores) {
    ui::Frm_Main& window = loadedWindow(ui::TrayKind::StatusNotifier);
    minimise(window);
    EXPECT_FALSE(window.isVisible());
    click(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.trayMenu().isVisible());
}

// Two different causes leave the window without an icon: no tray at all, or a control that fails
// to load. Both must keep the window visible but give different reasons.
TEST_F(TrayMenuTest, WithoutAnIconShownMinimisingKeepsTheWindowAndSaysWhyOnce) {
    struct Case {
        const char* situation;
        ui::TrayKind tray;
        bool controlLoads;
        QString reason;
    };
    const Case cases[] = {
        {"no notification area", ui::TrayKind::None, true,
         QStringLiteral("No notification area: the window stays in the taskbar.")},
        {"a tray, but libkestrin missing", ui::TrayKind::SystemTray, false,
         QStringLiteral(
             "The tray icon control could not be loaded: the window stays in the taskbar.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        ui::MainWindowOptions options;
        if (!c.controlLoads) {
            // Follows the factory's way of reporting failure: a null widget and the cause in
            // `error`. The status line expected above is the window's own wording, not this text.
            options.makeTrayControl = [](QWidget*, QString* error) -> QWidget* {
                *error = QStringLiteral("libkestrin.so.1: cannot open shared object file");
                return nullptr;
            };
        }
        ui::Frm_Main& window = makeWindow(c.tray, options);
        window.Form_Load();
        auto* status = window.findChild<QListWidget*>(QStringLiteral("Status"));
        // The old count is also the index of the next line. With 3 lines before, the count must
        // become 4 and the reason is item 3.
        const int before = status->count();
        minimise(window);
        window.showNormal();
        settle();
        // The second minimising, after a restore, must not add the reason again, so the count
        // below may grow by one in total.
        minimise(window);
        EXPECT_TRUE(window.isVisible());
        ASSERT_EQ(status->count(), before + 1);
        EXPECT_EQ(status->item(before)->text(), c.reason);
    }
}

TEST_F(TrayMenuTest, MenuItemsOpenTheWindowsCancelDoesNothingAndExitDoesNotAsk) {
    ui::Frm_Main& window = loadedWindow(ui::TrayKind::SystemTray);
    minimise(window);
    QSignalSpy unloaded(&window, &ui::Frm_Main::unloaded);
    // Opens the menu as the operator would and picks an entry by object name, not caption. The
    // menu is hidden afterwards so that the next choice starts from a closed one.
    const auto choose = [&](const char* name) {
        click(QSystemTrayIcon::Context);
        auto* action = window.trayMenu().findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
        window.trayMenu().hide();
        settle();
    };

    choose("Mnu_Pop_Unload");
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.aboutWindow(), nullptr);

    choose("MnuPop_frm_about");
    ASSERT_NE(window.aboutWindow(), nullptr);
    EXPECT_TRUE(window.aboutWindow()->isVisible());
    choose("MnuPop_Frm_Show");
    ASSERT_NE(window.statsWindow(), nullptr);
    EXPECT_TRUE(window.statsWindow()->isVisible());

    // Closing them while the main window is in the tray ends nothing.
    window.aboutWindow()->close();
    // Both windows are closed while the main window is hidden, when the toolkit could take the
    // last visible window's closing as the program's end. Settling then runs deferred deletions,
    // after which the about window's pointer must be null.
    window.statsWindow()->close();
    settle();
    EXPECT_EQ(window.aboutWindow(), nullptr);
    EXPECT_EQ(unloaded.count(), 0);
    EXPECT_FALSE(window.isUnloaded());

    choose("MnuPop_Frm_Exit");
    EXPECT_EQ(unloaded.count(), 1);
    // Loading cleared the recorded boxes and the earlier choices add none, so an empty list shows
    // that leaving raised no question.
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(window.trayControl()->property("InTray").toBool(), false);
}

// Compares pointers, so a second window with the same content would fail.
TEST_F(TrayMenuTest, OpeningAWindowTwiceShowsTheSameOne) {
    ui::Frm_Main& window = loadedWindow(ui::TrayKind::SystemTray);
    window.Cmd_Stats_Click();
    ui::Frm_Stats* first = window.statsWindow();
    window.Cmd_Stats_Click();
    EXPECT_EQ(window.statsWindow(), first);
    window.Cmd_About_Click();
    ui::frmAbout* about = window.aboutWindow();
    window.Cmd_About_Click();
    EXPECT_EQ(window.aboutWindow(), about);
}

} // namespace
} // namespace quillon::test
