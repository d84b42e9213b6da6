#include "HeadlessWindow.h"

#include "core/Timestamp.h"
#include "engine/Engine.h"

#include <QCoreApplication>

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

HeadlessWindow::HeadlessWindow(std::FILE* out, QObject* parent) : QObject(parent), m_out(out) {
    m_timer1.setInterval(minuteMilliseconds());
    m_timer2.setInterval(minuteMilliseconds());
    connect(&m_timer1, &QTimer::timeout, this, [this] {
        if (m_engine)
            m_engine->Timer1_Timer();
    });
    connect(&m_timer2, &QTimer::timeout, this, [this] {
        if (m_engine)
            m_engine->Timer2_Timer();
    });
}

void HeadlessWindow::print(const QString& text) {
    const QString line = currentTimestampText() + QStringLiteral("  ") + printableLine(text);
    std::fputs(line.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void HeadlessWindow::addStatus(const QString& line) {
    print(line);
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

void HeadlessWindow::setActivityTimerEnabled(bool enabled) {
    if (enabled && !m_timer2.isActive())
        m_timer2.start();
    else if (!enabled)
        m_timer2.stop();
}

void HeadlessWindow::setScanTimerEnabled(bool enabled) {
    // Enabling a timer restarts its minute, as the window's timers do.
    if (enabled)
        m_timer1.start();
    else
        m_timer1.stop();
}

int HeadlessWindow::messageBox(const QString& text, int style, const QString& title) {
    print(title + QStringLiteral(": ") + text);
    if (style & MsgBox::YesNo)
        return MsgBox::No;
    return (style & MsgBox::OkCancel) ? MsgBox::Cancel : MsgBox::Ok;
}

void HeadlessWindow::processEvents() {
    QCoreApplication::processEvents();
}

} // namespace quillon
