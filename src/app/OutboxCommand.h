#pragma once

#include <QStringList>

#include <cstdio>

namespace quillon {

// Whether the arguments ask for `notify --outbox ...`.
bool asksForOutbox(const QStringList& arguments);

// `notify --outbox` lists the mails that wait (kind, recipient, age, tries,
// next try, last reason), reading the outbox read-only, also while notify
// runs; `notify --outbox --retry-now` makes every waiting mail due, so the
// running program's next pass (within a minute) tries them all. Exit 0, 1 when
// the outbox cannot be read or written, 2 for bad usage.
int runOutboxCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

// The lines of --help about it.
QString outboxUsage();

} // namespace quillon
