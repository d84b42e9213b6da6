/*
 * Checks each icon record's size and message, then hands it to the installed shell, or to the
 * desktop tray when none is installed. The installed shell is a single process-wide pointer, so
 * replacing it redirects later calls but does not move icons already added.
 */
#include "ShellNotify.h"

#include "AnsiText.h"
#include "QtTrayShell.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrin {
namespace {

NotifyIconShell*& installedShell() {
    static NotifyIconShell* shell = nullptr;
    return shell;
}

NotifyIconShell& desktopTray() {
    // Made on the first call that needs it, so a process with its own shell installed from the
    // start never builds a tray.
    static QtTrayShell tray;
    return tray;
}

} // namespace

void setTip(NOTIFYICONDATAA& data, const QString& tip) {
    const QByteArray bytes = toAnsi(tip);
    const std::size_t used = std::min(sizeof data.szTip - 1, std::size_t(bytes.size()));
    std::memset(data.szTip, 0, sizeof data.szTip);
    std::memcpy(data.szTip, bytes.constData(), used);
}

QString tipOf(const NOTIFYICONDATAA& data) {
    const auto* end = static_cast<const char*>(std::memchr(data.szTip, '\0', sizeof data.szTip));
    // Without a NUL, all 64 bytes are the text.
    const std::size_t length = end ? std::size_t(end - data.szTip) : sizeof data.szTip;
    return fromAnsi(data.szTip, length);
}

NotifyIconShell::~NotifyIconShell() = default;

NotifyIconShell* installNotifyIconShell(NotifyIconShell* shell) {
    return std::exchange(installedShell(), shell);
}

BOOL Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data) {
    if (!data || data->cbSize != NOTIFYICONDATAA_SIZE)
        return 0;
    if (message != NIM_ADD && message != NIM_MODIFY && message != NIM_DELETE)
        return 0;
    NotifyIconShell* shell = installedShell();
    return shell ? shell->notifyIcon(message, *data) : desktopTray().notifyIcon(message, *data);
}

} // namespace kestrin
