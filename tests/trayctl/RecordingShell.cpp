/*
 * Notifications become byte copies that tests can compare with expected records; the recorder
 * installs itself when built and puts the shell it replaced back when destroyed.
 */
#include "RecordingShell.h"

#include <cstring>

namespace kestrin::test {

NOTIFYICONDATAA RecordingShell::Call::record() const {
    NOTIFYICONDATAA data;
    std::memcpy(&data, bytes.constData(), sizeof data);
    return data;
}

RecordingShell::RecordingShell() : m_replaced(installNotifyIconShell(this)) {}

// Nested recorders must go in reverse order of creation, or a destroyed one is put back.
RecordingShell::~RecordingShell() {
    installNotifyIconShell(m_replaced);
}

BOOL RecordingShell::notifyIcon(DWORD message, const NOTIFYICONDATAA& data) {
    m_calls.push_back({message, bytesOf(data)});
    return m_answer;
}

NOTIFYICONDATAA expectedRecord(HWND window, UINT flags) {
    NOTIFYICONDATAA data;
    data.cbSize = 88;
    data.hWnd = window;
    data.uFlags = flags;
    return data;
}

QByteArray bytesOf(const NOTIFYICONDATAA& record) {
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
}

} // namespace kestrin::test
