#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillon {

// The error log "QNError.log" in the application directory. Each record is one
// open-append-close; each line ends in CR LF. A log that cannot be written is
// not the caller's problem: the record is lost and the program goes on.
//
// A log that a record would take past its size (setting Setup/ErrorLogMaxMiB,
// default 10 MiB) is first moved to "QNError.log.1", the older ones to ".2" ...
// ".5", and the oldest dropped; the record then starts a new log. Writers of all
// processes take turns through an flock on the log, so a rotation never moves a
// log between another writer's check and its write. A rotation that cannot be
// done whole is not done at all: the record goes into the log as it is, which
// then grows past its size rather than lose anything.
class ErrorLog final {
public:
    // The log in the application directory.
    ErrorLog();
    // The log in another directory (tests).
    explicit ErrorLog(const QString& directory);
    // The log in another directory with a fixed size instead of the setting (tests).
    ErrorLog(const QString& directory, qint64 maxBytes);

    static constexpr const char* FileName = "QNError.log";
    static constexpr int KeptOlderLogs = 5;
    static constexpr qint64 DefaultMaxMiB = 10;

    QString filePath() const { return m_filePath; }

    // Appends the record; true when it reached the file. Never throws. A line
    // break or other control character inside a line becomes a blank
    // (safeLineText), so one element of `lines` is always one line of the file.
    bool append(const QStringList& lines) const noexcept;
    bool append(const QString& line) const noexcept { return append(QStringList{line}); }

private:
    qint64 maxBytes() const;

    QString m_filePath;
    std::optional<qint64> m_maxBytes;
};

} // namespace quillon
