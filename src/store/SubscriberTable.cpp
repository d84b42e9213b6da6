/*
 * Keeps a cursor over an in-memory copy of the Names rows, with an edit buffer beside it. Refresh
 * opens the file named by setDatabaseName and loads the rows; moves and reads then work on that
 * copy, while searches ask SQLite and map the rowid back to a position. AddNew or Edit fills
 * m_pending, the setters change it, and Update writes it to SQLite first and to the copy after
 * that. Most other actions drop a pending edit before they act. The signals around each change let
 * a view follow the rows, including the extra row shown during AddNew.
 */
#include "SubscriberTable.h"

#include "SqliteConnection.h"
#include "SubscriberDatabase.h"
#include "core/AppError.h"
#include "core/ErrorNumbers.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>

namespace quillon {

// Ties the registered connection name to the objects using it, so that dropping the unique_ptr
// closes the file and frees the name for the next Refresh.
struct SubscriberTable::Connection {
    Connection(QString connectionName, QSqlDatabase database)
        : name(std::move(connectionName)), db(std::move(database)) {}
    ~Connection() {
        // The order matters: the prepared query goes first, then this copy of the database, and
        // only then the name, because QtSql must not have either in use when the connection is
        // removed.
        find.reset();
        db = QSqlDatabase();
        store::closeSqliteConnection(name);
    }
    Q_DISABLE_COPY_MOVE(Connection)

