#include "SettingsStore.h"

#include "AppError.h"
#include "ErrorLog.h"
#include "ErrorNumbers.h"
#include "SettingsFile.h"
#include "SettingsKeys.h"
#include "Timestamp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <variant>

namespace quillon {
namespace {

enum class FileState { Missing, Readable, Unreadable };

struct Loaded {
    FileState state = FileState::Missing;
    SettingsFile::Contents contents;
    QString problem;
};

// Far more than any settings the program writes; a larger file is not ours.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The whole file, or why not. Only a regular file is read: a FIFO would block
// the read until someone writes to it, a device may never end.
std::variant<QByteArray, QString> readWholeFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return systemError();
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("not a regular file");
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemError();
        if (n == 0)
            return bytes;
        if (bytes.size() + n > MaxFileBytes)
            return QStringLiteral("larger than %1 bytes").arg(MaxFileBytes);
        bytes.append(chunk, n);
    }
}

Loaded load(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT)
        return {};
    if (fd < 0)
        return {FileState::Unreadable, {}, systemError()};
    const auto read = readWholeFile(fd);
    ::close(fd);
    if (const QString* problem = std::get_if<QString>(&read))
        return {FileState::Unreadable, {}, *problem};
    auto parsed = SettingsFile::parse(std::get<QByteArray>(read));
    if (!parsed)
        return {FileState::Unreadable, {}, QStringLiteral("not a well-formed settings file")};
    return {FileState::Readable, std::move(*parsed), {}};
}

[[noreturn]] void failWrite(const QString& path, const QString& why) {
    throw AppError(ErrorNumber::SettingsWriteFailed,
                   QStringLiteral("Cannot save settings to %1: %2").arg(path, why));
}

void syncDirectory(const QString& directory) {
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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

// Writes the whole file beside the old one, puts it on disk, then renames it over
// the old one: a crash at any moment leaves either the old or the new file whole.
void replaceAtomically(const QString& path, const QByteArray& bytes) {
    const QString temporary = QFileInfo(path).absolutePath() + QLatin1Char('/') +
                              temporaryPrefix(path) + QString::number(::getpid());
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd =
        ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        failWrite(path, QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(temporaryName.constData());
            failWrite(path, why);
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temporaryName.constData());
        failWrite(path, why);
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temporaryName.constData());
        failWrite(path, why);
    }
    syncDirectory(QFileInfo(path).absolutePath());
}

// Keeps an unreadable settings file for the user instead of writing over it.
void setAside(const QString& path) {
    const QString aside = path + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    if (!QFile::rename(path, aside))
        failWrite(path, QStringLiteral("the existing file is unreadable and cannot be set aside"));
}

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

} // namespace

SettingsStore::SettingsStore(ErrorLog* errorLog) : SettingsStore(defaultFilePath(), errorLog) {}

SettingsStore::SettingsStore(const QString& filePath, ErrorLog* errorLog)
    : m_filePath(filePath), m_errorLog(errorLog) {}

QString SettingsStore::defaultFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + QString(Settings::Application) + QLatin1Char('/') +
           QString(Settings::Application) + QStringLiteral(".ini");
}

SettingsFile::Contents SettingsStore::readContents() const {
    // Stamped before it is read: a change made meanwhile gives the next read
    // another stamp, so it reads the file again.
    struct stat info {};
    std::optional<FileStamp> stamp;
    if (::stat(QFile::encodeName(m_filePath).constData(), &info) == 0 && S_ISREG(info.st_mode)) {
        stamp = FileStamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                          nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    }
    if (stamp && m_cachedStamp == stamp)
        return m_cachedContents;
    m_cachedStamp.reset();

    Loaded loaded = load(m_filePath);
    if (loaded.state != FileState::Unreadable) {
        // A file that reads again (set aside and rewritten) re-arms the report.
        m_reportedUnreadable = false;
        if (loaded.state == FileState::Readable && stamp && isSettled(info)) {
            m_cachedStamp = stamp;
            m_cachedContents = loaded.contents;
        }
        return std::move(loaded.contents);
    }
    if (!m_reportedUnreadable && m_errorLog) {
        m_errorLog->append(QStringLiteral("- SETTINGS UNREADABLE: %1 (%2) %3")
                               .arg(m_filePath, loaded.problem, currentTimestampText()));
    }
    m_reportedUnreadable = true;
    return {};
}

QString SettingsStore::ReadSetting(const QString& section, const QString& key,
                                   const QString& defaultValue) const {
    const SettingsFile::Contents contents = readContents();
    const auto sectionIt = contents.constFind(section);
    if (sectionIt == contents.cend())
        return defaultValue;
    return sectionIt->value(key, defaultValue);
}

bool SettingsStore::contains(const QString& section, const QString& key) const {
    return readContents().value(section).contains(key);
}

void SettingsStore::WriteSetting(const QString& section, const QString& key, const QString& value) {
    m_cachedStamp.reset();
    if (!SettingsFile::isValidName(section) || !SettingsFile::isValidName(key))
        failWrite(m_filePath,
                  QStringLiteral("invalid section or key name \"%1/%2\"").arg(section, key));
    const QString directory = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(directory))
        failWrite(m_filePath, QStringLiteral("cannot create the directory"));
    ::chmod(QFile::encodeName(directory).constData(), 0700);

    // Another process (notify --set beside a running notify) may write at the same time.
    QLockFile lock(m_filePath + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(5000))
        failWrite(m_filePath, QStringLiteral("the settings file is locked by another process"));

    removeStaleTemporaries(m_filePath);
    Loaded loaded = load(m_filePath);
    if (loaded.state == FileState::Unreadable)
        setAside(m_filePath);
    loaded.contents[section][key] = value;
    replaceAtomically(m_filePath, SettingsFile::serialize(loaded.contents));
}

void SettingsStore::IncrementStat(const QString& key) {
    const QString section(Settings::Stats);
    const QString text = ReadSetting(section, key, QStringLiteral("0"));
    bool ok = isWholeNumber(text);
    const qlonglong value = ok ? text.toLongLong(&ok) : 0;
    if (!ok || value == std::numeric_limits<qlonglong>::max())
        throw AppError(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
    WriteSetting(section, key, QString::number(value + 1));
}

} // namespace quillon
