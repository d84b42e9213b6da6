#pragma once

#include "core/MainWindowInterface.h"
#include "store/DeliveryEntry.h"

#include <QObject>
#include <QString>

namespace quillon {

// A message box the engine asks a front to show. The engine waits for the answer,
// so a front on another thread answers through a blocking connection; the request
// lives until then.
struct MessageBoxRequest {
    QString text;
    int style = MsgBox::OkOnly;
    QString title;
    // What the engine goes on with when no front answers.
    int answer = MsgBox::cautiousAnswer(style);
};

// The engine's side of the main window. The procedures call it as they would call
// the window, and each call becomes a signal that the fronts connect to
// (connectFront). Letting events run needs no window: the events queued for this
// thread run here.
class EngineReporter final : public QObject, public MainWindowInterface {
    Q_OBJECT

public:
    explicit EngineReporter(QObject* parent = nullptr) : QObject(parent) {}
    Q_DISABLE_COPY_MOVE(EngineReporter)

    void addStatus(const QString& line) override { Q_EMIT statusAdded(line); }
    void clearStatus() override { Q_EMIT statusCleared(); }
    using MainWindowInterface::setStateWord;
    void setStateWord(const QString& caption, StateColour colour) override {
        Q_EMIT stateWordChanged(caption, colour);
    }
    void setMailerLine(const QString& text) override { Q_EMIT mailerLineChanged(text); }
    void setExitEnabled(bool enabled) override { Q_EMIT exitEnabledChanged(enabled); }
    void setButtonVisible(Button button, bool visible) override {
        Q_EMIT buttonVisibleChanged(button, visible);
    }
    void setButtonEnabled(Button button, bool enabled) override {
        Q_EMIT buttonEnabledChanged(button, enabled);
    }
    void setActivityTimerEnabled(bool enabled) override {
        Q_EMIT activityTimerEnabledChanged(enabled);
    }
    void setScanTimerEnabled(bool enabled) override { Q_EMIT scanTimerEnabledChanged(enabled); }
    void beep() override { Q_EMIT beepRequested(); }
    int messageBox(const QString& text, int style, const QString& title) override;
    void processEvents() override;

Q_SIGNALS:
    void statusAdded(const QString& line);
    void statusCleared();
    void stateWordChanged(const QString& caption, quillon::StateColour colour);
    void mailerLineChanged(const QString& text);
    void exitEnabledChanged(bool enabled);
    void buttonVisibleChanged(quillon::MainWindowInterface::Button button, bool visible);
    void buttonEnabledChanged(quillon::MainWindowInterface::Button button, bool enabled);
    void activityTimerEnabledChanged(bool enabled);
    void scanTimerEnabledChanged(bool enabled);
    void beepRequested();
    // The receiver writes the answer into the request before it returns.
    void messageBoxRequested(quillon::MessageBoxRequest* request);
    // Emitted just before the queued events run.
    void eventsLetRun();
    // One entry of the delivery ledger, as recorded (its reason cleaned).
    void deliveryRecorded(const quillon::DeliveryEntry& entry);
};

// Routes every report of `reporter` to the front's method of the same name, for as
// long as both live. `frontObject` is the front as a QObject, when it is one: the
// calls then reach it on its own thread, and a message box waits for its answer.
void connectFront(EngineReporter& reporter, MainWindowInterface& front,
                  QObject* frontObject = nullptr);

} // namespace quillon
