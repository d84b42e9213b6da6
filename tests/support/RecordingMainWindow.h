#pragma once

#include "core/MainWindowInterface.h"

#include <QStringList>

#include <array>
#include <deque>
#include <functional>

namespace quillon::test {

// A main window that remembers everything the engine did to it. Message boxes
// are answered from a queue (Ok when it is empty).
class RecordingMainWindow final : public MainWindowInterface {
public:
    struct MessageBoxCall {
        QString text;
        int style;
        QString title;
    };

    void addStatus(const QString& line) override { statusLines.append(line); }
    void clearStatus() override {
        statusLines.clear();
        ++clearCount;
    }
    void setStateWord(const QString& caption, StateColour colour) override;
    void setMailerLine(const QString& text) override { mailerLines.append(text); }
    void setExitEnabled(bool enabled) override { exitEnabled = enabled; }
    void setActivityTimerEnabled(bool enabled) override { activityTimerEnabled = enabled; }
    int messageBox(const QString& text, int style, const QString& title) override;
    void processEvents() override {
        ++processEventsCount;
        if (onProcessEvents)
            onProcessEvents();
    }
    void setButtonVisible(Button button, bool visible) override {
        buttonVisible[int(button)] = visible;
    }
    void setButtonEnabled(Button button, bool enabled) override {
        buttonEnabled[int(button)] = enabled;
        if (button == Button::Exit)
            exitEnabled = enabled;
    }
    void setScanTimerEnabled(bool enabled) override { scanTimerEnabled = enabled; }
    void beep() override { ++beepCount; }

    bool visible(Button button) const { return buttonVisible[int(button)]; }
    bool enabled(Button button) const { return buttonEnabled[int(button)]; }

    QStringList statusLines;
    int clearCount = 0;
    QString stateCaption = QStringLiteral("Idle");
    StateColour stateColour = StateColour::Green;
    QStringList mailerLines;
    bool exitEnabled = true;
    bool activityTimerEnabled = false;
    QList<MessageBoxCall> messageBoxes;
    std::deque<int> nextAnswers;
    int processEventsCount = 0;
    // Runs inside each processEvents: a test's way to click or tick mid-scan.
    std::function<void()> onProcessEvents;
    // Design states: Start hidden, Stop shown, everything enabled but Database.
    std::array<bool, 6> buttonVisible{false, true, true, true, true, true};
    std::array<bool, 6> buttonEnabled{true, true, true, true, false, true};
    bool scanTimerEnabled = false;
    int beepCount = 0;
};

} // namespace quillon::test
