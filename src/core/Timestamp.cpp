#include "Timestamp.h"

#include <QLocale>
#include <QRegularExpression>

namespace quillon {
namespace {

// Qt's long time format carries the time zone ("t"); the general form has none.
QString longTimeWithoutZone(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    format.replace(zone, QString());
    return format.trimmed();
}

// Newer locale data puts a narrow no-break space before AM/PM; the texts this
// program writes use a plain blank.
QString withPlainBlanks(QString text) {
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

} // namespace

QString timestampText(const QDateTime& moment) {
    const QLocale locale = QLocale::system();
    const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() == QTime(0, 0))
        return withPlainBlanks(date);
    const QString time = locale.toString(moment.time(), longTimeWithoutZone(locale));
    return withPlainBlanks(date + QLatin1Char(' ') + time);
}

QString currentTimestampText() {
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return timestampText(now);
}

} // namespace quillon
