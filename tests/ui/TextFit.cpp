/*
 * Measures whether the texts of a widget tree fit the widgets that show them, and describes in a
 * string list what is cut off. The public function starts at a root widget, checks the title if
 * that root is a window, and sends the root and its visible children through a dispatcher that
 * picks a check by widget class. The checks share no state except the fault list they append to,
 * so an empty list means that nothing measured was too narrow. Widths come from the live fonts,
 * style and geometry, so the widgets must already have been laid out when the check runs.
 */
#include "TextFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableView>

namespace quillon::test {
namespace {

// A title bar's icon, minimise and close buttons and their margins, in
// logical pixels.
constexpr int TitleBarDecorations = 120;

QString nameOf(const QWidget* widget) {
    return QStringLiteral("%1 (%2)").arg(widget->objectName(),
                                         QString::fromLatin1(widget->metaObject()->className()));
}

// Measures with mnemonics resolved: the ampersand in "&Ok" marks a shortcut and adds no width of
// its own. With line breaks in the text, the result is the width of the widest line.
int textWidth(const QWidget* widget, const QString& text) {
    return widget->fontMetrics().size(Qt::TextShowMnemonic, text).width();
}

// Empty labels have nothing to cut off. Wrapped labels may break a long text, and rich text would
// be measured with its markup, so a single-line width says nothing about either.
void checkLabel(const QLabel* label, QStringList& faults) {
    if (label->text().isEmpty() || label->wordWrap() || Qt::mightBeRichText(label->text()))
        return;
    // The contents rectangle already leaves out the frame, but not the label's margin, which takes
    // room on both sides: 100 px with a margin of 4 leaves 92.
    const int room = label->contentsRect().width() - 2 * label->margin();
    if (textWidth(label, label->text()) > room)
        faults << QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                      .arg(nameOf(label), label->text())
                      .arg(textWidth(label, label->text()))
                      .arg(room);
}

void checkPushButton(const QPushButton* button, QStringList& faults) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // The style decides how much of the button its bevel takes, so the room for the caption is
    // asked from the style and not read from the button's width.
    const int room =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    // One blank is added per side, so a 40 px caption with a 4 px blank needs 48 px.
    const int needed =
        textWidth(button, button->text()) + 2 * button->fontMetrics().horizontalAdvance(u' ');
    if (!button->text().isEmpty() && needed > room)
        faults << QStringLiteral("%1: \"%2\" with a blank each side needs %3 px, has %4")
                      .arg(nameOf(button), button->text())
                      .arg(needed)
                      .arg(room);
}

// For widgets that draw an indicator or arrow beside the text. The minimum size hint already
// includes that part, so it is compared with the whole width; `text` serves just to word the
// fault.
void checkByHint(const QWidget* widget, const QString& text, QStringList& faults) {
    if (widget->width() < widget->minimumSizeHint().width())
        faults << QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                      .arg(nameOf(widget), text)
                      .arg(widget->minimumSizeHint().width())
                      .arg(widget->width());
}

void checkTabs(const QTabBar* tabs, QStringList& faults) {
    for (int i = 0; i < tabs->count(); ++i) {
        const int needed = textWidth(tabs, tabs->tabText(i));
        if (tabs->tabRect(i).width() < needed)
            faults << QStringLiteral("%1: tab \"%2\" needs %3 px, has %4")
                          .arg(nameOf(tabs), tabs->tabText(i))
                          .arg(needed)
                          .arg(tabs->tabRect(i).width());
    }
}

void checkHeader(const QHeaderView* header, QStringList& faults) {
    if (header->orientation() != Qt::Horizontal || !header->model())
        return;
    // The view can be narrower than its columns together, so a column is tested for its own width
    // and for its place in the view.
    const int viewWidth = header->viewport()->width();
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section))
            continue;
        const QString title =
            header->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        const int needed =
            textWidth(header, title) + 2 * header->fontMetrics().horizontalAdvance(u' ');
        const int start = header->sectionViewportPosition(section);
        if (header->sectionSize(section) < needed)
            faults << QStringLiteral("%1: column \"%2\" needs %3 px, has %4")
                          .arg(nameOf(header), title)
                          .arg(needed)
                          .arg(header->sectionSize(section));
        // The whole title must lie inside the view, not just its start. In a 300 px view, a title
        // needing 60 px at 250 ends at 310 and is a fault even if its column is 80 px wide. One
        // column can yield both faults.
        if (start + needed > viewWidth)
            faults << QStringLiteral("%1: column \"%2\" starts at %3 px, outside the %4 px view")
                          .arg(nameOf(header), title)
                          .arg(start)
                          .arg(viewWidth);
    }
}

// The frame is not part of the widget, so the title's room is estimated from the application font
// in bold plus the allowance for icon and buttons: a 180 px title needs a window of 300 px.
void checkTitle(const QWidget* window, QStringList& faults) {
    QFont font = QApplication::font();
    font.setBold(true);
    const int needed =
        QFontMetrics(font).horizontalAdvance(window->windowTitle()) + TitleBarDecorations;
    if (!window->windowTitle().isEmpty() && window->width() < needed)
        faults << QStringLiteral("%1: title \"%2\" needs %3 px, the window is %4")
                      .arg(nameOf(window), window->windowTitle())
                      .arg(needed)
                      .arg(window->width());
}

// Widgets of other classes pass without a check. A new kind of text widget needs its own branch
// here, or its cut texts go unnoticed.
void checkOne(const QWidget* widget, QStringList& faults) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        checkLabel(label, faults);
    else if (const auto* button = qobject_cast<const QPushButton*>(widget))
        checkPushButton(button, faults);
    else if (const auto* box = qobject_cast<const QCheckBox*>(widget))
        checkByHint(box, box->text(), faults);
    else if (const auto* radio = qobject_cast<const QRadioButton*>(widget))
        checkByHint(radio, radio->text(), faults);
    else if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        checkByHint(combo, combo->currentText(), faults);
    else if (const auto* tabs = qobject_cast<const QTabBar*>(widget))
        checkTabs(tabs, faults);
    else if (const auto* header = qobject_cast<const QHeaderView*>(widget))
        checkHeader(header, faults);
}

} // namespace

QStringList textsThatDoNotFit(QWidget* root) {
    QStringList faults;
    if (root->isWindow())
        checkTitle(root, faults);
    checkOne(root, faults);
    // The search goes through all levels below the root. Visibility is judged relative to the
    // root, so the children count even if the root itself is not shown, while those on a tab page
    // that is not current are skipped.
    for (const QWidget* child : root->findChildren<QWidget*>()) {
        if (child->isVisibleTo(root))
            checkOne(child, faults);
    }
    return faults;
}

} // namespace quillon::test
