#include "SettingsFile.h"

#include <QList>

namespace quillon::SettingsFile {
namespace {

// A surrogate without its partner has no UTF-8 form: it is stored as the
// replacement character, which reads back the same way every time.
QString withoutLoneSurrogates(const QString& text) {
    if (text.isValidUtf16())
        return text;
    QString out = text;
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

QString quoted(const QString& value) {
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('"');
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

std::optional<QString> unquoted(QStringView text) {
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
    return !name.startsWith(QLatin1Char(';')) && !name.startsWith(QLatin1Char('#'));
}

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

std::optional<Contents> parse(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) // not valid UTF-8
        return std::nullopt;
    Contents contents;
    QString section;
    bool inSection = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return std::nullopt;
            section = line.mid(1, line.size() - 2).toString();
            if (!isValidName(section))
                return std::nullopt;
            inSection = true;
            contents[section]; // an empty section is still a section
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inSection || equals <= 0)
            return std::nullopt;
        const QString key = line.left(equals).toString();
        const auto value = unquoted(line.mid(equals + 1));
        if (!isValidName(key) || !value)
            return std::nullopt;
        contents[section][key] = *value;
    }
    return contents;
}

} // namespace quillon::SettingsFile
