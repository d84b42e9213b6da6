#pragma once

#include "core/MainWindowInterface.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdio>

namespace quillon {

class Engine;

// The main window of `notify --headless`: every status line, and each change of
// the state word and the mailer line, is printed with a timestamp; Timer1 and
// Timer2 are QTimers that tick the engine; message boxes are printed and get
// the cautious answer.
class HeadlessWindow final : public QObject, public MainWindowInterface {
    Q_OBJECT

public:
    explicit HeadlessWindow(std::FILE* out, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(HeadlessWindow)

    // The engine the timers tick; set once before the timers can start.
    void setEngine(Engine* engine) { m_engine = engine; }
    // The length of a timer minute: 60000 ms unless QUILLON_MINUTE_MS says
    // otherwise (for tests and trials only).
    static int minuteMilliseconds();

    void addStatus(const QString& line) override;
    void clearStatus() override {}
    void setStateWord(const QString& caption, StateColour colour) override;
    void setMailerLine(const QString& text) override;
    void setExitEnabled(bool) override {}
    void setActivityTimerEnabled(bool enabled) override;
    int messageBox(const QString& text, int style, const QString& title) override;
    void processEvents() override;
    void setScanTimerEnabled(bool enabled) override;

    bool scanTimerActive() const { return m_timer1.isActive(); }
    bool activityTimerActive() const { return m_timer2.isActive(); }

private:
    void print(const QString& text);

    std::FILE* m_out;
    Engine* m_engine = nullptr;
    QTimer m_timer1;
    QTimer m_timer2;
    QString m_stateWord;
    QString m_mailerLine;
};

// The printable form of a line that may hold outside text: control characters
// become "?", so nothing can move the terminal's cursor or forge a line.
QString printableLine(const QString& text);

} // namespace quillon
