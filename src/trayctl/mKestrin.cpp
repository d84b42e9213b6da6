#include "mKestrin.h"

#include "WindowHandles.h"
#include "cKestrin.h"

namespace kestrin::mKestrin {

WNDPROC PreviousWndProc = nullptr;

LRESULT TrayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Taken first: a handler of the event may hide the icon and empty the slot.
    const WNDPROC previous = PreviousWndProc;
    if (message == TrayCallbackMessage) {
        // The window's user data holds the instance's address; the instance
        // owns the window, so it is alive while the window is.
        if (auto* instance = reinterpret_cast<cKestrin*>(GetWindowLongA(window, GWL_USERDATA)))
            instance->RaiseMouseEvent(UINT(lParam), qint32(wParam));
    }
    return CallWindowProcA(previous, window, message, wParam, lParam);
}

} // namespace kestrin::mKestrin
