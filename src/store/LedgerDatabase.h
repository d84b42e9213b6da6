#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// The delivery ledger's SQLite file, as its writer and its readers open it.
// Internal to the store.
namespace quillon::store {

class LedgerStatement;

class LedgerDatabase final {
public:
    enum class Mode {
        // Creates the file (mode 0600) and its table when missing; WAL.
        Write,
        // Never creates, changes or locks for writing; sees what writers committed.
        Read,
    };

    // The layout the writer makes: version 2 stores codes, a repeat count and
    // the last time; version 1 (texts, one row per decision) is migrated when
    // the writer opens it, and read as it is until then.
    static constexpr int CurrentVersion = 2;

    // Throws AppError when the file cannot be opened as the ledger.
    LedgerDatabase(const QString& path, Mode mode);
    ~LedgerDatabase();
    Q_DISABLE_COPY_MOVE(LedgerDatabase)

    // Throws AppError, `what` saying what was being done.
    void exec(const char* sql, const QString& what);
    LedgerStatement prepare(const char* sql, const QString& what);
    // Ends an open transaction without its changes; never throws.
    void rollback() noexcept;
    // The failure of the connection's last call as AppError.
    [[noreturn]] void fail(const QString& what) const;
    // SQLite's extended result code and text of the last failure.
    int lastErrorCode() const;
    QString lastErrorText() const;
    const QString& path() const { return m_path; }
    // Whether the writer has made the table yet (a new file is empty for a moment).
    bool hasTable();
    // The layout of the file: CurrentVersion, or 1 for a ledger not migrated yet.
    int version();

private:
    void createSchema();
    bool hasWriteAheadLog();
    void migrateFromVersion1();
    void registerFunctions();

    QString m_path;
    sqlite3* m_db = nullptr;
};

// One prepared statement; bind from 1, columns from 0.
class LedgerStatement final {
public:
    LedgerStatement(LedgerDatabase& db, sqlite3_stmt* statement);
    ~LedgerStatement();
    LedgerStatement(LedgerStatement&& other) noexcept;
    LedgerStatement& operator=(LedgerStatement&&) = delete;
    LedgerStatement(const LedgerStatement&) = delete;
    LedgerStatement& operator=(const LedgerStatement&) = delete;

    void bind(int index, const QString& text);
    void bind(int index, qint64 number);
    // Whether a row is there; throws AppError on a failure.
    bool step(const QString& what);
    void reset();

    QString text(int column) const;
    qint64 number(int column) const;

private:
    LedgerDatabase* m_db;
    sqlite3_stmt* m_statement;
};

} // namespace quillon::store
