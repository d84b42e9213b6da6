#pragma once

#include "StopRequest.h"

#include "core/MainWindowInterface.h"
#include "store/DeliveryEntry.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace quillon {

// A message box the engine asks a front to show, answered once. The engine
// waits for the answer until a stop is requested, which answers it "as if
// cancelled"; a request no front takes (no front, a front gone) is answered so
// when it goes. The request outlives the wait, so a late answer harms nothing.
class MessageBoxRequest final {
public:
    MessageBoxRequest(QString text, int style, QString title, std::shared_ptr<StopRequest> stop,
                      std::shared_ptr<std::optional<int>> answer);
    ~MessageBoxRequest();
    MessageBoxRequest(const MessageBoxRequest&) = delete;
    MessageBoxRequest& operator=(const MessageBoxRequest&) = delete;

    const QString text;
    const int style;
    const QString title;

    // Whether the engine still waits for the answer: a front shows no box after a stop.
    bool isAwaited() const { return !m_stop->isRequested(); }
    // The first answer is the one the engine takes.
    void answer(int value);

private:
    std::shared_ptr<StopRequest> m_stop;
    std::shared_ptr<std::optional<int>> m_answer; // read and written under m_stop's lock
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

    // The engine's stop: a box's wait ends at it, and the procedures read it.
    const std::shared_ptr<StopRequest>& stop() const { return m_stop; }
    bool stopRequested() const { return m_stop->isRequested(); }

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
    // The receiver answers the request unless it is no longer awaited.
    void messageBoxRequested(std::shared_ptr<quillon::MessageBoxRequest> request);
    // Emitted just before the queued events run.
    void eventsLetRun();
    // One entry of the delivery ledger, as recorded (its reason cleaned).
    void deliveryRecorded(const quillon::DeliveryEntry& entry);

private:
    const std::shared_ptr<StopRequest> m_stop = std::make_shared<StopRequest>();
};

// Routes every report of `reporter` to the front's method of the same name, for as
// long as both live. `frontObject` is the front as a QObject, when it is one: the
// calls then reach it on its own thread, and a message box waits for its answer
// (or for a stop).
void connectFront(EngineReporter& reporter, MainWindowInterface& front,
                  QObject* frontObject = nullptr);

} // namespace quillon
