#pragma once

#include "SettingsFile.h"

#include <QString>

#include <optional>

namespace quillon {

class ErrorLog;

// The program's persisted settings and counters: (section, key) -> text.
//
// Kept in an INI-like file "QuillonUtil.ini" under $XDG_CONFIG_HOME/QuillonUtil/
// (default ~/.config). A read answers from the contents last parsed while the
// file is the same one, unchanged (its inode, size, change and modification
// times), so a value written by one part of the program (or by `notify --set`)
// is seen at the next read. Every write replaces the file atomically and is on
// disk when it returns.
class SettingsStore final {
public:
    // `errorLog` receives the one record about an unreadable file; may be null.
    explicit SettingsStore(ErrorLog* errorLog = nullptr);
    // For tests and tools: a store kept in an explicit file.
    SettingsStore(const QString& filePath, ErrorLog* errorLog);

    // The default location: $XDG_CONFIG_HOME/QuillonUtil/QuillonUtil.ini.
    static QString defaultFilePath();

    const QString& filePath() const { return m_filePath; }

    // The stored text, or `defaultValue` when the key was never written (or the
    // file cannot be read). Never throws.
    QString ReadSetting(const QString& section, const QString& key,
                        const QString& defaultValue) const;

    // Whether the key was ever written.
    bool contains(const QString& section, const QString& key) const;

    // Stores `value` (any text, also empty); durable when it returns.
    // Throws AppError when the file cannot be written; the old file then stays.
    void WriteSetting(const QString& section, const QString& key, const QString& value);

    // Section "Stats": reads with default "0", adds one, writes back.
    // Throws AppError (type mismatch) and leaves the counter alone when the
    // stored text is not a whole number.
    void IncrementStat(const QString& key);

private:
    // The file's contents; an unreadable file reads as empty and is reported
    // to the error log once, until it reads again.
    SettingsFile::Contents readContents() const;

    // What the file looked like when it was parsed.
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
    mutable bool m_reportedUnreadable = false;
    mutable std::optional<FileStamp> m_cachedStamp;
    mutable SettingsFile::Contents m_cachedContents;
};

} // namespace quillon
