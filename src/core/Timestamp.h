#pragma once

#include <QDateTime>
#include <QString>

namespace quillon {

// The general date-and-time text of the system locale: the short date, one blank
// and the long time with seconds (12/14/98 9:25:07 PM in US English). At exactly
// midnight the time is left out.
QString timestampText(const QDateTime& moment);

// timestampText() of the current local time.
QString currentTimestampText();

} // namespace quillon
