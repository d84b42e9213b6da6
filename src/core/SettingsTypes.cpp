// The parsers of the catalogue's types: one per type, used where a value is
// entered (the command line, the setup dialog) and where it is read.
#include "SettingsCatalogue.h"

#include "MailAddress.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>

namespace quillon::Settings {
namespace {

// Builds the failing result: no value, and a message that completes "section/key takes ..." with
// the words from allowedValues(). The rejected text is not part of the message, so a mistyped
// Secret is not repeated in it.
Checked refused(const CatalogueEntry& entry) {
    // The three-argument arg() fills all places in one pass, so a "%1" inside a default quoted by
    // allowedValues() is not replaced again.
    return {std::nullopt,
            QStringLiteral("%1/%2 takes %3")
                .arg(QString(entry.section), QString(entry.key), allowedValues(entry))};
}

// A character that has no place in a one-line setting: it would end a header
// line or a line of the settings file's readers, or hide text.
bool isLineBreaker(QChar c) {
    // Works on single UTF-16 units: the C0 controls (tab included), DEL, the C1 controls and the
    // two Unicode separators count. Surrogate halves pass here, which is why isOneLine() checks
    // the encoding itself.
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029;
}

bool isOneLine(const QString& text) {
    // Empty text passes, so a type that needs content has to test for it separately, as Path does.
    return text.isValidUtf16() && std::none_of(text.begin(), text.end(), isLineBreaker);
}

std::optional<qint64> wholeNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    // Stricter than toLongLong(), which would also take a leading plus sign.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Digits alone do not guarantee a fit: 9223372036854775808 matches the pattern but overflows,
    // clears `ok` and gives nothing.
    const qint64 number = trimmed.toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

bool isHostName(QStringView name) {
    // One label has 1 to 63 characters (1 + 61 + 1), with no hyphen at either end.
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (name.isEmpty() || name.size() > 253)
        return false;
    // Empty parts are kept by split() and fail the pattern, so "a..b" and a trailing dot are
    // refused.
    const QStringList labels = name.toString().split(QLatin1Char('.'));
    return std::all_of(labels.begin(), labels.end(),
                       [](const QString& part) { return label.match(part).hasMatch(); });
}

bool isIpAddress(QStringView text, int family) {
    // Sixteen bytes hold an IPv6 address, the larger of the two families; the parsed bytes are
    // dropped, only success counts.
    unsigned char address[16];
    return ::inet_pton(family, text.toLatin1().constData(), address) == 1;
}

bool isHost(QStringView host) {
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return isIpAddress(host.mid(1, host.size() - 2), AF_INET6);
    return isHostName(host) || isIpAddress(host, AF_INET) || isIpAddress(host, AF_INET6);
}

bool isPort(QStringView text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // The limit of five digits keeps toInt() from overflowing; 99999 still gets through and is
    // stopped by the range below.
    if (!digits.match(text).hasMatch())
        return false;
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}

// "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address has no port.
bool isHostPort(const QString& text, bool withPort) {
    // Position of the colon before the port; -1 means that the text has no port part.
    qsizetype colon = -1;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        // In "[::1]:25" the bracket closes at 4, so the colon must be at 5; in "[::1]" nothing
        // follows and it stays -1.
        if (close + 1 < text.size())
            colon = close + 1;
        if (colon >= 0 && text[colon] != QLatin1Char(':'))
            return false;
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Exactly one colon separates a port. With two or more, the whole text goes to isHost() as
        // a bare IPv6 address.
        colon = text.indexOf(QLatin1Char(':'));
    }
    if (colon < 0)
        return isHost(text);
    // Without `withPort` even a valid port makes the text refused, rather than being dropped.
    return withPort && isHost(QStringView(text).left(colon)) &&
           isPort(QStringView(text).mid(colon + 1));
}

QStringList choicesOf(const CatalogueEntry& entry) {
    return QString::fromLatin1(entry.choices ? entry.choices : "").split(QLatin1Char('|'));
}

} // namespace

