/*
 * Presents the rows of a SubscriberTable to Qt views and mappers as an editable grid, keeping no
 * copy of the data. Reads go straight to the table's shown rows, while the table's own signals are
 * turned into the model's begin/end and dataChanged notices, so changes made through the table
 * directly reach the views too. Edits travel the other way: setData puts a value into the pending
 * edit, then submit stores it or revert drops it.
 */
#include "SubscriberTableModel.h"

#include "SubscriberTable.h"
#include "core/AppError.h"

namespace quillon {

SubscriberTableModel::SubscriberTableModel(SubscriberTable& table, QObject* parent)
    : QAbstractTableModel(parent), m_table(&table) {
    connect(&table, &SubscriberTable::rowsAboutToBeReset, this,
            &SubscriberTableModel::beginResetModel);
    connect(&table, &SubscriberTable::rowsReset, this, &SubscriberTableModel::endResetModel);
    // First and last are both inclusive, so passing the position twice announces one row: a row
    // added to a table of 3 is announced as 3 to 3.
    connect(&table, &SubscriberTable::rowAboutToBeInserted, this,
            [this](int position) { beginInsertRows({}, position, position); });
    connect(&table, &SubscriberTable::rowInserted, this, &SubscriberTableModel::endInsertRows);
    connect(&table, &SubscriberTable::rowAboutToBeRemoved, this,
            [this](int position) { beginRemoveRows({}, position, position); });
    connect(&table, &SubscriberTable::rowRemoved, this, &SubscriberTableModel::endRemoveRows);
    connect(&table, &SubscriberTable::rowChanged, this, [this](int position) {
        // A negative position means no row is shown, and index() would give invalid cells for it.
        if (position >= 0)
            Q_EMIT dataChanged(index(position, 0), index(position, SubscriberFieldCount - 1));
    });
    // One cell only: a mapper writing its widgets back one by one reloads the
    // widgets of the cells announced, which must not be those still to come.
    connect(&table, &SubscriberTable::fieldChanged, this, [this](int position, int ordinal) {
        const QModelIndex cell = index(position, ordinal);
        Q_EMIT dataChanged(cell, cell);
    });
    // Views must let go of their rows when the table goes first; from then on the null checks on
    // m_table answer for an empty model.
    connect(&table, &QObject::destroyed, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int SubscriberTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_table ? 0 : m_table->shownRowCount();
}

int SubscriberTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : SubscriberFieldCount;
}

QVariant SubscriberTableModel::data(const QModelIndex& index, int role) const {
    if (!m_table || !index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return m_table->shownValue(index.row(), index.column());
}

QVariant SubscriberTableModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (role != Qt::DisplayRole)
        return {};
    // Rows are numbered from 1, so position 0 is headed 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= SubscriberFieldCount)
        return {};
    return QString::fromLatin1(subscriberFieldInfo(section).name);
}

Qt::ItemFlags SubscriberTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool SubscriberTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the row being edited or current can be written, although flags() marks every valid cell
    // editable; a write to another row returns false without an Error signal.
    if (!m_table || role != Qt::EditRole || !index.isValid() ||
        index.row() != m_table->shownPosition())
        return false;
    const int ordinal = index.column();
    // A mapper writes every widget back: unchanged values must not start an edit.
    const QVariant shown = m_table->shownValue(index.row(), ordinal);
    // Nullness is compared as well as text, because a null variant also converts to an empty
    // string and clearing a field to null would otherwise pass as no change.
    if (shown.isNull() == value.isNull() && shown.toString() == value.toString())
        return true;
    try {
        // During an AddNew or a running Edit the value joins the pending fields; calling Edit() is
        // needed only for the first change.
        if (m_table->EditMode() == SubscriberTable::Editing::None)
            m_table->Edit();
        if (value.isNull())
            m_table->setFieldNull(ordinal);
        else
            m_table->setField(ordinal, value.toString());
    } catch (const AppError& error) {
        Q_EMIT Error(error.number(), error.description());
        return false;
    }
    return true;
}

// With nothing pending this succeeds without touching the database. A refused Update is reported
// through Error and returns false, so the caller can correct the values and submit again.
bool SubscriberTableModel::submit() {
    if (!m_table || m_table->EditMode() == SubscriberTable::Editing::None)
        return true;
    try {
        m_table->Update();
    } catch (const AppError& error) {
        Q_EMIT Error(error.number(), error.description());
        return false;
    }
    return true;
}

void SubscriberTableModel::revert() {
    if (m_table)
        m_table->CancelUpdate();
}

int SubscriberTableModel::currentRow() const {
    return m_table ? m_table->shownPosition() : -1;
}

} // namespace quillon
