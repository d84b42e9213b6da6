#pragma once

// The shell's notification-icon call and its record. The record keeps the
// 88-byte single-byte form exactly, so what the control asks for can be checked
// byte for byte; the shell behind the call is replaceable (the desktop tray, or
// a recording one in tests).

#include "KestrinExport.h"
#include "WinTypes.h"

#include <QString>

#include <cstddef>

namespace kestrin {

#pragma pack(push, 1)
struct NOTIFYICONDATAA {
    DWORD cbSize = 0;
    HWND hWnd = 0;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = 0;
    char szTip[64] = {};
};
#pragma pack(pop)
static_assert(sizeof(NOTIFYICONDATAA) == 88, "the shell reads exactly 88 bytes");
static_assert(offsetof(NOTIFYICONDATAA, hWnd) == 4 && offsetof(NOTIFYICONDATAA, uID) == 8 &&
              offsetof(NOTIFYICONDATAA, uFlags) == 12 &&
              offsetof(NOTIFYICONDATAA, uCallbackMessage) == 16 &&
              offsetof(NOTIFYICONDATAA, hIcon) == 20 && offsetof(NOTIFYICONDATAA, szTip) == 24);

inline constexpr DWORD NOTIFYICONDATAA_SIZE = sizeof(NOTIFYICONDATAA);

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 1;
inline constexpr UINT NIF_ICON = 2;
inline constexpr UINT NIF_TIP = 4;

// Puts the tip into the record: single-byte text followed by one NUL, the rest
// zero. A text of 64 characters or more keeps its first 63, so the NUL fits.
KESTRIN_EXPORT void setTip(NOTIFYICONDATAA& data, const QString& tip);
// The tip up to its NUL.
KESTRIN_EXPORT QString tipOf(const NOTIFYICONDATAA& data);

// What answers Shell_NotifyIconA.
class KESTRIN_EXPORT NotifyIconShell {
public:
    virtual ~NotifyIconShell();
    // Add, modify or delete one icon; 1 when done, 0 when refused.
    virtual BOOL notifyIcon(DWORD message, const NOTIFYICONDATAA& data) = 0;
};

// Makes every later Shell_NotifyIconA of the process go to the given shell
// (not owned; it must outlive its use), or back to the desktop tray for
// nullptr. Returns the shell it replaced, nullptr for the desktop tray.
KESTRIN_EXPORT NotifyIconShell* installNotifyIconShell(NotifyIconShell* shell);

// Adds (NIM_ADD), changes (NIM_MODIFY) or removes (NIM_DELETE) a
// notification-area icon; 1 when the shell did it. A record whose size is not
// 88 or an unknown message is refused without reaching the shell.
KESTRIN_EXPORT BOOL Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data);

} // namespace kestrin
