/*
 * Remembers in an SQLite file which messages a user was told of, which were forwarded, where the
 * copies went, and which bounces and login failures were met. The connection opens at first use
 * and is dropped after most database errors, so the next call starts with a new one. Sent and
 * forwarded rows go into sets in memory first and leave them only after a commit, so a failed
 * write is repeated with the next one. Lookups consult memory before the table where both exist.
 * Names pass through caseBlind() before they become part of a key.
 */
#include "SentIndex.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <set>
#include <utility>

namespace quillon {
namespace {

// Qt registers connections by name for the whole process, and adding a name twice replaces the
// earlier connection. A new number for each opening keeps a reopened index and a second SentIndex
// apart.
QString newConnectionName() {
    static QAtomicInteger<int> counter;
    return QStringLiteral("quillon-sent-index-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Callers that close the connection copy the error first, because the query or database it came
// from goes away with the connection.
[[noreturn]] void fail(const QString& what, const QSqlError& error) {
    throw AppError(ErrorNumber::DatabaseEngineError,
                   QStringLiteral("Notification record index: %1: %2").arg(what, error.text()));
}

// SQLite's "corrupt" and "not a database".
bool isDamaged(const QSqlError& error) {
    const QString code = error.nativeErrorCode();
    return code == QStringLiteral("11") || code == QStringLiteral("26");
}

// "Bob" and "BOB" share one row. Folding here covers letters beyond ASCII, which SQLite's own
// case-blind comparison does not, and lookup and insert must both use it or rows would not be
// found again.
QString caseBlind(const QString& name) {
    return name.toUpper();
}

} // namespace

// The named connection with its four prepared statements, kept together so that they are released
// together and in the right order.
struct SentIndex::Connection {
    QString name;
    QSqlDatabase db;
    QSqlQuery lookup;
    QSqlQuery insert;
    QSqlQuery forwardedLookup;
    QSqlQuery forwardedInsert;

    // Qt wants no query or database object left on a connection when removeDatabase() is called.
    // The queries therefore go first, then the database handle, and the name last.
    ~Connection() {
        lookup = QSqlQuery();
        insert = QSqlQuery();
        forwardedLookup = QSqlQuery();
        forwardedInsert = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
};

SentIndex::SentIndex(QString path) : m_path(std::move(path)) {}

SentIndex::~SentIndex() {
    // A program that ends after a full disk was freed keeps what it could not
    // write before; if it still cannot, the cost is one repeated mail.
    for (auto [insert, rows] : {std::pair{&Connection::insert, &m_unwrittenSent},
                                std::pair{&Connection::forwardedInsert, &m_unwrittenForwarded}}) {
        if (rows->empty())
            continue;
        // Caught for each set by itself: a failure with the sent rows still lets the forwarded
        // rows be tried, and no AppError leaves the destructor.
        try {
            write(connection().*insert, *rows);
        } catch (const AppError&) {
        }
    }
}

// Ends every reference taken from connection() and the prepared queries with it, so callers must
// fetch them again afterwards.
void SentIndex::close() {
    m_connection.reset();
}

// Gives a ready connection, or null when the file is damaged or no database; other failures throw.
// On each of these ways out the unfinished connection is destroyed, so the file is closed before
// the caller renames it.
std::unique_ptr<SentIndex::Connection> SentIndex::openConnection() {
    auto connection = std::make_unique<Connection>();
    connection->name = newConnectionName();
    connection->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection->name);
    connection->db.setDatabaseName(m_path);
    // Another process holding the file locked is waited for up to 5000 ms before a statement
    // fails.
    connection->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!connection->db.open())
        fail(QStringLiteral("open"), connection->db.lastError());
    QSqlQuery setup(connection->db);
    // SQLite opens a file without reading it, so this first statement is where a damaged file
    // shows. The primary key makes a repeated row impossible and serves as the index for the
    // lookups by name, conference and id.
    if (!setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sent (name TEXT NOT NULL, "
                                   "conference INTEGER NOT NULL, id INTEGER NOT NULL, "
                                   "PRIMARY KEY (name, conference, id)) WITHOUT ROWID"))) {
        const QSqlError error = setup.lastError();
        if (isDamaged(error))
            return nullptr;
        fail(QStringLiteral("create"), error);
    }
    if (!setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS forwarded (name TEXT NOT NULL, "
                                   "conference INTEGER NOT NULL, id INTEGER NOT NULL, "
                                   "PRIMARY KEY (name, conference, id)) WITHOUT ROWID")))
        fail(QStringLiteral("create"), setup.lastError());
    if (!setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS forward_attempts (name TEXT NOT "
                                   "NULL, conference INTEGER NOT NULL, id INTEGER NOT NULL, "
                                   "high_before INTEGER NOT NULL, "
                                   "PRIMARY KEY (name, conference, id)) WITHOUT ROWID")))
        fail(QStringLiteral("create"), setup.lastError());
    if (!setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS forwarded_copies (name TEXT NOT "
                                   "NULL, conference INTEGER NOT NULL, id INTEGER NOT NULL, "
                                   "source_conference INTEGER NOT NULL, source_id INTEGER NOT "
                                   "NULL, PRIMARY KEY (name, conference, id)) WITHOUT ROWID")) ||
        !setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS bounces (name TEXT NOT NULL, "
                                   "conference INTEGER NOT NULL, id INTEGER NOT NULL, "
                                   "PRIMARY KEY (name, conference, id)) WITHOUT ROWID")))
        fail(QStringLiteral("create"), setup.lastError());
    if (!setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS login_failures (name TEXT NOT "
                                   "NULL PRIMARY KEY, failed_scans INTEGER NOT NULL, "
                                   "first_failed INTEGER NOT NULL, last_named TEXT NOT NULL)")))
        fail(QStringLiteral("create"), setup.lastError());
    // Each record is written in the middle of a scan, on the window's thread:
    // with write-ahead logging and normal syncing a commit does not wait for
    // the disk. A power cut may then lose the last records, as it may lose the
    // last lines of sent.lst beside it; the file itself stays whole, and a
    // lost record costs no more than one repeated notification.
    if (!setup.exec(QStringLiteral("PRAGMA journal_mode = WAL")) ||
        !setup.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))
        fail(QStringLiteral("setup"), setup.lastError());
    setup.finish();
    connection->lookup = QSqlQuery(connection->db);
    connection->insert = QSqlQuery(connection->db);
    if (!connection->lookup.prepare(
            QStringLiteral("SELECT 1 FROM sent WHERE name = ? AND conference = ? AND id = ?")))
        fail(QStringLiteral("prepare"), connection->lookup.lastError());
    if (!connection->insert.prepare(
            QStringLiteral("INSERT OR IGNORE INTO sent (name, conference, id) VALUES (?, ?, ?)")))
        fail(QStringLiteral("prepare"), connection->insert.lastError());
    connection->forwardedLookup = QSqlQuery(connection->db);
    connection->forwardedInsert = QSqlQuery(connection->db);
    if (!connection->forwardedLookup.prepare(
            QStringLiteral("SELECT 1 FROM forwarded WHERE name = ? AND conference = ? AND id = ?")))
        fail(QStringLiteral("prepare"), connection->forwardedLookup.lastError());
    if (!connection->forwardedInsert.prepare(QStringLiteral(
            "INSERT OR IGNORE INTO forwarded (name, conference, id) VALUES (?, ?, ?)")))
        fail(QStringLiteral("prepare"), connection->forwardedInsert.lastError());
    return connection;
}

