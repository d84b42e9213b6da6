#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

namespace quillon::ui {

// The system information viewers looked for on the PATH, best first.
const QStringList& systemInfoViewers();
// The first of them found on the PATH; empty when none is.
QString findSystemInfoViewer();

// The about window: the program's title, icon and build version, and a button
// that starts the desktop's system information viewer.
class frmAbout final : public QDialog {
    Q_OBJECT

public:
    explicit frmAbout(QWidget* parent = nullptr);

    // "&System Info...": starts the viewer in a window of its own, or says
    // that there is none.
    void cmdSysInfo_Click();
};

} // namespace quillon::ui
