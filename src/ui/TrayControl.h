#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace quillon::ui {

// The class the main window hosts from the tray icon control library.
inline constexpr char TrayControlClassId[] = "KestrinCtl.cKestrin";

// Loads the control library at run time (the copy beside the program first,
// then the one the per-user class registry names, then the loader's search
// path) and makes one instance of the tray icon control on `parent`. Null,
// with the reason in *error, when the library or the class is not there.
QWidget* createTrayControl(QWidget* parent, QString* error);

// What the host's saved window design gives the control, set through its
// properties by name: InTray true, then the icon and the tip.
void applyTrayDesign(QWidget& control, const QIcon& icon, const QString& tip);

// The kind of notification area the desktop has. A status-notifier tray
// reports no double click, so there the activation click restores the window.
enum class TrayKind { None, SystemTray, StatusNotifier };
TrayKind detectTrayKind();

} // namespace quillon::ui
