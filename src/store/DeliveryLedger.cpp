#include "DeliveryLedger.h"

#include "DeliveryReason.h"
#include "LedgerDatabase.h"

#include "core/AppDirectory.h"
#include "core/ErrorNumbers.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QFile>

#include <utility>

namespace quillon {
namespace {

using store::LedgerDatabase;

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

void DeliveryLedger::close() {
    m_db.reset();
}

LedgerDatabase& DeliveryLedger::database() {
    if (m_db)
        return *m_db;
    try {
        m_db = std::make_unique<LedgerDatabase>(m_path, LedgerDatabase::Mode::Write);
    } catch (const AppError& error) {
        if (error.number() != ErrorNumber::NotADatabase)
            throw;
        // Not a ledger (damaged, or another file of that name): kept aside for a
        // look, and a new ledger started.
        const QString aside =
            m_path + QStringLiteral(".unusable-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        if (!QFile::rename(m_path, aside))
            throw;
        QFile::remove(m_path + QStringLiteral("-wal"));
        QFile::remove(m_path + QStringLiteral("-shm"));
        m_db = std::make_unique<LedgerDatabase>(m_path, LedgerDatabase::Mode::Write);
    }
    return *m_db;
}

QStringList secretSettingValues(const SettingsStore& settings) {
    QStringList secrets;
    for (const Settings::CatalogueEntry& entry : Settings::catalogue()) {
        if (entry.secret)
            secrets.append(
                settings.ReadSetting(QString(entry.section), QString(entry.key), QString()));
    }
    return secrets;
}

QStringList DeliveryLedger::secretSettings() const {
    return m_settings ? secretSettingValues(*m_settings) : QStringList();
}

LedgerWrite DeliveryLedger::record(DeliveryEntry entry, const QStringList& alsoSecret) noexcept {
    try {
        if (!entry.time.isValid())
            entry.time = QDateTime::currentDateTimeUtc();
        entry.reason = cleanDeliveryReason(entry.reason, secretSettings() + alsoSecret);
        if (m_unwritten.size() >= MaxUnwritten)
            m_unwritten.pop_front();
        m_unwritten.push_back(std::move(entry));
        writeUnwritten();
        m_failing = false;
        return {true, std::nullopt};
    } catch (const AppError& error) {
        close();
        const bool first = !std::exchange(m_failing, true);
        return {false, first ? std::optional(error) : std::nullopt};
    } catch (...) {
        close();
        const bool first = !std::exchange(m_failing, true);
        return {false, first ? std::optional(unexpected()) : std::nullopt};
    }
}

void DeliveryLedger::writeUnwritten() {
    LedgerDatabase& db = database();
    const QString what = QStringLiteral("cannot write an entry");
    store::LedgerStatement insert =
        db.prepare("INSERT INTO deliveries (time, kind, subscriber, subscriber_key, recipient,"
                   " messages, outcome, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   what);
    while (!m_unwritten.empty()) {
        const DeliveryEntry& entry = m_unwritten.front();
        insert.bind(1, entry.time.toMSecsSinceEpoch());
        insert.bind(2, deliveryKindText(entry.kind));
        insert.bind(3, entry.subscriber);
        insert.bind(4, entry.subscriber.toUpper());
        insert.bind(5, entry.recipient);
        insert.bind(6, deliveryMessagesText(entry.messages));
        insert.bind(7, deliveryOutcomeText(entry.outcome));
        insert.bind(8, entry.reason);
        insert.step(what);
        insert.reset();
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
        store::LedgerStatement remove = db.prepare("DELETE FROM deliveries WHERE time < ?", what);
        remove.bind(1, now.addDays(-days).toMSecsSinceEpoch());
        remove.step(what);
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
