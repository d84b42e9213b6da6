#include "ErrorLog.h"

#include "AppDirectory.h"
#include "LineText.h"

#include <QDir>
#include <QFile>

namespace quillon {

ErrorLog::ErrorLog() : ErrorLog(applicationDirectory()) {}

ErrorLog::ErrorLog(const QString& directory)
    : m_filePath(QDir(directory).filePath(QString::fromLatin1(FileName))) {}

bool ErrorLog::append(const QStringList& lines) const noexcept {
    try {
        QByteArray record;
        // Each line of the record stays one line of the file, whatever it holds.
        for (const QString& line : lines) {
            record += safeLineText(line).toUtf8();
            record += "\r\n";
        }
        QFile file(m_filePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const bool written = file.write(record) == record.size();
        file.close();
        return written && file.error() == QFileDevice::NoError;
    } catch (...) {
        return false;
    }
}

} // namespace quillon
