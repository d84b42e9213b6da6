#pragma once

// The window system's 3-D edge around a rectangle, drawn in the colours of the
// widget's style.

#include "KestrinExport.h"
#include "WinTypes.h"

class QPainter;
class QPalette;

namespace kestrin {

// Edge kinds: one outer and one inner line, each raised or sunken.
inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT BDR_RAISEDINNER = 0x0004;
inline constexpr UINT BDR_SUNKENINNER = 0x0008;

// Sides and manner.
inline constexpr UINT BF_LEFT = 0x0001;
inline constexpr UINT BF_TOP = 0x0002;
inline constexpr UINT BF_RIGHT = 0x0004;
inline constexpr UINT BF_BOTTOM = 0x0008;
inline constexpr UINT BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
inline constexpr UINT BF_SOFT = 0x1000;

// Draws the edge inside the rectangle (right and bottom exclusive) on the
// chosen sides: the outer line on the rectangle's border, the inner one just
// inside it. Raised lines are light at the top and left and dark at the bottom
// and right, sunken ones the other way round; soft picks stronger top-left
// colours for an outer line and milder ones for an inner line. Returns 1, or 0
// for an empty rectangle or no edge.
KESTRIN_EXPORT BOOL DrawEdge(QPainter& painter, const QPalette& palette, const RECT& rect,
                             UINT edge, UINT flags);

} // namespace kestrin
