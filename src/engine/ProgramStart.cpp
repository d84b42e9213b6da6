#include "ProgramStart.h"

#include "core/AppError.h"
#include "store/SubscriberDatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {
namespace {

// A directory of this user that nobody else may write into.
bool isPrivateDirectory(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString canonicalDirectory(const QString& directory) {
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(directory).absolutePath()) : canonical;
}

} // namespace

QString instanceLockDirectory(const QString& appDirectory) {
    // The runtime directory as it is: asking Qt for it may create one.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime))
        return runtime;
    return canonicalDirectory(appDirectory);
}

InstanceLock::InstanceLock(const QString& appDirectory) {
    const QString directory = instanceLockDirectory(appDirectory);
    if (directory == canonicalDirectory(appDirectory)) {
        m_path = QDir(directory).filePath(QStringLiteral("notify.lock"));
        return;
    }
    // One runtime directory serves every application directory of the user.
    const QByteArray key = QCryptographicHash::hash(canonicalDirectory(appDirectory).toUtf8(),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    m_path = QDir(directory).filePath(
        QStringLiteral("quillon-notify-%1.lock").arg(QString::fromLatin1(key)));
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString InstanceLock::knockSocketPath() const {
    const QFileInfo lock(m_path);
    return lock.dir().filePath(lock.completeBaseName() + QStringLiteral(".knock"));
}

QString InstanceLock::publicDirectoryText(const QString& directory) {
    return QStringLiteral("The application directory %1 is not private to this user: it must be "
                          "the user's own and writable by nobody else, as notify keeps its "
                          "instance lock there while XDG_RUNTIME_DIR names no private directory. "
                          "Make it so (chmod go-w) or set XDG_RUNTIME_DIR; notify does not start.")
        .arg(directory);
}

bool InstanceLock::tryLock() {
    if (m_fd >= 0)
        return true;
    m_problem.clear();
    // Where anyone else may write, another user could plant or hold the lock,
    // and swap the data files beside it.
    const QString directory = QFileInfo(m_path).absolutePath();
    if (!isPrivateDirectory(directory)) {
        m_problem = publicDirectoryText(directory);
        return false;
    }
    // Opened without creating first, so that a refused start creates nothing.
    const QByteArray path = QFile::encodeName(m_path);
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    int fd = ::open(path.constData(), flags);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(path.constData(), flags | O_CREAT, 0600);
    if (fd < 0)
        return false;
    struct stat info {};
    // Someone else's file must never decide whether this user's notify runs.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

QString alreadyRunningText() {
    return QStringLiteral("Quillon Utils is already running!");
}

QString prepareApplicationFiles(const QString& appDirectory) {
    try {
        EnsureSubscriberDatabase();
    } catch (const AppError& error) {
        return error.description();
    }
    const QDir dir(appDirectory);
    // The records name subscribers and what they were told: for the user alone,
    // also where an older version left them readable by others.
    for (const char* name : {"sent.lst", "message.txt", "confs.dat", "Fwd.dat"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        const int fd =
            ::open(QFile::encodeName(path).constData(),
                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0) {
            return QStringLiteral("cannot create %1: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        const bool ownerOnly = ::fchmod(fd, 0600) == 0;
        ::close(fd);
        if (!ownerOnly)
            return QStringLiteral("cannot make %1 private to this user").arg(path);
    }
    for (const char* name : {"sent.idx", "sent.idx-wal", "sent.idx-shm", "confs.tmp", "msgs.tmp"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink())
            ::chmod(QFile::encodeName(path).constData(), 0600);
    }
    return QString();
}

} // namespace quillon
