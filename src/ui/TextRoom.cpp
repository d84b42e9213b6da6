/*
 * Measures whether captions and column titles fit, and widens buttons or narrows columns to suit.
 * Button code compares the padded text with the contents rectangle the widget's own style reports,
 * so bevels of different styles are accounted for. Column code starts from the content widths and
 * treats each title's width as a floor.
 */
#include "TextRoom.h"

#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>

#include <algorithm>

namespace quillon::ui {
namespace {

// Takes the size as a parameter so that a button can be measured at its size hint, before a layout
// has given it a real size.
int roomAt(const QPushButton& button, const QSize& size) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = QRect(QPoint(), size);
    option.text = button.text();
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width();
}

int blank(const QWidget& widget) {
    return widget.fontMetrics().horizontalAdvance(QLatin1Char(' '));
}

int titleWidth(const QHeaderView& header, int section) {
    const QString title =
        header.model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    return header.fontMetrics().horizontalAdvance(title) + 4 * blank(header);
}

} // namespace

int paddedCaptionWidth(const QPushButton& button) {
    // TextShowMnemonic leaves the ampersand of a shortcut out of the width, as it is not drawn.
    return button.fontMetrics().size(Qt::TextShowMnemonic, button.text()).width() +
           2 * blank(button);
}

int captionRoom(const QPushButton& button) {
    return roomAt(button, button.size());
}

void giveCaptionRoom(QPushButton& button) {
    const QSize hint = button.sizeHint();
    const int missing = paddedCaptionWidth(button) - roomAt(button, hint);
    // For example, a hint 80 wide with 60 inside the bevel and a caption needing 66 lacks 6, so
    // the minimum becomes 86. A button with enough room keeps the minimum it had.
    if (missing > 0)
        button.setMinimumWidth(hint.width() + missing);
}

void giveCaptionsRoom(QWidget& window) {
    for (QPushButton* button : window.findChildren<QPushButton*>())
        giveCaptionRoom(*button);
}

void fitColumns(QTableView& table) {
    QHeaderView& header = *table.horizontalHeader();
    if (!header.model() || header.count() == 0)
        return;
    table.resizeColumnsToContents();
    const int last = header.count() - 1;
    const int room = table.viewport()->width();
    // The last column counts only with its title's width, since it takes whatever is left over.
    int used = titleWidth(header, last);
    for (int section = 0; section < last; ++section) {
        header.resizeSection(section,
                             std::max(header.sectionSize(section), titleWidth(header, section)));
        used += header.sectionSize(section);
    }
    // Narrow the widest column that can give, step by step.
    while (used > room) {
        int widest = -1;
        for (int section = 0; section < last; ++section) {
            const int spare = header.sectionSize(section) - titleWidth(header, section);
            if (spare > 0 &&
                (widest < 0 || header.sectionSize(section) > header.sectionSize(widest)))
                widest = section;
        }
        // Every column but the last is down to its title, so the loop stops although the sum is
        // still too wide.
        if (widest < 0)
            break;
        const int spare = header.sectionSize(widest) - titleWidth(header, widest);
        // At most a quarter goes at a time, so that the loss is shared among wide columns. With
        // 100 too many and a column of 200 whose title needs 80, the cut is min(100, 120, 50) =
        // 50, and the next round picks the widest again. A cut is at least 1, so `used` falls each
        // round and the loop ends.
        const int cut = std::min({used - room, spare, std::max(1, header.sectionSize(widest) / 4)});
        header.resizeSection(widest, header.sectionSize(widest) - cut);
        used -= cut;
    }
}

} // namespace quillon::ui
