#pragma once

// The library's four self-registration and class-factory entry points, with C
// linkage, so a host can also reach them by name after loading the library at
// run time (the *Function types are for that).

#include "KestrinExport.h"

#include <cstdint>

class QWidget;

namespace kestrin {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111);
inline constexpr HRESULT SELFREG_E_CLASS = HRESULT(0x80040201);

// The only interface DllGetClassObject hands out.
inline constexpr char IID_IClassFactory[] = "IClassFactory";

// Makes instances of one control class. Owned by the library.
class KESTRIN_EXPORT ClassFactory {
public:
    // A new instance placed on the parent; null without a QApplication. The
    // caller owns it (or its parent does). A host that links the library
    // reaches the control's life cycle with qobject_cast<kestrin::UserControl*>;
    // one that only loads it binds late, through the meta-object (properties
    // "TrayIcon", "TrayTip", "InTray", the Mouse* signals, class info "ClassId").
    virtual QWidget* CreateInstance(QWidget* parent) = 0;
    // While locked, DllCanUnloadNow keeps the library loaded.
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~ClassFactory() = default;
};

using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();
using DllGetClassObjectFunction = HRESULT (*)(const char* classId, const char* interfaceId,
                                              void** object);
using DllCanUnloadNowFunction = HRESULT (*)();

} // namespace kestrin

extern "C" {
// Enters "KestrinCtl.cKestrin" with this library's path in the per-user class
// registry. S_OK, or SELFREG_E_CLASS when the registry cannot be written.
KESTRIN_EXPORT kestrin::HRESULT DllRegisterServer();
// Removes the class from the registry. S_OK, also when it was not there.
KESTRIN_EXPORT kestrin::HRESULT DllUnregisterServer();
// The factory of the class (interface "IClassFactory") in *object; null in
// *object and CLASS_E_CLASSNOTAVAILABLE or E_NOINTERFACE otherwise.
KESTRIN_EXPORT kestrin::HRESULT DllGetClassObject(const char* classId, const char* interfaceId,
                                                  void** object);
// S_OK when no instance is alive and no one locked the factory; S_FALSE otherwise.
KESTRIN_EXPORT kestrin::HRESULT DllCanUnloadNow();
}
