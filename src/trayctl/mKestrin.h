#pragma once

// The window procedure that stands in front of a control's own while it shows
// its icon, and the slot that keeps the procedure it stands in front of.

#include "KestrinExport.h"
#include "WinTypes.h"

namespace kestrin::mKestrin {

// The message the shell sends to the control's window for every mouse event
// over the icon: first parameter the icon id, second the mouse message.
inline constexpr UINT TrayCallbackMessage = WM_USER + 101;
static_assert(TrayCallbackMessage == 1125);

// The procedure TrayWndProc replaced. There is one slot for the whole library,
// so at most one instance per process shows its icon; null while none does.
extern WNDPROC PreviousWndProc;

// Raises the mouse event of a TrayCallbackMessage on the instance kept in the
// window's user data, then passes every message on to PreviousWndProc.
KESTRIN_EXPORT LRESULT TrayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace kestrin::mKestrin
