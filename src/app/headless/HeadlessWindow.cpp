#include "HeadlessWindow.h"

#include "core/Timestamp.h"

namespace quillon {

QString printableLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return line;
}

int HeadlessWindow::minuteMilliseconds() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("QUILLON_MINUTE_MS", &ok);
    return ok && value > 0 ? value : 60000;
}

HeadlessWindow::HeadlessWindow(std::FILE* out, QObject* parent) : QObject(parent), m_out(out) {}

void HeadlessWindow::print(const QString& text) {
    const QString line = currentTimestampText() + QStringLiteral("  ") + printableLine(text);
    std::fputs(line.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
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
