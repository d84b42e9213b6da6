// The key the return addresses are signed with: made once, private, and never
// replaced behind the operator's back.

#include "store/BounceKey.h"

#include "core/AppError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillon {
namespace {

TEST(BounceKeyTest, MadeOnceInAPrivateFileAndKept) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bounce.key"));
    const QByteArray key = loadOrCreateBounceKey(path);
    EXPECT_EQ(key.size(), 32);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(loadOrCreateBounceKey(path), key);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), key);
    EXPECT_NE(loadOrCreateBounceKey(dir.filePath(QStringLiteral("other.key"))), key);
}

TEST(BounceKeyTest, AFileThatIsNoKeyIsAnErrorAndStaysAsItIs) {
    QTemporaryDir dir;
    for (const QByteArray& content : {QByteArray(), QByteArray("short"), QByteArray(33, 'x')}) {
        const QString path = dir.filePath(QStringLiteral("bounce.key"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_THROW(loadOrCreateBounceKey(path), AppError) << content.size();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
        file.close();
    }
}

TEST(BounceKeyTest, AnUnwritableDirectoryIsAnErrorWithoutAHalfFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    EXPECT_THROW(loadOrCreateBounceKey(dir.filePath(QStringLiteral("bounce.key"))), AppError);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("bounce.key"))));
}

} // namespace
} // namespace quillon
