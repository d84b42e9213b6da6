/*
 * Keeps a process-wide table from 32-bit handles to a window procedure and a user-data value, and
 * calls the procedure directly when a message is sent. Sending is therefore synchronous: the
 * result comes back from the procedure itself, with no queue in between. The table has no lock, so
 * all calls have to come from one thread.
 */
#include "WindowHandles.h"

#include <unordered_map>

namespace kestrin {
namespace {

struct WindowSlots {
    WNDPROC procedure = &DefWindowProcA;
    LONG_PTR userData = 0;
};

struct WindowTable {
    std::unordered_map<HWND, WindowSlots> windows;
    HWND lastHandle = 0;
};

WindowTable& table() {
    static WindowTable instance;
    return instance;
}

// The pointer stays good while other windows are added, as the map does not move its elements, but
// not once this window is erased.
WindowSlots* find(HWND window) {
    auto& windows = table().windows;
    const auto it = windows.find(window);
    return it == windows.end() ? nullptr : &it->second;
}

} // namespace

HWND CreateControlWindow() {
    WindowTable& t = table();
    // Handles only grow, so a stale handle never reaches a newer window. Even
    // numbers, as the desktop's own handles are.
    do {
        // The first handle is 2, then 4, 6 and so on. If the sum wraps to 0 it is passed over, so
        // 0 is never a window.
        t.lastHandle += 2;
    } while (t.lastHandle == 0 || t.windows.contains(t.lastHandle));
    t.windows.emplace(t.lastHandle, WindowSlots{});
    return t.lastHandle;
}

void DestroyControlWindow(HWND window) {
    table().windows.erase(window);
}

bool IsWindow(HWND window) {
    return find(window) != nullptr;
}

LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value) {
    WindowSlots* slots = find(window);
    if (!slots)
        return 0;
    // Stays 0 for an unknown slot. A replaced user data may also be 0, so a result of 0 does not
    // prove failure.
    LONG_PTR previous = 0;
    switch (index) {
    case GWL_WNDPROC:
        if (!value) // a window without a procedure could not take a message
            return 0;
        previous = procedureValue(slots->procedure);
        slots->procedure = procedureOf(value);
        break;
    case GWL_USERDATA:
        previous = slots->userData;
        slots->userData = value;
        break;
    default:
        break;
    }
    return previous;
}

LONG_PTR GetWindowLongA(HWND window, int index) {
    const WindowSlots* slots = find(window);
    if (!slots)
        return 0;
    switch (index) {
    case GWL_WNDPROC:
        return procedureValue(slots->procedure);
    case GWL_USERDATA:
        return slots->userData;
    default:
        return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                        LPARAM lParam) {
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const WindowSlots* slots = find(window);
    if (!slots)
        return 0;
    // Copied out first: the procedure may replace itself or destroy the window.
    const WNDPROC procedure = slots->procedure;
    return procedure(window, message, wParam, lParam);
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

} // namespace kestrin
