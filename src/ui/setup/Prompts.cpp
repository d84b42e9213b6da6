/*
 * Asks the user modal questions through Qt's boxes, translating between MsgBox style and answer
 * values and Qt's own. Each question first looks for a hook in a process-wide slot; if one is set,
 * it answers and no box is made. ScopedHooks fills both slots and empties them when it goes.
 */
#include "Prompts.h"

#include "core/MainWindowInterface.h"

#include <QInputDialog>
#include <QMessageBox>

namespace quillon::Prompts {
namespace {

// A function-local static is created at first use, so the slot is ready whenever it is asked for;
// it starts empty.
MessageBoxHook& messageBoxHook() {
    static MessageBoxHook hook;
    return hook;
}

InputBoxHook& inputBoxHook() {
    static InputBoxHook hook;
    return hook;
}

// A style combines an icon and a button set; the mask 0x70 picks out the icon part, and 0x0F in
// messageBox the buttons.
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

} // namespace

QString programTitle() {
    return QStringLiteral("Quillon Utils");
}

int messageBox(QWidget* parent, const QString& text, int style, const QString& title) {
    if (messageBoxHook())
        return messageBoxHook()(text, style, title);
    QMessageBox box(iconOf(style), title, text, QMessageBox::NoButton, parent);
    switch (style & 0x0F) {
    case MsgBox::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgBox::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    // Any other button set is shown with OK alone.
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return MsgBox::Cancel;
    case QMessageBox::Yes:
        return MsgBox::Yes;
    case QMessageBox::No:
        return MsgBox::No;
    default:
        return MsgBox::Ok;
    }
}

QString inputBox(QWidget* parent, const QString& prompt, const QString& title) {
    if (inputBoxHook())
        return inputBoxHook()(prompt, title);
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, {}, &ok);
    // Cancel gives a null QString whatever had been typed.
    return ok ? text : QString();
}

ScopedHooks::ScopedHooks(MessageBoxHook messageBox, InputBoxHook inputBox) {
    messageBoxHook() = std::move(messageBox);
    inputBoxHook() = std::move(inputBox);
}

// The slots are emptied, not put back to earlier hooks, so guards must not be nested: the end of
// an inner one also removes the outer one's hooks.
ScopedHooks::~ScopedHooks() {
    messageBoxHook() = {};
    inputBoxHook() = {};
}

} // namespace quillon::Prompts
