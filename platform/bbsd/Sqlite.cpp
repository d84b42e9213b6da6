/*
 * Ties SQLite handles to object lifetimes and turns failing open, prepare, bind, step and exec
 * calls into SqlError. A Statement is prepared on the connection, bound, then stepped with next();
 * its columns hold a row only while next() last returned true. Transaction sends its BEGIN, COMMIT
 * and ROLLBACK through Database::exec on that same connection. Statements must be gone before
 * their Database, because sqlite3_close refuses a connection that still has some. The connection
 * is opened without SQLite's mutex, so two threads must not use it at once.
 */
#include "Sqlite.h"

#include <QFile>

#include <algorithm>

#include <sqlite3.h>

namespace quillon::bbs {
namespace {

constexpr int BusyTimeoutMs = 5000;

// The message is that of the connection's latest failed call, so call this before anything else
// touches the connection.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw SqlError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

Statement::Statement(sqlite3* db, const char* sql) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

// Parameter indexes start at 1, while the column indexes of the readers start at 0.
Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement& Statement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as utf8 is gone once this returns.
    if (sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement& Statement::bindBlob(int index, const QByteArray& bytes) {
    // A zero-length blob must stay a blob, not become NULL.
    if (sqlite3_bind_blob(m_statement, index, bytes.isEmpty() ? "" : bytes.constData(),
                          int(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

bool Statement::next() {
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Everything else throws, including a lock still held by another writer when the busy time-out
    // ends.
    fail(m_db, "step");
}

void Statement::run() {
    while (next()) {
    }
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // Asked for after sqlite3_column_text, so the byte count is that of the UTF-8 form.
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
}

// NULL and a zero-length blob both come back empty; isNull() tells them apart.
QByteArray Statement::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

Database::Database(const QString& path, bool create) {
    const int flags =
        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle; its message is copied before the close frees it.
        const std::string why = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqlError("open " + path.toStdString() + ": " + why);
    }
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    exec("PRAGMA journal_mode=WAL");
    // Foreign keys are a setting of the connection, not of the file, so each open repeats this.
    exec("PRAGMA foreign_keys=ON");
    exec("PRAGMA synchronous=NORMAL");
}

void Database::setBusyTimeout(std::chrono::milliseconds wait) {
    sqlite3_busy_timeout(m_db, int(wait.count()));
}

Database::~Database() {
    sqlite3_close(m_db);
}

void Database::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "unknown error";
        sqlite3_free(error);
        throw SqlError(why);
    }
}

std::int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const {
    return sqlite3_changes(m_db);
}

QByteArray Database::readBlob(const char* table, const char* column, std::int64_t rowid,
                              std::int64_t offset, int size) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(m_db, "main", table, column, rowid, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        fail(m_db, "blob_open");
    }
    const std::int64_t length = sqlite3_blob_bytes(blob);
    // Clamps the read to the value: with length 100, offset 90 and size 20 it reads 10 bytes; with
    // offset 120 it reads none and returns an empty array.
    const int n = int(std::max<std::int64_t>(0, std::min<std::int64_t>(size, length - offset)));
    QByteArray bytes(n, '\0');
    const int rc = n > 0 ? sqlite3_blob_read(blob, bytes.data(), n, int(offset)) : SQLITE_OK;
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK)
        fail(m_db, "blob_read");
    return bytes;
}

Transaction::Transaction(Database& db) : m_db(db) {
    m_db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!m_done) {
        // An exception leaving a destructor would end the program, so a failed ROLLBACK is
        // swallowed.
        try {
            m_db.exec("ROLLBACK");
        } catch (const SqlError&) {
        }
    }
}

void Transaction::commit() {
    m_db.exec("COMMIT");
    // Reached only when COMMIT succeeded; if it throws, the destructor still rolls back.
    m_done = true;
}

} // namespace quillon::bbs
