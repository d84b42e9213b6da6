#pragma once

#include <QLatin1StringView>
#include <QString>

namespace quillon {

// The subscriber database file of the application directory.
inline constexpr QLatin1StringView SubscriberDatabaseFileName{"notify.mdb"};

// The file a binding's database name means: a relative name is taken inside the
// application directory (never the working directory), so the start-up check and
// every binding given "notify.mdb" mean the same file. Absolute names stay.
QString resolveSubscriberDatabasePath(const QString& databaseName);

// Creates "notify.mdb" in the application directory with the empty `Names` table
// and its unique index `Name`. Throws AppError when it cannot, also when a file of
// that name exists already (it is never overwritten).
void CreateSubscriberDatabase();

// The same at an explicit path (tools, tests, benchmarks).
void createSubscriberDatabaseFile(const QString& path);

// The start-up check: creates "notify.mdb" in the application directory when no
// file of that name is there, whatever the setting DataPath names. Returns true
// when it created the file. Throws AppError when creation fails.
bool EnsureSubscriberDatabase();

} // namespace quillon