    QString name;
    QSqlDatabase db;
    std::optional<QSqlQuery> find; // prepared once: the search by name runs often
};

namespace {

constexpr size_t NameIndex = static_cast<size_t>(SubscriberField::Name);

QString fieldName(int ordinal) {
    return QString::fromLatin1(subscriberFieldInfo(ordinal).name);
}

// Built on first use and shared by the SELECT, the INSERT and the layout check, so their columns
// come in the same ordinal order.
const QStringList& fieldNames() {
    static const QStringList names = [] {
        QStringList list;
        for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal)
            list << fieldName(ordinal);
        return list;
    }();
    return names;
}

QString placeholders(int count) {
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

QVariant boundValue(const std::optional<QString>& value) {
    // A null QVariant of type text binds as SQL NULL; an empty QString would not.
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}

int checkedOrdinal(int ordinal) {
    if (ordinal < 0 || ordinal >= SubscriberFieldCount)
        throw AppError(ErrorNumber::ItemNotFound,
                       QStringLiteral("The table Names has no field number %1.").arg(ordinal));
    return ordinal;
}

int ordinalOf(QStringView name) {
    const std::optional<int> ordinal = subscriberFieldOrdinal(name);
    if (!ordinal)
        throw AppError(
            ErrorNumber::ItemNotFound,
            QStringLiteral("The table Names has no field called %1.").arg(name.toString()));
    return *ordinal;
}

// Blanks are collapsed and letter case is ignored, so "SELECT  *  FROM [names]" passes. Other SQL
// is refused, even if it would read the same table; the text is compared here and not run.
bool isNamesTable(const QString& source) {
    const QString text = source.simplified();
    for (const char* accepted :
         {"Names", "[Names]", "select * from [Names]", "select * from Names"}) {
        if (text.compare(QLatin1StringView(accepted), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A failed INSERT or UPDATE: a duplicate name is named as the rule it breaks,
// anything else as the engine reports it.
[[noreturn]] void throwStoreFailure(const QSqlDatabase& db, const QSqlQuery& query,
                                    const std::optional<QString>& name, const QString& what) {
    // This needs the extended code: the primary SQLITE_CONSTRAINT would also cover a failed CHECK
    // or NOT NULL, which are not duplicates.
    if (store::lastSqliteErrorCode(db) == SQLITE_CONSTRAINT_UNIQUE)
        throw AppError(ErrorNumber::DuplicateValue,
                       QStringLiteral("%1: a subscriber named \"%2\" is already in the table "
                                      "(names are compared without regard to letter case).")
                           .arg(what, name.value_or(QString())));
    store::throwDatabaseError(db, query.lastError().text(), what);
}

// A row read earlier is known by its rowid and its name together: SQLite gives
// the rowid of a deleted last row to the next row added, so the rowid alone
// could name a row that another binding added since.
constexpr QLatin1StringView SameRow{"rowid = ? AND Name = ?"};

[[noreturn]] void throwNoCurrentRecord() {
    throw AppError(ErrorNumber::NoCurrentRecord, QStringLiteral("No current record."));
}

void checkLayout(const QSqlDatabase& db, const QString& path) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA table_info(Names)")))
        store::throwDatabaseError(
            db, query.lastError().text(),
            QStringLiteral("Cannot read the subscriber database %1").arg(path));
    QStringList columns;
    while (query.next())
        columns << query.value(1).toString();
    if (columns.isEmpty())
        throw AppError(ErrorNumber::RecordSourceNotFound,
                       QStringLiteral("The database %1 holds no table Names: it is not a "
                                      "subscriber database.")
                           .arg(path));
    // Number, order and spelling must all match, because later code takes an ordinal for the
    // column's position. One extra column is enough to refuse the file.
    if (columns != fieldNames())
        throw AppError(ErrorNumber::NotADatabase,
                       QStringLiteral("The table Names in %1 does not have the subscriber fields "
                                      "(%2) in that order: it is not a subscriber database.")
                           .arg(path, fieldNames().join(QStringLiteral(", "))));
}

// `path` is where `givenName` led, for the message when the two differ.
void checkDatabaseFile(const QString& path, const QString& givenName) {
    const QFileInfo file(path);
    if (path.isEmpty())
        throw AppError(ErrorNumber::DatabaseFileNotFound,
                       QStringLiteral("Cannot find the subscriber database: no name was given."));
    if (!file.exists())
        throw AppError(ErrorNumber::DatabaseFileNotFound,
                       path == givenName
                           ? QStringLiteral("Cannot find the subscriber database %1.").arg(path)
                           : QStringLiteral("Cannot find the subscriber database \"%1\" (%2).")
                                 .arg(givenName, path));
    if (!file.isFile())
        throw AppError(
            ErrorNumber::DatabaseOpenFailed,
            QStringLiteral("Cannot open the subscriber database %1: it is not a file.").arg(path));
}

} // namespace

SubscriberTable::SubscriberTable(QObject* parent)
    : QObject(parent), m_connectionName(store::uniqueConnectionName("table")),
      m_recordSource(QStringLiteral("Names")) {}

SubscriberTable::~SubscriberTable() = default;

// Stores the name and nothing more: rows already loaded stay until the next Refresh, which
// resolves the name and opens the file.
void SubscriberTable::setDatabaseName(const QString& name) {
    m_databaseName = name;
}

void SubscriberTable::setRecordSource(const QString& source) {
    if (!isNamesTable(source))
        throw AppError(ErrorNumber::RecordSourceNotFound,
                       QStringLiteral("The record source \"%1\" is not the subscriber table: use "
                                      "Names or select * from [Names].")
                           .arg(source));
    m_recordSource = source;
}

// The old connection is closed before the new one opens, as both use m_connectionName. A failed
// Refresh therefore leaves the table closed and empty rather than showing the earlier rows.
void SubscriberTable::Refresh() {
    Q_EMIT Validate(RecordAction::Refresh);
    dropPendingEdit();
    Q_EMIT rowsAboutToBeReset();
    closeRows();
    try {
        openAndLoad();
    } catch (const AppError&) {
        // loadRows may have added some rows before it failed, so they are cleared. rowsReset is
        // still sent to complete the rowsAboutToBeReset given above, but Reposition is not.
        closeRows();
        Q_EMIT rowsReset();
        throw;
    }
    Q_EMIT rowsReset();
    Q_EMIT Reposition();
}

void SubscriberTable::openAndLoad() {
    const QString path = resolveSubscriberDatabasePath(m_databaseName);
    checkDatabaseFile(path, m_databaseName);
    // Looked at before SQLite opens it, as SQLite would take an empty file for a
    // new database of its own.
    store::checkSqliteHeader(path);
    auto connection = std::make_unique<Connection>(
        m_connectionName, store::openSqliteFile(m_connectionName, path, m_busyTimeoutMs));
    checkLayout(connection->db, path);
    loadRows(connection->db);
    // Set last: if the layout check or the loading throws, the local pointer closes the connection
    // on the way out and m_connection stays null.
    m_connection = std::move(connection);
}

void SubscriberTable::loadRows(const QSqlDatabase& db) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Reading in rowid order is what lets positionOf use a binary search. The rowid takes result
    // column 0, so the field with ordinal n is found in column n + 1.
    const QString select = QStringLiteral("SELECT rowid, %1 FROM Names ORDER BY rowid")
                               .arg(fieldNames().join(QStringLiteral(", ")));
    if (!query.exec(select))
        store::throwDatabaseError(db, query.lastError().text(),
                                  QStringLiteral("Cannot read the subscriber table"));
    while (query.next()) {
        Row row{query.value(0).toLongLong(), {}};
        for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal) {
            // A NULL leaves the optional without a value, which keeps it apart from a text that
            // field() can return.
            if (!query.isNull(ordinal + 1))
                row.values[size_t(ordinal)] = query.value(ordinal + 1).toString();
        }
        m_rows.push_back(std::move(row));
    }
    // next() returns false at the end of the rows and also on an error, so a read broken off
    // halfway would otherwise pass for a complete table.
    if (query.lastError().isValid())
        store::throwDatabaseError(db, query.lastError().text(),
                                  QStringLiteral("Cannot read the subscriber table"));
}

void SubscriberTable::Close() {
    Q_EMIT Validate(RecordAction::Close);
    dropPendingEdit();
    Q_EMIT rowsAboutToBeReset();
    closeRows();
    Q_EMIT rowsReset();
}

// Leaves m_editing alone, so Refresh and Close call dropPendingEdit first; an edit left open would
// point into rows that are gone.
void SubscriberTable::closeRows() {
    m_connection.reset();
    m_rows.clear();
    m_rowsInRowIdOrder = true;
    m_position = 0;
    m_currentDeleted = false;
    m_noMatch = false;
}

void SubscriberTable::requireOpen() const {
    if (!isOpen())
        throw AppError(ErrorNumber::ObjectClosed,
                       QStringLiteral("The subscriber table is not open: give it a database name "
                                      "and Refresh it first."));
}

// An open table without a current row is in one of two states: the row was just deleted, or
// m_position equals RecordCount(), which is past the end and also where an empty table starts.
bool SubscriberTable::hasCurrent() const {
    return isOpen() && !m_currentDeleted && m_position >= 0 && m_position < RecordCount();
}

void SubscriberTable::requireCurrent() const {
    requireOpen();
    if (!hasCurrent())
        throwNoCurrentRecord();
}

// Does not check the range; callers do. MoveNext may pass RecordCount() to put the cursor past the
// last row.
void SubscriberTable::makeCurrent(int position) {
    m_position = position;
    m_currentDeleted = false;
    Q_EMIT Reposition();
}

void SubscriberTable::MoveFirst() {
    Q_EMIT Validate(RecordAction::MoveFirst);
    requireOpen();
    dropPendingEdit();
    if (m_rows.empty())
        throwNoCurrentRecord();
    makeCurrent(0);
}

void SubscriberTable::MoveNext() {
    Q_EMIT Validate(RecordAction::MoveNext);
    requireOpen();
    dropPendingEdit();
    // After Delete the following row has slid into m_position, so a further step would skip it.
    // With rows A, B, C and B deleted at position 1, position 1 now holds C. If the last row was
    // deleted, the same position is past the end.
    if (m_currentDeleted) {
        makeCurrent(m_position);
        return;
    }
    if (Eof())
        throwNoCurrentRecord();
    // Stepping off the last row is allowed: of three rows, position 2 goes to 3 and Eof becomes
    // true. The next MoveNext throws.
    makeCurrent(m_position + 1);
}

void SubscriberTable::MoveLast() {
    Q_EMIT Validate(RecordAction::MoveLast);
    requireOpen();
    dropPendingEdit();
    if (m_rows.empty())
        throwNoCurrentRecord();
    makeCurrent(RecordCount() - 1);
}

// A closed table counts as at its end, so a loop that runs until Eof stops. A deleted current row
// does not count, even if it was the last; MoveNext has to be called first.
bool SubscriberTable::Eof() const {
    return !isOpen() || (!m_currentDeleted && m_position >= RecordCount());
}

int SubscriberTable::AbsolutePosition() const {
    return hasCurrent() && m_editing != Editing::AddNew ? m_position : -1;
}

// The edit buffer is asked first, so a row being added can be read even when the table is empty.
// The reference points into m_pending or m_rows and must not be kept across a call that changes
// them.
const SubscriberTable::Values& SubscriberTable::currentValues() const {
    if (m_editing != Editing::None)
        return m_pending;
    requireCurrent();
    return m_rows[size_t(m_position)].values;
}

QString SubscriberTable::field(int ordinal) const {
    const std::optional<QString>& value = currentValues()[size_t(checkedOrdinal(ordinal))];
    if (!value)
        throw AppError(ErrorNumber::InvalidUseOfNull,
                       QStringLiteral("The field %1 of the current row holds no value.")
                           .arg(fieldName(ordinal)));
    return *value;
}

QString SubscriberTable::field(QStringView name) const {
    return field(ordinalOf(name));
}

bool SubscriberTable::isNull(int ordinal) const {
    return !currentValues()[size_t(checkedOrdinal(ordinal))].has_value();
}

// Goes through field(), so one field without a value makes the whole call throw. During an edit
// the record holds the pending values, not the stored ones.
SubscriberRecord SubscriberTable::currentRecord() const {
    SubscriberRecord record;
    for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal)
        record.values[size_t(ordinal)] = field(ordinal);
    return record;
}

int SubscriberTable::positionOf(qint64 rowId) const {
    // With rowids 1, 4, 9, a search for 4 gives position 1; one for 5 stops at 9, which differs,
    // and gives -1. Once insertPendingRow has appended a lower rowid the binary search no longer
    // holds, and the rows are scanned one by one.
    if (m_rowsInRowIdOrder) {
        const auto found =
            std::lower_bound(m_rows.begin(), m_rows.end(), rowId,
                             [](const Row& row, qint64 wanted) { return row.rowId < wanted; });
        return found != m_rows.end() && found->rowId == rowId ? int(found - m_rows.begin()) : -1;
    }
    const auto found = std::find_if(m_rows.begin(), m_rows.end(),
                                    [rowId](const Row& row) { return row.rowId == rowId; });
    return found != m_rows.end() ? int(found - m_rows.begin()) : -1;
}

void SubscriberTable::FindFirst(const QString& name) {
    Q_EMIT Validate(RecordAction::Find);
    requireOpen();
    dropPendingEdit();
    QSqlDatabase& db = m_connection->db;
    if (!m_connection->find) {
        m_connection->find.emplace(db);
        // The comparison is the column's own: letter case ignored, no wildcards.
        m_connection->find->prepare(QStringLiteral("SELECT rowid FROM Names WHERE Name = ?"));
    }
    QSqlQuery& query = *m_connection->find;
    query.bindValue(0, name);
    if (!query.exec())
        store::throwDatabaseError(db, query.lastError().text(),
                                  QStringLiteral("Cannot search the subscriber table"));
    // Rows added elsewhere since the last Refresh are not in this cursor's rows.
    int first = -1;
    while (query.next()) {
        const int position = positionOf(query.value(0).toLongLong());
        if (position >= 0 && (first < 0 || position < first))
            first = position;
    }
    // Resets the kept statement, so it does not hold a read on the file open between searches.
    query.finish();
    // Without a match the cursor stays on its row and no Reposition is sent, so callers must look
    // at the no-match flag before they read fields.
    m_noMatch = first < 0;
    if (!m_noMatch)
        makeCurrent(first);
}

void SubscriberTable::AddNew() {
    Q_EMIT Validate(RecordAction::AddNew);
    requireOpen();
    dropPendingEdit();
    const int position = RecordCount();
    // Sent while m_editing is still None: from AddNew on, shownRowCount() is one higher, and a
    // view must hear of the insertion before the count changes. With 3 rows the new one appears at
    // position 3.
    Q_EMIT rowAboutToBeInserted(position);
    const SubscriberRecord defaults = SubscriberRecord::defaults();
    for (size_t i = 0; i < m_pending.size(); ++i)
        m_pending[i] = defaults.values[i];
    m_changed.reset();
    // m_position is not touched, so a cancelled AddNew returns to the row that was current before.
    m_editing = Editing::AddNew;
    Q_EMIT rowInserted(position);
    Q_EMIT Reposition();
}

// Works on a copy, so the row in m_rows keeps its values as read; CancelUpdate relies on that, and
// so does the match by old name in writeChangedFields. A second Edit discards what the first had
// set.
void SubscriberTable::Edit() {
    requireCurrent();
    dropPendingEdit();
    m_pending = m_rows[size_t(m_position)].values;
    m_changed.reset();
    m_editPosition = m_position;
    m_editing = Editing::Edit;
}

void SubscriberTable::setValue(int ordinal, std::optional<QString> value) {
    checkedOrdinal(ordinal);
    if (m_editing == Editing::None)
        throw AppError(ErrorNumber::UpdateWithoutEdit,
                       QStringLiteral("Cannot change the field %1: call Edit or AddNew first.")
                           .arg(fieldName(ordinal)));
    // The value is not checked here but in Update, so the buffer may hold a text that is too long
    // in the meantime. The field is marked as changed even if the new value equals the old one.
    m_pending[size_t(ordinal)] = std::move(value);
    m_changed.set(size_t(ordinal));
    Q_EMIT fieldChanged(shownPosition(), ordinal);
}

void SubscriberTable::setField(int ordinal, const QString& value) {
    // An empty QString is a zero-length text, never a missing value.
    setValue(ordinal, value.isNull() ? QString(QLatin1StringView("")) : value);
}

void SubscriberTable::setField(QStringView name, const QString& value) {
    setField(ordinalOf(name), value);
}

void SubscriberTable::setFieldNull(int ordinal) {
    setValue(ordinal, std::nullopt);
}

// If a check or the statement fails, m_editing and m_pending stay as they are: the caller can
// correct the field and call Update again, or give up with CancelUpdate.
void SubscriberTable::Update() {
    Q_EMIT Validate(RecordAction::Update);
    if (m_editing == Editing::None)
        throw AppError(ErrorNumber::UpdateWithoutEdit,
                       QStringLiteral("Update without AddNew or Edit: there is nothing to store."));
    requireOpen();
    if (m_editing == Editing::AddNew)
        insertPendingRow();
    else
        updateCurrentRow();
}

void SubscriberTable::insertPendingRow() {
    // Run before the statement so that the error names the field and the rule it breaks. All
    // twelve are checked, changed or not, since the INSERT writes every one.
    for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal)
        checkSubscriberFieldValue(ordinal, m_pending[size_t(ordinal)]);

