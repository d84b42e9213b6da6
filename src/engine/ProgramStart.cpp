#include "ProgramStart.h"

#include "core/AppError.h"
#include "store/SubscriberDatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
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

bool InstanceLock::tryLock() {
    if (m_fd >= 0)
        return true;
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
    for (const char* name : {"sent.lst", "message.txt", "confs.dat", "Fwd.dat"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return QStringLiteral("cannot create %1: %2").arg(file.fileName(), file.errorString());
        file.close();
    }
    return QString();
}

} // namespace quillon
