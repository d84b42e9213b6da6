#include "MessageBoxes.h"

#include "core/MainWindowInterface.h"

#include <QApplication>
#include <QGridLayout>
#include <QInputDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <utility>
#include <vector>

namespace quillon::ui {
namespace {

QMessageBox::Icon iconOf(int style) {
    switch (style & 0x70) {
    case MsgBox::Critical:
        return QMessageBox::Critical;
    case MsgBox::Question:
        return QMessageBox::Question;
    case MsgBox::Exclamation:
        return QMessageBox::Warning;
    case MsgBox::Information:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

struct ButtonRow {
    QMessageBox::StandardButton button;
    MsgBox::Answer answer;
};

// The boxes open now, innermost last.
QList<QPointer<QMessageBox>>& openBoxes() {
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}

// A title bar's icon, minimise and close buttons and their margins.
constexpr int TitleBarDecorations = 120;

// A box sizes itself to its text; a short one would leave the window manager
// too little room for its title ("Qu... ls"). A spacer across the box's grid
// is the width it may not go below.
void keepRoomForTitle(QMessageBox& box) {
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int width =
        QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + TitleBarDecorations;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

int showBox(QWidget* parent, const QString& text, int style, const QString& title) {
    // On the heap and watched: a parent closed and deleted while the box waits
    // (the program ending) takes the box with it, and the box then counts as
    // closed without a button instead of being freed a second time.
    QPointer<QMessageBox> box =
        new QMessageBox(iconOf(style), title, text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    std::vector<ButtonRow> buttons;
    switch (style & 0x7) {
    case MsgBox::OkCancel:
        buttons = {{QMessageBox::Ok, MsgBox::Ok}, {QMessageBox::Cancel, MsgBox::Cancel}};
        break;
    case MsgBox::YesNo:
        buttons = {{QMessageBox::Yes, MsgBox::Yes}, {QMessageBox::No, MsgBox::No}};
        break;
    default:
        buttons = {{QMessageBox::Ok, MsgBox::Ok}};
        break;
    }
    for (const ButtonRow& row : buttons)
        box->addButton(row.button);
    box->setDefaultButton(buttons.front().button);
    keepRoomForTitle(*box);
    openBoxes().append(box);
    box->exec();
    openBoxes().removeAll(box);
    openBoxes().removeAll(nullptr);
    const auto clicked = box ? box->standardButton(box->clickedButton()) : QMessageBox::NoButton;
    delete box;
    for (const ButtonRow& row : buttons) {
        if (row.button == clicked)
            return row.answer;
    }
    // Closed without a button (Escape): the box's last button, as No or Cancel.
    return buttons.back().answer;
}

MessageBoxHandler& handler() {
    static MessageBoxHandler current = showBox;
    return current;
}

QString showInputBox(QWidget* parent, const QString& prompt, const QString& title) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, {}, &ok);
    return ok ? text : QString();
}

InputBoxHandler& inputHandler() {
    static InputBoxHandler current = showInputBox;
    return current;
}

} // namespace

QString inputBox(QWidget* parent, const QString& prompt, const QString& title) {
    return inputHandler()(parent, prompt, title);
}

InputBoxHandler setInputBoxHandler(InputBoxHandler next) {
    return std::exchange(inputHandler(), next ? std::move(next) : InputBoxHandler(showInputBox));
}

void closeMessageBoxes() {
    // Copied first: each box's close changes the list once its exec returns.
    const QList<QPointer<QMessageBox>> boxes = openBoxes();
    for (const QPointer<QMessageBox>& box : boxes) {
        if (box)
            box->done(QMessageBox::Cancel);
    }
}

int messageBox(QWidget* parent, const QString& text, int style, const QString& title) {
    return handler()(parent, text, style, title);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler next) {
    return std::exchange(handler(), next ? std::move(next) : MessageBoxHandler(showBox));
}

} // namespace quillon::ui
