#include "ProgramStart.h"

#include "core/AppError.h"
#include "store/SubscriberDatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace quillon {

InstanceLock::InstanceLock(const QString& appDirectory) {
    QString canonical = QFileInfo(appDirectory).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QDir(appDirectory).absolutePath());
    const QByteArray key =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    // The runtime directory as it is: asking Qt for it may create one.
    QString directory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        directory = QDir::tempPath();
    m_path =
        QDir(directory).filePath(QStringLiteral("quillon-notify-%1-%2.lock")
                                     .arg(QString::number(::getuid()), QString::fromLatin1(key)));
}

QString InstanceLock::knockSocketPath() const {
    const QFileInfo lock(m_path);
    return lock.dir().filePath(lock.completeBaseName() + QStringLiteral(".knock"));
}

bool InstanceLock::tryLock() {
    if (m_lock && m_lock->isLocked())
        return true;
    m_lock = std::make_unique<QLockFile>(m_path);
    // The lock lasts as long as the program; only a dead holder's lock is stale.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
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
