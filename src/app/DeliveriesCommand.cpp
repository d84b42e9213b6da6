/*
 * Answers questions about the delivery ledger on the command line, as a table for people or as
 * JSON for scripts. The arguments are parsed here with a parser of their own, turned into a filter
 * or a message that says what is wrong, and only a good filter reaches the ledger query. The
 * result then goes either to the entry listing or to the summary, and both share the table layout
 * and the JSON line writer. Bad usage ends before the ledger is queried, and errors and notes go
 * to the error stream, so the output stream carries just the answer.
 */
#include "DeliveriesCommand.h"

#include "LineText.h"
#include "core/AppError.h"
#include "store/DeliveryLedger.h"
#include "store/DeliveryQuery.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

namespace quillon {
namespace {

// Written with its dashes because it is compared with raw arguments; the parser's own option
// further down carries the bare name.
const QString Option = QStringLiteral("--deliveries");

// Writes UTF-8 whatever the locale is, as JSON readers expect; the tables take the same way.
void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

// Puts the separator with its inner quotes between the texts and the outer quotes around them: the
// texts a and b become "a", "b".
QString choices(const QStringList& texts) {
    return QLatin1Char('"') + texts.join(QStringLiteral("\", \"")) + QLatin1Char('"');
}

// Built from the full list of kinds, so the usage text and the error message follow that list
// without an edit here.
QStringList kindTexts() {
    QStringList texts;
    for (const DeliveryKind kind : allDeliveryKinds())
        texts.append(deliveryKindText(kind));
    return texts;
}

QStringList outcomeTexts() {
    QStringList texts;
    for (const DeliveryOutcome outcome : allDeliveryOutcomes())
        texts.append(deliveryOutcomeText(outcome));
    return texts;
}

// A date (local midnight) or a local date and time, as YYYY-MM-DD[THH:MM[:SS]].
std::optional<QDateTime> parseSince(const QString& text) {
    // Checks the shape only and leaves the ranges to Qt: 2024-13-01 passes the pattern, then gives
    // an invalid date and so nullopt. The static object is compiled once.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}([T ]\\d{2}:\\d{2}(:\\d{2})?)?$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    // The pattern lets a text of exactly 10 characters through only as a bare date (4+1+2+1+2), so
    // the length tells the two forms apart. This relies on the caller having trimmed the text.
    if (text.size() == 10) {
        // startOfDay() gives the first moment that exists on that day, which is later than 00:00
        // where a clock change skips midnight.
        const QDate date = QDate::fromString(text, Qt::ISODate);
        return date.isValid() ? std::optional(date.startOfDay()) : std::nullopt;
    }
    QString iso = text;
    // Index 10 is the separator right after the date. Replacing a blank there gives both spellings
    // one form: "2024-05-01 08:30" becomes "2024-05-01T08:30", read as local time since it names
    // no zone.
    iso[10] = QLatin1Char('T');
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODate);
    return time.isValid() ? std::optional(time) : std::nullopt;
}

// Carries no offset, so it suits the tables; the JSON output uses the function below.
QString localTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Local time with its offset from UTC, so that scripts need not know the zone.
QString isoTimeWithOffset(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    // A plain local time prints in ISO form without an offset. Converting it to a fixed offset
    // first makes Qt append one: 10:00 UTC in a zone two hours ahead prints as 12:00:00+02:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

// Groups the messages by conference. Conferences come in the order of their first message, and ids
// keep their order within a group: (5,10), (7,3), (5,11) gives conference 5 with ids 10 and 11,
// then conference 7 with id 3. No messages give an empty array.
QJsonArray messagesJson(const std::vector<DeliveryMessage>& messages) {
    QJsonArray groups;
    std::vector<qint32> conferences;
    for (const DeliveryMessage& message : messages) {
        if (std::find(conferences.begin(), conferences.end(), message.conference) ==
            conferences.end())
            conferences.push_back(message.conference);
    }
    // Goes over all messages once for each conference, which keeps the order above without a map.
    for (const qint32 conference : conferences) {
        QJsonArray ids;
        for (const DeliveryMessage& message : messages) {
            if (message.conference == conference)
                ids.append(message.id);
        }
        groups.append(
            QJsonObject{{QStringLiteral("conference"), conference}, {QStringLiteral("ids"), ids}});
    }
    return groups;
}

// The compact form has no line breaks, and a break inside a string is escaped, so one object stays
// one line and a script can read the output line by line.
QString jsonLine(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Gives both the shown text and the stored code for kind and outcome; --kind and --outcome accept
// either. Strings go in without the cleaning the table applies, as the JSON writer escapes control
// characters. QJsonObject sorts its keys, so the order written here is not the order printed.
QJsonObject entryJson(const DeliveryEntry& entry) {
    return {
        {QStringLiteral("time"), isoTimeWithOffset(entry.time)},
        {QStringLiteral("last"), isoTimeWithOffset(lastTimeOf(entry))},
        {QStringLiteral("count"), entry.count},
        {QStringLiteral("kind"), shownKindText(entry)},
        {QStringLiteral("kindCode"), entry.kindCode},
        {QStringLiteral("subscriber"), entry.subscriber},
        {QStringLiteral("recipient"), entry.recipient},
        {QStringLiteral("messages"), messagesJson(entry.messages)},
        {QStringLiteral("outcome"), shownOutcomeText(entry)},
        {QStringLiteral("outcomeCode"), entry.outcomeCode},
        {QStringLiteral("reason"), entry.reason},
    };
}

// Columns padded to their widest cell; the last one is not padded.
QStringList alignedTable(const std::vector<QStringList>& rows) {
    std::vector<qsizetype> widths;
    for (const QStringList& row : rows) {
        // Rows may differ in length: the list of widths grows to the longest row seen so far, and
        // a new column starts at width 0.
        widths.resize(std::max(widths.size(), size_t(row.size())));
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[size_t(c)] = std::max(widths[size_t(c)], row[c].size());
    }
    QStringList lines;
    for (const QStringList& row : rows) {
        QString line;
        // The extra 2 is the gap between columns: with cells of 2 and 4 characters the column is
        // padded to 6. The last cell stays as it is, so a long reason brings no trailing blanks to
        // the other lines.
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[size_t(c)] + 2) : row[c];
        lines.append(line);
    }
    return lines;
}

void printEntries(const std::vector<DeliveryEntry>& entries, bool json, std::FILE* out) {
    // No entries print nothing at all in JSON, so a script reads zero lines; the sentence for
    // people below would break its parser.
    if (json) {
        for (const DeliveryEntry& entry : entries)
            print(out, jsonLine(entryJson(entry)));
        return;
    }
    if (entries.empty()) {
        print(out, QStringLiteral("No deliveries match."));
        return;
    }
    std::vector<QStringList> rows{{QStringLiteral("TIME"), QStringLiteral("KIND"),
                                   QStringLiteral("SUBSCRIBER"), QStringLiteral("RECIPIENT"),
                                   QStringLiteral("MESSAGES"), QStringLiteral("OUTCOME"),
                                   QStringLiteral("REASON")}};
    for (const DeliveryEntry& entry : entries) {
        // Cells are cleaned before the table is laid out, so the widths are measured on the text
        // that is really printed.
        rows.push_back({localTime(entry.time), safeLineText(shownKindText(entry)),
                        safeLineText(entry.subscriber), safeLineText(entry.recipient),
                        deliveryMessagesText(entry.messages),
                        safeLineText(shownOutcomeWithRepeats(entry)), safeLineText(entry.reason)});
    }
    for (const QString& line : alignedTable(rows))
        print(out, line);
}

// Prints one JSON object, or a total line followed by up to two tables. An invalid since means
// that no start date was asked for: it becomes null in the JSON and is left out of the total line.
void printSummary(const DeliverySummary& summary, const QDateTime& since, bool json,
                  std::FILE* out) {
    if (json) {
        QJsonArray counts;
        for (const DeliveryCount& count : summary.counts)
            counts.append(QJsonObject{{QStringLiteral("kind"), shownKindText(count)},
                                      {QStringLiteral("outcome"), shownOutcomeText(count)},
                                      {QStringLiteral("count"), count.count}});
        QJsonArray reasons;
        for (const FailureReason& reason : summary.topFailureReasons)
            reasons.append(
                QJsonObject{{QStringLiteral("outcome"), deliveryOutcomeText(reason.outcome)},
                            {QStringLiteral("reason"), reason.reason},
                            {QStringLiteral("count"), reason.count}});
        print(out,
              jsonLine({{QStringLiteral("since"),
                         since.isValid() ? QJsonValue(isoTimeWithOffset(since)) : QJsonValue()},
                        {QStringLiteral("total"), summary.total},
                        {QStringLiteral("counts"), counts},
                        {QStringLiteral("topFailureReasons"), reasons}}));
        return;
    }
    print(out, since.isValid() ? QStringLiteral("Deliveries since %1: %2")
                                     .arg(localTime(since), QString::number(summary.total))
                               : QStringLiteral("Deliveries: %1").arg(summary.total));
    // With no counts the total line is the whole answer; going on would print an empty table and
    // "No failures." about nothing.
    if (summary.counts.empty())
        return;
    std::vector<QStringList> rows{
        {QStringLiteral("KIND"), QStringLiteral("OUTCOME"), QStringLiteral("COUNT")}};
    for (const DeliveryCount& count : summary.counts)
        rows.push_back({safeLineText(shownKindText(count)), safeLineText(shownOutcomeText(count)),
                        QString::number(count.count)});
    print(out, QString());
    for (const QString& line : alignedTable(rows))
        print(out, QStringLiteral("  ") + line);
    print(out, QString());
    if (summary.topFailureReasons.empty()) {
        print(out, QStringLiteral("No failures."));
        return;
    }
    print(out, QStringLiteral("Top reasons of failures:"));
    // Assigning drops the rows of the first table, so the second one starts with its own header
    // and widths.
    rows = {{QStringLiteral("COUNT"), QStringLiteral("OUTCOME"), QStringLiteral("REASON")}};
    // Only the reason is cleaned here: the outcome is an enum value turned into text, while the
    // reason is text from the ledger.
    for (const FailureReason& reason : summary.topFailureReasons)
        rows.push_back({QString::number(reason.count), deliveryOutcomeText(reason.outcome),
                        safeLineText(reason.reason)});
    for (const QString& line : alignedTable(rows))
        print(out, QStringLiteral("  ") + line);
}

// One object serves both the parser and filterOf, so they agree on the names. An option with a
// value name takes a value, the others are switches. Descriptions stay empty because the help
// comes from deliveriesUsage, not from the parser.
struct Options {
    QCommandLineOption deliveries{QStringLiteral("deliveries")};
    QCommandLineOption summary{QStringLiteral("summary")};
    QCommandLineOption json{QStringLiteral("json")};
    QCommandLineOption subscriber{QStringLiteral("subscriber"), QString(), QStringLiteral("NAME")};
    QCommandLineOption kind{QStringLiteral("kind"), QString(), QStringLiteral("K")};
    QCommandLineOption outcome{QStringLiteral("outcome"), QString(), QStringLiteral("O")};
    QCommandLineOption since{QStringLiteral("since"), QString(), QStringLiteral("DATE")};
    QCommandLineOption limit{QStringLiteral("limit"), QString(), QStringLiteral("N")};
    QCommandLineOption help{QStringLiteral("help")};
};

// The filter the options ask for, or the reason they are bad.
std::variant<DeliveryFilter, QString> filterOf(const QCommandLineParser& parser,
                                               const Options& options) {
    DeliveryFilter filter;
    // value() returns just the last of several values, so --kind a --kind b would quietly ignore
    // a. The switches are left out of this list, as repeating them changes nothing.
    for (const QCommandLineOption* single :
         {&options.subscriber, &options.kind, &options.outcome, &options.since, &options.limit}) {
        if (parser.values(*single).size() > 1)
            return QStringLiteral("--%1 is given more than once").arg(single->names().first());
    }
    // Without the option value() gives an empty string, so an absent subscriber and a blank one
    // look alike in the filter.
    filter.subscriber = parser.value(options.subscriber).trimmed();
    if (parser.isSet(options.kind)) {
        const QString kind = parser.value(options.kind).trimmed();
        // The text is tried first and the code second, so a word that fits both counts as the
        // text. The message below shows the value as typed, and passes both parts to one arg()
        // call so that a "%1" in that value is not replaced.
        filter.kind = deliveryKindFromText(kind);
        if (!filter.kind)
            filter.kind = deliveryKindFromCode(kind);
        if (!filter.kind)
            return QStringLiteral("--kind wants one of %1, not \"%2\"")
                .arg(choices(kindTexts()), parser.value(options.kind));
    }
    if (parser.isSet(options.outcome)) {
        const QString outcome = parser.value(options.outcome).trimmed();
        filter.outcome = deliveryOutcomeFromText(outcome);
        if (!filter.outcome)
            filter.outcome = deliveryOutcomeFromCode(outcome);
        if (!filter.outcome)
            return QStringLiteral("--outcome wants one of %1, not \"%2\"")
                .arg(choices(outcomeTexts()), parser.value(options.outcome));
    }
    if (parser.isSet(options.since)) {
        const auto since = parseSince(parser.value(options.since).trimmed());
        if (!since)
            return QStringLiteral("--since wants a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] "
                                  "(local time), not \"%1\"")
                .arg(parser.value(options.since));
        filter.since = *since;
    }
    if (parser.isSet(options.limit)) {
        bool ok = false;
        // toInt() clears ok for an empty text, for "5x" and for a number too large for int. "0"
        // parses well and is caught by the test for less than 1. Without the option the limit
        // keeps the filter's default.
        filter.limit = parser.value(options.limit).trimmed().toInt(&ok);
        if (!ok || filter.limit < 1)
            return QStringLiteral("--limit wants a whole number of entries from 1, not \"%1\"")
                .arg(parser.value(options.limit));
    }
    // The summary is given nothing but the start date, so the other filters would be ignored
    // without a word; they are refused instead. The subscriber is tested with isSet because a
    // blank name leaves no trace in the filter. A malformed value is reported before this clash.
    if (parser.isSet(options.summary) && (parser.isSet(options.subscriber) || filter.kind ||
                                          filter.outcome || parser.isSet(options.limit)))
        return QStringLiteral("--deliveries --summary takes only --since and --json");
    return filter;
}

} // namespace

// Skips the program name and wants the exact word, so "--deliveries=x" does not count.
bool asksForDeliveries(const QStringList& arguments) {
    return arguments.mid(1).contains(Option);
}

// The two lists are filled in from the known kinds and outcomes, the same ones that the error
// messages of filterOf offer.
QString deliveriesUsage() {
    return QStringLiteral(
               "Delivery ledger (read-only; works while notify runs):\n"
               "  notify --deliveries [--subscriber NAME] [--kind K] [--outcome O] "
               "[--since DATE] [--limit N] [--json]\n"
               "      Every mail the program sent, skipped or failed, newest first, with its "
               "reason;\n"
               "      a decision repeated unchanged is one entry with its count and last time.\n"
               "      NAME: letter case and blanks as you like. N: the newest N entries.\n"
               "  notify --deliveries --summary [--since DATE] [--json]\n"
               "      Counts by kind and outcome, and the top reasons of failures.\n"
               "  K: %1 (or its code in --json's kindCode).\n"
               "  O: %2 (or its code in --json's outcomeCode).\n"
               "  DATE: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], local time.\n")
        .arg(choices(kindTexts()), choices(outcomeTexts()));
}

int runDeliveriesCommand(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    QCommandLineParser parser;
    const Options options;
    // --deliveries itself has to be registered as well: it is still among the arguments, and
    // parse() fails on an option it does not know.
    for (const QCommandLineOption* option :
         {&options.deliveries, &options.summary, &options.json, &options.subscriber, &options.kind,
          &options.outcome, &options.since, &options.limit, &options.help})
        parser.addOption(*option);
    if (!parser.parse(arguments)) {
        print(err, QStringLiteral("notify: ") + parser.errorText());
        return 2;
    }
    // Comes before the filter is built, so --help works next to a bad --kind or --since.
    if (parser.isSet(options.help)) {
        print(out, deliveriesUsage());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(err, QStringLiteral("notify: unexpected argument \"%1\"")
                       .arg(parser.positionalArguments().first()));
        return 2;
    }
    const auto filter = filterOf(parser, options);
    // get_if gives null when the variant holds a filter, so past this block the std::get below
    // cannot throw.
    if (const QString* problem = std::get_if<QString>(&filter)) {
        print(err, QStringLiteral("notify: ") + *problem);
        return 2;
    }
    const DeliveryFilter& wanted = std::get<DeliveryFilter>(filter);
    const bool json = parser.isSet(options.json);
    const DeliveryQuery ledger(deliveryLedgerPath());
    try {
        if (parser.isSet(options.summary))
            printSummary(ledger.summary(wanted.since), wanted.since, json, out);
        else
            printEntries(ledger.entries(wanted), json, out);
    } catch (const AppError& error) {
        print(err, QStringLiteral("notify: ") + error.description());
        return 1;
    }
    // A ledger that does not exist yet is no failure: the exit code stays 0 and the note tells an
    // empty ledger from an absent one. With --json the note is left out.
    if (!ledger.exists() && !json)
        print(err, QStringLiteral("notify: no delivery ledger yet (%1): nothing was recorded")
                       .arg(deliveryLedgerPath()));
    return 0;
}

} // namespace quillon
