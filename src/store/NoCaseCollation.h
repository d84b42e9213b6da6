#pragma once

#include <QSqlDatabase>

namespace quillon {

// Registers the subscriber names' letter-case collation (see NoCaseCompare.h) on
// an open SQLite connection. Every connection that changes the `Names` table
// needs it. Throws AppError when `db` is not an open SQLite connection.
void installNoCaseCollation(const QSqlDatabase& db);

} // namespace quillon
