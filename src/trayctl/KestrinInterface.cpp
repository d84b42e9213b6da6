/*
 * Gives late-bound access to the control's properties. A name is looked up once for its
 * identifier, and Invoke passes that identifier to one helper per property, which checks the kind
 * of call and the value before touching the object. A refused call gives no result at all, whereas
 * a successful put gives a result holding an empty QVariant, so callers must test the optional and
 * not the value.
 */
#include "KestrinInterface.h"

namespace kestrin {
namespace {

// The picture is set by reference only, so a plain PropertyPut is refused. The value's type must
// be exactly Picture; nothing is converted.
std::optional<QVariant> invokeTrayIcon(_cKestrin& object, InvokeKind kind, const QVariant& value) {
    if (kind == InvokeKind::PropertyGet)
        return QVariant::fromValue(object.get_TrayIcon());
    if (kind != InvokeKind::PropertyPutRef || value.metaType() != QMetaType::fromType<Picture>())
        return std::nullopt;
    object.putref_TrayIcon(value.value<Picture>());
    return QVariant();
}

std::optional<QVariant> invokeTrayTip(_cKestrin& object, InvokeKind kind, const QVariant& value) {
    if (kind == InvokeKind::PropertyGet)
        return object.get_TrayTip();
    // Convertible values are accepted too: the integer 5 is stored as the text "5".
    if (kind != InvokeKind::PropertyPut || !value.canConvert<QString>())
        return std::nullopt;
    object.put_TrayTip(value.toString());
    return QVariant();
}

std::optional<QVariant> invokeInTray(_cKestrin& object, InvokeKind kind, const QVariant& value) {
    if (kind == InvokeKind::PropertyGet)
        return object.get_InTray();
    // Conversion follows QVariant, so the texts "0" and "false" give false.
    if (kind != InvokeKind::PropertyPut || !value.canConvert<bool>())
        return std::nullopt;
    object.put_InTray(value.toBool());
    return QVariant();
}

} // namespace

std::optional<DISPID> GetIDOfName(const QString& name) {
    // The put and get rows of a property share one identifier, so the first match is enough.
    for (const DispatchMember& member : cKestrinMembers) {
        if (name.compare(QLatin1String(member.name), Qt::CaseInsensitive) == 0)
            return member.dispId;
    }
    return std::nullopt;
}

std::optional<QVariant> Invoke(_cKestrin& object, DISPID dispId, InvokeKind kind,
                               const QVariant& value) {
    switch (dispId) {
    case DISPID_TRAYICON:
        return invokeTrayIcon(object, kind, value);
    case DISPID_TEXT:
        return invokeTrayTip(object, kind, value);
    case DISPID_INTRAY:
        return invokeInTray(object, kind, value);
    default:
        return std::nullopt;
    }
}

} // namespace kestrin
