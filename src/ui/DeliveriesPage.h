#pragma once

#include "store/DeliveryEntry.h"
#include "store/DeliveryQuery.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace quillon::ui {

// The Statistics window's "Deliveries" page: the whole delivery ledger, newest
// first, filtered by subscriber and outcome, with the reason of the selected
// entry in full below. It reads a page of entries at a time, the next one when
// the table is scrolled to its end, so that it opens at once on any ledger.
// Below, how many mails wait in the outbox beside the ledger.
class DeliveriesPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int PageEntries = 500;

    explicit DeliveriesPage(QString ledgerPath, QWidget* parent = nullptr);

    // Entries read so far, and whether older ones may follow.
    int loadedEntries() const { return int(m_entries.size()); }
    bool mayHaveMore() const { return m_mayHaveMore; }

public Q_SLOTS:
    // Reads the ledger again, as many entries as were shown (a page at least);
    // the selected entry stays selected when it is still shown.
    void refresh();
    // Reads the next page of older entries, if there are any.
    void loadMore();

    // Nothing while the page is hidden behind another one, so that page's
    // window is not as large as the ledger's table.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The columns fit the width the page is given.
    void resizeEvent(QResizeEvent* event) override;

private:
    DeliveryFilter filter() const;
    void appendRows(std::size_t from);
    void showNote(const QString& problem);
    void loadMoreAtTheEnd(int scrolledTo);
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
    bool m_mayHaveMore = false;
    // The subscriber and outcome the entries were read for.
    QString m_shownLook;
};

} // namespace quillon::ui
