/*
 * Replaces unwanted characters in text, one code point at a time. safeLineText and safeText share
 * the loop in cleaned and differ only in the Keep value, which spares line breaks and tabs.
 * withoutLoneSurrogates is a pass of its own that changes nothing but unpaired surrogates.
 */
#include "LineText.h"

namespace quillon {
namespace {

bool isHidingOrBreaking(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) // C0, DEL, C1 (NEL among them)
        return true;
    // Joiners only shape the characters around them (emoji, Indic scripts).
    if (c == 0x200c || c == 0x200d)
        return false;
    switch (QChar::category(c)) {
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
    case QChar::Other_Format:        // U+202E and its kin, U+200B, U+2060, U+FEFF, tags
        return true;
    default:
        return false;
    }
}

enum class Keep { Nothing, LineBreaks };

QString cleaned(QStringView text, Keep keep) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        char32_t code = c.unicode();
        qsizetype width = 1;
        // A pair is joined before it is judged, because the category of one half says nothing
        // about the character: U+E0041, a tag, arrives as two units and leaves as one blank.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text[i + 1]);
            width = 2;
        }
        // A CR stays only right before an LF: "a\r\nb" is unchanged, "a\rb" becomes "a b".
        const bool kept = keep == Keep::LineBreaks &&
                          (code == u'\n' || code == u'\t' ||
                           (code == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'));
        if (!kept && isHidingOrBreaking(code))
            out += QLatin1Char(' ');
        else if (width == 1 && c.isSurrogate())
            out += QChar(QChar::ReplacementCharacter);
        else
            out += text.mid(i, width);
        i += width - 1;
    }
    return out;
}

} // namespace

QString safeLineText(QStringView text) {
    return cleaned(text, Keep::Nothing);
}

QString safeText(QStringView text) {
    return cleaned(text, Keep::LineBreaks);
}

QString withoutLoneSurrogates(QStringView text) {
    QString out = text.toString();
    if (text.isValidUtf16())
        return out;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const bool pairs =
            out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate();
        // Stepping over the low half keeps the next turn from taking it for a lone one.
        if (pairs)
            ++i;
        else if (out[i].isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

} // namespace quillon