// Opens the index on demand and replaces an unusable file once. If that fails too, m_connection
// stays null and the next call starts over. The reference is good only until close().
SentIndex::Connection& SentIndex::connection() {
    if (m_connection)
        return *m_connection;
    m_connection = openConnection();
    if (!m_connection) {
        // A damaged index, or not ours: keep it aside for a look and start a new
        // one. Only repeated notifications can follow from that.
        const QString aside =
            m_path + QStringLiteral(".unusable-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        // QFile::rename() does not overwrite, so a file set aside earlier is kept. Without the
        // rename the second attempt would meet the same damaged file.
        if (!QFile::rename(m_path, aside)) {
            throw AppError(
                ErrorNumber::FileAccessError,
                QStringLiteral("Notification record index: cannot set aside %1").arg(m_path));
        }
        m_connection = openConnection();
        if (!m_connection) {
            throw AppError(
                ErrorNumber::DatabaseEngineError,
                QStringLiteral("Notification record index: cannot start %1").arg(m_path));
        }
    }
    return *m_connection;
}

// Returns the keys not yet recorded for this name, in their given order and each once. With (1,5),
// (1,5), (2,7) as input and (2,7) recorded, the result is (1,5).
std::vector<MessageKey> SentIndex::unannounced(const QString& name,
                                               const std::vector<MessageKey>& keys) {
    // Rows left over from a failed write get another chance before the lookups. If it fails again,
    // the check against m_unwrittenSent below still keeps them from being announced twice.
    if (!m_unwrittenSent.empty()) {
        try {
            write(connection().insert, m_unwrittenSent);
        } catch (const AppError&) {
            // Reported when it was first recorded; still kept in memory.
        }
    }
    // Taken only after the write above, because a failed write closes the connection and an
    // earlier reference would dangle.
    Connection& c = connection();
    const QString who = caseBlind(name);
    std::vector<MessageKey> fresh;
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    for (const MessageKey& key : keys) {
        if (!seen.insert({key.conference, key.id}).second)
            continue;
        if (m_unwrittenSent.count({who, key.conference, key.id}) != 0)
            continue;
        c.lookup.bindValue(0, who);
        c.lookup.bindValue(1, key.conference);
        c.lookup.bindValue(2, key.id);
        if (!c.lookup.exec()) {
            const QSqlError error = c.lookup.lastError();
            close();
            fail(QStringLiteral("read"), error);
        }
        const bool known = c.lookup.next();
        // Resets the statement, so it can be bound for the next key and holds no read lock on the
        // file meanwhile.
        c.lookup.finish();
        if (!known)
            fresh.push_back(key);
    }
    return fresh;
}

// The keys enter the memory set before the write, so an exception from here does not lose them:
// unannounced() already treats them as known, and the next write takes them along.
void SentIndex::record(const QString& name, const std::vector<MessageKey>& keys) {
    const QString who = caseBlind(name);
    for (const MessageKey& key : keys)
        m_unwrittenSent.insert({who, key.conference, key.id});
    write(connection().insert, m_unwrittenSent);
}

// Writes all rows in one transaction and empties the set only after the commit. On failure the set
// stays whole, and INSERT OR IGNORE makes repeating rows harmless. The insert query must belong to
// the current connection, and it is gone once close() has run.
void SentIndex::write(QSqlQuery& insert, Rows& rows) {
    QSqlDatabase& db = connection().db;
    if (!db.transaction()) {
        const QSqlError error = db.lastError();
        close();
        fail(QStringLiteral("write"), error);
    }
    for (const auto& [who, conference, id] : rows) {
        insert.bindValue(0, who);
        insert.bindValue(1, conference);
        insert.bindValue(2, id);
        if (!insert.exec()) {
            const QSqlError error = insert.lastError();
            db.rollback();
            close();
            fail(QStringLiteral("write"), error);
        }
    }
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        close();
        fail(QStringLiteral("write"), error);
    }
    rows.clear();
}

