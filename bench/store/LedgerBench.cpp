// P-ledger: what the delivery ledger costs the scan, and how fast it answers.
//   bench_delivery_ledger [--entries N] [--rows R] [--subscribers S] [--scan-us US]
// 1. Writes N entries one by one, as the engine does (each its own transaction,
//    the reason cleaned against the settings' passwords), and prints the time of
//    one beside the scan's time per subscriber: US microseconds when given, else what
//    `bench_engine_scan p1 --subscribers 50` reports in the same run.
// 2. Fills a ledger with R rows (default 1,000,000) of S subscribers and prints
//    the subscriber-filtered query of `notify --deliveries --subscriber` beside
//    the same query made to scan the whole table.
// Never fails on a time.

#include "BenchSupport.h"
#include "core/SettingsStore.h"
#include "store/DeliveryLedger.h"
#include "store/DeliveryQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace quillon;

namespace {

QString subscriberName(int number) {
    return QStringLiteral("Subscriber Number %1").arg(number);
}

DeliveryEntry sampleEntry(int subscriber, const QDateTime& time) {
    DeliveryEntry entry;
    entry.time = time;
    entry.kind = DeliveryKind::Notification;
    entry.subscriber = subscriberName(subscriber);
    entry.recipient = QStringLiteral("subscriber%1@example.org").arg(subscriber);
    entry.messages = {{0, 100 + subscriber % 50}, {0, 101 + subscriber % 50}, {4, 7}};
    entry.outcome = DeliveryOutcome::Sent;
    entry.reason = QStringLiteral("250 2.0.0 Ok: queued as 4F2A%1").arg(subscriber);
    return entry;
}

// What bench_engine_scan prints as the engine's time per subscriber.
std::optional<double> scanMsPerSubscriber() {
    QProcess scan;
    scan.start(bench::built(QStringLiteral("bench_engine_scan")),
               {QStringLiteral("p1"), QStringLiteral("--subscribers"), QStringLiteral("50"),
                QStringLiteral("--conferences"), QStringLiteral("5")});
    if (!scan.waitForFinished(600000))
        return std::nullopt;
    const QString out = QString::fromLocal8Bit(scan.readAllStandardOutput());
    const auto match =
        QRegularExpression(QStringLiteral("engine scan:\\s+([0-9.]+) ms per subscriber"))
            .match(out);
    return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
}

void writes(const QString& dir, int entries, std::optional<double> scanMs) {
    SettingsStore settings(QDir(dir).filePath(QStringLiteral("settings.ini")), nullptr);
    settings.WriteSetting(QStringLiteral("Setup"), QStringLiteral("MailAuthPass"),
                          QStringLiteral("relay-password"));
    DeliveryLedger ledger(QDir(dir).filePath(QStringLiteral("writes.db")), &settings);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    ledger.record(sampleEntry(0, start)); // makes the file
    QElapsedTimer timer;
    timer.start();
    int failed = 0;
    for (int i = 1; i <= entries; ++i)
        failed += ledger.record(sampleEntry(i, start.addMSecs(i))).written ? 0 : 1;
    const double perEntryMs = double(timer.nsecsElapsed()) / 1e6 / entries;
    std::printf("Writing: %d entries, one transaction each%s\n", entries,
                failed ? " (some failed!)" : "");
    std::printf("  one entry:              %8.3f ms  (%.0f entries/second)\n", perEntryMs,
                1000.0 / perEntryMs);
    if (!scanMs) {
        std::printf(
            "  scan per subscriber:    (bench_engine_scan did not report; give --scan-us)\n");
        return;
    }
    std::printf("  scan per subscriber:    %8.3f ms  (bench_engine_scan p1)\n", *scanMs);
    std::printf(
        "  share of the scan:      %8.2f %%   (one entry per subscriber; goal: under 5 %%)\n",
        100.0 * perEntryMs / *scanMs);
}

bool exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "%s: %s\n", sql, message);
    sqlite3_free(message);
    return false;
}

