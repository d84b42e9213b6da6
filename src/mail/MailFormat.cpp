#include "MailFormat.h"

#include "LineEnds.h"
#include "LineText.h"

#include "MailAddress.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace quillon::MailFormat {
namespace {

using common::CrLf;

// The longest envelope address: a path is at most 256 octets with its brackets.
constexpr qsizetype MaxAddressLength = 254;
// Folded header lines aim for this length; only a single long word may exceed it.
constexpr qsizetype FoldAt = 78;
// A word longer than this is not folded but encoded, so no line passes 998 octets.
constexpr qsizetype MaxPlainWord = 900;
// The longest line a header may have (RFC 5322), without its CR LF.
constexpr qsizetype MaxLineLength = 998;
// A line that holds encoded words is at most 76 characters long (RFC 2047),
// the field name and the folding blank included.
constexpr qsizetype EncodedLineLimit = 76;
// "=?UTF-8?B?" and "?=" around the base64 letters.
constexpr qsizetype EncodedWordFrame = 12;
// Longest field name we write; the line still has room for the value.
constexpr qsizetype MaxFieldName = 76;
// The longest display name we quote as it is; longer ones become encoded words.
constexpr qsizetype MaxQuotedName = 200;

bool isPrintableAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

bool hasLongWord(const QString& text) {
    qsizetype run = 0;
    for (const QChar c : text) {
        run = (c == QLatin1Char(' ') || c == QLatin1Char('\t')) ? 0 : run + 1;
        if (run > MaxPlainWord)
            return true;
    }
    return false;
}

// A value that a reader could mistake for encoded words, or that cannot be
// written as plain folded text, is encoded.
bool needsEncodedWords(const QString& value) {
    return !isPrintableAscii(QString(value).replace(QLatin1Char('\t'), QLatin1Char(' '))) ||
           value.contains(QLatin1String("=?")) || hasLongWord(value);
}

// The octets one encoded word can carry in `room` characters.
qsizetype octetsFitting(qsizetype room) {
    return room < EncodedWordFrame ? 0 : (room - EncodedWordFrame) / 4 * 3;
}

// The text as RFC 2047 "B" words, never splitting a character, to follow a
// line that already holds `used` characters: the first word goes on that line
// after a blank when at least one character fits there, each further word on
// a folded line of its own.
QByteArray encodedValue(const QString& text, qsizetype used) {
    const qsizetype restOctets = octetsFitting(EncodedLineLimit - 1);
    qsizetype limit = octetsFitting(EncodedLineLimit - used - 1);
    QByteArray out;
    QByteArray chunk;
    bool onFirstLine = true;
    auto flush = [&] {
        // A first line with no room keeps only the field name.
        if (!chunk.isEmpty())
            out += (onFirstLine ? " " : "\r\n ") + ("=?UTF-8?B?" + chunk.toBase64() + "?=");
        onFirstLine = false;
        chunk.clear();
        limit = restOctets;
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QByteArray octets = text.mid(i, length).toUtf8();
        if (chunk.size() + octets.size() > limit)
            flush();
        chunk.append(octets);
        i += length;
    }
    flush();
    return out;
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Plain ASCII text folded before blanks; `used` is what the line already holds.
// The value starts after one blank ("Name: "). A fold goes only before a run of
// blanks that a word follows, so that no line is blanks only (a reader could take
// it for the end of the header); nothing when some line would still pass 998
// octets, as a long run of blanks or a word glued to others by tabs can make it.
std::optional<QByteArray> foldPlain(const QString& value, qsizetype used) {
    QByteArray out = " ";
    qsizetype lineLength = used + 1;
    for (qsizetype i = 0; i < value.size();) {
        // One piece: a run of blanks and the word after it.
        qsizetype end = i;
        while (end < value.size() && isBlank(value[end]))
            ++end;
        const bool startsWithBlank = end > i;
        const bool hasWord = end < value.size();
        while (end < value.size() && !isBlank(value[end]))
            ++end;
        const QByteArray piece = value.mid(i, end - i).toLatin1();
        if (startsWithBlank && hasWord && lineLength > 0 && lineLength + piece.size() > FoldAt &&
            out.size() > 1) {
            out += CrLf;
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
        if (lineLength > MaxLineLength)
            return std::nullopt;
        i = end;
    }
    return out;
}

QByteArray quoted(const QString& name) {
    QByteArray out = "\"";
    for (const char c : name.toLatin1()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

bool isDomainText(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('.') &&
            c != QLatin1Char('-'))
            return false;
    }
    return true;
}

QString messageIdDomain(const QString& fromAddress) {
    const QString domain = fromAddress.mid(fromAddress.lastIndexOf(QLatin1Char('@')) + 1);
    return isDomainText(domain) ? domain : QStringLiteral("localhost");
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The fields the message writes itself; additional lines never repeat them.
bool isOwnField(const QString& name) {
    static const char* const own[] = {
        "Date",       "From",         "To",           "Subject",
        "Message-ID", "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
        "Auto-Submitted"};
    for (const char* field : own) {
        if (sameName(name, QLatin1String(field)))
            return true;
    }
    return false;
}

QString canonicalName(const QString& name) {
    if (sameName(name, QLatin1String("Reply-To")))
        return QStringLiteral("Reply-To");
    if (sameName(name, QLatin1String("X-Mailer")))
        return QStringLiteral("X-Mailer");
    return name;
}

} // namespace

bool isSafeEnvelopeAddress(const QString& address) {
    if (address.isEmpty() || address.size() > MaxAddressLength)
        return false;
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char('<') ||
            c == QLatin1Char('>'))
            return false;
    }
    return true;
}

bool isDomainLabel(QStringView label) {
    if (label.isEmpty() || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : label) {
        if (!(c.unicode() < 0x80 && c.isLetterOrNumber()) && c != QLatin1Char('-'))
            return false;
    }
    return true;
}

QString cleanHeaderText(const QString& text) {
    return replacedControls(text, Controls::LineBreaking, QLatin1Char(' '), u"\t");
}

QByteArray encodeQuotedPrintable(const QString& text) {
    QStringList lines = normalizeLineEnds(text).split(QLatin1String(CrLf));
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    constexpr qsizetype MaxBeforeSoftBreak = 75;
    QByteArray out;
    for (const QString& line : lines) {
        const QByteArray octets = line.toUtf8();
        QByteArray current;
        for (qsizetype i = 0; i < octets.size(); ++i) {
            const auto b = static_cast<unsigned char>(octets[i]);
            const bool last = i == octets.size() - 1;
            const bool blank = b == ' ' || b == '\t';
            QByteArray token;
            if ((b >= 33 && b <= 126 && b != '=') || (blank && !last))
                token = QByteArray(1, char(b));
            else
                token = '=' + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
            if (current.size() + token.size() > MaxBeforeSoftBreak) {
                out += current + "=\r\n";
                current.clear();
            }
            current += token;
        }
        out += current + CrLf;
    }
    return out;
}

QByteArray dotStuff(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size() + data.size() / 64 + 1);
    bool lineStart = true;
    for (const char c : data) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

QByteArray headerField(const QString& name, const QString& value) {
    const QString clean = cleanHeaderText(value);
    const QByteArray head = name.toLatin1() + ':';
    if (!needsEncodedWords(clean)) {
        if (const std::optional<QByteArray> folded = foldPlain(clean, head.size()))
            return head + *folded + CrLf;
    }
    return head + encodedValue(clean, head.size()) + CrLf;
}

QByteArray mailbox(const QString& displayName, const QString& address, qsizetype used) {
    const QString name = cleanHeaderText(displayName).trimmed();
    const QByteArray bareAddress = cleanHeaderText(address).toLatin1();
    if (name.isEmpty())
        return bareAddress;
    const QString flat = QString(name).replace(QLatin1Char('\t'), QLatin1Char(' '));
    if (isPrintableAscii(flat) && !flat.contains(QLatin1String("=?")) &&
        flat.size() <= MaxQuotedName)
        return quoted(flat) + " <" + bareAddress + '>';
    QByteArray phrase = encodedValue(name, used - 1);
    if (phrase.startsWith(' '))
        phrase.remove(0, 1);
    // The address goes on a line of its own when the last word leaves no room.
    const qsizetype lastBreak = phrase.lastIndexOf(CrLf);
    const qsizetype lastLine = lastBreak < 0 ? used + phrase.size() : phrase.size() - lastBreak - 2;
    const bool fits = lastLine + 2 + bareAddress.size() + 1 <= EncodedLineLimit;
    return phrase + (fits ? " <" : "\r\n <") + bareAddress + '>';
}

bool isFieldName(const QString& name) {
    if (name.isEmpty() || name.size() > MaxFieldName)
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 33 || c.unicode() > 126 || c == QLatin1Char(':'))
            return false;
    }
    return true;
}

