#pragma once

#include "core/Version.h"

#include <QString>

#include <functional>

class QWidget;

namespace quillon::ui {

// Shows a modal message box; `style` combines MsgBox::Style values (buttons
// and icon). Returns the MsgBox::Answer of the button pressed.
int messageBox(QWidget* parent, const QString& text, int style,
               const QString& title = ProgramTitle);

// Closes every message box shown by messageBox() that is open now, as closed
// without a button: each returns its last button's answer (No, Cancel, or Ok).
// The program's end does this, so no box holds it.
void closeMessageBoxes();

// How message boxes are shown. Tests install one that records the box and
// answers it, so no window waits for a click; the previous handler is returned.
using MessageBoxHandler =
    std::function<int(QWidget* parent, const QString& text, int style, const QString& title)>;
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// A modal one-line input box: the text typed, or a null QString when cancelled.
QString inputBox(QWidget* parent, const QString& prompt, const QString& title = ProgramTitle);

// How input boxes are shown; tests answer them. The previous handler is returned.
using InputBoxHandler =
    std::function<QString(QWidget* parent, const QString& prompt, const QString& title)>;
InputBoxHandler setInputBoxHandler(InputBoxHandler handler);

} // namespace quillon::ui
