#pragma once

#include <QStringList>

#include <cstdio>

namespace quillon {

// Whether the arguments ask for `notify --deliveries ...`.
bool asksForDeliveries(const QStringList& arguments);

// `notify --deliveries [--subscriber NAME] [--kind K] [--outcome O] [--since DATE] [--limit N]
// [--json]`
// and `notify --deliveries --summary [--since DATE] [--json]`: the delivery
// ledger read-only, without the instance lock. Exit 0, 1 when the ledger cannot
// be read, 2 for bad usage.
int runDeliveriesCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

// The lines of --help about it.
QString deliveriesUsage();

} // namespace quillon