    QSqlDatabase& db = m_connection->db;
    qint64 rowId = 0;
    {
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("INSERT INTO Names (%1) VALUES (%2)")
                .arg(fieldNames().join(QStringLiteral(", ")), placeholders(SubscriberFieldCount)));
        for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal)
            query.bindValue(ordinal, boundValue(m_pending[size_t(ordinal)]));
        if (!query.exec())
            throwStoreFailure(db, query, m_pending[NameIndex],
                              QStringLiteral("Cannot store the row"));
        rowId = query.lastInsertId().toLongLong();
    }
    // Both are read before the row is added, as the addition changes their result. The position is
    // the one the AddNew row was already shown at, which is why rowChanged is sent below and no
    // insertion signal.
    const int position = RecordCount();
    const bool pastTheEnd = Eof();
    // SQLite can give out a rowid below the last one loaded, for example 4 after 5 when another
    // program has deleted the end of the table. The row is appended all the same, so the order by
    // rowid is lost until the next load.
    if (!m_rows.empty() && rowId < m_rows.back().rowId)
        m_rowsInRowIdOrder = false;
    m_rows.push_back(Row{rowId, m_pending});
    // A cursor past the last row stays there: the new row does not become current.
    if (pastTheEnd)
        m_position = RecordCount();
    m_editing = Editing::None;
    m_lastModified = SubscriberBookmark{rowId};
    Q_EMIT rowChanged(position);
    Q_EMIT Reposition();
}

