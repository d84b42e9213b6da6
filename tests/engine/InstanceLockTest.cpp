// Where the one-instance lock lives, and that only a live notify holds it.

#include "TestEnvironment.h"

#include "engine/ProgramStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon::test {
namespace {

// Checks which directory the one-instance lock file goes into and that the lock lasts only as long
// as its holder. Each test first sets or clears XDG_RUNTIME_DIR, then builds InstanceLock objects
// on an application directory and compares their paths and tryLock() results. The variable belongs
// to the whole process, so the fixture saves it before a test and puts it back afterwards.
class InstanceLockTest : public TestEnvironment {
protected:
    void SetUp() override {
        TestEnvironment::SetUp();
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        m_hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        TestEnvironment::TearDown();
    }
    QString appDirCanonical() const { return QFileInfo(appDir()).canonicalFilePath(); }

    QTemporaryDir m_scratch;

private:
    QByteArray m_savedRuntime;
    // Tells an unset variable from one set to an empty value, since qgetenv() gives an empty array
    // for both.
    bool m_hadRuntime = false;
};

TEST_F(InstanceLockTest, TheLockLivesInADirectoryOnlyTheUserCanWrite) {
    ASSERT_TRUE(m_scratch.isValid());
    const QString privateRuntime = m_scratch.filePath(QStringLiteral("private"));
    const QString sharedRuntime = m_scratch.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(privateRuntime) && QDir().mkpath(sharedRuntime));
    // mkpath() leaves the mode to the umask, so owner-only access (0700) is set explicitly.
    ASSERT_TRUE(QFile::setPermissions(privateRuntime,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Like /tmp: anyone may put a file there.
    ASSERT_EQ(::chmod(QFile::encodeName(sharedRuntime).constData(), 01777), 0);

    struct Case {
        const char* name;
        // nullopt unsets the variable, while an empty string leaves it set but empty.
        std::optional<QString> runtime;
        QString expected;
    };
    // Only the private directory is accepted; the other five rows fall back to the application
    // directory.
    const Case cases[] = {
        {"no runtime directory", std::nullopt, appDirCanonical()},
        {"an empty one", QString(), appDirCanonical()},
        {"a private one", privateRuntime, privateRuntime},
        {"a shared one", sharedRuntime, appDirCanonical()},
        {"a missing one", m_scratch.filePath(QStringLiteral("gone")), appDirCanonical()},
        {"a relative one", QStringLiteral("private"), appDirCanonical()},
    };
    for (const Case& c : cases) {
        if (c.runtime)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(*c.runtime));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(instanceLockDirectory(appDir()), c.expected) << c.name;
        // Both locks end with the iteration, so the next row that falls back to the same
        // application directory can lock it again.
        InstanceLock lock(appDir());
        EXPECT_EQ(QFileInfo(lock.lockFilePath()).absolutePath(), c.expected) << c.name;
        EXPECT_TRUE(lock.tryLock()) << c.name;
        // The refusal must also work between two objects in one process.
        InstanceLock second(appDir());
        EXPECT_FALSE(second.tryLock()) << c.name;
    }
}

TEST_F(InstanceLockTest, TwoApplicationDirectoriesShareARuntimeDirectoryWithoutMeeting) {
    ASSERT_TRUE(m_scratch.isValid());
    ASSERT_TRUE(QFile::setPermissions(m_scratch.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_scratch.path()));
    QTemporaryDir otherApp;
    InstanceLock first(appDir());
    InstanceLock other(otherApp.path());
    // With a shared parent directory, the paths can differ only if the file name depends on the
    // application directory.
    EXPECT_NE(first.lockFilePath(), other.lockFilePath());
    EXPECT_TRUE(first.tryLock());
    EXPECT_TRUE(other.tryLock());
}

// A lock file left behind by a notify that was killed is no obstacle, and a
// refused second start adds no file of its own.
TEST_F(InstanceLockTest, AKilledHolderLeavesNoLockAndARefusedStartWritesNothing) {
    // Puts the lock file in the application directory, whose listing is compared below.
    qunsetenv("XDG_RUNTIME_DIR");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        InstanceLock lock(appDir());
        const char answer = lock.tryLock() ? 'y' : 'n';
        (void)::write(ready[1], &answer, 1);
        // Keeps the child holding its lock and out of the test runner's code until SIGKILL, which
        // runs no destructor.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    // Blocks until the child has tried the lock. With the parent's write end closed, a child that
    // dies early gives 0 bytes here instead of a hang.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');

    const QStringList before = QDir(appDir()).entryList(QDir::AllEntries | QDir::Hidden);
    {
        // The scope ends before the second listing, so the destructor's effect on the directory is
        // checked too.
        InstanceLock refused(appDir());
        EXPECT_FALSE(refused.tryLock());
    }
    EXPECT_EQ(QDir(appDir()).entryList(QDir::AllEntries | QDir::Hidden), before);

    ::kill(holder, SIGKILL);
    int status = 0;
    // kill() only sends the signal; waiting makes sure the holder is gone before the lock is tried
    // again.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    InstanceLock next(appDir());
    // Checked before tryLock(), which could create the file itself and hide that the old one was
    // left behind.
    EXPECT_TRUE(QFile::exists(next.lockFilePath()));
    EXPECT_TRUE(next.tryLock());
}

} // namespace
} // namespace quillon::test
