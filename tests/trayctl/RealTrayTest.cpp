// The control the way a person uses it: a virtual X server with a tray host,
// the example host showing its icon there, and real clicks on the icon.
// Starts Xvfb and trayer itself and stops them again.

#include "TestEnvironment.h"
#include "XDesktop.h"

#include <QProcess>
#include <QRect>
#include <QThread>

#include <memory>
#include <optional>
#include <utility>

namespace quillon::test {
namespace {

constexpr int EmbedTimeoutMs = 120000;
constexpr int EventTimeoutMs = 30000;
// The host's double-click interval: long, so that the two clicks of a double
// click still join on a loaded machine.
constexpr int DoubleClickIntervalMs = 1000;
// Left after each case has been seen, so that two cases never join into one
// double click.
constexpr int GapBetweenCasesMs = DoubleClickIntervalMs + 500;

class RealTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        const XDesktop::Options options;
        const QStringList missing = XDesktop::missingTools(options);
        ASSERT_TRUE(missing.isEmpty())
            << missing.join(QLatin1Char(' ')).toStdString()
            << " missing (Debian packages xvfb, xauth, trayer, xdotool, x11-utils)";
        ASSERT_TRUE(m_desktop.start(options)) << m_desktop.error().toStdString();
    }

    QString windowTree() { return m_desktop.windowTree(); }
    int xdotool(const QStringList& arguments) { return m_desktop.xdotool(arguments); }
    std::optional<QRect> embeddedIcon() {
        return m_desktop.embeddedIcon(QStringLiteral("^kestrin_host$"));
    }

    void startHost() {
        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_host = std::make_unique<Child>(
            builtFile(QStringLiteral("kestrin_host")),
            QStringList{QStringLiteral("--tip"), QStringLiteral("Kestrin under test"),
                        QStringLiteral("--double-click-interval"),
                        QString::number(DoubleClickIntervalMs)},
            env, m_desktop.directory() + QStringLiteral("/host.log"), Child::Output::Read);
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

    XDesktop m_desktop;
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
} // namespace quillon::test
