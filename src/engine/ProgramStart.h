#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace quillon {

// The one running notify of a user and an application directory. The lock
// lives in the user's runtime directory, keyed by the user and the application
// directory, so a refused second start writes nothing anywhere.
class InstanceLock final {
public:
    explicit InstanceLock(const QString& appDirectory);
    Q_DISABLE_COPY_MOVE(InstanceLock)

    // True when this process now holds the lock; false when another live
    // notify of the same user and directory holds it.
    bool tryLock();

    QString lockFilePath() const { return m_path; }
    // Where the holder listens for a second start: beside the lock.
    QString knockSocketPath() const;

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

// The warning of a second start, and its exit code.
QString alreadyRunningText(); // "Quillon Utils is already running!"
inline constexpr int AlreadyRunningExitCode = 3;

// The window-free steps of the program's start after the instance check: the
// subscriber database "notify.mdb" created when missing, and the data files
// "sent.lst", "message.txt", "confs.dat" and "Fwd.dat" opened for appending and
// closed (created empty when missing, content kept). Returns an empty text, or
// what went wrong.
QString prepareApplicationFiles(const QString& appDirectory);

} // namespace quillon
