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

QString withoutLoneSurrogates(QStringView text) {
    QString out = text.toString();
    if (text.isValidUtf16())
        return out;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const bool pairs =
            out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate();
        if (pairs)
            ++i;
        else if (out[i].isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QString safeLineText(QStringView text) {
    QString out = withoutLoneSurrogates(text);
    for (QChar& c : out) {
        if (breaksTheLine(c.unicode()))
            c = QLatin1Char(' ');
    }
    return out;
}

} // namespace quillon
