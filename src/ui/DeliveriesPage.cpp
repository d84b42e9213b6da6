/*
 * Shows a delivery ledger as a filtered table that grows page by page, with the selected entry's
 * details and the outbox count beneath it. A change of filter runs refresh(), which replaces
 * m_entries with a new read and rebuilds the rows; scrolling to the end runs loadMore(), which
 * appends older entries behind the last one held. Both fill the table through appendRows(), which
 * keeps row n showing m_entries[n], and selectedEntry() relies on that match to get from a row
 * back to its entry. A failed read becomes the text of the note under the table.
 */
#include "DeliveriesPage.h"

#include "LineText.h"
#include "TextRoom.h"
#include "core/AppError.h"
#include "store/DeliveryQuery.h"
#include "store/Outbox.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <utility>

namespace quillon::ui {
namespace {

// The order is that of the header labels set in the constructor; ColumnCount, being last, gives
// the table its width.
enum Column {
    TimeColumn,
    KindColumn,
    SubscriberColumn,
    RecipientColumn,
    OutcomeColumn,
    ReasonColumn,
    ColumnCount
};

// The flags leave out Qt::ItemIsEditable. The table owns the item once setItem() has taken it.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(safeLineText(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// The buddy makes the caption's Alt shortcut move the focus to the field it names.
QLabel* captionFor(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// The selected entry's details, the reason in full last.
QString detailsOf(const DeliveryEntry& entry) {
    // The three texts go in with a single arg() call, so a "%1" inside a recipient is not taken
    // for a place to fill.
    QString text = QStringLiteral("%1 %2 to %3")
                       .arg(shownKindText(entry), shownOutcomeWithRepeats(entry), entry.recipient);
    const QString messages = deliveryMessagesText(entry.messages);
    if (!messages.isEmpty())
        text += QStringLiteral(" (BBS messages %1)").arg(messages);
    return text + QStringLiteral("\n") + entry.reason;
}

} // namespace

namespace {

// The outbox read-only: a file that is not there holds nothing.
QString waitingText(const QString& outboxFile) {
    qint64 waiting = 0;
    if (QFile::exists(outboxFile)) {
        try {
            waiting = Outbox(outboxFile, Outbox::Mode::Read).count();
        } catch (const AppError& error) {
            // An outbox that cannot be read costs only this line; the table and its note stay as
            // they are.
            return QStringLiteral("Outbox: ") + error.description();
        }
    }
    return QStringLiteral("Waiting in the outbox to be tried again: %1").arg(waiting);
}

} // namespace

DeliveriesPage::DeliveriesPage(QString ledgerPath, QWidget* parent)
    : QWidget(parent), m_ledgerPath(std::move(ledgerPath)) {
    setObjectName(QStringLiteral("DeliveriesPage"));

    m_subscriber = new QLineEdit(this);
    m_subscriber->setObjectName(QStringLiteral("Txt_Subscriber"));
    m_subscriber->setAccessibleName(QStringLiteral("Subscriber"));
    m_subscriber->setPlaceholderText(QStringLiteral("all subscribers"));
    m_subscriber->setClearButtonEnabled(true);
    m_outcome = new QComboBox(this);
    m_outcome->setObjectName(QStringLiteral("Cmb_Outcome"));
    m_outcome->setAccessibleName(QStringLiteral("Outcome"));
    // This entry carries no outcome, and filter() knows it by its index 0, so it must stay first.
    m_outcome->addItem(QStringLiteral("All outcomes"));
    for (const DeliveryOutcome outcome : allDeliveryOutcomes())
        m_outcome->addItem(deliveryOutcomeText(outcome), int(outcome));

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("Tbl_Deliveries"));
    m_table->setAccessibleName(QStringLiteral("Deliveries"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Kind"),
                                        QStringLiteral("Subscriber"), QStringLiteral("Recipient"),
                                        QStringLiteral("Outcome"), QStringLiteral("Reason")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table instead of walking its cells; the reason box below gets the same
    // behaviour.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setMinimumSize(640, 240);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("Lbl_Deliveries"));
    m_note->setWordWrap(true);
    m_waiting = new QLabel(this);
    m_waiting->setObjectName(QStringLiteral("Lbl_Outbox"));
    m_reason = new QPlainTextEdit(this);
    m_reason->setObjectName(QStringLiteral("Txt_Reason"));
    m_reason->setAccessibleName(QStringLiteral("Reason"));
    m_reason->setReadOnly(true);
    m_reason->setTabChangesFocus(true);
    m_reason->setMaximumHeight(70);

    auto* filters = new QGridLayout;
    filters->addWidget(captionFor(QStringLiteral("&Subscriber:"), m_subscriber, this), 0, 0);
    filters->addWidget(m_subscriber, 0, 1);
    filters->addWidget(captionFor(QStringLiteral("&Outcome:"), m_outcome, this), 0, 2);
    filters->addWidget(m_outcome, 0, 3);
    filters->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_note);
    layout->addWidget(m_waiting);
    layout->addWidget(captionFor(QStringLiteral("&Reason:"), m_reason, this));
    layout->addWidget(m_reason);
    setTabOrder(m_subscriber, m_outcome);
    setTabOrder(m_outcome, m_table);
    setTabOrder(m_table, m_reason);

    connect(m_subscriber, &QLineEdit::textChanged, this, &DeliveriesPage::refresh);
    connect(m_outcome, &QComboBox::currentIndexChanged, this, &DeliveriesPage::refresh);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            &DeliveriesPage::showReasonOfSelection);
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &DeliveriesPage::loadMoreAtTheEnd);
    // Runs last because it uses the widgets built above. m_shownLook is still empty while a look
    // contains a line feed, so this first read takes one page.
    refresh();
}

