#pragma once

#include <QString>
#include <QStringView>

namespace quillon {

// A text from outside (a subject, a sender name, a first line, an address, a
// server's or a mail server's answer) made safe to stand inside one line of the
// error log, the status list or a terminal: every character that could end the
// line, redraw the terminal or hide or reorder text (CR, LF, the other control
// characters, the Unicode line and paragraph separators, and the format
// controls such as the bidirectional overrides and isolates, the invisible
// zero-width marks and the tag characters) becomes one blank, so no outside
// text can start a record or a status line of its own or pass for another.
// A lone UTF-16 surrogate becomes U+FFFD: it has no UTF-8 form, and a pattern
// match over a text holding one fails on the whole text.
QString safeLineText(QStringView text);

// The same cleaning for a text of several lines shown as it is (a message's
// text on a terminal): its line breaks (LF, CR LF) and tabs stay, a CR that
// ends no line and every other character above becomes one blank.
QString safeText(QStringView text);

// The text with every surrogate that is not half of a pair replaced by U+FFFD.
QString withoutLoneSurrogates(QStringView text);

} // namespace quillon
