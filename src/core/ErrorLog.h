#pragma once

#include <QString>
#include <QStringList>

namespace quillon {

// The error log "QNError.log" in the application directory. Each record is one
// open-append-close; each line ends in CR LF. A log that cannot be written is
// not the caller's problem: the record is lost and the program goes on.
class ErrorLog final {
public:
    // The log in the application directory.
    ErrorLog();
    // The log in another directory (tests).
    explicit ErrorLog(const QString& directory);

    static constexpr const char* FileName = "QNError.log";

    QString filePath() const { return m_filePath; }

    // Appends the record; true when it reached the file. Never throws. A line
    // break or other control character inside a line becomes a blank
    // (safeLineText), so one element of `lines` is always one line of the file.
    bool append(const QStringList& lines) const noexcept;
    bool append(const QString& line) const noexcept { return append(QStringList{line}); }

private:
    QString m_filePath;
};

} // namespace quillon
