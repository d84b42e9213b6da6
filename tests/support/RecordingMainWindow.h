#pragma once

#include "core/MainWindowInterface.h"

#include <QStringList>

#include <deque>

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
    void processEvents() override { ++processEventsCount; }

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
};

} // namespace quillon::test