DeliveryFilter DeliveriesPage::filter() const {
    DeliveryFilter filter;
    filter.subscriber = m_subscriber->text();
    // With index 0 the outcome keeps the filter's own default.
    if (m_outcome->currentIndex() > 0)
        filter.outcome = DeliveryOutcome(m_outcome->currentData().toInt());
    return filter;
}

void DeliveriesPage::refresh() {
    // The id is copied because selectedEntry() points into m_entries, which is replaced below. 0
    // stands for no selection.
    const qint64 selectedId = selectedEntry() ? selectedEntry()->id : 0;
    DeliveryFilter wanted = filter();
    // The same look again keeps what was read (and, once the first entry shows,
    // adds the new ones to it); another starts with one page.
    const QString look = deliverySubscriberKey(wanted.subscriber) + QLatin1Char('\n') +
                         QString::number(m_outcome->currentIndex());
    // The exchange also stores the new look for the next call. With the same look, 730 entries
    // read to the end give a limit of 1230, so new entries fit and the end is still recognised;
    // 1000 entries with more to follow are read again as 1000.
    if (look != std::exchange(m_shownLook, look))
        wanted.limit = PageEntries;
    else if (!m_mayHaveMore)
        wanted.limit = loadedEntries() + PageEntries;
    else
        wanted.limit = std::max(PageEntries, loadedEntries());
    QString problem;
    try {
        m_entries = DeliveryQuery(m_ledgerPath).entries(wanted);
        // A full read is taken to mean that more may follow. If exactly 500 entries match, the
        // next loadMore() finds none and clears the flag.
        m_mayHaveMore = m_entries.size() >= size_t(wanted.limit);
    } catch (const AppError& error) {
        m_entries.clear();
        m_mayHaveMore = false;
        problem = error.description();
    }
    {
        // The selection signal is held back while rows and entries are rebuilt;
        // showReasonOfSelection() is called once at the end instead.
        const QSignalBlocker quiet(m_table);
        m_table->clearContents();
        m_table->setRowCount(0);
        appendRows(0);
        int reselect = -1;
        for (int row = 0; row < int(m_entries.size()) && selectedId != 0; ++row) {
            if (m_entries[size_t(row)].id == selectedId)
                reselect = row;
        }
        if (reselect >= 0)
            m_table->selectRow(reselect);
        else
            m_table->setCurrentItem(nullptr);
    }
    showNote(problem);
    // Only the file name comes from outboxPath(); the directory is the ledger's, so a ledger
    // opened from another place is shown with the outbox next to it.
    m_waiting->setText(
        waitingText(QFileInfo(m_ledgerPath).dir().filePath(QFileInfo(outboxPath()).fileName())));
    showReasonOfSelection();
}

