/*
 * Reads the ledger by building SQL from a filter, over a read connection opened for each look and
 * closed at its end. The table's layout is chosen first, since it decides which column expressions
 * go into the SQL text. The filter then becomes a WHERE clause with its values kept apart, to be
 * bound as parameters. Rows come back with their stored codes beside the enum values, so a code
 * unknown here can still be shown. A missing file or table gives an empty result instead of an
 * error.
 */
#include "DeliveryQuery.h"

#include "LedgerDatabase.h"

#include <QFile>

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>
#include <variant>

namespace quillon {
namespace {

using store::LedgerDatabase;
using store::LedgerStatement;

const QString ReadWhat = QStringLiteral("cannot read");

// The columns of a layout as the queries read them: a ledger of the first
// layout reads as if migrated.
struct Layout {
    // These are SQL expressions pasted into the statement text as they stand, so they must be
    // constants of the program and never input.
    const char* lastTime;
    const char* count;
    const char* kind;
    const char* outcome;
    const char* subscriberKey;
};

constexpr Layout CurrentLayout{"last_time", "count", "kind", "outcome", "subscriber_key"};
// This layout has one time and no count, so the time serves as the last time too and each row
// counts as 1. The quillon_ functions are not built into SQLite: the connection must provide them
// before such a query is prepared.
constexpr Layout FirstLayout{"time", "1", "quillon_kind_code(kind)",
                             "quillon_outcome_code(outcome)", "quillon_subscriber_key(subscriber)"};

// A version above the current one is read with the current columns as well.
const Layout& layoutOf(LedgerDatabase& db) {
    return db.version() >= LedgerDatabase::CurrentVersion ? CurrentLayout : FirstLayout;
}

// The conditions of a filter and their values, in order.
struct Conditions {
    // Each question mark in the clause needs its value at the same place in the list, because
    // binding goes by position alone.
    QString where;
    std::vector<std::variant<QString, qint64>> values;

