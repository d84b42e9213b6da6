#pragma once

// A thin owner of a SQLite connection and its prepared statements. Every value
// reaches SQL through a bound parameter; no statement text is ever built from
// input.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace quillon::bbs {

class SqlError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Statement final {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, std::int64_t(value)); }
    Statement& bind(int index, const QString& text);
    Statement& bindBlob(int index, const QByteArray& bytes);
    Statement& bindNull(int index);

    // Steps once: true while a row is at hand.
    bool next();
    // Runs a statement that returns no rows.
    void run();

    std::int64_t integer(int column) const;
    bool isNull(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

class Database final {
public:
    // Opens (creating when `create`) the file with WAL and a busy time-out, so
    // bbsctl and bbsd can work on it at the same time.
    Database(const QString& path, bool create);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql);
    Statement prepare(const char* sql) { return Statement(m_db, sql); }
    std::int64_t lastInsertId() const;
    int changes() const;
    // How long a statement waits for another writer before it fails as busy.
    void setBusyTimeout(std::chrono::milliseconds wait);
    // `size` bytes from `offset` of one BLOB value, read without loading the
    // rest of it (a short read at its end).
    QByteArray readBlob(const char* table, const char* column, std::int64_t rowid,
                        std::int64_t offset, int size);

private:
    sqlite3* m_db = nullptr;
};

// Takes the write lock at once (BEGIN IMMEDIATE), so numbering a new message
// cannot race another writer; rolls back unless committed.
class Transaction final {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& m_db;
    bool m_done = false;
};

} // namespace quillon::bbs