void SubscriberTable::updateCurrentRow() {
    for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal) {
        // Fields that were not set are passed over, so an old value that breaks a rule does not
        // block a change to another field.
        if (m_changed.test(size_t(ordinal)))
            checkSubscriberFieldValue(ordinal, m_pending[size_t(ordinal)]);
    }
    Row& row = m_rows[size_t(m_editPosition)];
    // With no field set no statement runs, yet the edit still ends as a success and the row
    // becomes the last modified one.
    if (m_changed.any())
        writeChangedFields(row);
    // Must follow the write: writeChangedFields finds the row by the name still in row.values, and
    // a failed write must leave the copy as it was.
    row.values = m_pending;
    m_editing = Editing::None;
    m_lastModified = SubscriberBookmark{row.rowId};
    Q_EMIT rowChanged(m_editPosition);
}

// Only the fields set are written, so a change another binding made to the
// other fields since the last Refresh is kept.
void SubscriberTable::writeChangedFields(const Row& row) {
    // With Password and Email set, the statement reads UPDATE Names SET Password = ?, Email = ?
    // WHERE rowid = ? AND Name = ?, and `values` holds the two texts, the rowid and the name. The
    // two lists must grow in step, as the values are bound by position.
    QStringList assignments;
    QVariantList values;
    for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal) {
        if (m_changed.test(size_t(ordinal))) {
            assignments << fieldName(ordinal) + QStringLiteral(" = ?");
            values << boundValue(m_pending[size_t(ordinal)]);
        }
    }
    QSqlDatabase& db = m_connection->db;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE Names SET %1 WHERE %2")
                      .arg(assignments.join(QStringLiteral(", ")), SameRow));
    // The name comes from the row as read, not from m_pending: when the edit renames the
    // subscriber, the file still has the old name.
    values << row.rowId << boundValue(row.values[NameIndex]);
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec())
        throwStoreFailure(db, query, m_pending[NameIndex],
                          QStringLiteral("Cannot store the change"));
    // SQLite counts the rows matched, even when the new values equal the old, so zero means that
    // no row has this rowid and name any more.
    if (query.numRowsAffected() == 0)
        throw AppError(ErrorNumber::RecordIsDeleted,
                       QStringLiteral("Cannot store the change: the row was deleted or "
                                      "renamed by another program since the table was last "
                                      "read."));
}

