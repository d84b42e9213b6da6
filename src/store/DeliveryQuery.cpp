#include "DeliveryQuery.h"

#include "LedgerDatabase.h"

#include <QFile>

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

namespace quillon {
namespace {

using store::LedgerDatabase;
using store::LedgerStatement;

const QString ReadWhat = QStringLiteral("cannot read");

// Whether the writer has made its table yet (a new file is empty for a moment).
bool hasTable(LedgerDatabase& db) {
    LedgerStatement query = db.prepare(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'deliveries'", ReadWhat);
    return query.step(ReadWhat);
}

// The conditions of `filter` and their values, in order.
struct Conditions {
    QString where;
    std::vector<std::variant<QString, qint64>> values;

    void add(const char* condition, std::variant<QString, qint64> value) {
        where += where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
        where += QLatin1String(condition);
        values.push_back(std::move(value));
    }
    void bindTo(LedgerStatement& statement) const {
        int index = 1;
        for (const auto& value : values)
            std::visit([&](const auto& v) { statement.bind(index++, v); }, value);
    }
};

Conditions conditionsOf(const DeliveryFilter& filter) {
    Conditions conditions;
    if (!filter.subscriber.isEmpty())
        conditions.add("subscriber_key = ?", filter.subscriber.toUpper());
    if (filter.kind)
        conditions.add("kind = ?", deliveryKindText(*filter.kind));
    if (filter.outcome)
        conditions.add("outcome = ?", deliveryOutcomeText(*filter.outcome));
    if (filter.since.isValid())
        conditions.add("time >= ?", filter.since.toMSecsSinceEpoch());
    return conditions;
}

std::optional<DeliveryEntry> entryOf(const LedgerStatement& row) {
    const auto kind = deliveryKindFromText(row.text(1));
    const auto outcome = deliveryOutcomeFromText(row.text(5));
    auto messages = deliveryMessagesFromText(row.text(4));
    if (!kind || !outcome)
        return std::nullopt;
    return DeliveryEntry{QDateTime::fromMSecsSinceEpoch(row.number(0), Qt::UTC),
                         *kind,
                         row.text(2),
                         row.text(3),
                         messages ? std::move(*messages) : std::vector<DeliveryMessage>{},
                         *outcome,
                         row.text(6),
                         row.number(7)};
}

template <typename Value> qsizetype orderOf(std::span<const Value> all, Value value) {
    return std::find(all.begin(), all.end(), value) - all.begin();
}

} // namespace

DeliveryQuery::DeliveryQuery(QString path) : m_path(std::move(path)) {}

bool DeliveryQuery::exists() const {
    return QFile::exists(m_path);
}

std::vector<DeliveryEntry> DeliveryQuery::entries(const DeliveryFilter& filter) const {
    std::vector<DeliveryEntry> entries;
    if (!exists())
        return entries;
    LedgerDatabase db(m_path, LedgerDatabase::Mode::Read);
    if (!hasTable(db))
        return entries;
    const Conditions conditions = conditionsOf(filter);
    QString sql = QStringLiteral("SELECT time, kind, subscriber, recipient, messages, outcome, "
                                 "reason, id FROM deliveries") +
                  conditions.where + QStringLiteral(" ORDER BY time DESC, id DESC");
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    LedgerStatement query = db.prepare(sql.toUtf8().constData(), ReadWhat);
    conditions.bindTo(query);
    while (query.step(ReadWhat)) {
        // A row of a kind or outcome this program does not know (a newer one
        // wrote it) is left out rather than shown as something else.
        if (auto entry = entryOf(query))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

DeliverySummary DeliveryQuery::summary(const QDateTime& since, int topReasons) const {
    DeliverySummary summary;
    if (!exists())
        return summary;
    LedgerDatabase db(m_path, LedgerDatabase::Mode::Read);
    if (!hasTable(db))
        return summary;
    DeliveryFilter filter;
    filter.since = since;
    const Conditions conditions = conditionsOf(filter);

    const QString countSql = QStringLiteral("SELECT kind, outcome, count(*) FROM deliveries") +
                             conditions.where + QStringLiteral(" GROUP BY kind, outcome");
    LedgerStatement counts = db.prepare(countSql.toUtf8().constData(), ReadWhat);
    conditions.bindTo(counts);
    while (counts.step(ReadWhat)) {
        const auto kind = deliveryKindFromText(counts.text(0));
        const auto outcome = deliveryOutcomeFromText(counts.text(1));
        if (!kind || !outcome)
            continue;
        summary.counts.push_back({*kind, *outcome, counts.number(2)});
        summary.total += counts.number(2);
    }
    std::sort(summary.counts.begin(), summary.counts.end(), [](const auto& a, const auto& b) {
        return std::pair(orderOf(allDeliveryKinds(), a.kind),
                         orderOf(allDeliveryOutcomes(), a.outcome)) <
               std::pair(orderOf(allDeliveryKinds(), b.kind),
                         orderOf(allDeliveryOutcomes(), b.outcome));
    });

    Conditions failures = conditions;
    QStringList failureOutcomes;
    for (const DeliveryOutcome outcome : allDeliveryOutcomes()) {
        if (isDeliveryFailure(outcome))
            failureOutcomes.append(QLatin1Char('\'') + deliveryOutcomeText(outcome) +
                                   QLatin1Char('\''));
    }
    failures.where +=
        (failures.where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) +
        QStringLiteral("outcome IN (%1)").arg(failureOutcomes.join(u", "));
    const QString reasonSql =
        QStringLiteral("SELECT outcome, reason, count(*) AS n FROM deliveries") + failures.where +
        QStringLiteral(" GROUP BY outcome, reason ORDER BY n DESC, max(time) DESC LIMIT %1")
            .arg(std::max(topReasons, 0));
    LedgerStatement reasons = db.prepare(reasonSql.toUtf8().constData(), ReadWhat);
    failures.bindTo(reasons);
    while (reasons.step(ReadWhat)) {
        if (const auto outcome = deliveryOutcomeFromText(reasons.text(0)))
            summary.topFailureReasons.push_back({*outcome, reasons.text(1), reasons.number(2)});
    }
    return summary;
}

} // namespace quillon
