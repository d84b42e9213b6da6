#pragma once

#include "DeliveryEntry.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace quillon {

// Where a page of entries ended: the next page starts after it.
struct DeliveryPosition {
    QDateTime lastTime;
    qint64 id = 0;
};

// Which entries a look at the ledger wants; every part left empty matches all.
struct DeliveryFilter {
    QString subscriber; // however typed: see deliverySubscriberKey
    std::optional<DeliveryKind> kind;
    std::optional<DeliveryOutcome> outcome;
    QDateTime since; // invalid: from the first entry; compared with the last time
    int limit = 0;   // 0: no limit
    // Only the entries that come after this one, newest first.
    std::optional<DeliveryPosition> after;
};

// The position of `entry` read back, for DeliveryFilter::after.
DeliveryPosition positionOf(const DeliveryEntry& entry);

struct DeliveryCount {
    DeliveryKind kind;
    DeliveryOutcome outcome;
    qint64 count;
    // The stored codes: what a kind or outcome unknown here is shown as.
    QString kindCode = {};
    QString outcomeCode = {};
};

// The text a count shows for its kind and its outcome.
QString shownKindText(const DeliveryCount& count);
QString shownOutcomeText(const DeliveryCount& count);

struct FailureReason {
    DeliveryOutcome outcome;
    QString reason;
    qint64 count;
};

struct DeliverySummary {
    // Decisions, each repeat counted.
    qint64 total = 0;
    // In the order of the kinds, then of the outcomes, codes unknown here last;
    // only those met.
    std::vector<DeliveryCount> counts;
    // The most frequent reasons of failures, the most frequent first.
    std::vector<FailureReason> topFailureReasons;
};

// The ledger as `notify --deliveries` and the Statistics window read it: opened
// read-only for each look, so it needs no instance lock and never waits for the
// program that writes it. A ledger not made yet reads as empty; one the writer
// has not migrated yet reads as it is. Throws AppError when the file cannot be
// read.
class DeliveryQuery final {
public:
    explicit DeliveryQuery(QString path);

    bool exists() const;
    // Newest (by last time) first.
    std::vector<DeliveryEntry> entries(const DeliveryFilter& filter) const;
    // All entries last seen since `since` (invalid: all).
    DeliverySummary summary(const QDateTime& since, int topReasons = 5) const;

private:
    QString m_path;
};

} // namespace quillon
