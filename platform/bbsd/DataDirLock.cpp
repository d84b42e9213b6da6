/*
 * Keeps a second bbsd off a BBS directory with an exclusive flock, held for as long as the
 * DataDirLock owns the open descriptor. The lock counts, not the file, so a file left behind by a
 * dead process blocks nobody. The process id inside only serves the refusal message.
 */
#include "DataDirLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace quillon::bbs {
namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The process id the holder wrote, when it is readable.
QString holderOf(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return {};
    const QString pid = QString::fromLatin1(text, int(got)).trimmed();
    bool ok = false;
    pid.toInt(&ok);
    return ok ? pid : QString();
}

void writePid(int fd) {
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Emptied first: "99" written over "12345" would otherwise leave "99", a line break and "45",
    // which holderOf() rejects. A failed write costs only the id, not the lock.
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const auto written = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
}

} // namespace

QString DataDirLock::lockPath(const QString& dir) {
    return QDir(dir).filePath(QStringLiteral("bbsd.lock"));
}

std::optional<DataDirLock> DataDirLock::take(const QString& dir, QString& problem) {
    const QString path = lockPath(dir);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem = QStringLiteral("cannot open %1: %2").arg(path, systemError(errno));
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, as the calls below may change errno.
        const int error = errno;
        if (error == EWOULDBLOCK) {
            const QString pid = holderOf(fd);
            problem =
                QStringLiteral("another bbsd%1 already serves %2; only one may serve a BBS "
                               "directory at a time")
                    .arg(pid.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(pid), dir);
        } else {
            problem = QStringLiteral("cannot lock %1: %2").arg(path, systemError(error));
        }
        ::close(fd);
        return std::nullopt;
    }
    // Written only once the lock is held, so a refused process never overwrites the holder's id.
    writePid(fd);
    return DataDirLock(fd);
}

DataDirLock::~DataDirLock() {
    if (m_fd >= 0)
        ::close(m_fd); // lets the lock go; the file stays for the next bbsd
}

// The source is left with -1; otherwise its destructor would close the shared descriptor and drop
// the lock.
DataDirLock::DataDirLock(DataDirLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

} // namespace quillon::bbs
