/*
 * Holds named values of four kinds and converts them to and from a versioned binary form. The form
 * is a marker, a version and a count, followed by a name, a kind byte and the value for each
 * property. Values are checked for their kind when they enter the bag, so writing it out needs no
 * error path. Reading accepts the bytes as a whole or not at all and reports the reason through an
 * optional string.
 */
#include "PropertyBag.h"

#include <QDataStream>
#include <QIODevice>

namespace kestrin {
namespace {

constexpr char Magic[] = "KestrinPropertyBag";
// Written into every saved bag; fromBytes() accepts this number only.
constexpr quint32 FormatVersion = 1;

// These numbers are part of the saved form, so changing one would make existing bags unreadable or
// misread.
enum class ValueKind : quint8 { Bool = 1, Integer = 2, Text = 3, Picture = 4 };

// Decides which types a bag can hold. The match is exact: a 64-bit integer or a double is refused,
// not converted. Picture gets its type number at run time, so it cannot be a case label and is
// compared under default.
std::optional<ValueKind> kindOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return ValueKind::Bool;
    case QMetaType::Int:
        return ValueKind::Integer;
    case QMetaType::QString:
        return ValueKind::Text;
    default:
        if (value.metaType() == QMetaType::fromType<Picture>())
            return ValueKind::Picture;
        return std::nullopt;
    }
}

void writeValue(QDataStream& stream, ValueKind kind, const QVariant& value) {
    stream << quint8(kind);
    switch (kind) {
    case ValueKind::Bool:
        stream << value.toBool();
        break;
    case ValueKind::Integer:
        stream << qint32(value.toInt());
        break;
    case ValueKind::Text:
        stream << value.toString();
        break;
    case ValueKind::Picture:
        stream << value.value<Picture>();
        break;
    }
}

// Reads what writeValue() wrote: the kind byte first, then the value in that kind's form.
std::optional<QVariant> readValue(QDataStream& stream) {
    quint8 kind = 0;
    stream >> kind;
    QVariant value;
    switch (ValueKind(kind)) {
    case ValueKind::Bool: {
        // A bool is stored as one byte. Reading it as a number lets anything but 0 and 1 be
        // refused.
        quint8 flag = 2;
        stream >> flag;
        if (flag > 1)
            return std::nullopt;
        value = bool(flag);
        break;
    }
    case ValueKind::Integer: {
        qint32 number = 0;
        stream >> number;
        value = number;
        break;
    }
    case ValueKind::Text: {
        QString text;
        stream >> text;
        value = text;
        break;
    }
    case ValueKind::Picture: {
        Picture picture;
        stream >> picture;
        value = QVariant::fromValue(picture);
        break;
    }
    default:
        return std::nullopt;
    }
    // One check covers the reads of all kinds, including a picture that marked the stream as
    // corrupt.
    if (stream.status() != QDataStream::Ok)
        return std::nullopt;
    return value;
}

std::optional<PropertyBag> failed(QString* error, const char* reason) {
    if (error)
        *error = QString::fromLatin1(reason);
    return std::nullopt;
}

} // namespace

// The default is used only when the name is absent; a stored value is returned whatever its type.
QVariant PropertyBag::ReadProperty(const QString& name, const QVariant& defaultValue) const {
    return m_values.value(name, defaultValue);
}

bool PropertyBag::WriteProperty(const QString& name, const QVariant& value) {
    // toBytes() relies on this check, because it uses the result of kindOf() without testing it.
    if (!kindOf(value))
        return false;
    m_values.insert(name, value);
    return true;
}

QByteArray PropertyBag::toBytes() const {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Fixes the encoding of Qt's own types, so that bags stay readable when the library is built
    // with a newer Qt. fromBytes() must set the same version.
    stream.setVersion(QDataStream::Qt_6_0);
    stream << QByteArray(Magic) << FormatVersion << quint32(m_values.size());
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        stream << it.key();
        writeValue(stream, *kindOf(it.value()), it.value());
    }
    return bytes;
}

std::optional<PropertyBag> PropertyBag::fromBytes(const QByteArray& bytes, QString* error) {
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_6_0);
    QByteArray magic;
    quint32 version = 0;
    quint32 count = 0;
    stream >> magic >> version >> count;
    if (stream.status() != QDataStream::Ok || magic != Magic)
        return failed(error, "not a saved property bag");
    // Checked before any property is read, since another version may lay them out differently.
    if (version != FormatVersion)
        return failed(error, "a property bag of an unknown version");
    PropertyBag bag;
    // A count larger than the data allows ends at the first failed read. The partly filled bag is
    // then dropped.
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        stream >> name;
        const std::optional<QVariant> value = readValue(stream);
        if (stream.status() != QDataStream::Ok || !value)
            return failed(error, "a damaged property bag");
        bag.m_values.insert(name, *value);
    }
    // A count that is too small would otherwise go unnoticed and lose the remaining properties.
    if (!stream.atEnd())
        return failed(error, "a property bag followed by stray bytes");
    return bag;
}

} // namespace kestrin
