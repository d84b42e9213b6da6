#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quillon {

// The twelve fields of the `Names` table, in ordinal order. The order is part of
// the interface: the scan copies a row into twelve slots numbered like this.
enum class SubscriberField {
    Name,
    Password,
    Email,
    Scan_For_Newmail,
    Conf1,
    Conf2,
    Conf3,
    Conf4,
    Conf5,
    Conf6,
    Forward,
    Fwd_Mail,
};

inline constexpr int SubscriberFieldCount = 12;

// What the table holds about one field. Sizes count characters, not bytes.
struct SubscriberFieldInfo {
    const char* name;
    int size;
    bool required;
    const char* defaultValue;
};

// The description of the field at `ordinal` (0 to 11).
const SubscriberFieldInfo& subscriberFieldInfo(int ordinal);
inline const SubscriberFieldInfo& subscriberFieldInfo(SubscriberField field) {
    return subscriberFieldInfo(static_cast<int>(field));
}

// The ordinal of the field called `name`, letter case ignored; none when the table
// has no such field.
std::optional<int> subscriberFieldOrdinal(QStringView name);

// One row of `Names`: its twelve texts in field order.
struct SubscriberRecord {
    std::array<QString, SubscriberFieldCount> values;
    // The name as the table spells it, kept when a scan upper-cases Name for
    // the server; empty when Name was never changed.
    QString storedName;

    QString& operator[](SubscriberField field) { return values[static_cast<size_t>(field)]; }
    const QString& operator[](SubscriberField field) const {
        return values[static_cast<size_t>(field)];
    }

    const QString& name() const { return (*this)[SubscriberField::Name]; }
    // The name to show the operator: the table's spelling.
    const QString& shownName() const { return storedName.isEmpty() ? name() : storedName; }
    const QString& password() const { return (*this)[SubscriberField::Password]; }
    const QString& email() const { return (*this)[SubscriberField::Email]; }
    const QString& forwardAddress() const { return (*this)[SubscriberField::Fwd_Mail]; }
    // Scan_For_Newmail says "Yes" (any letter case): the activity report is wanted.
    bool wantsActivityReport() const;
    // Forward says "Yes" (any letter case).
    bool forwards() const;
    // The six conference fields, Conf1 to Conf6, in order.
    std::array<QString, 6> conferences() const;

    // A row holding every field's default.
    static SubscriberRecord defaults();

    bool operator==(const SubscriberRecord&) const = default;
};

// Characters (Unicode code points) in `text`, the unit the field sizes are given in.
int characterCount(QStringView text);

// Checks one value against its field's rules: a missing value (none) in a required
// field, the zero-length text, a text longer than the field. Throws AppError naming
// the field and the rule broken.
void checkSubscriberFieldValue(int ordinal, const std::optional<QString>& value);

} // namespace quillon
