#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QTimer;

namespace quillon::ui {

// The window shown modally while the main window loads. It closes at the
// first tick of its timer (2.5 seconds), on any key, or on a click on the
// frame's free area, whichever comes first; clicks on its labels and picture
// do not close it.
class frmSplash final : public QDialog {
    Q_OBJECT

public:
    static constexpr int TimerIntervalMs = 2500;

    explicit frmSplash(QWidget* parent = nullptr);

    QTimer& timer() { return *m_timer; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFrame* m_frame;
    QTimer* m_timer;
};

} // namespace quillon::ui
