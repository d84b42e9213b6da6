#pragma once

#include "TestEnvironment.h"

#include "core/AppError.h"
#include "store/SubscriberRecord.h"

#include <QString>

#include <array>
#include <optional>
#include <utility>

struct sqlite3;

namespace quillon::test {

using RawValues = std::array<std::optional<QString>, SubscriberFieldCount>;

// The error a call raises: number and description; number 0 when none.
template <typename Call> std::pair<int, QString> errorOf(Call&& call) {
    try {
        call();
    } catch (const AppError& error) {
        return {error.number(), error.description()};
    }
    return {0, {}};
}

// A plain SQLite connection to the file, as another program would open it:
// without the program's letter-case collation unless asked for.
class RawSqlite final {
public:
    enum class Collation { Missing, Registered };

    RawSqlite(const QString& path, Collation collation);
    ~RawSqlite();
    RawSqlite(const RawSqlite&) = delete;
    RawSqlite& operator=(const RawSqlite&) = delete;

    sqlite3* handle() const { return m_db; }
    // Runs statements; the SQLite result code.
    int exec(const QString& sql);
    // Inserts one row with the values given (none = NULL); the SQLite result code.
    int insert(const RawValues& values);
    // The first column of the first row of a query, as text.
    QString scalar(const QString& sql);
    QString errorText() const;

private:
    sqlite3* m_db = nullptr;
};

// A full row of valid values, with `name` as its Name.
RawValues validRawRow(const QString& name);

// The unix permission bits of a file.
int fileMode(const QString& path);

// The bytes of a file, or empty when unreadable.
QByteArray fileBytes(const QString& path);

void writeFile(const QString& path, const QByteArray& bytes);

} // namespace quillon::test