void SubscriberTable::CancelUpdate() {
    dropPendingEdit();
}

// Does nothing when no edit is open, so callers need not ask first. For AddNew, m_editing changes
// between the two signals: with 3 rows a view sees 4 before and 3 after, and position 3 goes. For
// Edit, rowChanged makes the view show the stored values again.
void SubscriberTable::dropPendingEdit() {
    if (m_editing == Editing::AddNew) {
        const int position = RecordCount();
        Q_EMIT rowAboutToBeRemoved(position);
        m_editing = Editing::None;
        Q_EMIT rowRemoved(position);
        Q_EMIT Reposition();
    } else if (m_editing == Editing::Edit) {
        m_editing = Editing::None;
        Q_EMIT rowChanged(m_editPosition);
    }
}

void SubscriberTable::Delete() {
    Q_EMIT Validate(RecordAction::Delete);
    // An open AddNew is dropped first, so Delete then applies to the row that was current before
    // it, and throws if there was none.
    dropPendingEdit();
    requireCurrent();
    const int position = m_position;
    const Row& row = m_rows[size_t(position)];
    // Copied because `row` refers into m_rows and is no longer valid after the erase, while the
    // rowid is still needed for m_lastModified.
    const qint64 rowId = row.rowId;
    {
        QSqlDatabase& db = m_connection->db;
        QSqlQuery query(db);
        query.prepare(QStringLiteral("DELETE FROM Names WHERE %1").arg(SameRow));
        query.bindValue(0, rowId);
        query.bindValue(1, boundValue(row.values[NameIndex]));
        if (!query.exec())
            store::throwDatabaseError(db, query.lastError().text(),
                                      QStringLiteral("Cannot delete the row"));
        // Another binding deleted or replaced the row since it was read: what
        // the caller meant to delete is not there, so nothing happened.
        if (query.numRowsAffected() == 0)
            throw AppError(ErrorNumber::RecordIsDeleted,
                           QStringLiteral("Cannot delete the row: it was deleted or replaced by "
                                          "another program since the table was last read."));
    }
    Q_EMIT rowAboutToBeRemoved(position);
    m_rows.erase(m_rows.begin() + position);
    // m_position stays where it is; the flag tells MoveNext that the next row is already there,
    // and until a move there is no current record.
    m_currentDeleted = true;
    // A mark on the deleted row must go, since SQLite may give its rowid to a row added later.
    if (m_lastModified.rowId == rowId)
        m_lastModified = {};
    Q_EMIT rowRemoved(position);
}

