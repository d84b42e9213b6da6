#include "TestEnvironment.h"

#include "core/AppDirectory.h"

#include <QCoreApplication>
#include <QDir>

using namespace quillon;

namespace {

class AppDirectoryTest : public test::TestEnvironment {};

TEST_F(AppDirectoryTest, QuillonHomeWhenSetElseTheProgramsDirectory) {
    EXPECT_EQ(applicationDirectory(), QDir(appDir()).absolutePath());
    EXPECT_EQ(applicationFilePath(QStringLiteral("QNError.log")),
              QDir(appDir()).absoluteFilePath(QStringLiteral("QNError.log")));
    EXPECT_EQ(applicationFilePath(QStringLiteral("/etc/hosts")), QStringLiteral("/etc/hosts"));

    const QString program = QCoreApplication::applicationDirPath();
    EXPECT_EQ(programDirectory(), program);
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

} // namespace
