#pragma once

#include <QString>
#include <QStringView>

namespace quillon {

// A text from outside (a subject, a sender name, a first line, an address, a
// server's or a mail server's answer) made safe to stand inside one line of the
// error log or the status list: every character that could end the line or
// hide text (CR, LF, the other control characters, the Unicode line and
// paragraph separators and the bidirectional overrides) becomes one blank, so
// no outside text can start a record or a status line of its own.
// A lone UTF-16 surrogate also becomes U+FFFD: it has no UTF-8 form, and a
// pattern match over a text holding one fails on the whole text.
QString safeLineText(QStringView text);

// The text with every surrogate that is not half of a pair replaced by U+FFFD.
QString withoutLoneSurrogates(QStringView text);

} // namespace quillon
