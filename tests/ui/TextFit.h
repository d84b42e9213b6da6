#pragma once

#include <QStringList>

class QWidget;

namespace quillon::test {

// Every text of `root` and its visible children that does not fit the widget
// that shows it, each as "ObjectName (class): what": labels, buttons with a
// blank's room on either side of the caption, tabs, combo boxes, table
// headers (each column as wide as its title and starting inside the view),
// and, for a window, its title with room for the title bar's icon and buttons.
QStringList textsThatDoNotFit(QWidget* root);

} // namespace quillon::test
