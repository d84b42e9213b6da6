#pragma once

#include "SubscriberRecord.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <bitset>
#include <memory>
#include <optional>
#include <vector>

class QSqlDatabase;

namespace quillon {

// A mark of one row of the table; it stays valid across Refresh while the row exists.
struct SubscriberBookmark {
    qint64 rowId = 0;

    bool isValid() const { return rowId > 0; }
    bool operator==(const SubscriberBookmark&) const = default;
};

// One binding to the `Names` table: a database file, a record source and one
// cursor with a current row, with the record operations of a DAO record set.
//
// Refresh reads the rows afresh, in the table's natural order (the order they
// were added); the cursor walks that set until the next Refresh. Changes made
// through other bindings, in this process or another, show after the next
// Refresh. Every binding has a QtSql connection of its own.
//
// Failures are thrown as AppError with the numbers of ErrorNumbers.h; moving,
// reading or changing without a current row raises NoCurrentRecord, which is
// how the scan recognises an empty table.
class SubscriberTable final : public QObject {
    Q_OBJECT

public:
    // The record actions announced by Validate before they run.
    enum class RecordAction {
        Refresh,
        MoveFirst,
        MoveNext,
        MoveLast,
        Find,
        Bookmark,
        AddNew,
        Update,
        Delete,
        Close
    };
    Q_ENUM(RecordAction)

    enum class Editing { None, Edit, AddNew };

    explicit SubscriberTable(QObject* parent = nullptr);
    ~SubscriberTable() override;
    Q_DISABLE_COPY_MOVE(SubscriberTable)

    // The database file: a path, or a name inside the application directory
    // (see resolveSubscriberDatabasePath). Used by the next Refresh.
    void setDatabaseName(const QString& name);
    const QString& DatabaseName() const { return m_databaseName; }

    // "Names" or "select * from [Names]" (letter case and blanks aside): both
    // yield the same rows and columns. Throws AppError for any other text, which
    // never reaches the database.
    void setRecordSource(const QString& source);
    const QString& RecordSource() const { return m_recordSource; }

    // How long a statement waits for another connection's lock before it fails
    // (default 5 seconds). Used by the next Refresh.
    void setBusyTimeout(int milliseconds) { m_busyTimeoutMs = milliseconds; }

    // (Re)opens the file and reads the rows; the cursor stands on the first row,
    // or at the end when the table is empty. A pending AddNew or Edit is dropped.
    // On failure the binding is left closed.
    void Refresh();
    // Releases the file. Harmless when closed.
    void Close();
    bool isOpen() const { return m_connection != nullptr; }

    // Moving drops a pending AddNew or Edit, as a DAO record set does.
    void MoveFirst();
    void MoveNext();
    void MoveLast();
    // True past the last row, on an empty table, and when closed.
    bool Eof() const;
    int RecordCount() const { return int(m_rows.size()); }
    // Zero-based position of the current row; -1 when there is none or a new
    // row is being added.
    int AbsolutePosition() const;

    // The current row's fields (the values being edited during AddNew or Edit).
    // Throws NoCurrentRecord without a current row, ItemNotFound for a field the
    // table lacks, InvalidUseOfNull for a field that holds no value.
    QString field(int ordinal) const;
    QString field(QStringView name) const;
    bool isNull(int ordinal) const;
    SubscriberRecord currentRecord() const;

    // Makes current the first row whose Name equals `name`, letter case ignored;
    // the text is a literal value, whatever characters it holds. Without a match
    // NoMatch() is true and the cursor stays where it was.
    void FindFirst(const QString& name);
    bool NoMatch() const { return m_noMatch; }

    // Starts a new row holding every field's default; Update stores it at the end.
    void AddNew();
    // Starts changing the current row; Update stores the fields set.
    void Edit();
    Editing EditMode() const { return m_editing; }
    void setField(int ordinal, const QString& value);
    void setField(QStringView name, const QString& value);
    // Leaves the field without a value (refused on Update for a required field).
    void setFieldNull(int ordinal);
    // Stores the pending row or change. A refusal (duplicate name, too long, zero
    // length, required field missing, row deleted meanwhile, database busy) throws
    // AppError naming the rule broken; nothing is stored then and the pending
    // values stay, to be corrected or cancelled. After storing a new row the
    // current row is the one that was current before AddNew.
    void Update();
    // Drops a pending AddNew or Edit; harmless without one.
    void CancelUpdate();

    // Removes the current row; there is no current row until the cursor moves,
    // and MoveNext then goes to the row that followed it. A row that another
    // binding deleted or replaced since the last Refresh raises RecordIsDeleted;
    // nothing is deleted then and the cursor stays.
    void Delete();

    // The row added or changed last through this binding; invalid when none.
    SubscriberBookmark LastModified() const { return m_lastModified; }
    SubscriberBookmark Bookmark() const;
    // Makes the marked row current; InvalidBookmark when it is not in the rows read.
    void setBookmark(SubscriberBookmark bookmark);

    // For views over this binding: the rows as shown, which include a row being
    // added (at position RecordCount()) and show pending values while editing.
    int shownRowCount() const;
    // The row being added or edited, else the current row; -1 when none.
    int shownPosition() const;
    // A field of a shown row: its text, or a null QVariant when it holds no value.
    QVariant shownValue(int position, int ordinal) const;

Q_SIGNALS:
    void Validate(quillon::SubscriberTable::RecordAction action);
    // The shown row changed (after a move, find, bookmark, Refresh, AddNew, or the
    // end of an AddNew).
    void Reposition();

    // Changes to the shown rows, in the order a QAbstractItemModel announces them.
    void rowsAboutToBeReset();
    void rowsReset();
    void rowAboutToBeInserted(int position);
    void rowInserted(int position);
    void rowAboutToBeRemoved(int position);
    void rowRemoved(int position);
    void rowChanged(int position);
    void fieldChanged(int position, int ordinal);

private:
    using Values = std::array<std::optional<QString>, SubscriberFieldCount>;
    struct Row {
        qint64 rowId;
        Values values;
    };
    struct Connection;

    void openAndLoad();
    void loadRows(const QSqlDatabase& db);
    void requireOpen() const;
    bool hasCurrent() const;
    void requireCurrent() const;
    const Values& currentValues() const;
    void setValue(int ordinal, std::optional<QString> value);
    void dropPendingEdit();
    void closeRows();
    int positionOf(qint64 rowId) const;
    void makeCurrent(int position);
    void insertPendingRow();
    void updateCurrentRow();
    void writeChangedFields(const Row& row);

    const QString m_connectionName;
    QString m_databaseName;
    QString m_recordSource;
    int m_busyTimeoutMs = 5000;
    std::unique_ptr<Connection> m_connection;

    std::vector<Row> m_rows;
    bool m_rowsInRowIdOrder = true;
    int m_position = 0;            // m_rows.size() when past the last row
    bool m_currentDeleted = false; // m_position names the row after the deleted one
    bool m_noMatch = false;

    Editing m_editing = Editing::None;
    Values m_pending;
    std::bitset<SubscriberFieldCount> m_changed;
    int m_editPosition = -1;
    SubscriberBookmark m_lastModified;
};

} // namespace quillon