SubscriberBookmark SubscriberTable::Bookmark() const {
    requireCurrent();
    // The mark holds the rowid rather than the position, so it still leads to the same row after
    // rows before it were deleted.
    return SubscriberBookmark{m_rows[size_t(m_position)].rowId};
}

void SubscriberTable::setBookmark(SubscriberBookmark bookmark) {
    Q_EMIT Validate(RecordAction::Bookmark);
    requireOpen();
    dropPendingEdit();
    const int position = bookmark.isValid() ? positionOf(bookmark.rowId) : -1;
    // A failed jump leaves the cursor where it was, but a pending edit has already been dropped by
    // then.
    if (position < 0)
        throw AppError(ErrorNumber::InvalidBookmark,
                       QStringLiteral("Not a valid bookmark: the row it marks is not among the "
                                      "rows read."));
    makeCurrent(position);
}

int SubscriberTable::shownRowCount() const {
    return RecordCount() + (m_editing == Editing::AddNew ? 1 : 0);
}

// During AddNew this is the extra row after the loaded ones, during Edit the row the edit began
// on; otherwise it is the current row, or -1 when there is none.
int SubscriberTable::shownPosition() const {
    switch (m_editing) {
    case Editing::AddNew:
        return RecordCount();
    case Editing::Edit:
        return m_editPosition;
    case Editing::None:
        break;
    }
    return hasCurrent() ? m_position : -1;
}

QVariant SubscriberTable::shownValue(int position, int ordinal) const {
    if (ordinal < 0 || ordinal >= SubscriberFieldCount || position < 0 ||
        position >= shownRowCount())
        return {};
    // With 3 rows and an open AddNew, position 3 passes the range check but has no element in
    // m_rows, so it must be served from m_pending. During Edit the same test shows the unsaved
    // values on the edited row and the stored ones elsewhere.
    const bool pending = m_editing != Editing::None && position == shownPosition();
    const std::optional<QString>& value =
        pending ? m_pending[size_t(ordinal)] : m_rows[size_t(position)].values[size_t(ordinal)];
    return value ? QVariant(*value) : QVariant();
}

} // namespace quillon
