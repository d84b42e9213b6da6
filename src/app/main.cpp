#include "CommandLine.h"

#include "core/Version.h"
#include "ui/WindowedProgram.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("notify"));
        QCoreApplication::setApplicationVersion(quillon::Version::versionText());

        const int code =
            quillon::runCommandLineAction(QCoreApplication::arguments(), stdout, stderr);
        if (code >= 0)
            return code;
    }
    // No command-line action: the program with its windows.
    return quillon::ui::Main(argc, argv);
}