// Rows waiting for a successful write count as forwarded, so a failed write does not lead to a
// second copy in the same run.
bool SentIndex::wasForwarded(const QString& name, const MessageKey& key) {
    if (m_unwrittenForwarded.count({caseBlind(name), key.conference, key.id}) != 0)
        return true;
    QSqlQuery& lookup = connection().forwardedLookup;
    lookup.bindValue(0, caseBlind(name));
    lookup.bindValue(1, key.conference);
    lookup.bindValue(2, key.id);
    if (!lookup.exec()) {
        const QSqlError error = lookup.lastError();
        close();
        fail(QStringLiteral("read"), error);
    }
    const bool known = lookup.next();
    lookup.finish();
    return known;
}

void SentIndex::recordForwarded(const QString& name, const MessageKey& key) {
    const Row row{caseBlind(name), key.conference, key.id};
    m_unwrittenForwarded.insert(row);
    // Comes before the attempt is dropped: if this throws, the attempt is still there in memory
    // and in whatever was stored.
    write(connection().forwardedInsert, m_unwrittenForwarded);
    m_forwardAttempts.erase(row);
    try {
        runOnRow(QStringLiteral("DELETE FROM forward_attempts WHERE name = ? AND conference = ? "
                                "AND id = ?"),
                 row);
    } catch (const AppError&) {
        // A stale attempt costs only a look for a copy that is not there.
    }
}

