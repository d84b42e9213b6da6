/*
 * Stands in for the main window by turning each call into a line on one output stream, all of them
 * going through print to echoStatusLine. The last state word and mailer text are remembered so
 * that repeats print nothing, and message boxes are answered at once without waiting for anybody.
 */
#include "HeadlessWindow.h"

#include "core/StatusEcho.h"

namespace quillon {

int HeadlessWindow::minuteMilliseconds() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("QUILLON_MINUTE_MS", &ok);
    // An unset, non-numeric, zero or negative value falls back to 60000.
    return ok && value > 0 ? value : 60000;
}

HeadlessWindow::HeadlessWindow(std::FILE* out, QObject* parent) : QObject(parent), m_out(out) {}

void HeadlessWindow::print(const QString& text) {
    echoStatusLine(m_out, text);
}

void HeadlessWindow::addStatus(const QString& line) {
    print(line);
}

void HeadlessWindow::addDelivery(const DeliveryEntry& entry) {
    print(QStringLiteral("[delivery] ") + deliveryLineText(entry));
}

QString deliveryLineText(const DeliveryEntry& entry) {
    QString text = deliveryKindText(entry.kind);
    if (!entry.subscriber.isEmpty())
        text += QStringLiteral(" to ") + entry.subscriber;
    text += QStringLiteral(": ") + deliveryOutcomeText(entry.outcome);
    if (!entry.reason.isEmpty())
        text += QStringLiteral(" (") + entry.reason + QLatin1Char(')');
    return text;
}

void HeadlessWindow::setStateWord(const QString& caption, StateColour) {
    // The remembered word starts empty, so an empty first caption prints nothing either. The
    // colour has no effect here.
    if (caption == m_stateWord)
        return;
    m_stateWord = caption;
    print(QStringLiteral("[state] ") + caption);
}

void HeadlessWindow::setMailerLine(const QString& text) {
    if (text == m_mailerLine)
        return;
    m_mailerLine = text;
    print(QStringLiteral("[mailer] ") + text);
}

int HeadlessWindow::messageBox(const QString& text, int style, const QString& title) {
    print(title + QStringLiteral(": ") + text);
    return MsgBox::cautiousAnswer(style);
}

} // namespace quillon
