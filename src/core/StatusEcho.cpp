#include "StatusEcho.h"

#include "Timestamp.h"

#include "LineText.h"

namespace quillon {

QString printableLine(const QString& text) {
    return replacedControls(text, Controls::Cc, QLatin1Char('?'));
}

void echoStatusLine(std::FILE* out, const QString& text) {
    const QString line = currentTimestampText() + QStringLiteral("  ") + printableLine(text);
    std::fputs(line.toLocal8Bit().constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

} // namespace quillon
