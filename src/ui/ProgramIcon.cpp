/*
 * Renders the SVG resource into pixmaps from 16 to 256 pixels on the first call and returns that
 * same icon afterwards.
 */
#include "ProgramIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace quillon::ui {

QIcon programIcon() {
    static const QIcon icon = [] {
        QSvgRenderer renderer(QStringLiteral(":/quillon/quillon.svg"));
        QIcon drawn;
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            // Drawing must be finished before the icon takes its copy.
            painter.end();
            drawn.addPixmap(pixmap);
        }
        return drawn;
    }();
    return icon;
}

} // namespace quillon::ui
