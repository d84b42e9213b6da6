/*
 * Stores decisions about mails as rows of an SQLite table, reached through one connection that
 * database() opens when first needed. A recorded entry gets its time and has its reason stripped
 * of credentials, then joins a queue in memory, and the queue is written oldest first, one
 * transaction per entry. An entry leaves the queue only after its commit, so a failed write keeps
 * it for the next record() or the destructor. After a failure the connection is dropped and the
 * next use opens a fresh one. Pruning uses the same connection but leaves the queue alone.
 */
#include "DeliveryLedger.h"

#include "DeliveryReason.h"
#include "LedgerDatabase.h"

#include "core/AppDirectory.h"
#include "core/ErrorNumbers.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QFile>

#include <optional>
#include <utility>

namespace quillon {
namespace {

using store::LedgerDatabase;

// Gives an exception that is not an AppError a form that record() and prune() can return, since
// neither lets one escape.
AppError unexpected() {
    return AppError(ErrorNumber::DatabaseEngineError,
                    QStringLiteral("Delivery ledger: unexpected failure"));
}

} // namespace

QString deliveryLedgerPath() {
    return applicationFilePath(QStringLiteral("deliveries.db"));
}

int ledgerDays(const SettingsStore& settings) {
    return int(Settings::integer(settings, Settings::Key::LedgerDays));
}

DeliveryLedger::DeliveryLedger(QString path, const SettingsStore* settings)
    : m_path(std::move(path)), m_settings(settings) {}

DeliveryLedger::~DeliveryLedger() {
    // What a full disk kept back is tried once more; if it still cannot be
    // written, only the ledger's history misses it.
    try {
        if (!m_unwritten.empty())
            writeUnwritten();
    } catch (...) {
    }
}

// Drops only the connection: entries still queued stay in memory, and the next call of database()
// opens the file again.
void DeliveryLedger::close() {
    m_db.reset();
}

LedgerDatabase& DeliveryLedger::database() {
    if (m_db)
        return *m_db;
    try {
        m_db = std::make_unique<LedgerDatabase>(m_path, LedgerDatabase::Mode::Write);
    } catch (const AppError& error) {
        // Only a file that is no database is moved away; any other error goes to the caller and
        // leaves the file where it is.
        if (error.number() != ErrorNumber::NotADatabase)
            throw;
        // Not a ledger (damaged, or another file of that name): kept aside for a
        // look, and a new ledger started.
        const QString aside =
            m_path + QStringLiteral(".unusable-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        // QFile::rename() does not overwrite, so an existing file of that name makes it fail, and
        // the original error is thrown on.
        if (!QFile::rename(m_path, aside))
            throw;
        // SQLite finds these two by the database's name, so left behind they would be taken as
        // belonging to the new ledger.
        QFile::remove(m_path + QStringLiteral("-wal"));
        QFile::remove(m_path + QStringLiteral("-shm"));
        m_db = std::make_unique<LedgerDatabase>(m_path, LedgerDatabase::Mode::Write);
    }
    return *m_db;
}

// Blank values may be among the result; cleanDeliveryReason() skips them.
QStringList secretSettingValues(const SettingsStore& settings) {
    QStringList secrets;
    for (const Settings::CatalogueEntry& entry : Settings::catalogue()) {
        if (entry.secret)
            secrets.append(
                settings.ReadSetting(QString(entry.section), QString(entry.key), QString()));
    }
    return secrets;
}

// Read again for each record, so a password changed while the program runs is looked for from the
// next entry on.
QStringList DeliveryLedger::secretSettings() const {
    return m_settings ? secretSettingValues(*m_settings) : QStringList();
}

LedgerWrite DeliveryLedger::record(DeliveryEntry entry, const QStringList& alsoSecret) noexcept {
    try {
        // Set before queueing, so an entry written late still carries the time of its decision.
        if (!entry.time.isValid())
            entry.time = QDateTime::currentDateTimeUtc();
        // Done before queueing too: the queue holds no raw reason, and repeatedEntry() compares
        // the reason in the form the rows have.
        entry.reason = cleanDeliveryReason(entry.reason, secretSettings() + alsoSecret);
        if (m_unwritten.size() >= MaxUnwritten)
            m_unwritten.pop_front();
        m_unwritten.push_back(std::move(entry));
        writeUnwritten();
        // Reached only when the whole queue is in the file, so the next failure counts as a first
        // one again.
        m_failing = false;
        return {true, std::nullopt};
    } catch (const AppError& error) {
        close();
        // The exchange returns the former state: the first failure in a row yields the error,
        // later ones an empty problem until a write succeeds.
        const bool first = !std::exchange(m_failing, true);
        return {false, first ? std::optional(error) : std::nullopt};
    } catch (...) {
        close();
        const bool first = !std::exchange(m_failing, true);
        return {false, first ? std::optional(unexpected()) : std::nullopt};
    }
}

namespace {

const QString WriteWhat = QStringLiteral("cannot write an entry");

// The ledger's entry that `entry` repeats: the last of its subscriber and kind,
// when it says the same of the same messages to the same address.
std::optional<qint64> repeatedEntry(LedgerDatabase& db, const DeliveryEntry& entry) {
    // Only the newest row is compared, not the whole history: the same decision about 0:5, then
    // 0:5,9, then 0:5 again gives three rows.
    store::LedgerStatement last =
        db.prepare("SELECT id, recipient, messages, outcome, reason FROM deliveries"
                   " WHERE subscriber_key = ? AND kind = ? ORDER BY last_time DESC, id DESC"
                   " LIMIT 1",
                   WriteWhat);
    last.bind(1, deliverySubscriberKey(entry.subscriber));
    last.bind(2, deliveryKindCode(entry.kind));
    if (!last.step(WriteWhat))
        return std::nullopt;
    const bool same =
        last.text(1) == entry.recipient && last.text(2) == deliveryMessagesText(entry.messages) &&
        last.text(3) == deliveryOutcomeCode(entry.outcome) && last.text(4) == entry.reason;
    return same ? std::optional(last.number(0)) : std::nullopt;
}

// Only the count and the last time change. The max() keeps the last time from going back: a row
// with count 3 and last time 5000, repeated at 4000, becomes count 4 and stays at 5000.
void countRepeat(LedgerDatabase& db, qint64 id, const DeliveryEntry& entry) {
    store::LedgerStatement update = db.prepare(
        "UPDATE deliveries SET count = count + 1, last_time = max(last_time, ?) WHERE id = ?",
        WriteWhat);
    update.bind(1, entry.time.toMSecsSinceEpoch());
    update.bind(2, id);
    update.step(WriteWhat);
}

void insertEntry(LedgerDatabase& db, const DeliveryEntry& entry) {
    store::LedgerStatement insert =
        db.prepare("INSERT INTO deliveries (time, last_time, count, kind, subscriber,"
                   " subscriber_key, recipient, messages, outcome, reason)"
                   " VALUES (?, ?, 1, ?, ?, ?, ?, ?, ?, ?)",
                   WriteWhat);
    insert.bind(1, entry.time.toMSecsSinceEpoch());
    insert.bind(2, entry.time.toMSecsSinceEpoch());
    insert.bind(3, deliveryKindCode(entry.kind));
    insert.bind(4, entry.subscriber);
    insert.bind(5, deliverySubscriberKey(entry.subscriber));
    insert.bind(6, entry.recipient);
    insert.bind(7, deliveryMessagesText(entry.messages));
    insert.bind(8, deliveryOutcomeCode(entry.outcome));
    insert.bind(9, entry.reason);
    insert.step(WriteWhat);
}

// One transaction, so that a repeat is counted once or not at all.
void writeEntry(LedgerDatabase& db, const DeliveryEntry& entry) {
    // IMMEDIATE takes the write lock before the lookup, so no other writer can change the row
    // between finding it and counting on it.
    db.exec("BEGIN IMMEDIATE", WriteWhat);
    try {
        // Outcomes that are not repeated decisions skip the lookup and get a row of their own each
        // time.
        const std::optional<qint64> repeated =
            isRepeatedDecision(entry.outcome) ? repeatedEntry(db, entry) : std::nullopt;
        if (repeated)
            countRepeat(db, *repeated, entry);
        else
            insertEntry(db, entry);
        db.exec("COMMIT", WriteWhat);
    } catch (...) {
        // Ends the open transaction, then passes the error on so that writeUnwritten() stops with
        // this entry still in front.
        db.rollback();
        throw;
    }
}

} // namespace

// If the second of three entries fails, the first is gone from the queue and the other two wait in
// their order.
void DeliveryLedger::writeUnwritten() {
    LedgerDatabase& db = database();
    while (!m_unwritten.empty()) {
        writeEntry(db, m_unwritten.front());
        m_unwritten.pop_front();
    }
}

LedgerPrune DeliveryLedger::prune(int days, const QDateTime& now) noexcept {
    // No ledger yet is nothing to prune: start-up writes no file of its own.
    if (!QFile::exists(m_path))
        return {0, std::nullopt};
    try {
        LedgerDatabase& db = database();
        const QString what = QStringLiteral("cannot remove old entries");
        store::LedgerStatement remove =
            db.prepare("DELETE FROM deliveries WHERE last_time < ?", what);
        // Goes by the last time, so an old decision that still repeats stays. With 30 days on 31
        // March, rows last seen before the same time on 1 March go.
        remove.bind(1, now.addDays(-days).toMSecsSinceEpoch());
        remove.step(what);
        // changes() reports the latest DELETE, INSERT or UPDATE of this connection, so nothing
        // else may write in between.
        store::LedgerStatement changes = db.prepare("SELECT changes()", what);
        changes.step(what);
        return {changes.number(0), std::nullopt};
    } catch (const AppError& error) {
        close();
        return {0, error};
    } catch (...) {
        close();
        return {0, unexpected()};
    }
}

} // namespace quillon
