#pragma once

// The control's programmable interface: its members in slot order, and the
// dispatch identifiers through which a host can reach them by name.

#include "KestrinExport.h"
#include "Picture.h"

#include <QString>
#include <QVariant>

#include <array>
#include <optional>

namespace kestrin {

using DISPID = std::int32_t;

// The standard identifier of a control's text property.
inline constexpr DISPID DISPID_TEXT = -517;
inline constexpr DISPID DISPID_TRAYICON = 1;
inline constexpr DISPID DISPID_INTRAY = 2;

class KESTRIN_EXPORT _cKestrin {
public:
    virtual void putref_TrayIcon(const Picture& icon) = 0;
    virtual Picture get_TrayIcon() const = 0;
    virtual void put_TrayTip(const QString& tip) = 0;
    virtual QString get_TrayTip() const = 0;
    virtual void put_InTray(bool inTray) = 0;
    virtual bool get_InTray() const = 0;

protected:
    ~_cKestrin() = default;
};

enum class InvokeKind { PropertyGet, PropertyPut, PropertyPutRef };

struct DispatchMember {
    const char* name;
    DISPID dispId;
    InvokeKind kind;
};

// In the order of the interface's slots.
inline constexpr std::array<DispatchMember, 6> cKestrinMembers = {{
    {"TrayIcon", DISPID_TRAYICON, InvokeKind::PropertyPutRef},
    {"TrayIcon", DISPID_TRAYICON, InvokeKind::PropertyGet},
    {"TrayTip", DISPID_TEXT, InvokeKind::PropertyPut},
    {"TrayTip", DISPID_TEXT, InvokeKind::PropertyGet},
    {"InTray", DISPID_INTRAY, InvokeKind::PropertyPut},
    {"InTray", DISPID_INTRAY, InvokeKind::PropertyGet},
}};

// The identifier of a member, its name compared without regard to case.
KESTRIN_EXPORT std::optional<DISPID> GetIDOfName(const QString& name);

// Calls a member by identifier and kind. A get answers the value; a put
// answers an empty value. Nothing when no member has that identifier and kind,
// or the value is not of the member's type.
KESTRIN_EXPORT std::optional<QVariant> Invoke(_cKestrin& object, DISPID dispId, InvokeKind kind,
                                              const QVariant& value = {});

} // namespace kestrin
