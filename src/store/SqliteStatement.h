#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sqlite3.h>

#include <functional>

namespace quillon {

// One prepared statement of a store that keeps its own sqlite3 connection; bind
// from 1, columns from 0. A failed step is handed to the store's `fail`, which
// throws, so a caller never reads a half-done step.
class SqliteStatement final {
public:
    using Failure = std::function<void(const QString& what)>;

    SqliteStatement(sqlite3_stmt* prepared, Failure fail)
        : m_statement(prepared), m_fail(std::move(fail)) {}
    ~SqliteStatement() { sqlite3_finalize(m_statement); }
    Q_DISABLE_COPY_MOVE(SqliteStatement)

    void bind(int index, const QString& text) {
        const QByteArray bytes = text.toUtf8();
        sqlite3_bind_text(m_statement, index, bytes.constData(), int(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 number) { sqlite3_bind_int64(m_statement, index, number); }
    void bindReal(int index, double number) { sqlite3_bind_double(m_statement, index, number); }

    // Whether a row is there.
    bool step() {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            m_fail(QStringLiteral("cannot write or read"));
        return false;
    }

    QString text(int column) const {
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)),
            sqlite3_column_bytes(m_statement, column));
    }
    qint64 number(int column) const { return sqlite3_column_int64(m_statement, column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }

private:
    sqlite3_stmt* m_statement;
    Failure m_fail;
};

} // namespace quillon
