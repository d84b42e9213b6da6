#pragma once

#include <QAbstractTableModel>
#include <QPointer>

namespace quillon {

class SubscriberTable;

// The rows of one SubscriberTable binding as an item model, one column per field
// in ordinal order, so that a record page can bind its widgets with a
// QDataWidgetMapper. It keeps no data of its own: it reads and writes through
// the binding, and follows its changes.
//
// Editing follows the binding: setData on the shown row starts an Edit when none
// is pending (values equal to the stored ones change nothing), submit() stores
// with Update, revert() drops the pending change. A refusal leaves the pending
// values in place, makes submit() return false and raises Error.
class SubscriberTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit SubscriberTableModel(SubscriberTable& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

public Q_SLOTS:
    bool submit() override;
    void revert() override;

public:
    // The row the binding shows (a row being added, else the current row), for
    // QDataWidgetMapper::setCurrentIndex; -1 when there is none.
    int currentRow() const;

Q_SIGNALS:
    // The binding refused to store a change made through the model.
    void Error(int number, const QString& description);

private:
    QPointer<SubscriberTable> m_table;
};

} // namespace quillon
