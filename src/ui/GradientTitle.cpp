/*
 * Paints a title band of fixed height whose width comes from the layout, taking the text from the
 * top-level window at each paint.
 */
#include "GradientTitle.h"

#include <QLinearGradient>
#include <QPainter>

namespace quillon::ui {

GradientTitle::GradientTitle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("graTitle1"));
    setFixedHeight(Height);
    // Decoration only: assistive tools skip it, the window title says the same.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

QSize GradientTitle::sizeHint() const {
    return {200, Height};
}

void GradientTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Spans the current width, so the stops move with it: in a band 200 pixels wide the middle
    // colour sits at 110.
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    gradient.setColorAt(0.0, QColor(0x3a, 0x12, 0x5e));
    gradient.setColorAt(0.55, QColor(0x7b, 0x4f, 0xa8));
    gradient.setColorAt(1.0, palette().color(QPalette::Window));
    painter.fillRect(rect(), gradient);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     window()->windowTitle());
}

} // namespace quillon::ui
