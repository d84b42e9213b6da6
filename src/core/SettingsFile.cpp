/*
 * Turns the settings map into quoted INI-like text and back. serialize writes sections and keys in
 * the map's sorted order and passes every value through quoted; parse decodes the bytes, walks the
 * lines with a current section as its state, and undoes the quoting with unquoted. The two
 * directions must stay in step: an escape written by quoted needs its case in unquoted, or the
 * line is skipped on the next read. isValidName guards the names, which are written without any
 * escaping.
 */
#include "SettingsFile.h"

#include "LineText.h"

#include <QList>
#include <QStringDecoder>

namespace quillon::SettingsFile {
namespace {

QString quoted(const QString& value) {
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('"');
    // Lone surrogates are replaced first because UTF-8 cannot encode them.
    for (const QChar c : withoutLoneSurrogates(value)) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            // parse skips a line holding a raw control character, so such a character has to leave
            // as an escape: U+001B is written as \x1b, padded to two digits because unquoted reads
            // exactly two.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

int hexDigit(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Gives nothing unless the whole text is one well-formed quoted value; text after the closing
// quote, as in "a" ; note, makes it fail.
std::optional<QString> unquoted(QStringView text) {
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (text.size() < 2 || text.front() != QLatin1Char('"') || text.back() != QLatin1Char('"'))
        return std::nullopt;
    const QStringView body = text.mid(1, text.size() - 2);
    QString out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == QLatin1Char('"'))
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // A backslash as the last character of the body means the final quote was itself escaped,
        // as in "a\", so the value was never closed.
        if (++i >= body.size())
            return std::nullopt;
        switch (body[i].unicode()) {
        case '\\':
            out += QLatin1Char('\\');
            break;
        case '"':
            out += QLatin1Char('"');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'x': {
            // Both digits are bounds-checked before use; a missing one counts as -1, like a wrong
            // one. For \x41 the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A.
            const int high = i + 1 < body.size() ? hexDigit(body[i + 1]) : -1;
            const int low = i + 2 < body.size() ? hexDigit(body[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            out += QChar(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Text files hold tabs between words but nothing else below a blank; a NUL or
// an escape sequence means the line (or the file) is not text someone typed.
bool hasControlCharacter(QStringView line) {
    for (const QChar c : line) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

} // namespace

bool isValidName(const QString& name) {
    // A name with a lone surrogate would be stored under another name.
    if (name.isEmpty() || name.trimmed() != name || !name.isValidUtf16())
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('=') ||
            c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('"'))
            return false;
    }
    // parse would take a line starting with either character for a comment, and the key would be
    // lost.
    return !name.startsWith(QLatin1Char(';')) && !name.startsWith(QLatin1Char('#'));
}

// Names go out as they are, so the caller must have checked them with isValidName; a "=" in a key
// would move the split between key and value.
QByteArray serialize(const Contents& contents) {
    QString text =
        QStringLiteral("; QuillonUtil settings. Values are quoted; \\\\ \\\" \\n \\r \\t "
                       "and \\xHH are escapes.\n");
    for (auto section = contents.cbegin(); section != contents.cend(); ++section) {
        text += QStringLiteral("\n[") + section.key() + QStringLiteral("]\n");
        for (auto entry = section->cbegin(); entry != section->cend(); ++entry)
            text += entry.key() + QLatin1Char('=') + quoted(entry.value()) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

std::optional<Parsed> parse(const QByteArray& bytes) {
    // Some editors start a UTF-8 file with a byte order mark; the decoder drops it.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // Checked only after the conversion to QString above, since that is what runs the decoder.
    if (decoder.hasError())
        return std::nullopt;
    Parsed parsed;
    QString section;
    bool inSection = false;
    bool understoodAny = false;
    int number = 0;
    const auto skip = [&](const QString& reason) { parsed.skipped.append({number, reason}); };
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        ++number;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (hasControlCharacter(line)) {
            skip(QStringLiteral("control character"));
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // The keys below a section header that is not understood belong to
            // no known section: they are skipped too rather than put elsewhere.
            inSection = false;
            const QString name = line.endsWith(QLatin1Char(']'))
                                     ? line.mid(1, line.size() - 2).trimmed().toString()
                                     : QString();
            if (!isValidName(name)) {
                skip(QStringLiteral("not a section header"));
                continue;
            }
            section = name;
            inSection = true;
            understoodAny = true;
            // A section header that appears twice continues the same map, so its keys are merged.
            parsed.contents[section]; // an empty section is still a section
            continue;
        }
        // The first "=" splits the line, so a=b=c is key a with value b=c.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            skip(QStringLiteral("no \"=\""));
            continue;
        }
        const QString key = line.left(equals).trimmed().toString();
        if (!isValidName(key)) {
            skip(QStringLiteral("not a key name"));
            continue;
        }
        if (!inSection) {
            skip(QStringLiteral("outside any section"));
            continue;
        }
        const QStringView raw = line.mid(equals + 1).trimmed();
        // Without an opening quote the text is taken literally: backslashes are no escapes, a
        // trailing "; note" belongs to the value, and nothing after "=" gives an empty value.
        std::optional<QString> value = raw.toString();
        if (raw.startsWith(QLatin1Char('"'))) {
            value = unquoted(raw);
            if (!value) {
                skip(QStringLiteral("unbalanced quotes or unknown escape"));
                continue;
            }
        }
        // A key repeated within its section keeps the last value.
        parsed.contents[section][key] = *value;
        understoodAny = true;
    }
    // An empty file or one of comments alone has no skipped lines and so counts as a settings file
    // without settings.
    if (!understoodAny && !parsed.skipped.isEmpty())
        return std::nullopt;
    return parsed;
}

} // namespace quillon::SettingsFile
