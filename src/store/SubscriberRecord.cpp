/*
 * Holds the rules of the twelve subscriber fields in one table indexed by ordinal, and answers
 * questions about names, defaults and permitted values from it. Code that has a field name turns
 * it into an ordinal first; checkSubscriberFieldValue then tests a value against the entry at that
 * ordinal. Lengths are measured by characterCount, so the limits mean code points and not UTF-16
 * units.
 */
#include "SubscriberRecord.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"

namespace quillon {
namespace {

// Entries must stand in the order of SubscriberField, since an ordinal indexes both. The
// database's column definitions and the layout check on opening are built from these entries too,
// so a change here makes existing files fail that check or differ in their rules.
constexpr std::array<SubscriberFieldInfo, SubscriberFieldCount> Fields{{
    {"Name", 50, true, "0"},
    {"Password", 16, true, "0"},
    {"Email", 100, true, "0"},
    {"Scan_For_Newmail", 5, false, "No"},
    {"Conf1", 8, false, "0"},
    {"Conf2", 8, false, "0"},
    {"Conf3", 8, false, "0"},
    {"Conf4", 8, false, "0"},
    {"Conf5", 8, false, "0"},
    {"Conf6", 8, false, "0"},
    {"Forward", 5, false, "No"},
    {"Fwd_Mail", 100, false, "0"},
}};

QString fieldName(int ordinal) {
    return QString::fromLatin1(Fields[size_t(ordinal)].name);
}

} // namespace

const SubscriberFieldInfo& subscriberFieldInfo(int ordinal) {
    // at() throws std::out_of_range for a bad ordinal; -1 becomes a huge size_t and is caught as
    // well.
    return Fields.at(size_t(ordinal));
}

std::optional<int> subscriberFieldOrdinal(QStringView name) {
    for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal) {
        if (name.compare(QLatin1StringView(Fields[size_t(ordinal)].name), Qt::CaseInsensitive) == 0)
            return ordinal;
    }
    return std::nullopt;
}

namespace {

// The whole text must match: "yes" and "YES" count, while "Yes " with a trailing blank or "True"
// means no.
bool saysYes(const QString& value) {
    return value.toUpper() == QLatin1String("YES");
}

} // namespace

bool SubscriberRecord::wantsActivityReport() const {
    return saysYes((*this)[SubscriberField::Scan_For_Newmail]);
}

bool SubscriberRecord::forwards() const {
    return saysYes((*this)[SubscriberField::Forward]);
}

std::array<QString, 6> SubscriberRecord::conferences() const {
    return {(*this)[SubscriberField::Conf1], (*this)[SubscriberField::Conf2],
            (*this)[SubscriberField::Conf3], (*this)[SubscriberField::Conf4],
            (*this)[SubscriberField::Conf5], (*this)[SubscriberField::Conf6]};
}

SubscriberRecord SubscriberRecord::defaults() {
    SubscriberRecord record;
    for (size_t i = 0; i < Fields.size(); ++i)
        record.values[i] = QString::fromLatin1(Fields[i].defaultValue);
    return record;
}

int characterCount(QStringView text) {
    // A letter followed by an emoji outside the basic plane is three UTF-16 units but counts as 2.
    // A surrogate without its partner counts as one character.
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The second half of a surrogate pair belongs to the character before it.
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++count;
    }
    return count;
}

void checkSubscriberFieldValue(int ordinal, const std::optional<QString>& value) {
    const SubscriberFieldInfo& info = subscriberFieldInfo(ordinal);
    // No value and an empty text are different cases: the first is allowed in an optional field,
    // the second is refused in both kinds.
    if (!value) {
        if (info.required)
            throw AppError(ErrorNumber::RequiredFieldMissing,
                           QStringLiteral("The field %1 is required: it cannot be left "
                                          "without a value.")
                               .arg(fieldName(ordinal)));
        return;
    }
    if (value->isEmpty())
        throw AppError(ErrorNumber::ZeroLengthText,
                       QStringLiteral("The field %1 cannot hold a zero-length text: enter at "
                                      "least one character.")
                           .arg(fieldName(ordinal)));
    const int length = characterCount(*value);
    // The limit itself is allowed: a Password of 16 characters passes, one of 17 throws.
    if (length > info.size)
        throw AppError(ErrorNumber::FieldTooSmall,
                       QStringLiteral("The field %1 is too small for the text given: it holds at "
                                      "most %2 characters, the text has %3.")
                           .arg(fieldName(ordinal))
                           .arg(info.size)
                           .arg(length));
}

} // namespace quillon
