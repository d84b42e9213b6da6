#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace quillon {

// The modal questions the windows ask: message boxes (styles and answers of
// MsgBox in core/MainWindowInterface.h) and the one-line input box. Tests
// answer them through the hooks instead of a person.
namespace Prompts {

using MessageBoxHook = std::function<int(const QString& text, int style, const QString& title)>;
// Answers the input box: the text, or a null QString for Cancel.
using InputBoxHook = std::function<QString(const QString& prompt, const QString& title)>;

// "Quillon Utils", the title of boxes that name none of their own.
QString programTitle();

int messageBox(QWidget* parent, const QString& text, int style,
               const QString& title = programTitle());
// The text typed, or a null QString when the box was cancelled.
QString inputBox(QWidget* parent, const QString& prompt, const QString& title = programTitle());

// Installs hooks for as long as the returned guard lives (tests).
class ScopedHooks final {
public:
    ScopedHooks(MessageBoxHook messageBox, InputBoxHook inputBox = {});
    ~ScopedHooks();
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;
};

} // namespace Prompts
} // namespace quillon
