/*
 * Two stateless helpers: one rewrites a whole text's line ends in a single pass, the other cuts
 * the first line off raw bytes.
 */
#include "LineEnds.h"

namespace quillon::common {

QString normalizeLineEnds(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            out += QLatin1String(CrLf);
            // The LF of a pair is skipped, so "a\r\n\nb" yields two line ends, not three.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String(CrLf);
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray firstLine(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    QByteArray line = end < 0 ? bytes : bytes.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace quillon::common
