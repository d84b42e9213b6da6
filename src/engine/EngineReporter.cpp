#include "EngineReporter.h"

#include <QCoreApplication>
#include <QThread>

namespace quillon {

int EngineReporter::messageBox(const QString& text, int style, const QString& title) {
    MessageBoxRequest request{text, style, title};
    Q_EMIT messageBoxRequested(&request);
    return request.answer;
}

void EngineReporter::processEvents() {
    Q_EMIT eventsLetRun();
    QCoreApplication::processEvents();
}

void connectFront(EngineReporter& reporter, MainWindowInterface& front, QObject* frontObject) {
    using Button = MainWindowInterface::Button;
    QObject* receiver = frontObject ? frontObject : &reporter;
    MainWindowInterface* target = &front;
    QObject::connect(&reporter, &EngineReporter::statusAdded, receiver,
                     [target](const QString& line) { target->addStatus(line); });
    QObject::connect(&reporter, &EngineReporter::statusCleared, receiver,
                     [target] { target->clearStatus(); });
    QObject::connect(&reporter, &EngineReporter::stateWordChanged, receiver,
                     [target](const QString& caption, StateColour colour) {
                         target->setStateWord(caption, colour);
                     });
    QObject::connect(&reporter, &EngineReporter::mailerLineChanged, receiver,
                     [target](const QString& text) { target->setMailerLine(text); });
    QObject::connect(&reporter, &EngineReporter::exitEnabledChanged, receiver,
                     [target](bool enabled) { target->setExitEnabled(enabled); });
    QObject::connect(
        &reporter, &EngineReporter::buttonVisibleChanged, receiver,
        [target](Button button, bool visible) { target->setButtonVisible(button, visible); });
    QObject::connect(
        &reporter, &EngineReporter::buttonEnabledChanged, receiver,
        [target](Button button, bool enabled) { target->setButtonEnabled(button, enabled); });
    QObject::connect(&reporter, &EngineReporter::activityTimerEnabledChanged, receiver,
                     [target](bool enabled) { target->setActivityTimerEnabled(enabled); });
    QObject::connect(&reporter, &EngineReporter::scanTimerEnabledChanged, receiver,
                     [target](bool enabled) { target->setScanTimerEnabled(enabled); });
    QObject::connect(&reporter, &EngineReporter::beepRequested, receiver,
                     [target] { target->beep(); });
    QObject::connect(&reporter, &EngineReporter::eventsLetRun, receiver,
                     [target] { target->processEvents(); });
    // The engine waits for the answer: across threads the call blocks until the
    // front has written it.
    const Qt::ConnectionType answered = receiver->thread() == reporter.thread()
                                            ? Qt::DirectConnection
                                            : Qt::BlockingQueuedConnection;
    QObject::connect(
        &reporter, &EngineReporter::messageBoxRequested, receiver,
        [target](MessageBoxRequest* request) {
            request->answer = target->messageBox(request->text, request->style, request->title);
        },
        answered);
}

} // namespace quillon
