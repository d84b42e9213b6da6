#include "CommandLine.h"

#include "core/Version.h"
#include "ui/WindowedProgram.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr int ExitNoDisplay = 1;

void sayNoDisplay(const char* why) {
    std::fprintf(stderr,
                 "notify: no display to open the window on (%s); notify --headless runs "
                 "without one\n",
                 why);
}

// Whether the window's platform needs a display server: the X11 and Wayland
// ones do, Qt's offscreen, framebuffer and similar ones do not.
bool platformNeedsDisplay(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return false;
    }
    const QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    if (platforms.isEmpty())
        return true;
    for (const QByteArray& platform : platforms.split(';')) {
        if (platform != "xcb" && !platform.startsWith("wayland"))
            return false;
    }
    return true;
}

// Qt ends a program whose display cannot be reached with an abort and advice
// to reinstall it; notify says what is wrong and ends with its own code.
QtMessageHandler qtHandler = nullptr;
void endOnUnreachableDisplay(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        sayNoDisplay("the display server cannot be reached");
        std::_Exit(ExitNoDisplay);
    }
    // Its two warnings before that say the same less clearly.
    if (message.startsWith(QLatin1String("could not connect to display")) ||
        message.startsWith(QLatin1String("Could not load the Qt platform plugin")))
        return;
    qtHandler(type, context, message);
}

} // namespace

int main(int argc, char* argv[]) {
    // Everything notify writes (records, work files, databases and their
    // journals) is for its user alone, whatever umask it was started with.
    ::umask(S_IRWXG | S_IRWXO);
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("notify"));
        QCoreApplication::setApplicationVersion(quillon::Version::versionText());

        const int code =
            quillon::runCommandLineAction(QCoreApplication::arguments(), stdout, stderr);
        if (code >= 0)
            return code;
    }
    // No command-line action: the program with its windows. Its status lines
    // go to standard output too; a reader that went away (a journal
    // restarted, a closed pipe) must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    if (platformNeedsDisplay(argc, argv)) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            sayNoDisplay("DISPLAY and WAYLAND_DISPLAY are unset");
            return ExitNoDisplay;
        }
        qtHandler = qInstallMessageHandler(endOnUnreachableDisplay);
    }
    return quillon::ui::Main(argc, argv);
}
