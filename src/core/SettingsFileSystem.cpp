/*
 * Hands each call straight to the operating system. Paths are passed as the bytes given, and
 * results and errno come back untouched, so interrupted calls and short reads or writes are left
 * to the caller.
 */
#include "SettingsFileSystem.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

int SettingsFileSystem::open(const QByteArray& path, int flags, mode_t mode) {
    return ::open(path.constData(), flags, mode);
}

int SettingsFileSystem::fstat(int fd, struct stat* info) {
    return ::fstat(fd, info);
}

ssize_t SettingsFileSystem::read(int fd, void* buffer, size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t SettingsFileSystem::write(int fd, const void* buffer, size_t size) {
    return ::write(fd, buffer, size);
}

int SettingsFileSystem::fsync(int fd) {
    return ::fsync(fd);
}

int SettingsFileSystem::close(int fd) {
    return ::close(fd);
}

int SettingsFileSystem::rename(const QByteArray& from, const QByteArray& to) {
    return std::rename(from.constData(), to.constData());
}

int SettingsFileSystem::unlink(const QByteArray& path) {
    return ::unlink(path.constData());
}

int SettingsFileSystem::flock(int fd, int operation) {
    return ::flock(fd, operation);
}

// Created on the first call and the same object afterwards; SettingsStore compares addresses with
// it to decide whether file contents may be cached.
SettingsFileSystem& SettingsFileSystem::system() {
    static SettingsFileSystem real;
    return real;
}

} // namespace quillon
