/*
 * Turns the engine's calls to its window into signals, and connectFront turns signals back into
 * calls on a front. A message box needs an answer, so it travels as a shared request, with a slot
 * that the waiting engine reads. The StopRequest shared by the reporter and its requests guards
 * that slot and ends the wait when a stop comes.
 */
#include "EngineReporter.h"

#include <QCoreApplication>
#include <QThread>

namespace quillon {

MessageBoxRequest::MessageBoxRequest(QString text, int style, QString title,
                                     std::shared_ptr<StopRequest> stop,
                                     std::shared_ptr<std::optional<int>> answer)
    : text(std::move(text)), style(style), title(std::move(title)), m_stop(std::move(stop)),
      m_answer(std::move(answer)) {}

MessageBoxRequest::~MessageBoxRequest() {
    // Runs when the last holder lets go. If a front has answered, this changes nothing, as
    // answer() keeps the first value.
    answer(MsgBox::cautiousAnswer(style));
}

void MessageBoxRequest::answer(int value) {
    // Test and write are one update, so the destructor's answer cannot slip between them and
    // replace a front's.
    m_stop->update([&] {
        if (!m_answer->has_value())
            *m_answer = value;
    });
}

int EngineReporter::messageBox(const QString& text, int style, const QString& title) {
    const int cautious = MsgBox::cautiousAnswer(style);
    if (m_stop->isRequested())
        return cautious;
    // The slot is separate from the request, so it can be read after the request is gone. The
    // engine keeps no pointer to the request itself: with no front connected, the request dies as
    // the emit returns, and its destructor fills the slot before the wait begins. A pointer held
    // here would keep that from happening.
    const auto answer = std::make_shared<std::optional<int>>();
    Q_EMIT messageBoxRequested(
        std::make_shared<MessageBoxRequest>(text, style, title, m_stop, answer));
    // A front on this thread has answered already; one on another answers
    // later, or never when a stop comes first.
    std::optional<int> given;
    m_stop->waitUntil([&] {
        given = *answer;
        return given.has_value();
    });
    // Still empty when a stop ended the wait before an answer.
    return given.value_or(cautious);
}

void EngineReporter::processEvents() {
    // Emitted first, so a directly connected slot, such as the one that runs the engine thread's
    // jobs, finishes before the posted events are handled.
    Q_EMIT eventsLetRun();
    QCoreApplication::processEvents();
}

void connectFront(EngineReporter& reporter, MainWindowInterface& front, QObject* frontObject) {
    using Button = MainWindowInterface::Button;
    // The receiver decides on which thread the lambdas run, and its destruction breaks the
    // connections. Without a frontObject the reporter stands in, so the front is called on the
    // reporter's thread and must outlive the connections.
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
    // A box that arrives after a stop is not shown: nobody waits for it.
    QObject::connect(&reporter, &EngineReporter::messageBoxRequested, receiver,
                     [target](const std::shared_ptr<MessageBoxRequest>& request) {
                         if (request->isAwaited())
                             request->answer(
                                 target->messageBox(request->text, request->style, request->title));
                     });
}

} // namespace quillon