// Notes highBefore before the outcome of a forward is known. A later attempt for the same message
// replaces the value, in memory as in the table.
void SentIndex::recordForwardAttempt(const QString& name, const MessageKey& key,
                                     std::int32_t highBefore) {
    const Row row{caseBlind(name), key.conference, key.id};
    m_forwardAttempts[row] = highBefore;
    try {
        runOnRow(QStringLiteral("INSERT OR REPLACE INTO forward_attempts (name, conference, id, "
                                "high_before) VALUES (?, ?, ?, ?)"),
                 row, {highBefore});
    } catch (const AppError&) {
        // Kept in memory: it serves this run, and the post goes ahead as before.
    }
}

// The value in memory wins, since it is there even when its table write failed. No value means no
// attempt is on record; a failed read throws instead.
std::optional<std::int32_t> SentIndex::forwardAttempt(const QString& name, const MessageKey& key) {
    const Row row{caseBlind(name), key.conference, key.id};
    if (const auto it = m_forwardAttempts.find(row); it != m_forwardAttempts.end())
        return it->second;
    QSqlQuery query = runOnRow(QStringLiteral("SELECT high_before FROM forward_attempts WHERE "
                                              "name = ? AND conference = ? AND id = ?"),
                               row);
    if (!query.next())
        return std::nullopt;
    return query.value(0).toInt();
}

// Keyed by the copy, not by the source, so that a copy's number leads back to the message it was
// made from. Nothing is kept in memory, so a failure reaches the caller.
void SentIndex::recordForwardedCopy(const QString& name, const ForwardedCopy& forwarded) {
    runOnRow(QStringLiteral("INSERT OR REPLACE INTO forwarded_copies (name, conference, id, "
                            "source_conference, source_id) VALUES (?, ?, ?, ?, ?)"),
             {caseBlind(name), forwarded.copy.conference, forwarded.copy.id},
             {forwarded.source.conference, forwarded.source.id});
}

// Goes downwards from just under the given number: with copies 10, 20 and 30, below 30 and limit 1
// give only 20.
std::vector<SentIndex::ForwardedCopy> SentIndex::forwardedCopiesBelow(const QString& name,
                                                                      std::int32_t conference,
                                                                      std::int32_t below,
                                                                      int limit) {
    // The bound values follow the order of the question marks. The third place of the row
    // therefore carries the upper bound here, not the id of a message, and the limit follows as
    // the extra value.
    QSqlQuery query = runOnRow(
        QStringLiteral("SELECT id, source_conference, source_id FROM forwarded_copies WHERE "
                       "name = ? AND conference = ? AND id < ? ORDER BY id DESC LIMIT ?"),
        {caseBlind(name), conference, below}, {limit});
    std::vector<ForwardedCopy> copies;
    while (query.next()) {
        copies.push_back({{conference, query.value(0).toInt()},
                          {query.value(1).toInt(), query.value(2).toInt()}});
    }
    return copies;
}

bool SentIndex::wasBounceRecorded(const QString& name, const MessageKey& bounce) {
    const Row row{caseBlind(name), bounce.conference, bounce.id};
    if (m_bounces.count(row) != 0)
        return true;
    return runOnRow(QStringLiteral("SELECT 1 FROM bounces WHERE name = ? AND conference = ? AND "
                                   "id = ?"),
                    row)
        .next();
}

void SentIndex::recordBounce(const QString& name, const MessageKey& bounce) {
    const Row row{caseBlind(name), bounce.conference, bounce.id};
    // Memory first: if the statement below throws, wasBounceRecorded() still answers true for the
    // rest of this run.
    m_bounces.insert(row);
    runOnRow(
        QStringLiteral("INSERT OR IGNORE INTO bounces (name, conference, id) VALUES (?, ?, ?)"),
        row);
}

