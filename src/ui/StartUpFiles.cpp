/*
 * Gives start-up two checks on an application directory: a lock file whose name is derived from
 * that directory, which lets a second instance find the first, and a pass over the data files that
 * reports those it cannot open.
 */
#include "StartUpFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>

namespace quillon::ui {

QString instanceLockPath(const QString& appDirectory) {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Some sessions have no runtime directory; the lock then goes to the temporary one.
    if (directory.isEmpty())
        directory = QDir::tempPath();
    // The canonical path has links and dots resolved, so two spellings of one directory give the
    // same lock name. Sixteen hex digits are the first eight bytes of the hash.
    const QByteArray key = QCryptographicHash::hash(
        QFile::encodeName(QDir(appDirectory).canonicalPath()), QCryptographicHash::Sha1);
    return QDir(directory).filePath(QStringLiteral("quillon-notify-") +
                                    QString::fromLatin1(key.toHex().left(16)) +
                                    QStringLiteral(".lock"));
}

InstanceLock::InstanceLock(const QString& appDirectory)
    : m_lock(std::make_unique<QLockFile>(instanceLockPath(appDirectory))) {
    // A lock left by an instance that died is stale at once: its process is gone.
    m_held = m_lock->tryLock(0);
}

InstanceLock::~InstanceLock() = default;

QStringList ensureDataFiles(const QString& appDirectory) {
    QStringList failed;
    const QDir directory(appDirectory);
    for (const char* name : {"sent.lst", "message.txt", "confs.dat", "Fwd.dat"}) {
        QFile file(directory.filePath(QString::fromLatin1(name)));
        // The file closes as `file` leaves scope, and a failure does not stop the remaining names
        // from being tried.
        if (!file.open(QIODevice::Append))
            failed << file.fileName();
    }
    return failed;
}

} // namespace quillon::ui
