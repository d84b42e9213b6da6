#include "RecordingMainWindow.h"

// The window the engine tests hand to the engine; the recording is in the header.
namespace quillon::test {

void RecordingMainWindow::setStateWord(const QString& caption, StateColour colour) {
    stateCaption = caption;
    if (colour != StateColour::Unchanged)
        stateColour = colour;
}

int RecordingMainWindow::messageBox(const QString& text, int style, const QString& title) {
    messageBoxes.append({text, style, title});
    if (nextAnswers.empty())
        return MsgBox::Ok;
    const int answer = nextAnswers.front();
    nextAnswers.pop_front();
    return answer;
}

} // namespace quillon::test