void DeliveriesPage::loadMore() {
    // The check for an empty list also protects the back() call below.
    if (!m_mayHaveMore || m_entries.empty())
        return;
    DeliveryFilter wanted = filter();
    wanted.limit = PageEntries;
    // Reading continues after the oldest entry held, not at a counted offset, so entries added at
    // the top meanwhile do not shift the page.
    wanted.after = positionOf(m_entries.back());
    QString problem;
    const std::size_t from = m_entries.size();
    try {
        std::vector<DeliveryEntry> older = DeliveryQuery(m_ledgerPath).entries(wanted);
        m_mayHaveMore = older.size() >= size_t(PageEntries);
        std::move(older.begin(), older.end(), std::back_inserter(m_entries));
    } catch (const AppError& error) {
        // Entries already read stay. Clearing the flag stops further scrolling from repeating the
        // failed read; a refresh() with the same filter asks for a page beyond the loaded entries
        // and so tries again.
        m_mayHaveMore = false;
        problem = error.description();
    }
    const QSignalBlocker quiet(m_table);
    appendRows(from);
    showNote(problem);
}

void DeliveriesPage::loadMoreAtTheEnd(int scrolledTo) {
    if (scrolledTo >= m_table->verticalScrollBar()->maximum())
        loadMore();
}

void DeliveriesPage::appendRows(std::size_t from) {
    // The rows must exist before setItem() can fill them. Rows before "from" are left untouched.
    m_table->setRowCount(int(m_entries.size()));
    for (std::size_t index = from; index < m_entries.size(); ++index) {
        const DeliveryEntry& entry = m_entries[index];
        const int row = int(index);
        m_table->setItem(
            row, TimeColumn,
            cell(entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        m_table->setItem(row, KindColumn, cell(shownKindText(entry)));
        m_table->setItem(row, SubscriberColumn, cell(entry.subscriber));
        m_table->setItem(row, RecipientColumn, cell(entry.recipient));
        m_table->setItem(row, OutcomeColumn, cell(shownOutcomeWithRepeats(entry)));
        m_table->setItem(row, ReasonColumn, cell(entry.reason));
    }
    // The first page sets the widths; later pages keep them, so that the
    // columns do not jump under the reader's eyes.
    if (from == 0)
        fitColumns(*m_table);
}

void DeliveriesPage::showNote(const QString& problem) {
    // A problem goes before the other notes. When there is nothing to say, the label is hidden and
    // gives up its place in the layout.
    QString note = problem;
    if (note.isEmpty() && m_entries.empty())
        note = QStringLiteral("No deliveries match.");
    else if (note.isEmpty() && m_mayHaveMore)
        note = QStringLiteral("The newest %1 deliveries are shown; scroll down for older ones.")
                   .arg(m_entries.size());
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

QSize DeliveriesPage::sizeHint() const {
    // isHidden() is false for a page that is merely waiting for its window to be shown, so such a
    // page still reports its real size.
    return isHidden() ? QSize(0, 0) : QWidget::sizeHint();
}

QSize DeliveriesPage::minimumSizeHint() const {
    return isHidden() ? QSize(0, 0) : QWidget::minimumSizeHint();
}

void DeliveriesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitColumns(*m_table);
}

const DeliveryEntry* DeliveriesPage::selectedEntry() const {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    const int row = selected.isEmpty() ? -1 : selected.first()->row();
    // The pointer is valid only until m_entries next changes. The range check covers a row that
    // has no entry behind it.
    return row >= 0 && size_t(row) < m_entries.size() ? &m_entries[size_t(row)] : nullptr;
}

void DeliveriesPage::showReasonOfSelection() {
    const DeliveryEntry* entry = selectedEntry();
    m_reason->setPlainText(entry ? detailsOf(*entry) : QString());
}

} // namespace quillon::ui
