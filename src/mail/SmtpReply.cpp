#include "SmtpReply.h"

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

std::optional<ReplyLine> parseLine(const QByteArray& line) {
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]))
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
    if (m_buffer.size() > MaxReplyLength)
        m_malformed = true;
}

std::optional<SmtpReply> SmtpReplyReader::take() {
    if (m_malformed)
        return std::nullopt;
    SmtpReply reply;
    qsizetype position = 0;
    while (true) {
        const qsizetype end = m_buffer.indexOf('\n', position);
        if (end < 0) {
            if (m_buffer.size() - position > MaxLineLength)
                m_malformed = true;
            return std::nullopt;
        }
        QByteArray raw = m_buffer.mid(position, end - position);
        if (raw.endsWith('\r'))
            raw.chop(1);
        const auto line = parseLine(raw);
        if (!line || raw.size() > MaxLineLength ||
            (!reply.rawLines.isEmpty() && line->code != reply.code)) {
            m_malformed = true;
            return std::nullopt;
        }
        reply.code = line->code;
        reply.lines.append(line->text);
        reply.rawLines.append(raw);
        position = end + 1;
        if (line->last) {
            m_buffer.remove(0, position);
            return reply;
        }
    }
}

void SmtpReplyReader::clear() {
    m_buffer.clear();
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
    return (QByteArray(1, '\0') + user.toUtf8() + '\0' + password.toUtf8()).toBase64();
}

QByteArray loginText(const QString& text) {
    return text.toUtf8().toBase64();
}

} // namespace SmtpAuth

QString displayableServerText(const QByteArray& line) {
    QString text = QString::fromUtf8(line);
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            c = QLatin1Char('?');
    }
    return text;
}

} // namespace quillon
