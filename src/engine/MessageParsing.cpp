#include "MessageParsing.h"

namespace quillon {
namespace {

const QString HeaderBlockEnd = QStringLiteral("\n \n");

// Lines separated by CR or CR LF run together; a lone LF stays. Done in memory,
// with the same result as writing the text and a final CR LF to a scratch file
// and reading it back line by line.
QString withoutCarriageReturns(const QString& text) {
    QString joined;
    joined.reserve(text.size());
    bool afterCr = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r')) {
            afterCr = true;
            continue;
        }
        if (!(c == QLatin1Char('\n') && afterCr))
            joined.append(c);
        afterCr = false;
    }
    return joined;
}

} // namespace

QString parsedMessageText(const QString& text) {
    if (!text.contains(QLatin1String("SMTP"), Qt::CaseInsensitive))
        return text;
    const qsizetype headerEnd = text.indexOf(HeaderBlockEnd);
    return withoutCarriageReturns(headerEnd >= 0 ? text.mid(headerEnd) : text);
}

QString MessageParsing::ParseMessage(const QString& text) const {
    return parsedMessageText(text);
}

} // namespace quillon
