/*
 * Echoes a status line to a stdio stream, cleaned by printableLine() on the way.
 */
#include "StatusEcho.h"

#include "Timestamp.h"

namespace quillon {

QString printableLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return line;
}

void echoStatusLine(std::FILE* out, const QString& text) {
    const QString line = currentTimestampText() + QStringLiteral("  ") + printableLine(text);
    // A NUL in the text is a control character and already "?" here, so fputs() cannot stop early
    // at it.
    std::fputs(line.toLocal8Bit().constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

} // namespace quillon
