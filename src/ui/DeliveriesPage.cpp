#include "DeliveriesPage.h"

#include "LineText.h"
#include "TextRoom.h"
#include "core/AppError.h"
#include "store/DeliveryQuery.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace quillon::ui {
namespace {

enum Column {
    TimeColumn,
    KindColumn,
    SubscriberColumn,
    RecipientColumn,
    OutcomeColumn,
    ReasonColumn,
    ColumnCount
};

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(safeLineText(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

QLabel* captionFor(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// The selected entry's details, the reason in full last.
QString detailsOf(const DeliveryEntry& entry) {
    QString text =
        QStringLiteral("%1 %2 to %3")
            .arg(deliveryKindText(entry.kind), deliveryOutcomeText(entry.outcome), entry.recipient);
    const QString messages = deliveryMessagesText(entry.messages);
    if (!messages.isEmpty())
        text += QStringLiteral(" (BBS messages %1)").arg(messages);
    return text + QStringLiteral("\n") + entry.reason;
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
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setMinimumSize(640, 240);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("Lbl_Deliveries"));
    m_note->setWordWrap(true);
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
    layout->addWidget(captionFor(QStringLiteral("&Reason:"), m_reason, this));
    layout->addWidget(m_reason);
    setTabOrder(m_subscriber, m_outcome);
    setTabOrder(m_outcome, m_table);
    setTabOrder(m_table, m_reason);

    connect(m_subscriber, &QLineEdit::textChanged, this, &DeliveriesPage::refresh);
    connect(m_outcome, &QComboBox::currentIndexChanged, this, &DeliveriesPage::refresh);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            &DeliveriesPage::showReasonOfSelection);
    refresh();
}

void DeliveriesPage::refresh() {
    const qint64 selectedId = selectedEntry() ? selectedEntry()->id : 0;
    DeliveryFilter filter;
    filter.subscriber = m_subscriber->text().trimmed();
    if (m_outcome->currentIndex() > 0)
        filter.outcome = DeliveryOutcome(m_outcome->currentData().toInt());
    filter.limit = ShownEntries;
    QString note;
    try {
        m_entries = DeliveryQuery(m_ledgerPath).entries(filter);
        if (m_entries.empty())
            note = QStringLiteral("No deliveries match.");
        else if (m_entries.size() >= size_t(ShownEntries))
            note = QStringLiteral("The newest %1 deliveries are shown.").arg(ShownEntries);
    } catch (const AppError& error) {
        m_entries.clear();
        note = error.description();
    }
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());

    const QSignalBlocker quiet(m_table);
    m_table->clearContents();
    m_table->setRowCount(int(m_entries.size()));
    int reselect = -1;
    for (int row = 0; row < int(m_entries.size()); ++row) {
        const DeliveryEntry& entry = m_entries[size_t(row)];
        m_table->setItem(
            row, TimeColumn,
            cell(entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        m_table->setItem(row, KindColumn, cell(deliveryKindText(entry.kind)));
        m_table->setItem(row, SubscriberColumn, cell(entry.subscriber));
        m_table->setItem(row, RecipientColumn, cell(entry.recipient));
        m_table->setItem(row, OutcomeColumn, cell(deliveryOutcomeText(entry.outcome)));
        m_table->setItem(row, ReasonColumn, cell(entry.reason));
        if (selectedId != 0 && entry.id == selectedId)
            reselect = row;
    }
    fitColumns(*m_table);
    if (reselect >= 0)
        m_table->selectRow(reselect);
    else
        m_table->setCurrentItem(nullptr);
    showReasonOfSelection();
}

QSize DeliveriesPage::sizeHint() const {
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
    return row >= 0 && size_t(row) < m_entries.size() ? &m_entries[size_t(row)] : nullptr;
}

void DeliveriesPage::showReasonOfSelection() {
    const DeliveryEntry* entry = selectedEntry();
    m_reason->setPlainText(entry ? detailsOf(*entry) : QString());
}

} // namespace quillon::ui
