#include "CommandLine.h"

#include "core/Version.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("notify"));
    QCoreApplication::setApplicationVersion(quillon::Version::versionText());

    const int code = quillon::runCommandLineAction(QCoreApplication::arguments(), stdout, stderr);
    if (code >= 0)
        return code;
    // The windows are not part of this build yet: say so rather than pretend.
    std::fputs("notify: the main window is not available in this build; see notify --help\n",
               stderr);
    return 2;
}