    // The conditions are joined by AND, so one that contains an OR must bring its own parentheses.
    void add(const QString& condition, std::vector<std::variant<QString, qint64>> more) {
        where += where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
        where += condition;
        values.insert(values.end(), more.begin(), more.end());
    }
    // Numbers the parameters from 1, as SQLite does, and leaves the conditions unchanged, so
    // summary() can use the same ones for two statements. The visit picks the text or the integer
    // form of bind().
    void bindTo(LedgerStatement& statement) const {
        int index = 1;
        for (const auto& value : values)
            std::visit([&](const auto& v) { statement.bind(index++, v); }, value);
    }
};

QString column(const char* expression, const char* condition) {
    return QLatin1String(expression) + QLatin1String(condition);
}

Conditions conditionsOf(const DeliveryFilter& filter, const Layout& layout) {
    Conditions conditions;
    // A name of nothing but blanks has an empty key and sets no condition, so it does not select
    // the mails to the operator.
    if (!deliverySubscriberKey(filter.subscriber).isEmpty())
        conditions.add(column(layout.subscriberKey, " = ?"),
                       {deliverySubscriberKey(filter.subscriber)});
    if (filter.kind)
        conditions.add(column(layout.kind, " = ?"), {deliveryKindCode(*filter.kind)});
    if (filter.outcome)
        conditions.add(column(layout.outcome, " = ?"), {deliveryOutcomeCode(*filter.outcome)});
    // The bound is inclusive and tests the last time, so an entry first made earlier but repeated
    // since then is found.
    if (filter.since.isValid())
        conditions.add(column(layout.lastTime, " >= ?"), {filter.since.toMSecsSinceEpoch()});
    if (filter.after) {
        // The first part lets the index of the last time find the place.
        const qint64 last = filter.after->lastTime.toMSecsSinceEpoch();
        // Must agree with the ORDER BY of entries(), or pages would skip or repeat rows. After
        // last time 5000 and id 12, the row with 5000 and id 11 follows, and so does every row of
        // 4999; ids 12 and 13 at 5000 do not.
        conditions.add(
            QStringLiteral("%1 <= ? AND (%1 < ? OR id < ?)").arg(QLatin1String(layout.lastTime)),
            {last, last, filter.after->id});
    }
    return conditions;
}

QDateTime timeOf(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// The numbers are positions in the SELECT list of entries(), so both must change together.
DeliveryEntry entryOf(const LedgerStatement& row) {
    auto messages = deliveryMessagesFromText(row.text(4));
    DeliveryEntry entry;
    entry.time = timeOf(row.number(0));
    entry.kindCode = row.text(1);
    entry.kind = deliveryKindFromCode(entry.kindCode).value_or(DeliveryKind::Unknown);
    entry.subscriber = row.text(2);
    entry.recipient = row.text(3);
    // A message list that cannot be parsed costs only the list; the entry is still returned.
    entry.messages = messages ? std::move(*messages) : std::vector<DeliveryMessage>{};
    entry.outcomeCode = row.text(5);
    entry.outcome = deliveryOutcomeFromCode(entry.outcomeCode).value_or(DeliveryOutcome::Unknown);
    entry.reason = row.text(6);
    entry.id = row.number(7);
    entry.count = row.number(8);
    entry.lastTime = timeOf(row.number(9));
    return entry;
}

// A value not in the list gets the list's size: with nine known kinds at 0 to 8, Unknown gets 9
// and sorts after them.
template <typename Value> qsizetype orderOf(std::span<const Value> all, Value value) {
    return std::find(all.begin(), all.end(), value) - all.begin();
}

// Unknown codes share one position, so the code itself puts them in a fixed order.
auto sortKeyOf(const DeliveryCount& count) {
    return std::tuple(orderOf(allDeliveryKinds(), count.kind), count.kindCode,
                      orderOf(allDeliveryOutcomes(), count.outcome), count.outcomeCode);
}

std::vector<DeliveryCount> countsOf(LedgerDatabase& db, const Layout& layout,
                                    const Conditions& conditions) {
    // Sums the counts instead of counting rows: two rows with counts 1 and 33 give 34. Grouping is
    // by the stored codes, which keeps two different unknown codes apart.
    const QString sql = QStringLiteral("SELECT %1, %2, sum(%3) FROM deliveries")
                            .arg(QLatin1String(layout.kind), QLatin1String(layout.outcome),
                                 QLatin1String(layout.count)) +
                        conditions.where + QStringLiteral(" GROUP BY 1, 2");
    LedgerStatement query = db.prepare(sql.toUtf8().constData(), ReadWhat);
    conditions.bindTo(query);
    std::vector<DeliveryCount> counts;
    while (query.step(ReadWhat)) {
        const QString kindCode = query.text(0);
        const QString outcomeCode = query.text(1);
        counts.push_back({deliveryKindFromCode(kindCode).value_or(DeliveryKind::Unknown),
                          deliveryOutcomeFromCode(outcomeCode).value_or(DeliveryOutcome::Unknown),
                          query.number(2), kindCode, outcomeCode});
    }
    std::sort(counts.begin(), counts.end(),
              [](const auto& a, const auto& b) { return sortKeyOf(a) < sortKeyOf(b); });
    return counts;
}

// The conditions are taken by value because the restriction to failures is added to this copy; the
// caller's stay as they were.
std::vector<FailureReason> failureReasonsOf(LedgerDatabase& db, const Layout& layout,
                                            Conditions conditions, int topReasons) {
    QStringList marks;
    std::vector<std::variant<QString, qint64>> codes;
    for (const DeliveryOutcome outcome : allDeliveryOutcomes()) {
        if (isDeliveryFailure(outcome)) {
            // One mark per failure outcome, so three of them make "IN (?, ?, ?)" with three codes
            // to bind.
            marks.append(QStringLiteral("?"));
            codes.emplace_back(deliveryOutcomeCode(outcome));
        }
    }
    conditions.add(column(layout.outcome, " IN (") + marks.join(u", ") + QLatin1Char(')'), codes);
    // Equally frequent reasons are ordered by which was seen last. SQLite reads a negative LIMIT
    // as no limit, so a negative topReasons is raised to 0 and gives no reasons.
    const QString sql = QStringLiteral("SELECT %1, reason, sum(%2) AS n FROM deliveries")
                            .arg(QLatin1String(layout.outcome), QLatin1String(layout.count)) +
                        conditions.where +
                        QStringLiteral(" GROUP BY 1, reason ORDER BY n DESC, max(%1) DESC LIMIT %2")
                            .arg(QLatin1String(layout.lastTime))
                            .arg(std::max(topReasons, 0));
    LedgerStatement query = db.prepare(sql.toUtf8().constData(), ReadWhat);
    conditions.bindTo(query);
    std::vector<FailureReason> reasons;
    while (query.step(ReadWhat)) {
        if (const auto outcome = deliveryOutcomeFromCode(query.text(0)))
            reasons.push_back({*outcome, query.text(1), query.number(2)});
    }
    return reasons;
}

} // namespace

DeliveryPosition positionOf(const DeliveryEntry& entry) {
    return {lastTimeOf(entry), entry.id};
}

QString shownKindText(const DeliveryCount& count) {
    return count.kind == DeliveryKind::Unknown ? count.kindCode : deliveryKindText(count.kind);
}

QString shownOutcomeText(const DeliveryCount& count) {
    return count.outcome == DeliveryOutcome::Unknown ? count.outcomeCode
                                                     : deliveryOutcomeText(count.outcome);
}

DeliveryQuery::DeliveryQuery(QString path) : m_path(std::move(path)) {}

bool DeliveryQuery::exists() const {
    return QFile::exists(m_path);
}

std::vector<DeliveryEntry> DeliveryQuery::entries(const DeliveryFilter& filter) const {
    std::vector<DeliveryEntry> entries;
    if (!exists())
        return entries;
    // Declared before the statement made from it, so the statement is destroyed first.
    LedgerDatabase db(m_path, LedgerDatabase::Mode::Read);
    if (!db.hasTable())
        return entries;
    const Layout& layout = layoutOf(db);
    const Conditions conditions = conditionsOf(filter, layout);
    // A kind or outcome this program does not know (a newer one wrote it) is
    // read as its code, never left out.
    QString sql = QStringLiteral("SELECT time, %1, subscriber, recipient, messages, %2, reason, "
                                 "id, %3, %4 FROM deliveries")
                      .arg(QLatin1String(layout.kind), QLatin1String(layout.outcome),
                           QLatin1String(layout.count), QLatin1String(layout.lastTime)) +
                  conditions.where +
                  QStringLiteral(" ORDER BY %1 DESC, id DESC").arg(QLatin1String(layout.lastTime));
    // Zero and negative limits both leave the clause out and return all matching entries.
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    LedgerStatement query = db.prepare(sql.toUtf8().constData(), ReadWhat);
    conditions.bindTo(query);
    while (query.step(ReadWhat))
        entries.push_back(entryOf(query));
    return entries;
}

// Both parts use the same start time, but the counts cover every outcome and the reasons only
// failures.
DeliverySummary DeliveryQuery::summary(const QDateTime& since, int topReasons) const {
    DeliverySummary summary;
    if (!exists())
        return summary;
    LedgerDatabase db(m_path, LedgerDatabase::Mode::Read);
    if (!db.hasTable())
        return summary;
    const Layout& layout = layoutOf(db);
    DeliveryFilter filter;
    filter.since = since;
    const Conditions conditions = conditionsOf(filter, layout);
    summary.counts = countsOf(db, layout, conditions);
    // Added up from the groups, so the total includes repeats and codes unknown here.
    for (const DeliveryCount& count : summary.counts)
        summary.total += count.count;
    summary.topFailureReasons = failureReasonsOf(db, layout, conditions, topReasons);
    return summary;
}

} // namespace quillon