AdditionalHeaders parseAdditionalHeaders(const QString& text) {
    AdditionalHeaders result;
    const QStringList lines = normalizeLineEnds(text).split(QLatin1String(CrLf));
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            if (result.mailer.isEmpty())
                result.mailer = line.trimmed();
            continue;
        }
        const QString name = canonicalName(line.left(colon).trimmed());
        const QString value = line.mid(colon + 1).trimmed();
        if (value.isEmpty() || !isFieldName(name) || isOwnField(name))
            continue;
        // A reply goes to one mailbox: anything else (a list, a name, a typo)
        // would send answers astray or make the mail look forged.
        if (name == QLatin1String("Reply-To") && !common::isMailAddress(value))
            continue;
        if (name == QLatin1String("X-Mailer")) {
            if (result.mailer.isEmpty())
                result.mailer = value;
            continue;
        }
        const bool seen =
            std::any_of(result.fields.cbegin(), result.fields.cend(),
                        [&](const auto& field) { return sameName(field.first, name); });
        if (!seen)
            result.fields.append({name, value});
    }
    return result;
}

QByteArray rfc5322Date(const QDateTime& moment) {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = moment.date();
    const QTime time = moment.time();
    const int offsetMinutes = moment.offsetFromUtc() / 60;
    const int absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return QByteArray(days[date.dayOfWeek() - 1]) + ", " +
           QByteArray::number(date.day()).rightJustified(2, '0') + ' ' + months[date.month() - 1] +
           ' ' + QByteArray::number(date.year()) + ' ' +
           time.toString(QStringLiteral("HH:mm:ss")).toLatin1() + ' ' +
           (offsetMinutes < 0 ? '-' : '+') +
           QByteArray::number(absolute / 60).rightJustified(2, '0') +
           QByteArray::number(absolute % 60).rightJustified(2, '0');
}

