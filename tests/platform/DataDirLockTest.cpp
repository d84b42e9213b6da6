// One bbsd per BBS directory: a second one on the same --data refuses to
// start and says which process serves it; a bbsd that was killed leaves no
// lock behind.

#include "BbsServer.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace quillon::test;

namespace {

struct Outcome {
    int exitCode = -1;
    QString err;
};

// A second bbsd on `dataDir`, with a free port of its own; how it ended.
Outcome runSecondBbsd(const QString& dataDir) {
    QProcess bbsd;
    bbsd.start(builtFile(QStringLiteral("bbsd")),
               {QStringLiteral("--data"), dataDir, QStringLiteral("--listen"),
                QStringLiteral("127.0.0.1:0")});
    Outcome outcome;
    if (!bbsd.waitForFinished(15000)) {
        bbsd.kill();
        bbsd.waitForFinished();
        outcome.err = QStringLiteral("<still running>");
        return outcome;
    }
    outcome.exitCode = bbsd.exitCode();
    outcome.err = QString::fromUtf8(bbsd.readAllStandardError());
    return outcome;
}

TEST(DataDirLockTest, ASecondBbsdOnTheSameDirectoryRefusesToStart) {
    BbsServer first;
    ASSERT_TRUE(first.start()) << first.error().toStdString();

    const Outcome second = runSecondBbsd(first.dataDir());
    EXPECT_EQ(second.exitCode, 1) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QStringLiteral("another bbsd (process %1) already serves %2")
                                        .arg(first.processId())
                                        .arg(first.dataDir())))
        << second.err.toStdString();
    EXPECT_FALSE(second.err.contains(QLatin1String("listening")));
    EXPECT_TRUE(first.isRunning());

    // The kernel lets the lock go with the process, however it ends.
    first.kill();
    ASSERT_TRUE(first.start()) << first.error().toStdString();
    first.stop();
    EXPECT_TRUE(first.exitedCleanly());
    ASSERT_TRUE(first.start()) << first.error().toStdString();
}

} // namespace
