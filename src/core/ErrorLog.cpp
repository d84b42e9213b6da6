#include "ErrorLog.h"

#include "AppDirectory.h"
#include "LineText.h"
#include "SettingsCatalogue.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quillon {
namespace {

constexpr qint64 MiB = 1024 * 1024;
// Beyond any disk a log could fill, and far from overflowing.

QByteArray olderLogName(const QByteArray& path, int number) {
    return path + '.' + QByteArray::number(number);
}

// Moves ".4" to ".5" ... the log to ".1". Stops at the first step that fails,
// before the log itself is moved onto a file that was not moved on: what
// cannot be rotated keeps growing instead.
bool rotate(const QByteArray& path) {
    for (int number = ErrorLog::KeptOlderLogs - 1; number >= 1; --number) {
        if (::rename(olderLogName(path, number).constData(),
                     olderLogName(path, number + 1).constData()) != 0 &&
            errno != ENOENT)
            return false;
    }
    return ::rename(path.constData(), olderLogName(path, 1).constData()) == 0;
}

// The writers' turn on the open log. Another writer holds it only for one
// record; one that is stopped while holding it must not stop this program, so
// after a while the record is written without the turn (and without rotating).
bool takeTurn(int fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Whether `fd` is still the file at `path` (another writer may have rotated it).
bool stillAt(int fd, const QByteArray& path, struct stat& opened) {
    struct stat current {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &current) == 0 &&
           current.st_dev == opened.st_dev && current.st_ino == opened.st_ino;
}

} // namespace

ErrorLog::ErrorLog() : ErrorLog(applicationDirectory()) {}

ErrorLog::ErrorLog(const QString& directory)
    : m_filePath(QDir(directory).filePath(QString::fromLatin1(FileName))) {}

ErrorLog::ErrorLog(const QString& directory, qint64 maxBytes) : ErrorLog(directory) {
    m_maxBytes = maxBytes;
}

qint64 ErrorLog::maxBytes() const {
    if (m_maxBytes)
        return *m_maxBytes;
    // Read at each record, like every setting; a store without a log of its
    // own, so that a settings problem cannot come back here.
    return Settings::integer(SettingsStore(nullptr), Settings::Key::ErrorLogMaxMiB) * MiB;
}

bool ErrorLog::append(const QStringList& lines) const noexcept {
    try {
        QByteArray record;
        // Each line of the record stays one line of the file, whatever it holds.
        for (const QString& line : lines) {
            record += safeLineText(line).toUtf8();
            record += "\r\n";
        }
        const qint64 limit = maxBytes();
        const QByteArray path = QFile::encodeName(m_filePath);
        for (int attempt = 0;; ++attempt) {
            const int fd = ::open(path.constData(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
            if (fd < 0)
                return false;
            struct stat opened {};
            const bool turn = takeTurn(fd);
            // A few tries at most: someone who keeps moving the log gets the record in an older
            // one.
            if (turn && attempt < 3) {
                if (!stillAt(fd, path, opened)) {
                    ::close(fd);
                    continue;
                }
                if (opened.st_size > 0 && opened.st_size + record.size() > limit && rotate(path)) {
                    ::close(fd);
                    continue;
                }
            }
            const bool written = writeAll(fd, record);
            return ::close(fd) == 0 && written;
        }
    } catch (...) {
        return false;
    }
}

} // namespace quillon
