// P-ledger: what the delivery ledger costs the scan, and how fast it answers
// after months of running.
//   bench_delivery_ledger [--entries N] [--rows R] [--subscribers S] [--scan-us US]
// 1. Writes N entries one by one, as the engine does (each its own transaction,
//    the reason cleaned against the settings' passwords), and prints the time of
//    one beside the scan's time per subscriber: US microseconds when given, else what
//    `bench_engine_scan p1 --subscribers 50` reports in the same run.
// 2. Fills a ledger with R entries (default 10,000,000) of S subscribers
//    (default 3,000) over 90 days and prints its size per million entries.
// 3. On that ledger, beside a full scan of its table (the subscriber query made
//    to read every row): the query of `notify --deliveries --subscriber`, one
//    entry's write (a new one and a repeat), and the Deliveries page opening
//    (bench_deliveries_page, offscreen).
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

// The writes, the fill and the queries all build names here, so a name searched for later is
// spelled as the fill stored it.
QString subscriberName(int number) {
    return QStringLiteral("Subscriber Number %1").arg(number);
}

// Apart from the time, the entry depends only on the subscriber number, so two calls for one
// subscriber give the same recipient, messages and reason. Subscriber 7, for example, gets the
// pairs 0/107, 0/108 and 4/7.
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
    // The engine's bench runs as a separate process from the same build folder, and its time is
    // read back from the text it prints.
    QProcess scan;
    scan.start(bench::built(QStringLiteral("bench_engine_scan")),
               {QStringLiteral("p1"), QStringLiteral("--subscribers"), QStringLiteral("50"),
                QStringLiteral("--conferences"), QStringLiteral("5")});
    // Waits up to ten minutes. A program that cannot start also ends here, and the caller then
    // prints a hint in place of the comparison.
    if (!scan.waitForFinished(600000))
        return std::nullopt;
    const QString out = QString::fromLocal8Bit(scan.readAllStandardOutput());
    const auto match =
        QRegularExpression(QStringLiteral("engine scan:\\s+([0-9.]+) ms per subscriber"))
            .match(out);
    // A line such as "engine scan:  12.5 ms per subscriber" yields 12.5; output without such a
    // line yields no value, which is kept apart from a time of zero.
    return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
}

void writes(const QString& dir, int entries, std::optional<double> scanMs) {
    // Declared before the ledger that gets its address, so it is destroyed after it.
    SettingsStore settings(QDir(dir).filePath(QStringLiteral("settings.ini")), nullptr);
    // Gives the ledger a stored password to compare each reason with, so that the cleaning is part
    // of the measured time.
    settings.WriteSetting(QStringLiteral("Setup"), QStringLiteral("MailAuthPass"),
                          QStringLiteral("relay-password"));
    DeliveryLedger ledger(QDir(dir).filePath(QStringLiteral("writes.db")), &settings);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    ledger.record(sampleEntry(0, start)); // makes the file
    QElapsedTimer timer;
    // Started after the first record, so creating the file does not count towards the average.
    timer.start();
    int failed = 0;
    // Numbering starts at 1 because entry 0 is already written. Each entry has its own subscriber
    // and a time one millisecond after the one before, so none repeats an earlier decision.
    for (int i = 1; i <= entries; ++i)
        failed += ledger.record(sampleEntry(i, start.addMSecs(i))).written ? 0 : 1;
    const double perEntryMs = double(timer.nsecsElapsed()) / 1e6 / entries;
    std::printf("Writing: %d entries, one transaction each%s\n", entries,
                failed ? " (some failed!)" : "");
    // The rate is the inverse of the average: 0.4 ms an entry prints as 2500 entries per second.
    std::printf("  one entry:              %8.3f ms  (%.0f entries/second)\n", perEntryMs,
                1000.0 / perEntryMs);
    // Without a scan time there is nothing to divide by, so only the write time is reported.
    if (!scanMs) {
        std::printf(
            "  scan per subscriber:    (bench_engine_scan did not report; give --scan-us)\n");
        return;
    }
    std::printf("  scan per subscriber:    %8.3f ms  (bench_engine_scan p1)\n", *scanMs);
    // With 0.2 ms an entry and 10 ms of scan per subscriber the share prints as 2.00 %.
    std::printf(
        "  share of the scan:      %8.2f %%   (one entry per subscriber; goal: under 5 %%)\n",
        100.0 * perEntryMs / *scanMs);
}

// Prints the failing statement with SQLite's message, then frees that message, which SQLite
// allocated. Returning false lets callers chain calls with && and stop at the first failure.
bool exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "%s: %s\n", sql, message);
    sqlite3_free(message);
    return false;
}

