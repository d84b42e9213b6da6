// How fast the scan can walk the subscriber table and the subscription commands
// can find a subscriber by name, on a table of 100,000 rows. Prints rows (or
// searches) per second as items_per_second.
#include "core/AppError.h"
#include "store/NoCaseCollation.h"
#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <iostream>

using namespace quillon;

namespace {

constexpr int RowCount = 100000;
constexpr int SearchCount = 10000;

QString databasePath;

// The accented letter matters: SQLite's built-in NOCASE folds only ASCII, so an upper-case search
// for these names depends on the project's own collation.
QString subscriberName(int i) {
    return QStringLiteral("Abonné Nº %1").arg(i);
}

// Fills the table in one transaction; the binding would commit row by row.
void fill(const QString& path) {
    createSubscriberDatabaseFile(path);
    const QString connection = QStringLiteral("bench.fill");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            throw AppError(1, QStringLiteral("cannot open ") + path);
        // SQLite collations belong to a single connection, so this one gets its own before any row
        // goes in.
        installNoCaseCollation(db);
        db.transaction();
        QSqlQuery insert(db);
        insert.prepare(
            QStringLiteral("INSERT INTO Names (Name, Password, Email, Forward, Fwd_Mail) "
                           "VALUES (?, ?, ?, ?, ?)"));
        for (int i = 0; i < RowCount; ++i) {
            insert.bindValue(0, subscriberName(i));
            insert.bindValue(1, QStringLiteral("PASSWORD%1").arg(i % 1000));
            insert.bindValue(2, QStringLiteral("user%1@example.org").arg(i));
            // One subscriber in ten has forwarding set to "Yes".
            insert.bindValue(3, i % 10 == 0 ? QStringLiteral("Yes") : QStringLiteral("No"));
            insert.bindValue(4, QStringLiteral("fwd%1@example.net").arg(i));
            if (!insert.exec())
                throw AppError(1, QStringLiteral("cannot fill ") + path);
        }
        db.commit();
    }
    // The block above has already destroyed the query and the database handle. Qt warns about a
    // connection removed while still in use.
    QSqlDatabase::removeDatabase(connection);
}

void BM_Refresh(benchmark::State& state) {
    SubscriberTable table;
    table.setDatabaseName(databasePath);
    for (auto _ : state)
        table.Refresh();
    // Each refresh counts as the whole table, so the rate is in rows per second and compares with
    // the walk.
    state.SetItemsProcessed(state.iterations() * RowCount);
}

// The scan's walk: first row, copy the twelve fields, next, until the end.
void BM_WalkAllRows(benchmark::State& state) {
    SubscriberTable table;
    table.setDatabaseName(databasePath);
    table.Refresh();
    // Counts the rows really visited over all iterations, rather than assuming RowCount for each
    // walk.
    qint64 rows = 0;
    for (auto _ : state) {
        for (table.MoveFirst(); !table.Eof(); table.MoveNext()) {
            // Keeps the compiler from dropping a record that nothing else uses.
            benchmark::DoNotOptimize(table.currentRecord());
            ++rows;
        }
    }
    state.SetItemsProcessed(rows);
}

// The commands' search: a name in other letter case, found through the index.
void BM_FindByName(benchmark::State& state) {
    SubscriberTable table;
    table.setDatabaseName(databasePath);
    table.Refresh();
    // The names are built before the timed loop. 7919 shares no factor with 100,000, so the 10,000
    // searches hit different rows in scattered order: search 13 asks for row 2947.
    QStringList searches;
    for (int i = 0; i < SearchCount; ++i)
        searches << subscriberName(int((qint64(i) * 7919) % RowCount)).toUpper();
    for (auto _ : state) {
        for (const QString& name : searches) {
            table.FindFirst(name);
            // A miss marks the run as failed, since the speed of a search that finds nothing would
            // mislead.
            if (table.NoMatch())
                state.SkipWithError("a stored name was not found");
        }
    }
    state.SetItemsProcessed(state.iterations() * SearchCount);
}

BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAllRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindByName)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir directory;
    if (!directory.isValid())
        return 1;
    // Set before anything else uses it: the benchmark functions take no path and read this global.
    databasePath = QDir(directory.path()).filePath(QStringLiteral("notify.mdb"));
    try {
        // The table is filled once, before the library starts, so its cost is in none of the
        // results.
        fill(databasePath);
    } catch (const AppError& error) {
        std::cerr << error.description().toStdString() << '\n';
        return 1;
    }
    std::cout << "subscriber table of " << RowCount << " rows; " << SearchCount
              << " searches per FindByName iteration\n";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
