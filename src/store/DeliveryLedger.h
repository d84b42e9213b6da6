#pragma once

#include "DeliveryEntry.h"

#include "core/AppError.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

namespace quillon {

class SettingsStore;

namespace store {
class LedgerDatabase;
}

// "deliveries.db" of the application directory.
QString deliveryLedgerPath();

// How many days the ledger keeps its entries: the setting Setup/LedgerDays
// (its range is the catalogue's).
int ledgerDays(const SettingsStore& settings);

// What became of one record: whether the entry reached the file, and, the first
// time in a row that one does not, why. Entries that did not are kept and
// written, in their order, before the next entry that can be.
struct LedgerWrite {
    bool written = false;
    std::optional<AppError> problem;
};

struct LedgerPrune {
    qint64 removed = 0;
    std::optional<AppError> problem;
};

// The values of the catalogue's secret settings as stored now: what a reason
// must never show.
QStringList secretSettingValues(const SettingsStore& settings);

// The delivery ledger as the engine writes it: one row per mail it decided
// about, each entry its own transaction, in an SQLite file beside the sent
// index (write-ahead log, so `notify --deliveries` and the Statistics window
// read while a scan writes). Nothing here throws: a ledger that cannot be
// written must never stop a scan.
class DeliveryLedger final {
public:
    // At most this many unwritten entries are kept; older ones are dropped first.
    static constexpr std::size_t MaxUnwritten = 10000;

    // `settings` (may be null) names the passwords no reason may hold.
    explicit DeliveryLedger(QString path, const SettingsStore* settings = nullptr);
    ~DeliveryLedger();
    Q_DISABLE_COPY_MOVE(DeliveryLedger)

    // Records `entry` with its reason cleaned of credentials: the passwords of
    // the settings and `alsoSecret` (a subscriber's password, say).
    LedgerWrite record(DeliveryEntry entry, const QStringList& alsoSecret = {}) noexcept;

    // Removes the entries older than `days` before `now`: at start-up.
    LedgerPrune prune(int days, const QDateTime& now = QDateTime::currentDateTimeUtc()) noexcept;

    // Entries recorded but not yet in the file.
    std::size_t unwritten() const { return m_unwritten.size(); }
    const QString& path() const { return m_path; }

    // Lets go of the file (opened again on the next write).
    void close();

private:
    store::LedgerDatabase& database();
    void writeUnwritten();
    QStringList secretSettings() const;

    QString m_path;
    const SettingsStore* m_settings;
    std::unique_ptr<store::LedgerDatabase> m_db;
    std::deque<DeliveryEntry> m_unwritten;
    bool m_failing = false;
};

} // namespace quillon