// R rows over the last 90 days, written in one transaction (the same table and
// indexes as the ledger made).
bool fill(const QString& path, int rows, int subscribers) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_stmt* insert = nullptr;
    bool ok = exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO deliveries (time, kind, subscriber, subscriber_key,"
                                 " recipient, messages, outcome, reason) VALUES (?,?,?,?,?,?,?,?)",
                                 -1, &insert, nullptr) == SQLITE_OK;
    QRandomGenerator random(42);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 span = qint64(90) * 24 * 3600 * 1000;
    const char* outcomes[] = {"sent", "already notified", "failed: transient", "sent"};
    for (int i = 0; ok && i < rows; ++i) {
        const int s = random.bounded(subscribers);
        const QByteArray name = subscriberName(s).toUtf8();
        const QByteArray key = subscriberName(s).toUpper().toUtf8();
        const QByteArray recipient = QStringLiteral("subscriber%1@example.org").arg(s).toUtf8();
        const QByteArray reason =
            QByteArrayLiteral("250 2.0.0 Ok: queued as ") + QByteArray::number(i);
        sqlite3_bind_int64(insert, 1, now - span + span * i / rows);
        sqlite3_bind_text(insert, 2, "notification", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, recipient.constData(), int(recipient.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, "0:5,9 4:2", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, outcomes[i % 4], -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 8, reason.constData(), int(reason.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && exec(db, "COMMIT") && exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return ok;
}

// The same query as the ledger's subscriber filter, made to read every row.
double fullScanMs(const QString& path, const QString& subscriber, qint64* found) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT time, kind, subscriber, recipient, messages, outcome, reason, id"
                       " FROM deliveries NOT INDEXED WHERE subscriber_key = ?"
                       " ORDER BY time DESC, id DESC",
                       -1, &query, nullptr);
    const QByteArray key = subscriber.toUpper().toUtf8();
    QElapsedTimer timer;
    timer.start();
    sqlite3_bind_text(query, 1, key.constData(), int(key.size()), SQLITE_STATIC);
    *found = 0;
    while (sqlite3_step(query) == SQLITE_ROW)
        ++*found;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_finalize(query);
    sqlite3_close(db);
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int queries(const QString& dir, int rows, int subscribers) {
    const QString path = QDir(dir).filePath(QStringLiteral("deliveries.db"));
    {
        DeliveryLedger ledger(path);
        if (!ledger.record(sampleEntry(0, QDateTime::currentDateTimeUtc())).written)
            return 1;
    }
    QElapsedTimer timer;
    timer.start();
    if (!fill(path, rows - 1, subscribers))
        return 1;
    std::printf("\nQuery: %d rows of %d subscribers (%.0f MB, filled in %.1f s)\n", rows,
                subscribers, double(QFileInfo(path).size()) / 1048576.0,
                double(timer.elapsed()) / 1000.0);
    const DeliveryQuery ledger(path);
    std::vector<double> indexed;
    std::vector<double> scanned;
    qint64 rowsFound = 0;
    QRandomGenerator random(7);
    for (int i = 0; i < 9; ++i) {
        DeliveryFilter filter;
        filter.subscriber = subscriberName(random.bounded(subscribers)).toLower();
        timer.restart();
        const auto entries = ledger.entries(filter);
        indexed.push_back(double(timer.nsecsElapsed()) / 1e6);
        qint64 found = 0;
        scanned.push_back(fullScanMs(path, filter.subscriber, &found));
        if (found != qint64(entries.size()))
            std::printf("  (the two queries disagree: %lld against %zu rows)\n",
                        static_cast<long long>(found), entries.size());
        rowsFound += found;
    }
    std::printf("  --subscriber NAME:      %8.2f ms  (median of 9; %lld rows each on average)\n",
                median(indexed), static_cast<long long>(rowsFound / 9));
    std::printf("  full scan of the table: %8.2f ms  (the same query, NOT INDEXED)\n",
                median(scanned));
    std::printf("  ratio:                  %8.0fx  (goal: the filtered query under 50 ms)\n",
                median(scanned) / std::max(median(indexed), 1e-6));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int entries = bench::intArgument(args, QStringLiteral("--entries"), 5000);
    const int rows = bench::intArgument(args, QStringLiteral("--rows"), 1000000);
    const int subscribers = bench::intArgument(args, QStringLiteral("--subscribers"), 10000);
    const int scanMicros = bench::intArgument(args, QStringLiteral("--scan-us"), 0);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const std::optional<double> scanMs =
        scanMicros > 0 ? std::optional(scanMicros / 1000.0) : scanMsPerSubscriber();
    writes(dir.path(), entries, scanMs);
    return queries(dir.path(), rows, subscribers);
}
