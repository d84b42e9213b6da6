/*
 * Lists the mails that wait in the outbox, or makes them all due at once. The entry point parses
 * the arguments and hands over to one of two actions, which first check that the outbox file
 * exists and then open it, for reading or for writing. Neither action sends anything. An outbox
 * that cannot be used ends with 1, bad usage with 2, and an absent or empty one is a normal answer
 * with 0.
 */
#include "OutboxCommand.h"

#include "LineText.h"

#include "core/AppError.h"
#include "store/Outbox.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>

namespace quillon {
namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

// "3d 04h", "2h 05m", "7m": as long as a glance needs.
QString ageText(qint64 seconds) {
    // A mail dated after now, as a clock set back can cause, counts as age 0 instead of giving
    // negative parts.
    seconds = std::max<qint64>(seconds, 0);
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    // Each form shows two units at most and drops the rest: 273900 seconds are 4565 minutes or 76
    // hours, shown as "3d 04h"; 7500 seconds give "2h 05m" and 59 seconds "0m". The second number
    // is padded to two digits.
    if (hours >= 24)
        return QStringLiteral("%1d %2h").arg(hours / 24).arg(hours % 24, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1m").arg(minutes);
}

// One line of the listing; controls in a reason or an address shown as "?".
QString printable(const QString& text) {
    return replacedControls(text, Controls::CcAndFormat, QLatin1Char('?'));
}

QString mailLine(const OutboxMail& mail, const QDateTime& now) {
    // A time that has already passed is shown as "now", since the mail is due whatever the exact
    // minute was.
    const QString next =
        mail.nextTry <= now
            ? QStringLiteral("now")
            : mail.nextTry.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QString reason = mail.lastReason.isEmpty() ? QStringLiteral("not tried yet") : mail.lastReason;
    // Put in front of whatever reason was chosen above, so the mark shows even when no reason is
    // stored.
    if (mail.uncertain)
        reason = QStringLiteral("uncertain: ") + reason;
    // One arg() call fills all the places in a single pass, so a "%1" inside a recipient or a
    // reason is printed and not replaced.
    return QStringLiteral("%1  %2  age %3  tries %4  next %5  %6")
        .arg(deliveryKindText(mail.kind), printable(mail.recipient), ageText(mail.date.secsTo(now)),
             QString::number(mail.tries), next, printable(reason));
}

int list(std::FILE* out, std::FILE* err) {
    const QString path = outboxPath();
    // Without a file nothing can be waiting, so this gives the same answer as an empty outbox
    // instead of an error from opening it.
    if (!QFile::exists(path)) {
        print(out, QStringLiteral("No mail waits in the outbox."));
        return 0;
    }
    try {
        const Outbox outbox(path, Outbox::Mode::Read);
        const std::vector<OutboxMail> mails = outbox.waiting();
        if (mails.empty()) {
            print(out, QStringLiteral("No mail waits in the outbox."));
            return 0;
        }
        print(out, QStringLiteral("%1 mail(s) wait in the outbox:").arg(mails.size()));
        // Taken once, so every line measures its age and its next try against the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        for (const OutboxMail& mail : mails)
            print(out, mailLine(mail, now));
        return 0;
    } catch (const AppError& error) {
        print(err, QStringLiteral("notify: ") + error.description());
        return 1;
    }
}

// Only changes when the mails are due; the sending is left to a running notify or its next start,
// as the message says.
int retryNow(std::FILE* out, std::FILE* err) {
    if (!QFile::exists(outboxPath())) {
        print(out, QStringLiteral("No mail waits in the outbox."));
        return 0;
    }
    try {
        Outbox outbox(outboxPath(), Outbox::Mode::Write);
        const qint64 due = outbox.makeAllDue();
        print(out, QStringLiteral("%1 mail(s) are due now: notify tries them within a minute, "
                                  "or at its next start.")
                       .arg(due));
        return 0;
    } catch (const AppError& error) {
        print(err, QStringLiteral("notify: ") + error.description());
        return 1;
    }
}

} // namespace

// Looks for the exact word anywhere in the arguments; the parser in runOutboxCommand then judges
// the rest.
bool asksForOutbox(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--outbox"));
}

QString outboxUsage() {
    return QStringLiteral(
        "  --outbox                   List the mails that wait to be tried again (kind,\n"
        "                             recipient, age, tries, next try, last reason); also while\n"
        "                             notify runs.\n"
        "  --outbox --retry-now       Make every waiting mail due: notify tries them within a\n"
        "                             minute.");
}

int runOutboxCommand(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    QCommandLineParser parser;
    const QCommandLineOption outboxOption(QStringLiteral("outbox"));
    const QCommandLineOption retryOption(QStringLiteral("retry-now"));
    parser.addOption(outboxOption);
    parser.addOption(retryOption);
    // Two failures share one message: when parse() succeeded, its error text is empty and a stray
    // word must be the cause. --help is not registered here, so it also ends with this usage text
    // and exit 2.
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        print(err, QStringLiteral("notify: ") +
                       (parser.errorText().isEmpty() ? QStringLiteral("unexpected argument")
                                                     : parser.errorText()) +
                       QStringLiteral("\nUsage:\n") + outboxUsage());
        return 2;
    }
    // Listing is the default; --outbox is registered only so that parse() accepts it.
    return parser.isSet(retryOption) ? retryNow(out, err) : list(out, err);
}

} // namespace quillon
