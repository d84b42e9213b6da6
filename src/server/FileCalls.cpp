/*
 * Implements the file calls of both sides of a copy. The server side passes each call on to the
 * client library with fixed access and share values and turns its integer flags into bool. The
 * local side uses POSIX descriptors and records each one with its device and inode; read, write
 * and close accept only recorded handles, and creating a file is refused while the same file is
 * open here. Local failures store their errno value for lastError(), and a later success does not
 * reset it.
 */
#include "FileCalls.h"

#include "server/WildcatLibrary.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

std::int32_t ServerFileCalls::openForReading(const QString& name) {
    return m_library.WcCreateFile(name, ReadAccess, ShareRead, OpenExisting);
}

std::int32_t ServerFileCalls::createForWriting(const QString& name) {
    return m_library.WcCreateFile(name, WriteAccess, ShareNone, CreateAlways);
}

bool ServerFileCalls::read(std::int32_t handle, char* buffer, std::uint32_t size,
                           std::uint32_t& done) {
    return m_library.WcReadFile(handle, buffer, size, done) != 0;
}

bool ServerFileCalls::write(std::int32_t handle, const char* buffer, std::uint32_t size,
                            std::uint32_t& done) {
    return m_library.WcWriteFile(handle, buffer, size, done) != 0;
}

bool ServerFileCalls::close(std::int32_t handle) {
    return m_library.WcCloseHandle(handle) != 0;
}

std::int32_t ServerFileCalls::lastError() {
    return m_library.WcGetLastError();
}

namespace {

// Opened without blocking, so that a FIFO without a peer fails instead of hanging
// the program; the handle then reads and writes blocking like a file.
int openFile(const QString& name, int flags) {
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY stops a terminal
    // device from becoming the controlling terminal. The process's umask cuts down the 0666 for a
    // new file.
    const int fd = ::open(QFile::encodeName(name).constData(),
                          flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    // Without this, a read or write that isn't ready could fail with EAGAIN, which the loops below
    // treat as an error.
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

// Closes what the caller left open; handles closed through close() have already left the map.
LocalFileCalls::~LocalFileCalls() {
    for (const auto& [fd, identity] : m_open)
        ::close(fd);
}

std::int32_t LocalFileCalls::fail(int error) {
    m_lastError = error;
    return -1;
}

bool LocalFileCalls::refuse(int error) {
    m_lastError = error;
    return false;
}

// Compares device and inode rather than names, so another spelling, a hard link or a symbolic link
// to an open file is recognised too.
bool LocalFileCalls::isOpenHere(const FileIdentity& identity) const {
    for (const auto& [fd, open] : m_open) {
        if (open.device == identity.device && open.inode == identity.inode)
            return true;
    }
    return false;
}

std::int32_t LocalFileCalls::openForReading(const QString& name) {
    const int fd = openFile(name, O_RDONLY);
    if (fd < 0)
        return fail(errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // If fstat failed, the zeroed status is no directory, so the error is EINVAL.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return fail(error);
    }
    m_open[fd] = {status.st_dev, status.st_ino};
    return fd;
}

std::int32_t LocalFileCalls::createForWriting(const QString& name) {
    struct stat existing {};
    // This check must come before the open, because O_TRUNC empties the file as it opens. A name
    // that doesn't exist yet fails stat and goes on to be created.
    if (::stat(QFile::encodeName(name).constData(), &existing) == 0 &&
        isOpenHere({existing.st_dev, existing.st_ino}))
        return fail(EBUSY);
    const int fd = openFile(name, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return fail(errno);
    struct stat status {};
    ::fstat(fd, &status);
    m_open[fd] = {status.st_dev, status.st_ino};
    return fd;
}

bool LocalFileCalls::read(std::int32_t handle, char* buffer, std::uint32_t size,
                          std::uint32_t& done) {
    done = 0;
    if (!m_open.contains(handle))
        return refuse(EBADF);
    for (;;) {
        const ssize_t count = ::read(handle, buffer, size);
        // A count of 0 is a success as well: it tells the caller that the file has ended.
        if (count >= 0) {
            done = std::uint32_t(count);
            return true;
        }
        if (errno != EINTR)
            return refuse(errno);
    }
}

// Like the platform's write to a file, it writes everything or fails.
bool LocalFileCalls::write(std::int32_t handle, const char* buffer, std::uint32_t size,
                           std::uint32_t& done) {
    done = 0;
    if (!m_open.contains(handle))
        return refuse(EBADF);
    // A write may take only part of the data: if 4096 of 8073 bytes go out, the next round offers
    // the remaining 3977. A count of 0 becomes EIO, since retrying it could loop forever. After a
    // failure, done still tells how much was written.
    while (done < size) {
        const ssize_t count = ::write(handle, buffer + done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return refuse(count < 0 ? errno : EIO);
        done += std::uint32_t(count);
    }
    return true;
}

// Only handles opened here are closed: any other number may belong to someone else.
bool LocalFileCalls::close(std::int32_t handle) {
    // The entry goes before the descriptor is closed, whatever the outcome, because the system may
    // give the same number to another file afterwards.
    if (m_open.erase(handle) == 0)
        return refuse(EBADF);
    // After EINTR the descriptor is gone all the same.
    if (::close(handle) == 0 || errno == EINTR)
        return true;
    return refuse(errno);
}

} // namespace quillon