QByteArray composeMessage(const MessageParts& parts) {
    const AdditionalHeaders extra = parseAdditionalHeaders(parts.additionalHeaders);
    QByteArray out;
    out += "Date: " + rfc5322Date(parts.date) + CrLf;
    out += "From: " + mailbox(parts.fromName, parts.fromAddress) + CrLf;
    out += "To: " + mailbox(QString(), parts.toAddress) + CrLf;
    out += headerField(QStringLiteral("Subject"), parts.subject);
    out += "Message-ID: <" + cleanHeaderText(parts.messageIdLocalPart).toLatin1() + '@' +
           messageIdDomain(parts.fromAddress).toLatin1() + '>' + CrLf;
    // Every mail of the program is automatic: responders and vacation
    // replies stay quiet (RFC 3834).
    out += QByteArrayLiteral("Auto-Submitted: auto-generated") + CrLf;
    for (const auto& [name, value] : extra.fields)
        out += headerField(name, value);
    if (!extra.mailer.isEmpty())
        out += headerField(QStringLiteral("X-Mailer"), extra.mailer);
    out += QByteArrayLiteral("MIME-Version: 1.0") + CrLf;
    out += QByteArrayLiteral("Content-Type: text/plain; charset=UTF-8") + CrLf;
    out += QByteArrayLiteral("Content-Transfer-Encoding: quoted-printable") + CrLf;
    out += CrLf;
    out += encodeQuotedPrintable(parts.body);
    return out;
}

QByteArray dataTransfer(const QByteArray& message) {
    QByteArray out = dotStuff(message);
    if (!out.endsWith(CrLf))
        out += CrLf;
    return out + "." + CrLf;
}

} // namespace quillon::MailFormat
