// notify the way a desktop user meets it: started on an X display with a
// window manager and a tray host, minimised into the tray, and brought back
// with a right click on its icon and "Open Program".

#include "BbsServer.h"
#include "TestEnvironment.h"
#include "XDesktop.h"

#include "core/SettingsStore.h"

#include <QDir>
#include <QThread>

#include <memory>
#include <optional>

namespace quillon::test {
namespace {

constexpr int WindowTimeoutMs = 120000;
constexpr int MenuTimeoutMs = 10000;
const QString MainWindowName = QStringLiteral("^Quillon Utils  v\\. ");
const QString MessageBoxName = QStringLiteral("^Quillon Utils$");

class RealDesktopTest : public TestEnvironment {
protected:
    void SetUp() override {
        TestEnvironment::SetUp();
        const XDesktop::Options options{.windowManager = true, .tray = true};
        const QStringList missing = XDesktop::missingTools(options);
        ASSERT_TRUE(missing.isEmpty())
            << missing.join(QLatin1Char(' ')).toStdString()
            << " missing (Debian packages xvfb, xauth, trayer, xdotool, x11-utils, openbox)";
        ASSERT_TRUE(m_desktop.start(options)) << m_desktop.error().toStdString();

        // A server with the notify account, and the settings of a finished setup.
        ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Quillon Notify"), QStringLiteral("BRAMBLE")), 0)
            << m_bbs.error().toStdString();
        SettingsStore settings(nullptr);
        const std::pair<const char*, QString> setup[] = {
            {"Numerics", QStringLiteral("1")},
            {"WChostname", m_bbs.address()},
            {"DataPath", QStringLiteral("notify.mdb")},
            {"NInterval", QStringLiteral("60")},
        };
        for (const auto& [key, value] : setup)
            settings.WriteSetting(QStringLiteral("Setup"), QString::fromLatin1(key), value);
    }

    void startNotify() {
        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QUILLON_HOME"), appDir());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        env.insert(QStringLiteral("WCSRV_KEY_FILE"), m_bbs.keyFile());
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        m_notify = std::make_unique<Child>(builtFile(QStringLiteral("notify")), QStringList(), env,
                                           m_desktop.directory() + QStringLiteral("/notify.log"));
    }

    // The main window once it shows with no box over it, answering with Enter
    // any box that start-up puts up (a box may follow the window's showing,
    // so the window must be clear for a few looks running).
    QString waitForMainWindow() {
        QString window;
        int clearLooks = 0;
        waitFor(
            [&] {
                if (!m_notify->running())
                    return true;
                const QStringList boxes = m_desktop.visibleWindows(MessageBoxName);
                for (const QString& box : boxes)
                    m_desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                       box, QStringLiteral("key"), QStringLiteral("Return")});
                window = m_desktop.visibleWindows(MainWindowName).value(0);
                const bool clear = boxes.isEmpty() && !window.isEmpty() &&
                                   m_desktop.viewableGeometry(window).has_value();
                clearLooks = clear ? clearLooks + 1 : 0;
                return clearLooks >= 5;
            },
            WindowTimeoutMs);
        return window;
    }

    std::optional<QRect> waitForIcon() {
        std::optional<QRect> icon;
        std::optional<QRect> previous;
        // Clicked only once the tray has laid it out: the same place twice running.
        waitFor(
            [&] {
                previous = std::exchange(icon, m_desktop.embeddedIcon(QStringLiteral("^notify$")));
                return (icon && icon == previous) || !m_notify->running();
            },
            WindowTimeoutMs);
        return icon;
    }

    QString failureContext() {
        return QStringLiteral("\nnotify: ") + m_notify->errors() + QStringLiteral("\nwindows: ") +
               m_desktop.windowTree();
    }

    XDesktop m_desktop;
    BbsServer m_bbs;
    std::unique_ptr<Child> m_notify;
};

TEST_F(RealDesktopTest, MinimisedIntoTheTrayAndBroughtBackByOpenProgram) {
    startNotify();
    const QString window = waitForMainWindow();
    ASSERT_FALSE(window.isEmpty()) << "no main window" << failureContext().toStdString();

    // A picture of the window, to be looked at by eye.
    const QString shot = QStringLiteral(QUILLON_SCREENS_DIR "/main-window.png");
    EXPECT_EQ(m_desktop.runTool(QStringLiteral("env"),
                                {QStringLiteral("QT_QPA_PLATFORM=xcb"),
                                 builtFile(QStringLiteral("window_shot")), window, shot}),
              0);

    const std::optional<QRect> icon = waitForIcon();
    ASSERT_TRUE(icon) << "the tray never took the icon in" << failureContext().toStdString();

    ASSERT_EQ(
        m_desktop.xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window}), 0);
    ASSERT_TRUE(waitFor([&] { return !m_desktop.viewableGeometry(window); }, WindowTimeoutMs))
        << "still on screen after minimising" << failureContext().toStdString();

    const QPoint centre = icon->center();
    // The pop-up menu: the one other window of the program on screen. The
    // right click is given again when a slow tray host has let it pass.
    std::optional<QRect> menu;
    const auto findMenu = [&] {
        const QStringList windows =
            m_desktop
                .run(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--classname"), QStringLiteral("^notify$")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& candidate : windows) {
            const std::optional<QRect> geometry = m_desktop.viewableGeometry(candidate);
            if (geometry && *geometry != *icon && geometry->height() > 60)
                menu = geometry;
        }
        return menu.has_value();
    };
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
        ASSERT_EQ(m_desktop.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                     QString::number(centre.x()), QString::number(centre.y())}),
                  0);
        QThread::msleep(200);
        ASSERT_EQ(m_desktop.xdotool({QStringLiteral("click"), QStringLiteral("3")}), 0);
        waitFor(findMenu, MenuTimeoutMs);
    }
    ASSERT_TRUE(menu) << "no menu" << failureContext().toStdString();

    // "Open Program" is the last of five rows of equal height.
    const int margin = 3;
    const int rowHeight = (menu->height() - 2 * margin) / 5;
    const QPoint openProgram(menu->center().x(), menu->bottom() - margin - rowHeight / 2);
    ASSERT_EQ(
        m_desktop.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                           QString::number(openProgram.x()), QString::number(openProgram.y())}),
        0);
    QThread::msleep(300);
    ASSERT_EQ(m_desktop.xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);

    EXPECT_TRUE(
        waitFor([&] { return m_desktop.viewableGeometry(window).has_value(); }, WindowTimeoutMs))
        << "the window did not come back" << failureContext().toStdString();
    EXPECT_TRUE(m_notify->running()) << failureContext().toStdString();
}

} // namespace
} // namespace quillon::test
