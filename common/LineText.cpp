#include "LineText.h"

namespace quillon {
namespace {

bool breaksTheLine(char16_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) // C0, DEL, C1 (NEL among them)
        return true;
    if (c == 0x2028 || c == 0x2029) // line and paragraph separator
        return true;
    // Bidirectional embeddings, overrides and isolates reorder what follows them.
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString safeLineText(QStringView text) {
    QString out = text.toString();
    for (QChar& c : out) {
        if (breaksTheLine(c.unicode()))
            c = QLatin1Char(' ');
    }
    return out;
}

} // namespace quillon
