#pragma once

// The properties a host keeps for one control with its window design: the
// control writes them when the host saves and reads them back when the host
// loads. Values are truth values, 32-bit integers, texts and pictures.

#include "KestrinExport.h"
#include "Picture.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

namespace kestrin {

class KESTRIN_EXPORT PropertyBag final {
public:
    // The stored value, or the default when the bag has none under that name.
    QVariant ReadProperty(const QString& name, const QVariant& defaultValue = {}) const;
    // Stores the value; false, and nothing stored, for a kind of value a bag
    // cannot keep (anything but bool, qint32, QString and Picture).
    bool WriteProperty(const QString& name, const QVariant& value);

    bool contains(const QString& name) const { return m_values.contains(name); }
    QStringList names() const { return m_values.keys(); }

    // The bag as the host saves it.
    QByteArray toBytes() const;
    // The bag saved by toBytes; nothing, with the reason in *error, for bytes
    // that are not a whole saved bag.
    static std::optional<PropertyBag> fromBytes(const QByteArray& bytes, QString* error = nullptr);

private:
    QMap<QString, QVariant> m_values;
};

} // namespace kestrin
