#pragma once

#include "DeliveryEntry.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace quillon {

// Which entries a look at the ledger wants; every part left empty matches all.
struct DeliveryFilter {
    QString subscriber; // letter case ignored
    std::optional<DeliveryKind> kind;
    std::optional<DeliveryOutcome> outcome;
    QDateTime since; // invalid: from the first entry
    int limit = 0;   // 0: no limit
};

struct DeliveryCount {
    DeliveryKind kind;
    DeliveryOutcome outcome;
    qint64 count;
};

struct FailureReason {
    DeliveryOutcome outcome;
    QString reason;
    qint64 count;
};

struct DeliverySummary {
    qint64 total = 0;
    // In the order of the kinds, then of the outcomes; only those met.
    std::vector<DeliveryCount> counts;
    // The most frequent reasons of failures, the most frequent first.
    std::vector<FailureReason> topFailureReasons;
};

// The ledger as `notify --deliveries` and the Statistics window read it: opened
// read-only for each look, so it needs no instance lock and never waits for the
// program that writes it. A ledger not made yet reads as empty. Throws AppError
// when the file cannot be read.
class DeliveryQuery final {
public:
    explicit DeliveryQuery(QString path);

    bool exists() const;
    // Newest first.
    std::vector<DeliveryEntry> entries(const DeliveryFilter& filter) const;
    // All entries since `since` (invalid: all).
    DeliverySummary summary(const QDateTime& since, int topReasons = 5) const;

private:
    QString m_path;
};

} // namespace quillon
