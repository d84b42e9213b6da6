/*
 * Turns an edge kind into a list of at most two colour pairs, outer line before inner, and paints
 * each pair as a frame one pixel wide. The position in the list is also the inset from the
 * rectangle's border, so the order of the list decides where a line lands. An inner line without
 * an outer one is therefore drawn on the border itself.
 */
#include "DrawEdge.h"

#include <QPainter>
#include <QPalette>

#include <vector>

namespace kestrin {
namespace {

// One frame of the edge: the first colour is for the top and left sides, the second for the bottom
// and right.
struct EdgeLine {
    QColor topLeft;
    QColor bottomRight;
};

// The desktop's four 3-D colours, from the style's palette.
struct EdgeColours {
    QColor highlight; // brightest
    QColor light;
    QColor shadow;
    QColor darkShadow; // darkest

    explicit EdgeColours(const QPalette& palette)
        : highlight(palette.color(QPalette::Light)), light(palette.color(QPalette::Midlight)),
          shadow(palette.color(QPalette::Dark)), darkShadow(palette.color(QPalette::Shadow)) {}
};

// Each pair of bits is tested by itself, and a pair with neither or both bits set adds no line.
// Raised outer with sunken inner, not soft, gives light/darkShadow and then darkShadow/light.
std::vector<EdgeLine> linesOf(UINT edge, bool soft, const EdgeColours& c) {
    std::vector<EdgeLine> lines;
    switch (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
    case BDR_RAISEDOUTER:
        lines.push_back({soft ? c.highlight : c.light, c.darkShadow});
        break;
    case BDR_SUNKENOUTER:
        lines.push_back({soft ? c.darkShadow : c.shadow, c.highlight});
        break;
    default:
        break;
    }
    switch (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
    case BDR_RAISEDINNER:
        lines.push_back({soft ? c.light : c.highlight, c.shadow});
        break;
    case BDR_SUNKENINNER:
        lines.push_back({soft ? c.shadow : c.darkShadow, c.light});
        break;
    default:
        break;
    }
    return lines;
}

// The rectangle's right and bottom are exclusive, hence the extra 1. For a rectangle from 0,0 to
// 10,6 and inset 1, the frame runs from 1,1 to 8,4 inclusive.
void drawLine(QPainter& painter, const RECT& r, int inset, UINT flags, const EdgeLine& line) {
    const int left = r.left + inset;
    const int top = r.top + inset;
    const int right = r.right - 1 - inset;
    const int bottom = r.bottom - 1 - inset;
    // A small rectangle can have room for the outer line only: at 2 by 2 pixels, inset 1 gives
    // right 0 and left 1.
    if (right < left || bottom < top)
        return;
    // Top and left first: the bottom and right lines own the two corners they share.
    if (flags & BF_TOP)
        painter.fillRect(QRect(left, top, right - left + 1, 1), line.topLeft);
    if (flags & BF_LEFT)
        painter.fillRect(QRect(left, top, 1, bottom - top + 1), line.topLeft);
    if (flags & BF_BOTTOM)
        painter.fillRect(QRect(left, bottom, right - left + 1, 1), line.bottomRight);
    if (flags & BF_RIGHT)
        painter.fillRect(QRect(right, top, 1, bottom - top + 1), line.bottomRight);
}

} // namespace

BOOL DrawEdge(QPainter& painter, const QPalette& palette, const RECT& rect, UINT edge, UINT flags) {
    const std::vector<EdgeLine> lines = linesOf(edge, flags & BF_SOFT, EdgeColours(palette));
    if (lines.empty() || rect.right <= rect.left || rect.bottom <= rect.top)
        return 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        drawLine(painter, rect, int(i), flags, lines[i]);
    return 1;
}

} // namespace kestrin