// R entries over the last 90 days in time order, written in one transaction
// into the table and indexes the ledger made.
bool fill(const QString& path, int rows, int subscribers) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    // The UTF-8 texts are made once per subscriber instead of once per row. They must outlive the
    // insert loop, because they are bound as SQLITE_STATIC and SQLite keeps only the pointers.
    std::vector<QByteArray> names;
    std::vector<QByteArray> keys;
    std::vector<QByteArray> recipients;
    for (int s = 0; s < subscribers; ++s) {
        names.push_back(subscriberName(s).toUtf8());
        keys.push_back(deliverySubscriberKey(subscriberName(s)).toUtf8());
        recipients.push_back(QStringLiteral("subscriber%1@example.org").arg(s).toUtf8());
    }
    sqlite3_stmt* insert = nullptr;
    // A negative cache_size counts KiB, so this allows 256 MiB of pages. If a step of the chain
    // fails, the loop is skipped and the statement stays null, which sqlite3_finalize accepts.
    bool ok = exec(db, "PRAGMA cache_size = -262144") && exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO deliveries (time, last_time, count, kind, subscriber,"
                                 " subscriber_key, recipient, messages, outcome, reason)"
                                 " VALUES (?,?,?,?,?,?,?,?,?,?)",
                                 -1, &insert, nullptr) == SQLITE_OK;
    // The fixed seed gives the same sequence of subscribers in each run with the same arguments.
    QRandomGenerator random(42);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // 90 days are 7,776,000,000 ms, too many for 32 bits, so the product starts as a 64-bit value.
    const qint64 span = qint64(90) * 24 * 3600 * 1000;
    const char* outcomes[] = {"sent", "already_notified", "failed_transient", "sent",
                              "skipped_mail_notify_off"};
    char reason[64];
    for (int i = 0; ok && i < rows; ++i) {
        const int s = int(random.bounded(subscribers));
        const char* outcome = outcomes[i % 5];
        // Tells the repeated outcomes by letter: 'a' begins "already_notified" and 'k' is the
        // second letter of "skipped_mail_notify_off". No other outcome in the list matches, so two
        // rows in five are repeats.
        const bool repeated = outcome[0] == 'a' || outcome[1] == 'k';
        // Spreads the rows evenly: row 0 is 90 days old, and with 4 rows, row 1 is 22.5 days
        // later. Multiplying before dividing keeps the millisecond steps, and at ten million rows
        // the product still fits in 64 bits.
        const qint64 time = now - span + span * i / rows;
        const int length = std::snprintf(reason, sizeof reason, "250 2.0.0 Ok: queued as %d", i);
        // A repeat began an hour before its last time and has a count from 1 to 7 (row 8 gets 2).
        // Other rows have equal times and a count of 1.
        sqlite3_bind_int64(insert, 1, repeated ? time - 3600 * 1000 : time);
        sqlite3_bind_int64(insert, 2, time);
        sqlite3_bind_int64(insert, 3, repeated ? 1 + i % 7 : 1);
        sqlite3_bind_text(insert, 4, "notification", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, names[size_t(s)].constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, keys[size_t(s)].constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, recipients[size_t(s)].constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 8, "0:5,9 4:2", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 9, outcome, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 10, reason, length, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        // The reset readies the statement for the next row. It also comes before the reason
        // buffer, bound without a copy, is overwritten.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The checkpoint moves the pages of the write-ahead log into the main file, whose size the
    // caller reads next. After an earlier failure there is no COMMIT, and closing the connection
    // rolls the rows back.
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
                       "SELECT time, kind, subscriber, recipient, messages, outcome, reason, id,"
                       " count, last_time FROM deliveries NOT INDEXED WHERE subscriber_key = ?"
                       " ORDER BY last_time DESC, id DESC",
                       -1, &query, nullptr);
    const QByteArray key = deliverySubscriberKey(subscriber).toUtf8();
    // Opening and preparing stay outside the time; binding, reading and sorting are inside it.
    QElapsedTimer timer;
    timer.start();
    sqlite3_bind_text(query, 1, key.constData(), int(key.size()), SQLITE_STATIC);
    *found = 0;
    // Rows are only counted. The caller compares the count with what the indexed query returned.
    while (sqlite3_step(query) == SQLITE_ROW)
        ++*found;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_finalize(query);
    sqlite3_close(db);
    return ms;
}

