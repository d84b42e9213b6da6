#pragma once

#include <QDialog>

class QLabel;

namespace quillon {
class SettingsStore;
}

namespace quillon::ui {

// The statistics window: the counters of section "Stats", read once when the
// window opens, and "Clear Stats", which starts them again from today (the
// total of subscribers is kept).
class Frm_Stats final : public QDialog {
    Q_OBJECT

public:
    explicit Frm_Stats(SettingsStore& settings, QWidget* parent = nullptr);

    void Cmd_Clear_Click();

    // Today as "mm/dd/yyyy".
    static QString today();

private:
    QLabel* addRow(const QString& caption, const char* valueName);

    SettingsStore& m_settings;
    QLabel* m_lblDate;
    QLabel* m_lblTotal;
    QLabel* m_lblPm;
    QLabel* m_lblAm;
    QLabel* m_lblMfwd;
    QLabel* m_lblNsub;
    QLabel* m_lblTsub;
};

} // namespace quillon::ui
