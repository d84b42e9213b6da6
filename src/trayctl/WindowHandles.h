#pragma once

// Windows as the control's logic knows them: a 32-bit handle with a window
// procedure that can be replaced and a user-data slot. A message sent to a
// window goes to whatever procedure it has at that moment. Everything here
// belongs to the thread that runs the user interface.

#include "KestrinExport.h"
#include "WinTypes.h"

namespace kestrin {

// A new window whose procedure is DefWindowProcA and whose user data is 0.
KESTRIN_EXPORT HWND CreateControlWindow();
// Forgets the window; its handle is not given out again while the process runs.
KESTRIN_EXPORT void DestroyControlWindow(HWND window);
KESTRIN_EXPORT bool IsWindow(HWND window);

// Sets the procedure (GWL_WNDPROC) or the user data (GWL_USERDATA) and returns
// the value replaced; 0 for an unknown window or slot, or a null procedure.
KESTRIN_EXPORT LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value);
// The procedure or the user data; 0 for an unknown window or slot.
KESTRIN_EXPORT LONG_PTR GetWindowLongA(HWND window, int index);

// Hands a message to the given procedure; 0 when there is none.
KESTRIN_EXPORT LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                                       LPARAM lParam);
// Delivers a message to the window's current procedure; 0 for an unknown window.
KESTRIN_EXPORT LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The procedure of a window that handles nothing itself.
KESTRIN_EXPORT LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A procedure as a window slot holds it, and back.
inline LONG_PTR procedureValue(WNDPROC procedure) {
    return reinterpret_cast<LONG_PTR>(procedure);
}
inline WNDPROC procedureOf(LONG_PTR value) {
    return reinterpret_cast<WNDPROC>(value);
}

} // namespace kestrin
