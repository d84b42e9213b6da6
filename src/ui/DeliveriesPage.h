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
// selected entry in full below, and how many mails wait in the outbox beside
// the ledger.
class DeliveriesPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int ShownEntries = 1000;

    explicit DeliveriesPage(QString ledgerPath, QWidget* parent = nullptr);

public Q_SLOTS:
    // Reads the ledger again; the selected entry stays selected when it is still shown.
    void refresh();

private:
    const DeliveryEntry* selectedEntry() const;
    void showReasonOfSelection();

    QString m_ledgerPath;
    QLineEdit* m_subscriber;
    QComboBox* m_outcome;
    QTableWidget* m_table;
    QLabel* m_note;
    QLabel* m_waiting;
    QPlainTextEdit* m_reason;
    std::vector<DeliveryEntry> m_entries;
};

} // namespace quillon::ui
