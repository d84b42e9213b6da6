#pragma once

#include <QSqlDatabase>
#include <QString>

struct sqlite3;

// How this module opens a subscriber database file through QtSql. Internal to
// the store: the table binding and the file's creation share it.
namespace quillon::store {

// A connection name no other QSqlDatabase connection of the process uses.
QString uniqueConnectionName(const char* purpose);

// Throws AppError (not a database) unless `path` starts like an SQLite file.
// Reads the first bytes only; the file is never written.
void checkSqliteHeader(const QString& path);

// Opens the existing file `path` shared and read-write, with the busy timeout,
// and registers the letter-case collation. Never creates the file. Throws
// AppError; the connection is then removed again.
QSqlDatabase openSqliteFile(const QString& connectionName, const QString& path, int busyTimeoutMs);

// Closes and forgets the connection. Every QSqlQuery on it must be gone.
void closeSqliteConnection(const QString& connectionName);

sqlite3* sqliteHandle(const QSqlDatabase& db);

// The SQLite extended result code of the connection's last failure.
int lastSqliteErrorCode(const QSqlDatabase& db);

// Throws the failure of a statement as AppError: busy, not a database, read-only,
// or the engine's own text. `what` says what the program was doing.
[[noreturn]] void throwDatabaseError(const QSqlDatabase& db, const QString& errorText,
                                     const QString& what);

} // namespace quillon::store
