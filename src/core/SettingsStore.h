#pragma once

#include "SettingsFile.h"

#include <QString>

#include <QSet>
#include <QStringList>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace quillon {

class ErrorLog;
class SettingsFileSystem;

// The program's persisted settings and counters: (section, key) -> text.
//
// Kept in an INI-like file "QuillonUtil.ini" under $XDG_CONFIG_HOME/QuillonUtil/
// (default ~/.config). A read answers from the contents last parsed while the
// file is the same one, unchanged (its inode, size, change and modification
// times), so a value written by one part of the program (or by `notify --set`)
// is seen at the next read. Every write replaces the file atomically and is on disk when it
// returns; writers of all processes take turns through the lock file beside it.
//
// A file that cannot be read (permission, I/O error, no file handles left) is
// reported once; reads give the defaults and every write is refused until it
// reads again, so it is never replaced by a file holding only the new value.
// A file that reads but is not a settings file at all is kept aside under
// another name at the next write. Lines of a hand-edited file that cannot be
// understood are reported by number and skipped; the file with them is kept
// aside as well when the next write rewrites it.
class SettingsStore final {
public:
    // `errorLog` receives the reports about an unreadable file; may be null.
    explicit SettingsStore(ErrorLog* errorLog = nullptr);
    // For tests and tools: a store kept in an explicit file.
    SettingsStore(const QString& filePath, ErrorLog* errorLog);
    // For tests: a store whose file system calls go to `fileSystem`.
    SettingsStore(const QString& filePath, ErrorLog* errorLog, SettingsFileSystem& fileSystem);

    // The default location: $XDG_CONFIG_HOME/QuillonUtil/QuillonUtil.ini.
    static QString defaultFilePath();

    const QString& filePath() const { return m_filePath; }

    // Where the lines for the operator about the file go (standard error
    // unless a command line gives its own stream).
    void setTerminal(std::FILE* stream) { m_terminal = stream; }

    // The stored text, or `defaultValue` when the key was never written (or the
    // file cannot be read). Never throws.
    QString ReadSetting(const QString& section, const QString& key,
                        const QString& defaultValue) const;

    // Whether the key was ever written.
    bool contains(const QString& section, const QString& key) const;
    // The stored text; nothing when the key was never written.
    std::optional<QString> stored(const QString& section, const QString& key) const;

    // Why the file, which is there, gives no settings (it cannot be read, or
    // is no settings file), naming it; empty when it gives them or is missing.
    QString readProblem() const;

    // Writes `line` (with a timestamp) to the error log the first time it is
    // given: a bad value read at every tick is reported once.
    void reportBadValue(const QString& line) const;

    // While it lives, the reads on the thread that made it answer from the
    // settings as they were when it was made, and from what that thread writes
    // meanwhile: one scan never mixes old and new values. Other threads, and
    // the next snapshot, see every change. One thread at a time holds one (a
    // nested one shares the outer one's). The counters that thread raises
    // meanwhile are written at each flushCounters() and when it ends.
    class Snapshot final {
    public:
        explicit Snapshot(SettingsStore& store);
        ~Snapshot();
        Q_DISABLE_COPY_MOVE(Snapshot)

    private:
        SettingsStore& m_store;
    };

    // Writes the counts raised under a Snapshot since the last flush, in one
    // rewrite: the end of a scan step. Throws AppError when the file cannot be
    // written; the counts then wait for the next flush.
    void flushCounters();

    // Where a reader waits. The store's readers never wait for a writer's disk
    // I/O; the other placement is the one it once had (reads under the writers'
    // lock, every count written on its own), kept for the benchmark that
    // measures the window's stalls against it.
    enum class Placement { SnapshotReads, ReadsWaitForWriters };
    void setPlacement(Placement placement) { m_placement = placement; }

    // Stores `value` (any text, also empty); durable when it returns.
    // Throws AppError when the file cannot be read or written; the old file then stays.
    void WriteSetting(const QString& section, const QString& key, const QString& value);

    // Section "Stats": reads with default "0", adds one, writes back, all under
    // the writers' lock, so no increment is lost beside another writer. Under
    // a Snapshot of this thread, the write waits for flushCounters().
    // Throws AppError (type mismatch) and leaves the counter alone when the
    // stored text is not a whole number.
    void IncrementStat(const QString& key);

private:
    // The file's contents; what cannot be read reads as empty, and each new
    // problem is reported once.
    SettingsFile::Contents readContents() const;
    // Runs `change` on the current contents and stores the result, under the lock.
    template <typename Change> void modify(Change&& change);
    // Writes the records and the line for the terminal unless the problems
    // (`signature`) are those reported last; no problems re-arm the report.
    void reportProblems(const QStringList& records, const QString& terminalLine,
                        const QString& signature) const;

    // What tells one state of the file from another.
    struct FileStamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    QString m_filePath;
    ErrorLog* m_errorLog;
    SettingsFileSystem* m_fileSystem;
    std::unique_lock<std::mutex> readerLock() const;

    Placement m_placement = Placement::SnapshotReads;
    // Writers of this process take turns through it, across the whole rewrite.
    mutable std::mutex m_writeMutex;
    // The cache, the snapshot and the reports: held only for moments, never
    // across I/O, so the window's thread never waits on the disk through it.
    mutable std::mutex m_stateMutex;
    // The problems reported last, so that each is reported only once.
    std::FILE* m_terminal = stderr;
    mutable QString m_reported;
    mutable QString m_readProblem;
    mutable std::optional<FileStamp> m_cachedStamp;
    mutable SettingsFile::Contents m_cachedContents;
    // The contents a Snapshot holds, and the thread that reads them.
    mutable std::optional<SettingsFile::Contents> m_snapshot;
    mutable std::thread::id m_snapshotThread;
    mutable int m_snapshotDepth = 0;
    QMap<QString, qlonglong> m_pendingCounts;
    // The bad values reported already; a lock of their own, so that reporting
    // never waits on a write.
    mutable std::mutex m_badValuesMutex;
    mutable QSet<QString> m_badValuesReported;
};

} // namespace quillon
