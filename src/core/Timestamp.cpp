#include "Timestamp.h"

#include "Clock.h"

namespace quillon {
namespace {

bool isBlank(QChar c) {
    return c.isSpace();
}

// The locale's long time format without its time-zone field ("t"), together
// with the brackets or blanks that only served that field: "H:mm:ss (t)"
// becomes "H:mm:ss", "t HH:mm:ss" becomes "HH:mm:ss". Quoted text stays as it is.
QString longTimeWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) { // quoted text, '' being a quote
            const qsizetype end = format.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype last = end < 0 ? format.size() - 1 : end;
            out += format.mid(i, last - i + 1);
            i = last;
            continue;
        }
        if (c != QLatin1Char('t')) {
            out += c;
            continue;
        }
        while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t'))
            ++i;
        // Brackets around the zone alone go with it.
        while (!out.isEmpty() && isBlank(out.back()))
            out.chop(1);
        const bool bracketed =
            !out.isEmpty() && (out.back() == QLatin1Char('(') || out.back() == QLatin1Char('[') ||
                               out.back() == QChar(0xff08)); // （
        if (bracketed) {
            out.chop(1);
            qsizetype next = i + 1;
            while (next < format.size() && isBlank(format[next]))
                ++next;
            if (next < format.size() &&
                (format[next] == QLatin1Char(')') || format[next] == QLatin1Char(']') ||
                 format[next] == QChar(0xff09)))
                i = next;
        }
        while (!out.isEmpty() && isBlank(out.back()))
            out.chop(1);
        // A zone in front leaves the blanks that followed it.
        if (out.isEmpty()) {
            while (i + 1 < format.size() && isBlank(format[i + 1]))
                ++i;
        } else if (i + 1 < format.size() && !isBlank(format[i + 1])) {
            out += QLatin1Char(' ');
        }
    }
    return out.trimmed();
}

// Newer locale data puts a narrow no-break space before AM/PM; the texts this
// program writes use a plain blank.
QString withPlainBlanks(QString text) {
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

} // namespace

QString timestampText(const QDateTime& moment, const QLocale& locale) {
    const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() == QTime(0, 0))
        return withPlainBlanks(date);
    const QString time = locale.toString(moment.time(), longTimeWithoutZone(locale));
    return withPlainBlanks(date + QLatin1Char(' ') + time);
}

QString timestampText(const QDateTime& moment) {
    return timestampText(moment, QLocale::system());
}

QString currentTimestampText() {
    QDateTime now = Clock::current().now();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return timestampText(now);
}

} // namespace quillon
