#include "QtTrayShell.h"

#include "Picture.h"
#include "WindowHandles.h"

#include <QApplication>

namespace kestrin {

std::vector<UINT> trayMouseMessages(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return {WM_LBUTTONDOWN, WM_LBUTTONUP};
    case QSystemTrayIcon::Context:
        return {WM_RBUTTONDOWN, WM_RBUTTONUP};
    case QSystemTrayIcon::DoubleClick:
        return {WM_LBUTTONDBLCLK};
    case QSystemTrayIcon::MiddleClick:
        return {WM_MBUTTONDOWN, WM_MBUTTONUP};
    case QSystemTrayIcon::Unknown:
        break;
    }
    return {};
}

QtTrayShell::~QtTrayShell() {
    for (auto& [key, entry] : m_icons)
        delete entry.icon.data();
}

BOOL QtTrayShell::notifyIcon(DWORD message, const NOTIFYICONDATAA& data) {
    switch (message) {
    case NIM_ADD:
        return add(data);
    case NIM_MODIFY:
        return modify(data);
    case NIM_DELETE:
        return remove(data);
    default:
        return 0;
    }
}

BOOL QtTrayShell::add(const NOTIFYICONDATAA& data) {
    const IconKey key{data.hWnd, data.uID};
    if (m_icons.contains(key))
        return 0;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qWarning("kestrin: a notification-area icon needs a QApplication");
        return 0;
    }
    // Owned by the application object as well, so an icon never outlives it
    // even when its host forgets to remove it.
    auto* icon = new QSystemTrayIcon(QCoreApplication::instance());
    QObject::connect(
        icon, &QSystemTrayIcon::activated, icon,
        [this, key](QSystemTrayIcon::ActivationReason reason) { deliver(key, reason); });
    TrayEntry& entry = m_icons[key];
    entry.icon = icon;
    apply(entry, data);
    return 1;
}

BOOL QtTrayShell::modify(const NOTIFYICONDATAA& data) {
    const auto it = m_icons.find({data.hWnd, data.uID});
    if (it == m_icons.end())
        return 0;
    apply(it->second, data);
    return 1;
}

BOOL QtTrayShell::remove(const NOTIFYICONDATAA& data) {
    const auto it = m_icons.find({data.hWnd, data.uID});
    if (it == m_icons.end())
        return 0;
    if (QSystemTrayIcon* icon = it->second.icon.data()) {
        icon->hide();
        // Cut off now, so no click reaches a window after its icon went; the
        // object itself goes later, as the removal may come from a handler of
        // its own click.
        QObject::disconnect(icon, nullptr, nullptr, nullptr);
        icon->deleteLater();
    }
    m_icons.erase(it);
    return 1;
}

void QtTrayShell::apply(TrayEntry& entry, const NOTIFYICONDATAA& data) {
    QSystemTrayIcon* icon = entry.icon.data();
    if (!icon)
        return;
    if (data.uFlags & NIF_MESSAGE)
        entry.callbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_TIP)
        icon->setToolTip(tipOf(data));
    if (data.uFlags & NIF_ICON) {
        if (const std::optional<QIcon> image = iconFromHandle(data.hIcon))
            icon->setIcon(*image);
    }
    // Qt's tray shows nothing without an image; an icon added without one
    // appears once a modify brings it.
    if (!icon->icon().isNull() && !icon->isVisible())
        icon->show();
}

void QtTrayShell::deliver(const IconKey& key, QSystemTrayIcon::ActivationReason reason) {
    for (const UINT mouseMessage : trayMouseMessages(reason)) {
        // Looked up for each message: a handler of the previous one may have
        // removed the icon.
        const auto it = m_icons.find(key);
        if (it == m_icons.end() || it->second.callbackMessage == 0)
            return;
        SendMessageA(key.first, it->second.callbackMessage, WPARAM(key.second),
                     LPARAM(mouseMessage));
    }
}

} // namespace kestrin
