#pragma once

#include <QByteArray>

#include <sys/types.h>

struct stat;

namespace quillon {

// The file system calls of the settings store, one virtual function each, so a
// test can record their order or make any one of them fail. Each behaves as the
// POSIX call of the same name: -1 with errno set on failure.
class SettingsFileSystem {
public:
    SettingsFileSystem() = default;
    virtual ~SettingsFileSystem() = default;
    SettingsFileSystem(const SettingsFileSystem&) = delete;
    SettingsFileSystem& operator=(const SettingsFileSystem&) = delete;

    virtual int open(const QByteArray& path, int flags, mode_t mode);
    virtual int fstat(int fd, struct stat* info);
    virtual ssize_t read(int fd, void* buffer, size_t size);
    virtual ssize_t write(int fd, const void* buffer, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const QByteArray& from, const QByteArray& to);
    virtual int unlink(const QByteArray& path);
    virtual int flock(int fd, int operation);

    // The real calls, shared by every store that is given no other.
    static SettingsFileSystem& system();
};

} // namespace quillon
