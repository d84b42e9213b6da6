#pragma once

#include <QDialog>

class QGridLayout;
class QLabel;
class QTabWidget;

namespace quillon {
class SettingsStore;
}

namespace quillon::ui {

class DeliveriesPage;

// The statistics window: the counters of section "Stats", read once when the
// window opens, and "Clear Stats", which starts them again from today (the
// total of subscribers is kept). Beside them, the "Deliveries" page shows the
// delivery ledger.
class Frm_Stats final : public QDialog {
    Q_OBJECT

public:
    explicit Frm_Stats(SettingsStore& settings, QWidget* parent = nullptr);

    void Cmd_Clear_Click();

    // Today as "mm/dd/yyyy".
    static QString today();

    DeliveriesPage* deliveriesPage() const { return m_deliveries; }

private:
    QLabel* addRow(const QString& caption, const char* valueName);
    // The window's fixed size becomes that of the page shown.
    void fitToPage(QTabWidget& pages, int index);

    SettingsStore& m_settings;
    QGridLayout* m_grid;
    DeliveriesPage* m_deliveries;
    QLabel* m_lblDate;
    QLabel* m_lblTotal;
    QLabel* m_lblPm;
    QLabel* m_lblAm;
    QLabel* m_lblMfwd;
    QLabel* m_lblNsub;
    QLabel* m_lblTsub;
};

} // namespace quillon::ui
