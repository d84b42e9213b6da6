/*
 * Checks where the program looks for its files: the directory named by QUILLON_HOME, else the
 * program's own directory, else the user's data directory. The first two are checked in this
 * process by changing its environment. The last needs a program outside the build tree, so a small
 * probe is started and the directory it prints is compared.
 */
#include "TestEnvironment.h"

#include "core/AppDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace quillon;

namespace {

class AppDirectoryTest : public test::TestEnvironment {};

TEST_F(AppDirectoryTest, QuillonHomeWhenSetElseTheProgramsDirectory) {
    EXPECT_EQ(applicationDirectory(), QDir(appDir()).absolutePath());
    EXPECT_EQ(applicationFilePath(QStringLiteral("QNError.log")),
              QDir(appDir()).absoluteFilePath(QStringLiteral("QNError.log")));
    // An absolute path is passed through and not placed under the application directory.
    EXPECT_EQ(applicationFilePath(QStringLiteral("/etc/hosts")), QStringLiteral("/etc/hosts"));

    const QString program = QCoreApplication::applicationDirPath();
    EXPECT_EQ(programDirectory(), program);
    // An unset variable and an empty one must behave alike. The null QByteArray stands for the
    // first and the empty one for the second.
    for (const QByteArray& unset : {QByteArray(), QByteArray("")}) {
        if (unset.isNull())
            qunsetenv("QUILLON_HOME");
        else
            qputenv("QUILLON_HOME", unset);
        EXPECT_EQ(applicationDirectory(), program);
        EXPECT_EQ(applicationFilePath(QStringLiteral("notify.mdb")),
                  program + QStringLiteral("/notify.mdb"));
    }
}

// A program without the marker beside it keeps its files in the user's data
// directory, made private when missing; QUILLON_HOME still wins.
TEST_F(AppDirectoryTest, AnInstalledProgramKeepsItsFilesInTheUsersDataDirectory) {
    QTemporaryDir home;
    // Runs the probe with a controlled environment and returns the one line it prints. HOME points
    // into a temporary directory, so the real user's files stay out of it.
    const auto probe = [&](const QStringList& environment) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed first, since a value inherited from the fixture or the developer's shell would
        // decide the result.
        env.remove(QStringLiteral("QUILLON_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.insert(QStringLiteral("HOME"), home.path());
        // Splits at the first equals sign only; later ones remain in the value.
        for (const QString& assignment : environment)
            env.insert(assignment.section(QLatin1Char('='), 0, 0),
                       assignment.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(APP_DIRECTORY_PROBE), {});
        EXPECT_TRUE(process.waitForFinished(10000));
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    };

    const QString fallback = home.path() + QStringLiteral("/.local/share/QuillonUtil");
    EXPECT_EQ(probe({}), fallback);
    // Qt keeps permissions in hexadecimal digits, so 0x0077 selects the group and other bits. None
    // of them may be set.
    EXPECT_EQ(QFileInfo(fallback).permissions() & 0x0077, QFileDevice::Permissions());
    EXPECT_EQ(probe({QStringLiteral("XDG_DATA_HOME=") + home.path() + QStringLiteral("/data")}),
              home.path() + QStringLiteral("/data/QuillonUtil"));
    EXPECT_EQ(probe({QStringLiteral("QUILLON_HOME=") + home.path() + QStringLiteral("/mine")}),
              home.path() + QStringLiteral("/mine"));
}

} // namespace
