#pragma once

#include <QIcon>

namespace quillon::ui {

// The program's icon, drawn from the SVG in the resources at the sizes a
// window, a tray and a splash use.
QIcon programIcon();

} // namespace quillon::ui
