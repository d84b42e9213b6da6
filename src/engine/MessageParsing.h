#pragma once

#include <QString>
#include <QtGlobal>

namespace quillon {

// A message text made ready to mail. A text that came in from the internet
// (it names "SMTP" somewhere, in any letter case) loses everything before its
// first LF, blank, LF (the header block) and its line structure: every CR goes,
// and so does every LF right after a CR; every other LF stays. Any other text
// comes back unchanged.
QString parsedMessageText(const QString& text);

// Message parsing: the text of a BBS message made ready to mail.
class MessageParsing final {
public:
    MessageParsing() = default;
    Q_DISABLE_COPY_MOVE(MessageParsing)

    // parsedMessageText() of a message's text.
    QString ParseMessage(const QString& text) const;
};

} // namespace quillon