Checked check(const CatalogueEntry& entry, const QString& text) {
    // Comes before the type rules, so a default passes unchanged even where its type would refuse
    // it.
    if (text == defaultOf(entry))
        return {text, {}};
    switch (entry.type) {
    case SettingType::Switch:
        if (text == QLatin1String("0") || text == QLatin1String("1"))
            return {text, {}};
        return refused(entry);
    case SettingType::Integer: {
        // The value returned is the number written anew: " 007 " becomes "7". Both limits are
        // inclusive.
        const auto number = wholeNumber(text);
        if (number && *number >= entry.minimum && *number <= entry.maximum)
            return {QString::number(*number), {}};
        return refused(entry);
    }
    case SettingType::Port: {
        const auto number = wholeNumber(text);
        if (number && *number >= 1 && *number <= 65535)
            return {QString::number(*number), {}};
        return refused(entry);
    }
    case SettingType::Choice: {
        // The comparison is exact after lower-casing, so a choice in the catalogue can match only
        // if it is written in lower case.
        const QString word = text.trimmed().toLower();
        if (choicesOf(entry).contains(word))
            return {word, {}};
        return refused(entry);
    }
    // Blanks around an address or a host name are no part of it.
    case SettingType::Address:
        // Blank text is accepted and becomes the empty address.
        if (text.trimmed().isEmpty() || common::isMailAddress(text.trimmed()))
            return {text.trimmed(), {}};
        return refused(entry);
    case SettingType::HostPort:
        // For this type `maximum` is no limit but a flag: 1 allows a port.
        if (isHostPort(text.trimmed(), entry.maximum == 1))
            return {text.trimmed(), {}};
        return refused(entry);
    case SettingType::Path:
        // Trimming serves only the test for emptiness; the path keeps its outer blanks, and a
        // trailing newline is refused.
        if (!text.trimmed().isEmpty() && isOneLine(text))
            return {text, {}};
        return refused(entry);
    case SettingType::Text:
    case SettingType::Secret:
        if (isOneLine(text))
            return {text, {}};
        return refused(entry);
    }
    // Reached only by a type value without a case above, which is thus refused.
    return refused(entry);
}

QString allowedValues(const CatalogueEntry& entry) {
    // Added only for addresses and hosts, whose default may break the type's rule and yet is
    // accepted by check().
    const QString orDefault =
        QStringLiteral(" (or \"%1\", the value while never set)").arg(defaultOf(entry));
    switch (entry.type) {
    case SettingType::Switch:
        return QStringLiteral("0 or 1");
    case SettingType::Integer:
        return QStringLiteral("a whole number from %1 to %2")
            .arg(QString::number(entry.minimum), QString::number(entry.maximum));
    case SettingType::Port:
        return QStringLiteral("a port number from 1 to 65535");
    case SettingType::Choice:
        return QStringLiteral("one of ") + choicesOf(entry).join(QStringLiteral(", "));
    case SettingType::Address:
        return QStringLiteral("a mail address local@domain, or nothing") +
               (defaultOf(entry).isEmpty() ? QString() : orDefault);
    case SettingType::HostPort:
        return (entry.maximum == 1 ? QStringLiteral("a host name or IP address, with :PORT when "
                                                    "needed")
                                   : QStringLiteral("a host name or IP address")) +
               orDefault;
    case SettingType::Path:
        return QStringLiteral("a file name or path on one line");
    case SettingType::Text:
    case SettingType::Secret:
        return QStringLiteral("one line of UTF-8 text without control characters");
    }
    return {};
}

QString typeText(const CatalogueEntry& entry) {
    switch (entry.type) {
    case SettingType::Switch:
        // The rule changes only this description; check() takes the same two texts for either kind
        // of switch.
        return entry.rule == SwitchRule::OnlyWhenOne ? QStringLiteral("switch 0/1, on only when 1")
                                                     : QStringLiteral("switch 0/1, on unless 0");
    case SettingType::Integer:
        return QStringLiteral("integer %1..%2")
            .arg(QString::number(entry.minimum), QString::number(entry.maximum));
    case SettingType::Port:
        return QStringLiteral("port 1..65535");
    case SettingType::Choice:
        return QStringLiteral("choice ") + choicesOf(entry).join(QLatin1Char('|'));
    case SettingType::Address:
        return QStringLiteral("mail address");
    case SettingType::HostPort:
        return entry.maximum == 1 ? QStringLiteral("host[:port]") : QStringLiteral("host");
    case SettingType::Path:
        return QStringLiteral("path");
    case SettingType::Text:
        return QStringLiteral("text");
    case SettingType::Secret:
        return QStringLiteral("secret");
    }
    return {};
}

} // namespace quillon::Settings
