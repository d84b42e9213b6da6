#pragma once

// The few window-system types and numbers the control speaks in, with the names
// and values of the desktop it was written for, so that records and messages
// keep their meaning byte for byte. Handles are 32-bit; values that carry an
// address or a procedure are pointer-wide, since an address of this platform
// does not fit in 32 bits.

#include <cstdint>

namespace kestrin {

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using HWND = std::uint32_t;
using HICON = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct RECT {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;  // exclusive
    std::int32_t bottom = 0; // exclusive
};

// Window slots of SetWindowLongA and GetWindowLongA.
inline constexpr int GWL_WNDPROC = -4;
inline constexpr int GWL_USERDATA = -21;

inline constexpr UINT WM_USER = 0x0400;

// Mouse messages, as a notification icon reports them.
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;

} // namespace kestrin
