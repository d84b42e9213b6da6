#pragma once

// A desktop for tests that click real windows: Xvfb on a display of its own,
// optionally a window manager (for minimising) and a tray host, and the X
// tools (xdotool, xwininfo) run against it. Everything it starts stops with it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::test {

// Polls until the condition holds; false after the time-out.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// A child process that is always stopped when it goes, also when the test
// program dies first. Its error output (and, unless read, its standard
// output) goes to a log file, so no unread pipe can stop it.
class Child final {
public:
    enum class Output { Logged, Read };

    Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
          const QString& logFile, Output output = Output::Logged);
    ~Child();
    Q_DISABLE_COPY_MOVE(Child)

    QProcess& process() { return m_process; }
    bool running();
    QString errors() const;

private:
    QProcess m_process;
    const QString m_logFile;
};

class XDesktop final {
public:
    struct Options {
        bool windowManager = false;
        bool tray = true;
    };

    XDesktop() = default;
    ~XDesktop();
    Q_DISABLE_COPY_MOVE(XDesktop)

    // The tools missing from this machine; empty when all are there.
    static QStringList missingTools(const Options& options);
    // False, with the reason in error(), when the desktop does not come up.
    bool start(const Options& options);
    QString error() const { return m_error; }

    // The environment of programs that show their windows here.
    QProcessEnvironment environment() const { return m_env; }
    QString directory() const { return m_dir.path(); }

    // Runs an X tool to its end: its exit code, -1 when it crashed or hung.
    int runTool(const QString& program, const QStringList& arguments, QString* output = nullptr);
    int xdotool(const QStringList& arguments) {
        return runTool(QStringLiteral("xdotool"), arguments);
    }
    // The tool's output; empty when it fails.
    QString run(const QString& program, const QStringList& arguments);
    // Visible windows whose name matches the pattern (xdotool search --name).
    QStringList visibleWindows(const QString& namePattern);
    // A window's absolute geometry; nothing when it is not viewable.
    std::optional<QRect> viewableGeometry(const QString& window);
    // The viewable window of the class that the tray took in (its parent is
    // not the root window): the icon.
    std::optional<QRect> embeddedIcon(const QString& classPattern);
    QString windowTree();

private:
    bool startXServer();
    bool startWindowManager();
    bool startTray();
    static QString lockFile(int display);
    static qint64 lockOwner(int display);

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QString m_error;
    std::unique_ptr<Child> m_xServer;
    std::unique_ptr<Child> m_windowManager;
    std::unique_ptr<Child> m_tray;
};

} // namespace quillon::test
