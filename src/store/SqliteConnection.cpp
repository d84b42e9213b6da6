/*
 * Opens SQLite files through QtSql and reaches past it to the raw sqlite3 handle for what QtSql
 * does not offer: registering a collation and reading extended result codes. A caller takes a name
 * from uniqueConnectionName, may test the file with checkSqliteHeader, then calls openSqliteFile,
 * which hands back a connection with the collation in place. The name is the key to the connection
 * in Qt's registry, and closeSqliteConnection takes it out again. Failures leave as AppError;
 * throwDatabaseError picks its number from the code SQLite last set on the connection.
 */
#include "SqliteConnection.h"

#include "NoCaseCollation.h"
#include "NoCaseCompare.h"
#include "core/AppError.h"
#include "core/ErrorNumbers.h"

#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QVariant>

#include <sqlite3.h>

#include <atomic>
#include <optional>

namespace quillon {

// SQLite keeps collations per connection, not in the file, so each new connection must register
// this one before a statement compares or sorts a column declared with it.
void installNoCaseCollation(const QSqlDatabase& db) {
    sqlite3* handle = store::sqliteHandle(db);
    // A closed database or a foreign driver gives a null handle; SQLITE_MISUSE then sends it down
    // the same error path as a refused registration.
    const int result =
        handle ? sqlite3_create_collation_v2(handle, NoCaseCollationName, SQLITE_UTF16_ALIGNED,
                                             nullptr, quillonNoCaseCollate, nullptr)
               : SQLITE_MISUSE;
    if (result != SQLITE_OK)
        throw AppError(ErrorNumber::DatabaseEngineError,
                       QStringLiteral("Cannot register the letter-case rule of subscriber names "
                                      "on the database connection: %1")
                           .arg(QString::fromUtf8(sqlite3_errstr(result))));
}

namespace store {
namespace {

// What kept `db` from opening the file at `path`, or nothing once it is open.
std::optional<QString> openExistingFile(QSqlDatabase& db, const QString& path, int busyTimeoutMs) {
    if (!db.isValid())
        return QStringLiteral("the SQLite driver of QtSql is missing");
    // A URI with mode=rw opens an existing file only: a file that vanished
    // is reported instead of being silently created empty.
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(QStringLiteral("mode=rw"));
    db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!db.open())
        return db.lastError().text();
    // Turned into text so that both kinds of failure return the same way and openSqliteFile can
    // remove the connection before it throws.
    try {
        installNoCaseCollation(db);
    } catch (const AppError& error) {
        return error.description();
    }
    return std::nullopt;
}

} // namespace

QString uniqueConnectionName(const char* purpose) {
    // One counter serves all purposes, so names differ even for equal purposes: a first call with
    // "table" gives quillon.store.table.1, a next one with "create" gives quillon.store.create.2.
    static std::atomic<quint64> sequence{0};
    return QStringLiteral("quillon.store.%1.%2")
        .arg(QLatin1StringView(purpose))
        .arg(sequence.fetch_add(1) + 1);
}

void checkSqliteHeader(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(ErrorNumber::DatabaseOpenFailed,
                       QStringLiteral("Cannot open the subscriber database %1: %2")
                           .arg(path, file.errorString()));
    // The length of 16 takes in the closing zero byte, which belongs to the header. An empty or
    // shorter file yields fewer bytes and so compares unequal.
    static const QByteArray magic("SQLite format 3\0", 16);
    if (file.read(magic.size()) != magic)
        throw AppError(ErrorNumber::NotADatabase,
                       QStringLiteral("The file %1 is not a subscriber database: it is not an "
                                      "SQLite database file (an Access database from the Windows "
                                      "program must be converted first). The file was left "
                                      "unchanged.")
                           .arg(path));
}

QSqlDatabase openSqliteFile(const QString& connectionName, const QString& path, int busyTimeoutMs) {
    // Declared outside the block so that the text outlives `db`: QtSql wants no QSqlDatabase copy
    // left when removeDatabase runs.
    std::optional<QString> failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        failure = openExistingFile(db, path, busyTimeoutMs);
        if (!failure)
            return db;
    }
    closeSqliteConnection(connectionName);
    throw AppError(
        ErrorNumber::DatabaseOpenFailed,
        QStringLiteral("Cannot open the subscriber database %1: %2").arg(path, *failure));
}

void closeSqliteConnection(const QString& connectionName) {
    {
        // The false keeps Qt from opening a closed connection just to fetch it. The block ends
        // this copy before the name is removed.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The variant holds the pointer itself, so its type is checked before the cast, and one
    // dereference yields the handle. The driver owns it; it ends with the connection.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

int lastSqliteErrorCode(const QSqlDatabase& db) {
    sqlite3* handle = sqliteHandle(db);
    return handle ? sqlite3_extended_errcode(handle) : SQLITE_ERROR;
}

void throwDatabaseError(const QSqlDatabase& db, const QString& errorText, const QString& what) {
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
    // SQLITE_BUSY. Without the mask such variants would fall to the default case.
    switch (lastSqliteErrorCode(db) & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw AppError(ErrorNumber::RecordLocked,
                       QStringLiteral("%1: the subscriber database is locked by another program "
                                      "and stayed locked longer than the wait allows. Nothing was "
                                      "changed; try again.")
                           .arg(what));
    case SQLITE_NOTADB:
        throw AppError(ErrorNumber::NotADatabase,
                       QStringLiteral("%1: the file is not an SQLite database.").arg(what));
    case SQLITE_READONLY:
        throw AppError(
            ErrorNumber::DatabaseEngineError,
            QStringLiteral("%1: the subscriber database is read-only (%2).").arg(what, errorText));
    default:
        throw AppError(ErrorNumber::DatabaseEngineError,
                       QStringLiteral("%1: %2").arg(what, errorText));
    }
}

} // namespace store
} // namespace quillon
