#pragma once

#include "StateWord.h"

#include <QString>

namespace quillon {

// Message box buttons and icons, combined with |, and the answers, with the
// numbers of the classic message box API so call sites read like the texts they show.
namespace MsgBox {
enum Style : int {
    OkOnly = 0,
    OkCancel = 1,
    YesNo = 4,
    Critical = 16,
    Question = 32,
    Exclamation = 48,
    Information = 64,
};
enum Answer : int { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

// The answer of a box nobody can press: No, Cancel, or Ok when that is the only button.
constexpr int cautiousAnswer(int style) {
    if (style & YesNo)
        return No;
    return (style & OkCancel) ? Cancel : Ok;
}
} // namespace MsgBox

// What the engine may do to the main window. Frm_Main implements it with widgets,
// the headless front by printing; tests use a recording implementation. The engine
// reaches a front only through its reports (engine/EngineReporter.h), never
// through this interface directly.
class MainWindowInterface {
public:
    virtual ~MainWindowInterface() = default;

    // The status list: one line appended at the end / all lines removed.
    virtual void addStatus(const QString& line) = 0;
    virtual void clearStatus() = 0;

    // The state word Lbl_Emn and the mailer line Label2.
    virtual void setStateWord(const QString& caption, StateColour colour) = 0;
    void setStateWord(StateWord word) { setStateWord(captionOf(word), colourOf(word)); }
    virtual void setMailerLine(const QString& text) = 0;

    virtual void setExitEnabled(bool enabled) = 0;
    virtual void setActivityTimerEnabled(bool) {}

    // A modal message box; `style` combines MsgBox::Style values. Returns the answer.
    virtual int messageBox(const QString& text, int style, const QString& title) = 0;

    // The engine has let queued events (timer ticks, clicks) run; it runs them
    // itself, so a front only watches. Whoever hands this interface straight to a
    // caller that waits on it lets them run here.
    virtual void processEvents() {}

    // The buttons the engine switches. A front without such a control ignores it.
    enum class Button { StartNotify, StopNotify, ForceScan, Setup, Database, Exit };
    virtual void setButtonVisible(Button, bool) {}
    virtual void setButtonEnabled(Button button, bool enabled) {
        if (button == Button::Exit)
            setExitEnabled(enabled);
    }

    // The one-minute scan timer Timer1 (the activity timer is Timer2 above); the
    // engine owns both timers, a front only shows their state.
    virtual void setScanTimerEnabled(bool) {}

    // The platform's alert sound.
    virtual void beep() {}
};

} // namespace quillon
