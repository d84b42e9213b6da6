// What the engine asks of the file system, recorded on its way to the kernel:
// this program's fsync, rename and unlink pass through the recorder, so the
// order of the calls, and the mode of a file as it goes, are what a test reads.

#include "ForwardingFixture.h"

#include "core/SettingsKeys.h"
#include "engine/ActivityScan.h"
#include "engine/SubscriptionInbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <mutex>

namespace {

std::mutex recordedLock;
QStringList recorded;
bool recording = false;

QString nameOfDescriptor(int fd) {
    char link[PATH_MAX] = {};
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(proc.constData(), link, sizeof link - 1);
    return length > 0 ? QFileInfo(QFile::decodeName(QByteArray(link, int(length)))).fileName()
                      : QString();
}

void record(const QString& call) {
    const std::lock_guard lock(recordedLock);
    if (recording)
        recorded.append(call);
}

} // namespace

// Every fsync and rename of the process passes here.
extern "C" int fsync(int fd) {
    record(QStringLiteral("fsync ") + nameOfDescriptor(fd));
    return int(::syscall(SYS_fsync, fd));
}

// With the mode bits the file has as it goes.
extern "C" int unlink(const char* path) {
    struct stat status {};
    if (::stat(path, &status) == 0)
        record(QStringLiteral("unlink %1 %2")
                   .arg(QFileInfo(QFile::decodeName(path)).fileName())
                   .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return int(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int rename(const char* from, const char* to) {
    record(QStringLiteral("rename %1 %2")
               .arg(QFileInfo(QFile::decodeName(from)).fileName(),
                    QFileInfo(QFile::decodeName(to)).fileName()));
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace quillon::test {
namespace {

class FileCallsTest : public ForwardingTest {
protected:
    // The calls recorded while `action` runs.
    static QStringList callsOf(const std::function<void()>& action) {
        {
            const std::lock_guard lock(recordedLock);
            recorded.clear();
            recording = true;
        }
        action();
        const std::lock_guard lock(recordedLock);
        recording = false;
        return recorded;
    }
};

TEST_F(FileCallsTest, TheNewActivityMarksAreOnDiskBeforeTheyReplaceTheOld) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    ASSERT_GT(m_bbs.post(1, QStringLiteral("Sysop"), QStringLiteral("All"), QStringLiteral("news")),
              0);
    bool scanned = false;
    const QStringList calls = callsOf([&] { scanned = m_engine->activityScan().ScanConfs(); });
    ASSERT_TRUE(scanned);
    EXPECT_EQ(QFile(appFile(QStringLiteral("confs.dat"))).size(), 5);
    const QString directory = QFileInfo(appDir()).fileName();
    QStringList marks;
    for (const QString& call : calls) {
        if (call.contains(QLatin1String("confs.")) || call == QStringLiteral("fsync ") + directory)
            marks.append(call);
    }
    EXPECT_EQ(marks, (QStringList{QStringLiteral("fsync confs.tmp"),
                                  QStringLiteral("rename confs.tmp confs.dat"),
                                  QStringLiteral("fsync ") + directory}));
}

// The first line of a subscription message is its password: the scratch file
// that holds it is the owner's alone, whatever the process's umask.
TEST_F(FileCallsTest, TheScratchFileOfAFirstLineIsTheOwnersAlone) {
    addNotifyAccount();
    setSetting(QString(Settings::Key::UseMail), QStringLiteral("1"));
    ASSERT_GT(m_bbs.addUser(QStringLiteral("Bob Ray"), QStringLiteral("BOBPW")), 0);
    ASSERT_GT(m_bbs.post(0, QStringLiteral("Bob Ray"), QStringLiteral("Quillon Notify"),
                         QStringLiteral("bob@example.org"), QStringLiteral("BOBPW")),
              0)
        << m_bbs.error().toStdString();
    const mode_t before = ::umask(0);
    const QStringList calls = callsOf([&] { scan(); });
    ::umask(before);
    const QString scratch = QString::fromLatin1(SubscriptionInbox::ScratchFileName);
    const QStringList unlinked = calls.filter(QStringLiteral("unlink ") + scratch + u' ');
    EXPECT_EQ(unlinked, QStringList{QStringLiteral("unlink %1 0600").arg(scratch)})
        << calls.join(QStringLiteral(" | ")).toStdString();
}

} // namespace
} // namespace quillon::test
