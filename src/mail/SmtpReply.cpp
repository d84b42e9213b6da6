/*
 * Server bytes become whole replies in two stages: feed() buffers them, and take() cuts off lines,
 * checks each with parseLine() and gathers them until the last line of a reply. Bad syntax or
 * excess length sets a flag that stops both until clear(), because the borders between replies are
 * no longer known. The remaining functions read an EHLO reply's extensions, encode AUTH
 * credentials and prepare server text for display.
 */
#include "SmtpReply.h"

#include "LineText.h"

#include <utility>

namespace quillon {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

struct ReplyLine {
    int code;
    bool last;
    QByteArray text;
};

// A reply code begins with 2 to 5 and has 0 to 5 in the middle: anything else
// (000 above all, which the steps would take for their own "done") is no reply.
bool isReplyCode(const QByteArray& line) {
    return line.size() >= 3 && line[0] >= '2' && line[0] <= '5' && line[1] >= '0' &&
           line[1] <= '5' && isDigit(line[2]);
}

// "250-SIZE 100" gives code 250, not last, text "SIZE 100"; a bare "250" counts as a last line
// with empty text; "2500" is refused.
std::optional<ReplyLine> parseLine(const QByteArray& line) {
    if (!isReplyCode(line))
        return std::nullopt;
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (line.size() == 3)
        return ReplyLine{code, true, {}};
    if (line[3] != ' ' && line[3] != '-')
        return std::nullopt;
    return ReplyLine{code, line[3] == ' ', line.mid(4)};
}

} // namespace

void SmtpReplyReader::feed(const QByteArray& bytes) {
    if (m_malformed)
        return;
    m_buffer += bytes;
    // Checked lines stay in the buffer until their reply is complete, so the limit covers a whole
    // reply and whatever follows it.
    if (m_buffer.size() > MaxReplyLength)
        m_malformed = true;
}

std::optional<SmtpReply> SmtpReplyReader::take() {
    if (m_malformed)
        return std::nullopt;
    // Lines already checked stay in m_partial, so a reply that trickles in
    // costs one pass over its bytes, not one per piece.
    while (true) {
        const qsizetype end = m_buffer.indexOf('\n', m_parsed);
        if (end < 0) {
            // An endless line is caught here, without waiting for its line feed.
            if (m_buffer.size() - m_parsed > MaxLineLength)
                m_malformed = true;
            return std::nullopt;
        }
        QByteArray raw = m_buffer.mid(m_parsed, end - m_parsed);
        if (raw.endsWith('\r'))
            raw.chop(1);
        const auto line = parseLine(raw);
        // All lines of a reply must carry the same code: "250-a" followed by "251 b" is malformed.
        // The first line has nothing to be compared with.
        if (!line || raw.size() > MaxLineLength ||
            (!m_partial.rawLines.isEmpty() && line->code != m_partial.code)) {
            m_malformed = true;
            return std::nullopt;
        }
        m_partial.code = line->code;
        m_partial.lines.append(line->text);
        m_partial.rawLines.append(raw);
        m_parsed = end + 1;
        if (line->last) {
            // For "250-a" and "250 b", each ended by CR LF, m_parsed goes to 7, then 14, and those
            // 14 bytes are dropped. Bytes behind them wait for the next take().
            m_buffer.remove(0, m_parsed);
            m_parsed = 0;
            return std::exchange(m_partial, SmtpReply{});
        }
    }
}

void SmtpReplyReader::clear() {
    m_buffer.clear();
    m_parsed = 0;
    m_partial = {};
    m_malformed = false;
}

SmtpCapabilities parseCapabilities(const SmtpReply& ehloReply) {
    SmtpCapabilities capabilities;
    // The first line greets; each further line names one extension.
    for (qsizetype i = 1; i < ehloReply.lines.size(); ++i) {
        const QString line = QString::fromLatin1(ehloReply.lines[i]).trimmed().toUpper();
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (words.first() == QLatin1String("STARTTLS")) {
            capabilities.startTls = true;
        } else if (words.first() == QLatin1String("AUTH") ||
                   words.first().startsWith(QLatin1String("AUTH="))) {
            QStringList mechanisms = words.mid(1);
            // Handles the "AUTH=" spelling: "AUTH=LOGIN PLAIN" yields LOGIN and PLAIN. A server
            // that announces both spellings gets each mechanism listed once, in upper case.
            if (words.first().size() > 5)
                mechanisms.prepend(words.first().mid(5));
            for (const QString& mechanism : mechanisms) {
                if (!capabilities.authMechanisms.contains(mechanism))
                    capabilities.authMechanisms.append(mechanism);
            }
        }
    }
    return capabilities;
}

namespace SmtpAuth {

QByteArray plainResponse(const QString& user, const QString& password) {
    // The leading NUL leaves the authorization identity empty. User "a" with password "b" gives
    // the bytes 00 61 00 62, encoded as "AGEAYg==".
    return (QByteArray(1, '\0') + user.toUtf8() + '\0' + password.toUtf8()).toBase64();
}

QByteArray loginText(const QString& text) {
    return text.toUtf8().toBase64();
}

} // namespace SmtpAuth

QString displayableServerText(const QByteArray& line) {
    // Decoding comes first, so controls are looked for as characters, not bytes; invalid UTF-8
    // turns into replacement characters.
    return replacedControls(QString::fromUtf8(line), Controls::Cc, QLatin1Char('?'));
}

} // namespace quillon
