#pragma once

#include "store/DeliveryEntry.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace quillon::ui {

// The Statistics window's "Deliveries" page: the newest entries of the
// delivery ledger, filtered by subscriber and outcome, with the reason of the
// selected entry in full below.
class DeliveriesPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int ShownEntries = 1000;

    explicit DeliveriesPage(QString ledgerPath, QWidget* parent = nullptr);

public Q_SLOTS:
    // Reads the ledger again; the selected entry stays selected when it is still shown.
    void refresh();

    // Nothing while the page is hidden behind another one, so that page's
    // window is not as large as the ledger's table.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The columns fit the width the page is given.
    void resizeEvent(QResizeEvent* event) override;

private:
    const DeliveryEntry* selectedEntry() const;
    void showReasonOfSelection();

    QString m_ledgerPath;
    QLineEdit* m_subscriber;
    QComboBox* m_outcome;
    QTableWidget* m_table;
    QLabel* m_note;
    QPlainTextEdit* m_reason;
    std::vector<DeliveryEntry> m_entries;
};

} // namespace quillon::ui