// Loads the stored count once per name, then counts in memory and writes the result back. With 2
// failed scans stored, the call returns 3 and keeps the first date.
SentIndex::LoginFailures SentIndex::recordLoginFailure(const QString& name, const QDateTime& now) {
    const QString who = caseBlind(name);
    auto it = m_loginFailures.find(who);
    if (it == m_loginFailures.end()) {
        LoginFailures stored;
        try {
            QSqlQuery query(connection().db);
            query.prepare(QStringLiteral("SELECT failed_scans, first_failed, last_named FROM "
                                         "login_failures WHERE name = ?"));
            query.addBindValue(who);
            if (query.exec() && query.next()) {
                stored.failedScans = query.value(0).toInt();
                stored.firstFailed = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong());
                stored.lastNamed = QDate::fromString(query.value(2).toString(), Qt::ISODate);
            }
        } catch (const AppError&) {
            // Counted afresh from this scan on.
        }
        // Cached even when nothing could be read, so later failures in this run count on from here
        // without another read.
        it = m_loginFailures.emplace(who, stored).first;
    }
    LoginFailures& failures = it->second;
    // The old count is tested and then raised. Only a run that starts at 0, or has no valid date,
    // takes now as its beginning.
    if (failures.failedScans++ == 0 || !failures.firstFailed.isValid())
        failures.firstFailed = now;
    storeLoginFailures(who, failures);
    return failures;
}

// Belongs after recordLoginFailure(), which loads the stored count. For a name not in memory the
// map makes an entry with default values, and that entry would replace the stored row.
void SentIndex::recordLoginFailureNamed(const QString& name, QDate day) {
    const QString who = caseBlind(name);
    LoginFailures& failures = m_loginFailures[who];
    failures.lastNamed = day;
    storeLoginFailures(who, failures);
}

// The entry in memory goes first, so the count starts anew in this run whenever the stored row is
// gone or unreadable.
void SentIndex::clearLoginFailures(const QString& name) {
    const QString who = caseBlind(name);
    m_loginFailures.erase(who);
    try {
        QSqlQuery query(connection().db);
        query.prepare(QStringLiteral("DELETE FROM login_failures WHERE name = ?"));
        query.addBindValue(who);
        query.exec();
    } catch (const AppError&) {
        // A stale record only adds to the count of a later run of failures.
    }
}

// Replaces the whole row, so the caller passes the complete record and not just the changed field.
void SentIndex::storeLoginFailures(const QString& who, const LoginFailures& failures) {
    try {
        QSqlQuery query(connection().db);
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO login_failures (name, failed_scans, "
                                     "first_failed, last_named) VALUES (?, ?, ?, ?)"));
        query.addBindValue(who);
        query.addBindValue(failures.failedScans);
        query.addBindValue(failures.firstFailed.toMSecsSinceEpoch());
        query.addBindValue(failures.lastNamed.isValid() ? failures.lastNamed.toString(Qt::ISODate)
                                                        : QString(QLatin1String("")));
        query.exec();
    } catch (const AppError&) {
        // Kept in memory for this run.
    }
}

// Binds name, conference and id, then the extra values, so the SQL must have its question marks in
// that order. The returned query lives on the current connection and must be read before anything
// closes it.
QSqlQuery SentIndex::runOnRow(const QString& sql, const Row& row,
                              const std::vector<std::int32_t>& extra) {
    QSqlQuery query(connection().db);
    query.prepare(sql);
    query.addBindValue(std::get<0>(row));
    query.addBindValue(std::get<1>(row));
    query.addBindValue(std::get<2>(row));
    for (const std::int32_t value : extra)
        query.addBindValue(value);
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        // Lets go of the statement before close(), because the connection cannot be removed
        // cleanly while a query still uses it.
        query = QSqlQuery();
        close();
        fail(sql.startsWith(QLatin1String("SELECT")) ? QStringLiteral("read")
                                                     : QStringLiteral("write"),
             error);
    }
    return query;
}

} // namespace quillon
