/*
 * Decides whether a text is a plain mail address by cutting it at its single @ and checking each
 * side by its own rule. The total length and the place of the @ are tested first; then isDotAtom
 * judges the left side and isDomain the right, label by label.
 */
#include "MailAddress.h"

#include <QList>

namespace quillon::common {
namespace {

constexpr qsizetype MaxLocalPart = 64;
constexpr qsizetype MaxAddress = 254;
constexpr qsizetype MaxLabel = 63;

bool isAsciiLetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool isAtext(QChar c) {
    static constexpr QStringView specials = u"!#$%&'*+-/=?^_`{|}~";
    return isAsciiLetterOrDigit(c) || specials.contains(c);
}

bool isDotAtom(QStringView text) {
    if (text.isEmpty())
        return false;
    for (const QStringView atom : text.split(QLatin1Char('.'))) {
        // The split keeps empty pieces, so a leading, trailing or doubled dot is caught here:
        // "a..b" gives "a", "" and "b".
        if (atom.isEmpty())
            return false;
        for (const QChar c : atom) {
            if (!isAtext(c))
                return false;
        }
    }
    return true;
}

bool isDomainLabel(QStringView label) {
    if (label.isEmpty() || label.size() > MaxLabel || label.front() == QLatin1Char('-') ||
        label.back() == QLatin1Char('-'))
        return false;
    for (const QChar c : label) {
        if (!isAsciiLetterOrDigit(c) && c != QLatin1Char('-'))
            return false;
    }
    return true;
}

bool isDomain(QStringView text) {
    const auto labels = text.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QStringView label : labels) {
        if (!isDomainLabel(label))
            return false;
    }
    return true;
}

} // namespace

bool isMailAddress(QStringView text) {
    if (text.size() > MaxAddress)
        return false;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // The index of the @ is also the length of the local part: -1 means no @, 0 an empty local
    // part, and 64 still passes.
    if (at <= 0 || at > MaxLocalPart || text.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return false;
    return isDotAtom(text.left(at)) && isDomain(text.mid(at + 1));
}

} // namespace quillon::common
