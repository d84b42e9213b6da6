// The activity marks reach the disk before they replace the old ones: this
// program's fsync and rename are recorded on their way to the kernel, so the
// order of the calls is what the test reads.

#include "ForwardingFixture.h"

#include "engine/ActivityScan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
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

extern "C" int rename(const char* from, const char* to) {
    record(QStringLiteral("rename %1 %2")
               .arg(QFileInfo(QFile::decodeName(from)).fileName(),
                    QFileInfo(QFile::decodeName(to)).fileName()));
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace quillon::test {
namespace {

class ActivityMarksSyncTest : public ForwardingTest {};

TEST_F(ActivityMarksSyncTest, TheNewMarksAreOnDiskBeforeTheyReplaceTheOld) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    ASSERT_GT(m_bbs.post(1, QStringLiteral("Sysop"), QStringLiteral("All"), QStringLiteral("news")),
              0);
    {
        const std::lock_guard lock(recordedLock);
        recording = true;
    }
    const bool scanned = m_engine->activityScan().ScanConfs();
    QStringList calls;
    {
        const std::lock_guard lock(recordedLock);
        recording = false;
        calls = recorded;
    }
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

} // namespace
} // namespace quillon::test
