/*
 * Keeps a 32-octet random key in a file. loadOrCreateBounceKey writes one when the path is free
 * and then reads the file in either case, so what it returns is the key on disk.
 */
#include "BounceKey.h"

#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/ErrorNumbers.h"

#include <QFile>

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {
namespace {

constexpr qsizetype KeyOctets = 32;

[[noreturn]] void fail(const QString& path, const QString& what) {
    throw AppError(ErrorNumber::FileAccessError,
                   QStringLiteral("Bounce key %1: %2").arg(path, what));
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray readKey(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, QStringLiteral("cannot read: ") + file.errorString());
    // Asking for one octet too many exposes a longer file: 33 octets read is as wrong as 31.
    const QByteArray key = file.read(KeyOctets + 1);
    if (key.size() != KeyOctets)
        fail(path, QStringLiteral("is not a key (%1 octets, not %2); remove it to make a new one")
                       .arg(key.size())
                       .arg(KeyOctets));
    return key;
}

// Written beside the key and linked into place, so no reader ever sees half a
// key and two programs starting at once end up with the same one.
void writeKey(const QString& path, const QByteArray& key) {
    const QByteArray target = QFile::encodeName(path);
    // The process id keeps two programs from writing the same temporary file.
    const QByteArray temporary = target + ".new." + QByteArray::number(::getpid());
    ::unlink(temporary.constData());
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        fail(path, QStringLiteral("cannot be made: ") + systemError());
    // The data must be on disk before the link gives it its final name, or a crash could leave a
    // damaged key there.
    const bool written =
        ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    // EEXIST means another program linked its key first; that one stands and ours is dropped.
    const bool linked =
        written && (::link(temporary.constData(), target.constData()) == 0 || errno == EEXIST);
    // Taken before unlink, which may change errno.
    const QString reason = systemError();
    ::unlink(temporary.constData());
    if (!linked)
        fail(path, QStringLiteral("cannot be made: ") + reason);
}

} // namespace

QString bounceKeyPath() {
    return applicationFilePath(QStringLiteral("bounce.key"));
}

QByteArray loadOrCreateBounceKey(const QString& path) {
    if (!QFile::exists(path)) {
        QByteArray key(KeyOctets, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) != 1)
            fail(path, QStringLiteral("the system's random source failed"));
        writeKey(path, key);
    }
    // Read back, not returned from memory, because the other program's key may have won.
    return readKey(path);
}

} // namespace quillon
