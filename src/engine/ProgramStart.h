#pragma once

#include <QString>

namespace quillon {

// Where the instance lock (and whatever else marks the one running notify of
// an application directory) lives: a directory only this user can write, so
// another local user can neither plant nor hold the lock. That is
// $XDG_RUNTIME_DIR when it is set and private to the user, else the
// application directory itself (made 0700 when the program made it).
QString instanceLockDirectory(const QString& appDirectory);

// The one running notify of a user and an application directory: an flock on
// an open file in instanceLockDirectory(). The kernel lets go of it when the
// holder ends, however it ends, so a dead instance never blocks a new one; a
// refused second start creates nothing.
class InstanceLock final {
public:
    explicit InstanceLock(const QString& appDirectory);
    ~InstanceLock();
    Q_DISABLE_COPY_MOVE(InstanceLock)

    // True when this process now holds the lock; false when another live
    // notify of the same user and directory holds it, or the lock file
    // cannot be opened as this user's own, or its directory is not private
    // to the user (then problem() says so).
    bool tryLock();
    // Why the last tryLock() refused, when it was not another instance.
    QString problem() const { return m_problem; }
    static QString publicDirectoryText(const QString& directory);

    QString lockFilePath() const { return m_path; }
    // Where the holder listens for a second start: beside the lock.
    QString knockSocketPath() const;

private:
    QString m_path;
    QString m_problem;
    int m_fd = -1;
};

// The warning of a second start, and its exit code.
QString alreadyRunningText(); // "Quillon Utils is already running!"
inline constexpr int AlreadyRunningExitCode = 3;

// The window-free steps of the program's start after the instance check: the
// subscriber database "notify.mdb" created when missing, and the data files
// "sent.lst", "message.txt", "confs.dat" and "Fwd.dat" opened for appending and
// closed (created empty when missing, content kept), each made mode 0600 as the
// other data files are. Returns an empty text, or what went wrong.
QString prepareApplicationFiles(const QString& appDirectory);

} // namespace quillon
