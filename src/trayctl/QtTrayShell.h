#pragma once

// The desktop tray behind Shell_NotifyIconA: one QSystemTrayIcon per icon,
// showing the record's icon and tip, and each click on it sent to the record's
// window as its callback message (first parameter the icon id, second the
// mouse message).

#include "KestrinExport.h"
#include "ShellNotify.h"

#include <QPointer>
#include <QSystemTrayIcon>

#include <map>
#include <utility>
#include <vector>

namespace kestrin {

// The mouse messages one tray activation stands for, in the order they are
// sent:
//   Trigger (left click)        WM_LBUTTONDOWN, WM_LBUTTONUP    (513, 514)
//   Context (right click)       WM_RBUTTONDOWN, WM_RBUTTONUP    (516, 517)
//   DoubleClick (left double)   WM_LBUTTONDBLCLK                (515)
//   MiddleClick                 WM_MBUTTONDOWN, WM_MBUTTONUP    (519, 520)
//   Unknown                     none
// A double click reaches Qt's tray as a Trigger for its first click and a
// DoubleClick for its second, so it gives 513, 514, 515. Qt's tray reports
// neither pointer movement nor right double clicks.
KESTRIN_EXPORT std::vector<UINT> trayMouseMessages(QSystemTrayIcon::ActivationReason reason);

class QtTrayShell final : public NotifyIconShell {
public:
    QtTrayShell() = default;
    ~QtTrayShell() override;
    Q_DISABLE_COPY_MOVE(QtTrayShell)

    BOOL notifyIcon(DWORD message, const NOTIFYICONDATAA& data) override;

private:
    using IconKey = std::pair<HWND, UINT>;
    struct TrayEntry {
        QPointer<QSystemTrayIcon> icon;
        UINT callbackMessage = 0;
    };

    BOOL add(const NOTIFYICONDATAA& data);
    BOOL modify(const NOTIFYICONDATAA& data);
    BOOL remove(const NOTIFYICONDATAA& data);
    void apply(TrayEntry& entry, const NOTIFYICONDATAA& data);
    void deliver(const IconKey& key, QSystemTrayIcon::ActivationReason reason);

    std::map<IconKey, TrayEntry> m_icons;
};

} // namespace kestrin
