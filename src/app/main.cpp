#include "CommandLine.h"

#include "core/Version.h"
#include "ui/WindowedProgram.h"

#include <QCoreApplication>

#include <cstdio>
#include <sys/stat.h>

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
    // No command-line action: the program with its windows.
    return quillon::ui::Main(argc, argv);
}
