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
QString safeLineText(QStringView text);

} // namespace quillon
