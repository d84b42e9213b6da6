#pragma once

// One bbsd per BBS directory: two would run two mail gateways over the same
// pending mail and send it twice. The lock is an exclusive flock on
// DIR/bbsd.lock, which the kernel lets go when the process ends however it
// ends, so a killed bbsd never leaves a stale lock behind. bbsctl does not
// take it: it works beside a running bbsd.

#include <QString>

#include <optional>

namespace quillon::bbs {

class DataDirLock final {
public:
    // Takes the lock on `dir`; `problem` says why when it cannot (another bbsd
    // holds it, with its process id when known, or the file cannot be opened).
    static std::optional<DataDirLock> take(const QString& dir, QString& problem);
    static QString lockPath(const QString& dir);

    ~DataDirLock();
    DataDirLock(DataDirLock&& other) noexcept;
    DataDirLock& operator=(DataDirLock&&) = delete;
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

private:
    explicit DataDirLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace quillon::bbs
