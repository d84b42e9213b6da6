#pragma once

#include "trayctl/ShellNotify.h"

#include <QByteArray>

#include <vector>

namespace kestrin::test {

// Stands in for the desktop tray while it lives: keeps every record handed to
// Shell_NotifyIconA byte for byte, and answers as told.
class RecordingShell final : public NotifyIconShell {
public:
    struct Call {
        DWORD message;
        QByteArray bytes; // the whole 88-byte record

        NOTIFYICONDATAA record() const;
    };

    RecordingShell();
    ~RecordingShell() override;
    Q_DISABLE_COPY_MOVE(RecordingShell)

    BOOL notifyIcon(DWORD message, const NOTIFYICONDATAA& data) override;

    const std::vector<Call>& calls() const { return m_calls; }
    void clear() { m_calls.clear(); }
    void setAnswer(BOOL answer) { m_answer = answer; }

private:
    NotifyIconShell* m_replaced = nullptr;
    std::vector<Call> m_calls;
    BOOL m_answer = 1;
};

// A record as the control should build it, for comparing byte for byte.
NOTIFYICONDATAA expectedRecord(HWND window, UINT flags);
QByteArray bytesOf(const NOTIFYICONDATAA& record);

} // namespace kestrin::test
