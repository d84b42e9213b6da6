// What a screen reader hears of the main window and the statistics window:
// the windows run on an X display with a session bus of their own, and are
// read through AT-SPI, the way assistive tools reach them.

#include "TestEnvironment.h"
#include "XDesktop.h"

#include "core/SettingsStore.h"

#include <QFile>
#include <QProcess>

namespace quillon::test {
namespace {

// Three minutes for the whole reading, from starting the session bus to the end of the script.
constexpr int ReadTimeoutMs = 180000;

// One accessible object as AT-SPI shows it.
struct Accessible {
    QString role, name, description, text;
    QStringList labelledBy;
};

// Starts a private X display for each test, then runs the program and the reading script together
// in their own bus session. What the script prints comes back as a list of objects to search.
class AtspiTest : public TestEnvironment {
protected:
    void SetUp() override {
        TestEnvironment::SetUp();
        // The windows are read, not handled, so neither a window manager nor a tray is started or
        // required.
        const XDesktop::Options options{.windowManager = false, .tray = false};
        const QStringList missing = XDesktop::missingTools(options);
        ASSERT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();
        for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/libexec/at-spi-bus-launcher"})
            ASSERT_TRUE(QFile::exists(QString::fromLatin1(tool)))
                << tool << " missing (Debian packages dbus-bin, at-spi2-core, python3-pyatspi)";
        ASSERT_TRUE(m_desktop.start(options)) << m_desktop.error().toStdString();
    }

    // The program's objects, read by read_tree.py in a session of its own.
    QList<Accessible> readWindows(const QStringList& arguments) {
        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Qt otherwise turns its accessibility bridge on when the desktop reports an assistive
        // tool, which a fresh session does not do.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("QUILLON_HOME"), appDir());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        // Switches off the leak check in sanitizer builds for the processes started here, so that
        // leaks found at exit do not decide how they end.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.setWorkingDirectory(appDir());
        // Everything after "--" is the command to run in the new session: Python, the script, the
        // program to read, and then that program's own arguments.
        reader.start(QStringLiteral("/usr/bin/dbus-run-session"),
                     QStringList{QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                                 QStringLiteral(QUILLON_READ_TREE),
                                 builtFile(QStringLiteral("accessible_windows"))} +
                         arguments);
        // After a timeout the reader is killed and waited for, and whatever it printed until then
        // is still parsed below.
        if (!reader.waitForFinished(ReadTimeoutMs)) {
            reader.kill();
            reader.waitForFinished();
        }
        m_errors = QString::fromUtf8(reader.readAllStandardError());
        QList<Accessible> objects;
        for (const QString& line :
             QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            // A line holds five fields parted by tabs: role, name, description, text and captions.
            // Lines with another count, such as the empty one after the last line break, are
            // skipped. Captions are parted by "|", so "A|B" gives two and an empty field gives
            // none.
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() != 5)
                continue;
            objects.append({fields[0], fields[1], fields[2], fields[3],
                            fields[4].split(QLatin1Char('|'), Qt::SkipEmptyParts)});
        }
        return objects;
    }

    // Matches the whole name or the whole text, so "45" is not found inside "1450". The result
    // points into `objects` and is valid while that list lives unchanged; null means that nothing
    // matched.
    static const Accessible* heard(const QList<Accessible>& objects, const QString& text) {
        for (const Accessible& object : objects) {
            if (object.name == text || object.text == text)
                return &object;
        }
        return nullptr;
    }

    XDesktop m_desktop;
    QString m_errors;
};

TEST_F(AtspiTest, EveryValueIsHeardAsItsTextAndLabelledByItsCaption) {
    SettingsStore settings(nullptr);
    const std::pair<const char*, const char*> stats[] = {
        {"Since", "03/14/2025"},    {"Total", "1234"},     {"Personal", "567"},
        {"Activity", "89"},         {"MessagesFwd", "21"}, {"Subscribers", "34"},
        {"TotalSubscribers", "55"},
    };
    // The counters are stored before the program starts, because it runs as a process of its own
    // and can take them just from the settings.
    for (const auto& [key, value] : stats)
        settings.WriteSetting(QStringLiteral("Stats"), QString::fromLatin1(key),
                              QString::fromLatin1(value));
    const QString mailer = QStringLiteral("Sending Mail to ann@example.org");

    // The order is fixed by the program: state word, mailer line, scan interval. It quits at once
    // unless it gets exactly these three.
    const QList<Accessible> objects =
        readWindows({QStringLiteral("Scanning"), mailer, QStringLiteral("45")});
    ASSERT_FALSE(objects.isEmpty()) << m_errors.toStdString();

    struct Value {
        QString text;
        QString caption;
    };
    // The texts all differ, so a value shown in the wrong place cannot pass for another. An empty
    // caption means that the value must be heard but needs no label.
    QList<Value> values = {
        {QStringLiteral("Scanning"), QStringLiteral("Program Status")},
        {QStringLiteral("45"), QStringLiteral("Scan Interval")},
        {mailer, QString()},
        {QStringLiteral("03/14/2025"), QStringLiteral("Statistics Since")},
        {QStringLiteral("1234"), QStringLiteral("Total Scans")},
        {QStringLiteral("567"), QStringLiteral("Notify Messages Sent")},
        {QStringLiteral("89"), QStringLiteral("Activity Messages Sent")},
        {QStringLiteral("21"), QStringLiteral("Messages Forwarded")},
        {QStringLiteral("34"), QStringLiteral("New Subscribers")},
        {QStringLiteral("55"), QStringLiteral("Total Subscribers")},
    };
    for (const Value& value : values) {
        SCOPED_TRACE(value.text.toStdString());
        const Accessible* object = heard(objects, value.text);
        ASSERT_NE(object, nullptr) << "never heard";
        if (!value.caption.isEmpty()) {
            EXPECT_TRUE(object->labelledBy.contains(value.caption))
                << object->labelledBy.join(QLatin1Char(',')).toStdString();
        }
    }
    // Each caption is heard once, as itself, not again in place of its value.
    int programStatus = 0;
    // Counts names alone. A value that took its caption as its name would raise the count to 2,
    // and a caption that is not exposed would leave it at 0.
    for (const Accessible& object : objects)
        programStatus += object.name == QStringLiteral("Program Status") ? 1 : 0;
    EXPECT_EQ(programStatus, 1);
}

} // namespace
} // namespace quillon::test
