#pragma once

#include "core/MainWindowInterface.h"
#include "core/StatusEcho.h"
#include "store/DeliveryEntry.h"

#include <QObject>
#include <QString>

#include <cstdio>

namespace quillon {

// The main window of `notify --headless`: every status line, and each change of
// the state word and the mailer line, is printed with a timestamp; message boxes
// are printed and get the cautious answer.
class HeadlessWindow final : public QObject, public MainWindowInterface {
    Q_OBJECT

public:
    explicit HeadlessWindow(std::FILE* out, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(HeadlessWindow)

    // The length of a timer minute: 60000 ms unless QUILLON_MINUTE_MS says
    // otherwise (for tests and trials only).
    static int minuteMilliseconds();

    void addStatus(const QString& line) override;
    void clearStatus() override {}
    void setStateWord(const QString& caption, StateColour colour) override;
    void setMailerLine(const QString& text) override;
    void setExitEnabled(bool) override {}
    int messageBox(const QString& text, int style, const QString& title) override;
    // "[delivery] " and the entry's kind, subscriber, outcome and reason.
    void addDelivery(const DeliveryEntry& entry);

private:
    void print(const QString& text);

    std::FILE* m_out;
    QString m_stateWord;
    QString m_mailerLine;
};

// "notification to ANN SMITH: sent (250 OK)"; without subscriber or reason,
// those parts are left out.
QString deliveryLineText(const DeliveryEntry& entry);

} // namespace quillon