// Takes a copy because it sorts. Of 9 values it returns the fifth, of an even number the upper of
// the middle two, and of none 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One entry's write on the large ledger: a new entry, and a repeat of the
// subscriber's last decision.
void bigWrites(const QString& path, int subscribers, double scanMs) {
    // Opened without settings, unlike the ledger in writes().
    DeliveryLedger ledger(path);
    QRandomGenerator random(11);
    std::vector<double> added;
    std::vector<double> repeated;
    QElapsedTimer timer;
    for (int i = 0; i < 101; ++i) {
        const int s = int(random.bounded(subscribers));
        DeliveryEntry entry = sampleEntry(s, QDateTime::currentDateTimeUtc());
        timer.restart();
        ledger.record(entry);
        added.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The changed outcome makes this a different decision from the one just added. It is
        // stored untimed, so that the next record, equal but for a time one hour later, measures a
        // repeat.
        entry.outcome = DeliveryOutcome::AlreadyNotified;
        ledger.record(entry); // the decision a repeat repeats
        entry.time = entry.time.addSecs(3600);
        timer.restart();
        ledger.record(entry);
        repeated.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("  one entry's write:      %8.3f ms  (median of 101; %.4f %% of the full scan; "
                "goal: under 1 %%)\n",
                median(added), 100.0 * median(added) / scanMs);
    std::printf("  one repeat's count:     %8.3f ms  (median of 101; %.4f %% of the full scan)\n",
                median(repeated), 100.0 * median(repeated) / scanMs);
}

// What bench_deliveries_page prints of the page opening on `path`.
QString pageOpening(const QString& path, const QStringList& more = {}) {
    QProcess page;
    page.start(bench::built(QStringLiteral("bench_deliveries_page")), QStringList{path} + more);
    // A failure is returned as text in place of the result, so the report goes on and shows the
    // reason.
    if (!page.waitForFinished(600000) || page.exitCode() != 0)
        return QStringLiteral("(bench_deliveries_page did not report: %1)")
            .arg(QString::fromLocal8Bit(page.readAllStandardError()).trimmed());
    return QString::fromLocal8Bit(page.readAllStandardOutput()).trimmed();
}

int queries(const QString& dir, int rows, int subscribers) {
    const QString path = QDir(dir).filePath(QStringLiteral("deliveries.db"));
    {
        // Lets the ledger create its table and indexes and store one entry. The block closes it
        // before fill() opens the file on its own connection.
        DeliveryLedger ledger(path);
        if (!ledger.record(sampleEntry(0, QDateTime::currentDateTimeUtc())).written)
            return 1;
    }
    QElapsedTimer timer;
    timer.start();
    // One entry is already stored, so one fewer is added to reach the requested total.
    if (!fill(path, rows - 1, subscribers))
        return 1;
    const double bytes = double(QFileInfo(path).size());
    std::printf("\nLedger: %d entries of %d subscribers, filled in %.1f s\n", rows, subscribers,
                double(timer.elapsed()) / 1000.0);
    std::printf("  file size:              %8.0f MB  (%.1f MB per million entries)\n", bytes / 1e6,
                bytes / 1e6 / (rows / 1e6));
    const DeliveryQuery ledger(path);
    std::vector<double> indexed;
    std::vector<double> scanned;
    qint64 rowsFound = 0;
    QRandomGenerator random(7);
    for (int i = 0; i < 9; ++i) {
        DeliveryFilter filter;
        // The lower-case name differs from the stored spelling, so the search has to match
        // regardless of letter case.
        filter.subscriber = subscriberName(int(random.bounded(subscribers))).toLower();
        timer.restart();
        const auto entries = ledger.entries(filter);
        indexed.push_back(double(timer.nsecsElapsed()) / 1e6);
        qint64 found = 0;
        scanned.push_back(fullScanMs(path, filter.subscriber, &found));
        // Both queries should find the same rows; a difference is printed but does not stop the
        // bench.
        if (found != qint64(entries.size()))
            std::printf("  (the two queries disagree: %lld against %zu rows)\n",
                        static_cast<long long>(found), entries.size());
        rowsFound += found;
    }
    const double scanMs = median(scanned);
    std::printf("  full scan of the table: %8.2f ms  (the subscriber query, NOT INDEXED; the "
                "reference)\n",
                scanMs);
    // With the default sizes a subscriber has about 3,333 rows. The lower bound on the divisor
    // prevents a division by zero.
    std::printf("  --subscriber NAME:      %8.2f ms  (median of 9; %lld rows each on average; "
                "%.0fx faster; goal: under 50 ms)\n",
                median(indexed), static_cast<long long>(rowsFound / 9),
                scanMs / std::max(median(indexed), 1e-6));
    // Runs after the query timings because it adds entries, which would change the row counts
    // compared above.
    bigWrites(path, subscribers, scanMs);
    std::printf("  Deliveries page:        %s  (goal: under 200 ms)\n",
                pageOpening(path).toUtf8().constData());
    std::printf("  ... filtered \"bounced\": %s  (an outcome the ledger does not hold)\n",
                pageOpening(path, {QStringLiteral("--outcome"), QStringLiteral("bounced")})
                    .toUtf8()
                    .constData());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int entries = bench::intArgument(args, QStringLiteral("--entries"), 5000);
    const int rows = bench::intArgument(args, QStringLiteral("--rows"), 10000000);
    const int subscribers = bench::intArgument(args, QStringLiteral("--subscribers"), 3000);
    // Microseconds on the command line become milliseconds here, so 1500 means 1.5 ms. With 0, the
    // default, the engine bench is run instead.
    const int scanMicros = bench::intArgument(args, QStringLiteral("--scan-us"), 0);
    // Holds both databases and is deleted with its contents when main returns.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const std::optional<double> scanMs =
        scanMicros > 0 ? std::optional(scanMicros / 1000.0) : scanMsPerSubscriber();
    writes(dir.path(), entries, scanMs);
    return queries(dir.path(), rows, subscribers);
}
