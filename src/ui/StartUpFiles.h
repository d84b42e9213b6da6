#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace quillon::ui {

// Held while this process is the running instance of notify for its
// application directory; a second instance finds it taken.
class InstanceLock final {
public:
    // Takes the lock, or finds it held by a living instance. Writes nothing
    // when it is held.
    explicit InstanceLock(const QString& appDirectory);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool anotherInstanceRuns() const { return !m_held; }

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
};

// The lock file of an application directory: in the user's runtime
// directory, named after the application directory.
QString instanceLockPath(const QString& appDirectory);

// "sent.lst", "message.txt", "confs.dat" and "Fwd.dat" in the directory,
// each opened for appending and closed: a missing one is created empty, an
// existing one keeps its content. The names of those that could not be
// opened; empty when all could.
QStringList ensureDataFiles(const QString& appDirectory);

} // namespace quillon::ui
