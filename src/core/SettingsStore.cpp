#include "SettingsStore.h"

#include "AppError.h"
#include "ErrorLog.h"
#include "ErrorNumbers.h"
#include "LineText.h"
#include "SettingsFile.h"
#include "SettingsFileSystem.h"
#include "SettingsKeys.h"
#include "Timestamp.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace quillon {
namespace {

qint64 nanoseconds(const timespec& time) {
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A file changed within one tick of the file system's clock could change again
// in the same tick without its stamp showing it; only an older change is
// trusted. Whole-second stamps tell a file system that keeps no finer ones.
bool isSettled(const struct stat& info) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const bool wholeSeconds = info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0;
    const qint64 margin = wholeSeconds ? 2000000000 : 50000000;
    const qint64 latest = std::max(nanoseconds(info.st_mtim), nanoseconds(info.st_ctim));
    return nanoseconds(now) - latest > margin;
}

enum class FileState {
    Missing,
    Readable,
    // Exists but cannot be read now: never to be replaced.
    Unreadable,
    // Read, but not a settings file at all: kept aside at the next write.
    Foreign,
};

struct Loaded {
    FileState state = FileState::Missing;
    SettingsFile::Contents contents;
    QList<SettingsFile::SkippedLine> skipped;
    QByteArray bytes;
    QString problem;
};

// Far more than any settings the program writes; a larger file is not ours.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

// How long a writer waits for another one to finish.
constexpr int LockWaitMs = 5000;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString systemError() {
    return systemError(errno);
}

// Closes a descriptor of the seam when it goes out of scope.
class Descriptor final {
public:
    Descriptor(SettingsFileSystem& fs, int fd) : m_fs(fs), m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            m_fs.close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return m_fd; }
    // Closes now; the result of close.
    int close() {
        const int result = m_fs.close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    SettingsFileSystem& m_fs;
    int m_fd;
};

Loaded load(SettingsFileSystem& fs, const QString& path) {
    const int fd =
        fs.open(QFile::encodeName(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    // A directory on the way that is a file: there is no settings file either.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return {};
    if (fd < 0)
        return {FileState::Unreadable, {}, {}, {}, systemError()};
    Descriptor file(fs, fd);
    // Only a regular file is read: a FIFO would block the read until someone
    // writes to it, a device may never end.
    struct stat info {};
    if (fs.fstat(fd, &info) != 0)
        return {FileState::Unreadable, {}, {}, {}, systemError()};
    if (!S_ISREG(info.st_mode))
        return {FileState::Foreign, {}, {}, {}, QStringLiteral("not a regular file")};
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = fs.read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {FileState::Unreadable, {}, {}, {}, systemError()};
        if (n == 0)
            break;
        if (bytes.size() + n > MaxFileBytes)
            return {FileState::Foreign,
                    {},
                    {},
                    {},
                    QStringLiteral("larger than %1 bytes").arg(MaxFileBytes)};
        bytes.append(chunk, n);
    }
    auto parsed = SettingsFile::parse(bytes);
    if (!parsed)
        return {FileState::Foreign,
                {},
                {},
                {},
                QStringLiteral("it is not UTF-8 text, or no line of it is a setting")};
    return {FileState::Readable,
            std::move(parsed->contents),
            std::move(parsed->skipped),
            std::move(bytes),
            {}};
}

[[noreturn]] void failWrite(const QString& path, const QString& why) {
    throw AppError(ErrorNumber::SettingsWriteFailed,
                   QStringLiteral("Cannot save settings to %1: %2").arg(path, why));
}

// Only writers take the lock; readers need none, since the file is only ever
// replaced whole. The lock is the kernel's lock on an open file, so a writer
// that dies releases it at once.
class WriterLock final {
public:
    WriterLock(SettingsFileSystem& fs, const QString& path)
        : m_file(fs, fs.open(QFile::encodeName(path + QStringLiteral(".lock")),
                             O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600)) {
        if (m_file.fd() < 0)
            failWrite(
                path,
                QStringLiteral("cannot create the lock file %1.lock: %2").arg(path, systemError()));
        const QDeadlineTimer deadline(LockWaitMs);
        while (fs.flock(m_file.fd(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                failWrite(path, QStringLiteral("cannot lock the lock file %1.lock: %2")
                                    .arg(path, systemError()));
            if (deadline.hasExpired())
                failWrite(path, QStringLiteral("the settings file is locked by another process"));
            ::usleep(2000);
        }
    }

private:
    Descriptor m_file;
};

void syncDirectory(SettingsFileSystem& fs, const QString& path, const QString& directory) {
    Descriptor dir(fs,
                   fs.open(QFile::encodeName(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    // A file system that cannot sync a directory (EINVAL) keeps no more than it says.
    if (dir.fd() < 0 || (fs.fsync(dir.fd()) != 0 && errno != EINVAL))
        failWrite(path, QStringLiteral("the new file is in place but may not be on disk: %1")
                            .arg(systemError()));
}

QString temporaryPrefix(const QString& path) {
    return QFileInfo(path).fileName() + QStringLiteral(".tmp-");
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind; the process id in its name tells whether the writer is gone.
void removeStaleTemporaries(const QString& path) {
    const QString prefix = temporaryPrefix(path);
    QDir directory = QFileInfo(path).absoluteDir();
    for (const QString& name : directory.entryList({prefix + QLatin1Char('*')}, QDir::Files)) {
        bool isNumber = false;
        const qint64 pid = QStringView(name).mid(prefix.size()).toLongLong(&isNumber);
        if (isNumber && pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 &&
            errno == ESRCH)
            directory.remove(name);
    }
}

// Writes the whole file beside the old one, puts it on disk, renames it over
// the old one and puts the directory on disk: a crash at any moment leaves
// either the old or the new file whole, and the new one stays once this returns.
void replaceAtomically(SettingsFileSystem& fs, const QString& path, const QByteArray& bytes) {
    const QString temporary = QFileInfo(path).absolutePath() + QLatin1Char('/') +
                              temporaryPrefix(path) + QString::number(::getpid());
    const QByteArray temporaryName = QFile::encodeName(temporary);
    Descriptor file(fs, fs.open(temporaryName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.fd() < 0)
        failWrite(path, systemError());
    const auto giveUp = [&](int error) {
        if (file.fd() >= 0)
            file.close();
        fs.unlink(temporaryName);
        failWrite(path, systemError(error));
    };
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            fs.write(file.fd(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            giveUp(n < 0 ? errno : ENOSPC);
        done += n;
    }
    if (fs.fsync(file.fd()) != 0)
        giveUp(errno);
    if (file.close() != 0)
        giveUp(errno);
    if (fs.rename(temporaryName, QFile::encodeName(path)) != 0)
        giveUp(errno);
    syncDirectory(fs, path, QFileInfo(path).absolutePath());
}

// A name beside the settings file that no earlier copy has taken.
QString asideName(const QString& path, const QString& why) {
    const QString base = path + QLatin1Char('.') + why + QLatin1Char('-') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

bool isWholeNumber(const QString& text) {
    if (text.isEmpty())
        return false;
    const qsizetype start = (text.front() == QLatin1Char('-')) ? 1 : 0;
    if (start == text.size())
        return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString refusal(const Loaded& loaded) {
    return QStringLiteral("the settings file cannot be read (%1); it is left as it is and no "
                          "setting is saved until it can be read again")
        .arg(loaded.problem);
}

QString foreignFileText(const QString& path, const Loaded& loaded) {
    return QStringLiteral("the settings file %1 is not a settings file (%2); running on default "
                          "settings. The next saved setting sets it aside under another name and "
                          "starts a new file.")
        .arg(path, loaded.problem);
}

// What a read of the file has to report: error-log records, a line for the
// terminal, and the same without the timestamps, to tell a new problem from
// one reported already.
struct Problems {
    QStringList records;
    QString terminalLine;
    QString signature;
};

Problems problemsOf(const QString& path, const Loaded& loaded) {
    Problems problems;
    const auto add = [&](const QString& what) {
        problems.records << what + QLatin1Char(' ') + currentTimestampText();
        problems.signature += what + QLatin1Char('\n');
    };
    switch (loaded.state) {
    case FileState::Missing:
        break;
    case FileState::Readable:
        for (const SettingsFile::SkippedLine& line : loaded.skipped)
            add(QStringLiteral("- SETTINGS LINE SKIPPED: %1 line %2 (%3)")
                    .arg(path, QString::number(line.number), line.reason));
        break;
    case FileState::Unreadable:
        add(QStringLiteral("- SETTINGS UNREADABLE: %1 (%2)").arg(path, loaded.problem));
        problems.terminalLine = QStringLiteral("running on default settings: ") + refusal(loaded) +
                                QStringLiteral(" (") + path + QLatin1Char(')');
        break;
    case FileState::Foreign:
        add(QStringLiteral("- SETTINGS UNREADABLE: %1 (%2)").arg(path, loaded.problem));
        problems.terminalLine = foreignFileText(path, loaded);
        break;
    }
    return problems;
}

// Why a file that is there gives no settings, for the operator; empty when it gives them.
QString readProblemOf(const QString& path, const Loaded& loaded) {
    switch (loaded.state) {
    case FileState::Missing:
    case FileState::Readable:
        return {};
    case FileState::Unreadable:
        return QStringLiteral("the settings file %1 cannot be read (%2); it is left as it is and "
                              "no setting is saved until it can be read again. Check its owner "
                              "and permissions.")
            .arg(path, loaded.problem);
    case FileState::Foreign:
        return foreignFileText(path, loaded);
    }
    return {};
}

} // namespace

SettingsStore::SettingsStore(ErrorLog* errorLog) : SettingsStore(defaultFilePath(), errorLog) {}

SettingsStore::SettingsStore(const QString& filePath, ErrorLog* errorLog)
    : SettingsStore(filePath, errorLog, SettingsFileSystem::system()) {}

SettingsStore::SettingsStore(const QString& filePath, ErrorLog* errorLog,
                             SettingsFileSystem& fileSystem)
    : m_filePath(filePath), m_errorLog(errorLog), m_fileSystem(&fileSystem) {}

QString SettingsStore::defaultFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + QString(Settings::Application) + QLatin1Char('/') +
           QString(Settings::Application) + QStringLiteral(".ini");
}

void SettingsStore::reportProblems(const QStringList& records, const QString& terminalLine,
                                   const QString& signature) const {
    {
        const std::lock_guard guard(m_stateMutex);
        if (signature == m_reported)
            return;
        m_reported = signature;
    }
    if (m_errorLog && !records.isEmpty())
        m_errorLog->append(records);
    if (!terminalLine.isEmpty() && m_terminal) {
        std::fputs(
            qPrintable(QStringLiteral("notify: ") + safeLineText(terminalLine) + QLatin1Char('\n')),
            m_terminal);
        std::fflush(m_terminal);
    }
}

// No lock is held across the file's I/O: a reader never waits for a writer's
// rewrite and fsync, and sees the old file or the new one whole (it is only
// ever replaced by a rename).
SettingsFile::Contents SettingsStore::readContents() const {
    {
        const std::lock_guard guard(m_stateMutex);
        if (m_snapshot && m_snapshotThread == std::this_thread::get_id())
            return *m_snapshot;
    }
    // Stamped before it is read: a change made meanwhile gives the next read
    // another stamp, so it reads the file again. Only the real file system's
    // files are cached; a test's stand-in sees every read.
    const bool cacheable = m_fileSystem == &SettingsFileSystem::system();
    struct stat info {};
    std::optional<FileStamp> stamp;
    if (cacheable && ::stat(QFile::encodeName(m_filePath).constData(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
        stamp = FileStamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                          nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    }
    {
        const std::lock_guard guard(m_stateMutex);
        if (stamp && m_cachedStamp == stamp) {
            m_readProblem.clear();
            return m_cachedContents;
        }
    }

    Loaded loaded = load(*m_fileSystem, m_filePath);
    const Problems problems = problemsOf(m_filePath, loaded);
    reportProblems(problems.records, problems.terminalLine, problems.signature);
    const std::lock_guard guard(m_stateMutex);
    m_readProblem = readProblemOf(m_filePath, loaded);
    if (loaded.state == FileState::Readable && loaded.skipped.isEmpty() && stamp &&
        isSettled(info)) {
        m_cachedStamp = stamp;
        m_cachedContents = loaded.contents;
    }
    return std::move(loaded.contents);
}

std::unique_lock<std::mutex> SettingsStore::readerLock() const {
    // The placement the store once had: readers waited for the writers.
    if (m_placement == Placement::ReadsWaitForWriters)
        return std::unique_lock(m_writeMutex);
    return {};
}

QString SettingsStore::ReadSetting(const QString& section, const QString& key,
                                   const QString& defaultValue) const {
    const auto guard = readerLock();
    const SettingsFile::Contents contents = readContents();
    const auto sectionIt = contents.constFind(section);
    if (sectionIt == contents.cend())
        return defaultValue;
    return sectionIt->value(key, defaultValue);
}

QString SettingsStore::readProblem() const {
    const auto guard = readerLock();
    readContents();
    const std::lock_guard state(m_stateMutex);
    return m_readProblem;
}

bool SettingsStore::contains(const QString& section, const QString& key) const {
    const auto guard = readerLock();
    return readContents().value(section).contains(key);
}

std::optional<QString> SettingsStore::stored(const QString& section, const QString& key) const {
    const auto guard = readerLock();
    const SettingsFile::Contents contents = readContents();
    const auto sectionIt = contents.constFind(section);
    if (sectionIt == contents.cend())
        return std::nullopt;
    const auto keyIt = sectionIt->constFind(key);
    if (keyIt == sectionIt->cend())
        return std::nullopt;
    return *keyIt;
}

void SettingsStore::reportBadValue(const QString& line) const {
    {
        const std::lock_guard guard(m_badValuesMutex);
        if (m_badValuesReported.contains(line))
            return;
        m_badValuesReported.insert(line);
    }
    if (m_errorLog)
        m_errorLog->append({safeLineText(line) + QLatin1Char(' ') + currentTimestampText()});
}

SettingsStore::Snapshot::Snapshot(SettingsStore& store) : m_store(store) {
    {
        const std::lock_guard guard(store.m_stateMutex);
        const bool mine = store.m_snapshot && store.m_snapshotThread == std::this_thread::get_id();
        if (store.m_snapshotDepth++ > 0 && mine)
            return;
        store.m_snapshot.reset();
    }
    SettingsFile::Contents contents = store.readContents();
    const std::lock_guard guard(store.m_stateMutex);
    store.m_snapshot = std::move(contents);
    store.m_snapshotThread = std::this_thread::get_id();
}

SettingsStore::Snapshot::~Snapshot() {
    // The counters of the last step; should they not reach the file now, they
    // stay pending for the next flush.
    try {
        m_store.flushCounters();
    } catch (const AppError&) {
    }
    const std::lock_guard guard(m_store.m_stateMutex);
    if (--m_store.m_snapshotDepth == 0)
        m_store.m_snapshot.reset();
}

template <typename Change> void SettingsStore::modify(Change&& change) {
    const std::lock_guard guard(m_writeMutex);
    {
        const std::lock_guard state(m_stateMutex);
        m_cachedStamp.reset();
    }
    SettingsFileSystem& fs = *m_fileSystem;
    const QString directory = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(directory))
        failWrite(m_filePath, QStringLiteral("cannot create the directory"));
    ::chmod(QFile::encodeName(directory).constData(), 0700);

    // Another process (notify --set beside a running notify) may write at the same time.
    const WriterLock lock(fs, m_filePath);
    removeStaleTemporaries(m_filePath);
    Loaded loaded = load(fs, m_filePath);
    if (loaded.state == FileState::Unreadable) {
        const Problems problems = problemsOf(m_filePath, loaded);
        reportProblems(problems.records, problems.terminalLine, problems.signature);
        failWrite(m_filePath, refusal(loaded));
    }
    change(loaded.contents);
    if (loaded.state == FileState::Foreign) {
        // Kept for the user instead of being written over.
        const QString aside = asideName(m_filePath, QStringLiteral("unreadable"));
        if (fs.rename(QFile::encodeName(m_filePath), QFile::encodeName(aside)) != 0)
            failWrite(m_filePath,
                      QStringLiteral("the existing file is not a settings file and cannot be "
                                     "set aside: %1")
                          .arg(systemError()));
        const QString what =
            QStringLiteral("the settings file %1 was not a settings file (%2); it is kept as %3 "
                           "and a new settings file is started")
                .arg(m_filePath, loaded.problem, aside);
        reportProblems({QStringLiteral("- SETTINGS SET ASIDE: ") + what + QLatin1Char(' ') +
                        currentTimestampText()},
                       what, what);
    } else if (!loaded.skipped.isEmpty()) {
        // The rewrite drops the lines that were not understood; a copy keeps them.
        replaceAtomically(fs, asideName(m_filePath, QStringLiteral("skipped-lines")), loaded.bytes);
    }
    replaceAtomically(fs, m_filePath, SettingsFile::serialize(loaded.contents));
    const std::lock_guard state(m_stateMutex);
    if (m_snapshot && m_snapshotThread == std::this_thread::get_id()) {
        // The file has the change; a snapshot that cannot take it (an older
        // counter) keeps what it held.
        try {
            change(*m_snapshot);
        } catch (const AppError&) {
        }
    }
}

void SettingsStore::WriteSetting(const QString& section, const QString& key, const QString& value) {
    if (!SettingsFile::isValidName(section) || !SettingsFile::isValidName(key))
        failWrite(m_filePath,
                  QStringLiteral("invalid section or key name \"%1/%2\"").arg(section, key));
    modify([&](SettingsFile::Contents& contents) { contents[section][key] = value; });
}

namespace {

// The counter's whole number; throws (type mismatch) for any other text and at
// the end of the range.
qlonglong counterValue(const QString& text) {
    bool ok = isWholeNumber(text);
    const qlonglong value = ok ? text.toLongLong(&ok) : 0;
    if (!ok || value == std::numeric_limits<qlonglong>::max())
        throw AppError(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
    return value;
}

} // namespace

void SettingsStore::IncrementStat(const QString& key) {
    if (!SettingsFile::isValidName(key))
        failWrite(m_filePath, QStringLiteral("invalid key name \"%1\"").arg(key));
    if (m_placement == Placement::SnapshotReads) {
        // During a scan the count waits for the end of the step (flushCounters):
        // one rewrite for all of a step's counts instead of one per count.
        const std::lock_guard state(m_stateMutex);
        if (m_snapshot && m_snapshotThread == std::this_thread::get_id()) {
            QMap<QString, QString>& stats = (*m_snapshot)[QString(Settings::Stats)];
            const qlonglong value = counterValue(stats.value(key, QStringLiteral("0")));
            stats[key] = QString::number(value + 1);
            ++m_pendingCounts[key];
            return;
        }
    }
    // Read, checked and written under the writers' lock: a write of another
    // process cannot fall between the read and the write.
    modify([&](SettingsFile::Contents& contents) {
        QMap<QString, QString>& stats = contents[QString(Settings::Stats)];
        stats[key] = QString::number(counterValue(stats.value(key, QStringLiteral("0"))) + 1);
    });
}

void SettingsStore::flushCounters() {
    QMap<QString, qlonglong> pending;
    {
        const std::lock_guard state(m_stateMutex);
        pending.swap(m_pendingCounts);
    }
    if (pending.isEmpty())
        return;
    try {
        modify([&](SettingsFile::Contents& contents) {
            QMap<QString, QString>& stats = contents[QString(Settings::Stats)];
            for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
                const QString text = stats.value(it.key(), QStringLiteral("0"));
                // A counter made no number meanwhile (a hand edit) is left as it is.
                if (!isWholeNumber(text))
                    continue;
                stats[it.key()] = QString::number(text.toLongLong() + it.value());
            }
        });
    } catch (const AppError&) {
        // Kept for the next flush, after whatever was counted meanwhile.
        const std::lock_guard state(m_stateMutex);
        for (auto it = pending.cbegin(); it != pending.cend(); ++it)
            m_pendingCounts[it.key()] += it.value();
        throw;
    }
}

} // namespace quillon
