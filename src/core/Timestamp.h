#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace quillon {

// The general date-and-time text of a locale: the short date, one blank and the
// long time with seconds (12/14/98 9:25:07 PM in US English), without the time
// zone that the long time format of many locales carries. At exactly midnight
// the time is left out.
QString timestampText(const QDateTime& moment, const QLocale& locale);

// timestampText() in the system locale.
QString timestampText(const QDateTime& moment);

// timestampText() of the current local time (Clock::current()), to the second.
QString currentTimestampText();

} // namespace quillon
