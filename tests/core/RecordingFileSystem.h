#pragma once

#include "core/SettingsFileSystem.h"

#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <optional>

namespace quillon::test {

// The real file system calls of the settings store, each one recorded as
// "call name" (file names without their directory, "dir" for a directory), with
// one call that can be made to fail or to stop the writer dead.
class RecordingFileSystem final : public SettingsFileSystem {
public:
    // Thrown at the chosen call to end the writer there, as a kill would:
    // nothing of the store's own clean-up runs after it.
    struct Killed {};

    // The first call recorded as `call`, or as `call` followed by a blank and
    // more, fails with `error` (every such call when `always`).
    void failAt(const QString& prefix, int error, bool always = false) {
        m_failPrefix = prefix;
        m_failError = error;
        m_failAlways = always;
    }
    void stopFailing() { m_failPrefix.clear(); }
    // The writer is killed at call number `index` (0-based) of those recorded
    // from now; a write call there first writes half of its bytes, a close
    // passes the kill on to the call after it.
    void killAt(int index) { m_killAt = int(calls.size()) + index; }

    QStringList calls;

    int open(const QByteArray& path, int flags, mode_t mode) override {
        const QString name = nameOf(path, flags);
        if (!enter(QStringLiteral("open ") + name))
            return -1;
        const int fd = SettingsFileSystem::open(path, flags, mode);
        if (fd >= 0)
            m_names.insert(fd, name);
        return fd;
    }
    int fstat(int fd, struct stat* info) override {
        return enter(QStringLiteral("fstat ") + m_names.value(fd))
                   ? SettingsFileSystem::fstat(fd, info)
                   : -1;
    }
    ssize_t read(int fd, void* buffer, size_t size) override {
        return enter(QStringLiteral("read ") + m_names.value(fd))
                   ? SettingsFileSystem::read(fd, buffer, size)
                   : -1;
    }
    ssize_t write(int fd, const void* buffer, size_t size) override {
        const QString call = QStringLiteral("write ") + m_names.value(fd);
        if (m_killAt == int(calls.size())) {
            SettingsFileSystem::write(fd, buffer, size / 2); // torn
            kill(call);
        }
        return enter(call) ? SettingsFileSystem::write(fd, buffer, size) : -1;
    }
    int fsync(int fd) override {
        return enter(QStringLiteral("fsync ") + m_names.value(fd)) ? SettingsFileSystem::fsync(fd)
                                                                   : -1;
    }
    int close(int fd) override {
        const QString name = m_names.take(fd);
        if (m_killed) // the kernel closes what a killed process held
            return SettingsFileSystem::close(fd);
        // Closing changes nothing on disk, and the store may close from a
        // destructor, which cannot throw: a kill there is a kill at the next call.
        if (m_killAt == int(calls.size()))
            ++m_killAt;
        const bool go = enter(QStringLiteral("close ") + name);
        // A failed close still releases the descriptor.
        const int result = SettingsFileSystem::close(fd);
        return go ? result : -1;
    }
    int rename(const QByteArray& from, const QByteArray& to) override {
        return enter(QStringLiteral("rename ") + nameOf(from) + QStringLiteral(" ") + nameOf(to))
                   ? SettingsFileSystem::rename(from, to)
                   : -1;
    }
    int unlink(const QByteArray& path) override {
        return enter(QStringLiteral("unlink ") + nameOf(path)) ? SettingsFileSystem::unlink(path)
                                                               : -1;
    }
    int flock(int fd, int operation) override {
        return enter(QStringLiteral("flock ") + m_names.value(fd))
                   ? SettingsFileSystem::flock(fd, operation)
                   : -1;
    }

private:
    static QString nameOf(const QByteArray& path, int flags = 0) {
        if (flags & O_DIRECTORY)
            return QStringLiteral("dir");
        QString name = QFileInfo(QString::fromUtf8(path)).fileName();
        // The temporary file carries the process id: "ini.tmp-<pid>" -> "tmp".
        if (name.contains(QStringLiteral(".tmp-")))
            return QStringLiteral("tmp");
        return name;
    }

    [[noreturn]] void kill(const QString& call) {
        calls << call + QStringLiteral(" (killed)");
        m_killed = true;
        m_killAt = -1;
        throw Killed{};
    }

    // Records the call; false (errno set) when it is to fail.
    bool enter(const QString& call) {
        if (m_killed)
            return true;
        if (m_killAt == int(calls.size()))
            kill(call);
        calls << call;
        if (!m_failPrefix.isEmpty() &&
            (call == m_failPrefix || call.startsWith(m_failPrefix + QLatin1Char(' ')))) {
            if (!m_failAlways)
                m_failPrefix.clear();
            errno = m_failError;
            return false;
        }
        return true;
    }

    QHash<int, QString> m_names;
    QString m_failPrefix;
    int m_failError = 0;
    bool m_failAlways = false;
    int m_killAt = -1;
    bool m_killed = false;
};

} // namespace quillon::test
