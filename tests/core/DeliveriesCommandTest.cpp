// `notify --deliveries`: the real program reading a ledger the ledger class wrote.

#include "TestEnvironment.h"

#include "engine/ProgramStart.h"
#include "store/DeliveryLedger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace quillon::test {
namespace {

// Every recorded time is an offset from this fixed UTC moment, so the tests can compare whole
// printed tables: 62 minutes, for instance, must read 2025-03-14 13:02:00.
const QDateTime Noon = QDateTime(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC);

// The result of one run of the program. The exit codes expected below are 0, 1 and 2, so the
// initial -1 cannot pass for one of them.
struct Ended {
    int code = -1;
    QString out;
    QString err;
};

class DeliveriesCommandTest : public TestEnvironment {
protected:
    QString ledgerPath() const { return appFile(u"deliveries.db"_s); }

    // The program as an operator runs it, in UTC so that times read the same anywhere.
    Ended notify(const QStringList& arguments) {
        // setProcessEnvironment replaces the child's environment instead of adding to it, so the
        // copy starts from everything this process has and changes TZ alone.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TZ"_s, u"UTC"_s);
        process.setProcessEnvironment(env);
        process.start(builtFile(u"notify"_s), QStringList{u"--deliveries"_s} + arguments);
        if (!process.waitForFinished(60000))
            process.kill();
        // A crash leaves no meaningful exit code, so it is reported as -1 and fails the code check
        // in the test that ran the program.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Stores one entry through a ledger opened for this call alone, so nothing stays open here
    // when the program reads the file. The minutes count from Noon. The assertion is fatal to this
    // helper only: the calling test is marked failed but runs on.
    void record(const QString& subscriber, DeliveryKind kind, DeliveryOutcome outcome,
                qint64 minutes, const QString& reason, std::vector<DeliveryMessage> messages = {}) {
        DeliveryEntry entry;
        entry.time = Noon.addSecs(minutes * 60);
        entry.kind = kind;
        entry.subscriber = subscriber;
        entry.recipient = subscriber.isEmpty()
                              ? u"pager@example.org"_s
                              : subscriber.section(u' ', 0, 0).toLower() + u"@example.org"_s;
        entry.messages = std::move(messages);
        entry.outcome = outcome;
        entry.reason = reason;
        ASSERT_TRUE(DeliveryLedger(ledgerPath()).record(entry).written);
    }

    // The shared data: five entries at 0, 1, 60, 61 and 62 minutes after Noon. Bob's two failures
    // are alike, yet the tests expect them as separate entries, unlike the repeated "already
    // notified" decisions further down. The counts and tables in the tests depend on these exact
    // values, so a change here has to be carried through them.
    void recordTheDay() {
        record(u"Ann Smith"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 0,
               u"250 2.0.0 Ok: queued as 4F2A"_s, {{0, 5}, {0, 9}, {4, 2}});
        record(u"Bob Jones"_s, DeliveryKind::Notification, DeliveryOutcome::FailedTransient, 1,
               u"421 4.7.0 Try again later"_s, {{0, 7}});
        record(u"Ann Smith"_s, DeliveryKind::Notification, DeliveryOutcome::AlreadyNotified, 60,
               u"every message was announced before"_s, {{0, 5}});
        record(QString(), DeliveryKind::PagerAlert, DeliveryOutcome::RefusedPermanent, 61,
               u"550 5.1.1 <pager@example.org>: Recipient address rejected"_s, {{0, 12}});
        record(u"Bob Jones"_s, DeliveryKind::Notification, DeliveryOutcome::FailedTransient, 62,
               u"421 4.7.0 Try again later"_s, {{0, 7}});
    }
};

TEST_F(DeliveriesCommandTest, AnAlignedTableNewestFirst) {
    recordTheDay();
    const Ended all = notify({});
    EXPECT_EQ(all.code, 0) << all.err.toStdString();
    EXPECT_EQ(all.err, QString());
    // The rows run opposite to the order of recording. Each column but the last is padded to its
    // widest cell or heading plus two spaces: "0:5,9 4:2" has nine characters and so widens
    // MESSAGES, while SUBSCRIBER is set by its own heading. The pager row keeps its place with an
    // empty subscriber cell.
    EXPECT_EQ(
        all.out,
        u"TIME                 KIND          SUBSCRIBER  RECIPIENT          MESSAGES   OUTCOME"
        "             REASON\n"
        "2025-03-14 13:02:00  notification  Bob Jones   bob@example.org    0:7        failed: "
        "transient   421 4.7.0 Try again later\n"
        "2025-03-14 13:01:00  pager alert               pager@example.org  0:12       refused: "
        "permanent  550 5.1.1 <pager@example.org>: Recipient address rejected\n"
        "2025-03-14 13:00:00  notification  Ann Smith   ann@example.org    0:5        already "
        "notified    every message was announced before\n"
        "2025-03-14 12:01:00  notification  Bob Jones   bob@example.org    0:7        failed: "
        "transient   421 4.7.0 Try again later\n"
        "2025-03-14 12:00:00  notification  Ann Smith   ann@example.org    0:5,9 4:2  sent     "
        "           250 2.0.0 Ok: queued as 4F2A\n"_s);
}

TEST_F(DeliveriesCommandTest, JsonLinesAndFilters) {
    recordTheDay();
    const Ended ann = notify({u"--subscriber"_s, u"ann smith"_s, u"--json"_s});
    ASSERT_EQ(ann.code, 0) << ann.err.toStdString();
    // Each entry is a line of its own, not an element of one array. The output ends in a line
    // break, and skipping empty parts drops the piece after it.
    const QStringList lines = ann.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject newest = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(newest[u"outcome"].toString(), u"already notified"_s);
    const QJsonObject first = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_EQ(first[u"time"].toString(), u"2025-03-14T12:00:00Z"_s);
    EXPECT_EQ(first[u"kind"].toString(), u"notification"_s);
    EXPECT_EQ(first[u"subscriber"].toString(), u"Ann Smith"_s);
    EXPECT_EQ(first[u"recipient"].toString(), u"ann@example.org"_s);
    EXPECT_EQ(first[u"outcome"].toString(), u"sent"_s);
    EXPECT_EQ(first[u"reason"].toString(), u"250 2.0.0 Ok: queued as 4F2A"_s);
    // The recorded pairs 0:5, 0:9 and 4:2 are grouped by conference, giving two objects for three
    // messages. QJsonObject keeps its keys sorted, so the compact text is stable enough to
    // compare.
    EXPECT_EQ(QJsonDocument(first[u"messages"].toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"([{"conference":0,"ids":[5,9]},{"conference":4,"ids":[2]}])"));

    // Counts entries by their line breaks, since --json ends each entry with one. The exit code is
    // checked as well, so a failed run is not mistaken for a filter that matched nothing.
    const auto count = [&](const QStringList& filter) {
        const Ended r = notify(filter + QStringList{u"--json"_s});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return r.out.count(u'\n');
    };
    // An outcome or kind may be given as the table prints it or as its code with underscores, and
    // the kind in capitals too. Both spellings here find Bob's failures at 12:01 and 13:02.
    EXPECT_EQ(count({u"--outcome"_s, u"failed: transient"_s}), 2);
    EXPECT_EQ(count({u"--outcome"_s, u"failed_transient"_s}), 2);
    EXPECT_EQ(count({u"--kind"_s, u"pager_alert"_s}), 1);
    EXPECT_EQ(count({u"--kind"_s, u"PAGER ALERT"_s}), 1);
    // The bound is inclusive: the entry at exactly 13:00:00 counts along with those at 13:01 and
    // 13:02.
    EXPECT_EQ(count({u"--since"_s, u"2025-03-14T13:00"_s}), 3);
    EXPECT_EQ(count({u"--since"_s, u"2025-03-15"_s}), 0);
    // Filters narrow each other: Bob has two entries, and the time leaves the one at 13:02.
    EXPECT_EQ(count({u"--subscriber"_s, u"Bob Jones"_s, u"--since"_s, u"2025-03-14 12:30:00"_s}),
              1);
}

TEST_F(DeliveriesCommandTest, SummaryCountsAndTopFailures) {
    recordTheDay();
    // The bound falls exactly on Bob's first failure, which is kept, while the message sent at
    // 12:00 drops out, leaving 4. The reasons list takes failures and refusals only, so "already
    // notified" is in the counts but not among the reasons.
    const Ended summary = notify({u"--summary"_s, u"--since"_s, u"2025-03-14T12:01"_s});
    ASSERT_EQ(summary.code, 0) << summary.err.toStdString();
    EXPECT_EQ(summary.out, u"Deliveries since 2025-03-14 12:01:00: 4\n"
                           "\n"
                           "  KIND          OUTCOME             COUNT\n"
                           "  notification  already notified    1\n"
                           "  notification  failed: transient   2\n"
                           "  pager alert   refused: permanent  1\n"
                           "\n"
                           "Top reasons of failures:\n"
                           "  COUNT  OUTCOME             REASON\n"
                           "  2      failed: transient   421 4.7.0 Try again later\n"
                           "  1      refused: permanent  550 5.1.1 <pager@example.org>: Recipient "
                           "address rejected\n"_s);
    const Ended json = notify({u"--summary"_s, u"--json"_s});
    ASSERT_EQ(json.code, 0);
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(object[u"total"].toInt(), 5);
    // With no --since the key is still there and holds null, so a reader can tell an unbounded
    // summary. The four counts are the distinct pairs of kind and outcome among the five entries.
    EXPECT_TRUE(object[u"since"].isNull());
    EXPECT_EQ(object[u"counts"].toArray().size(), 4);
}

TEST_F(DeliveriesCommandTest, BadUsageIsAClearErrorAndExitTwo) {
    recordTheDay();
    // Unknown words, impossible dates, filters that --summary does not take, limits that are not
    // positive whole numbers, options given twice, and arguments that do not belong to this
    // command. February 30 must be refused, not rolled over into March.
    const QStringList bad[] = {
        {u"--kind"_s, u"fax"_s},
        {u"--outcome"_s, u"delivered"_s},
        {u"--since"_s, u"2025-13-01"_s},
        {u"--since"_s, u"yesterday"_s},
        {u"--since"_s, u"2025-02-30"_s},
        {u"--summary"_s, u"--outcome"_s, u"sent"_s},
        {u"--summary"_s, u"--subscriber"_s, u"Ann Smith"_s},
        {u"--summary"_s, u"--kind"_s, u"notification"_s},
        {u"--summary"_s, u"--limit"_s, u"2"_s},
        {u"--limit"_s, u"0"_s},
        {u"--limit"_s, u"-3"_s},
        {u"--limit"_s, u"two"_s},
        {u"--limit"_s, u"1"_s, u"--limit"_s, u"2"_s},
        {u"--subscriber"_s, u"Ann"_s, u"--subscriber"_s, u"Bob"_s},
        {u"--scan-once"_s},
        {u"stray"_s},
    };
    for (const QStringList& arguments : bad) {
        const Ended r = notify(arguments);
        EXPECT_EQ(r.code, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(r.err.startsWith(u"notify: "_s)) << r.err.toStdString();
        // With a filled ledger, an argument that was wrongly let through would usually print rows,
        // so empty output shows that the program stopped before listing.
        EXPECT_EQ(r.out, QString()) << arguments.join(u' ').toStdString();
    }
    // The message for an unknown kind names the kinds that exist; "forwarded copy" appears nowhere
    // in the arguments.
    const Ended kind = notify({u"--kind"_s, u"fax"_s});
    EXPECT_TRUE(kind.err.contains(u"\"forwarded copy\""_s)) << kind.err.toStdString();
}

// A decision repeated unchanged shows once with its count and last time; the
// newest N entries; a subscriber however the name is typed.
TEST_F(DeliveriesCommandTest, RepeatsLimitAndTheSubscriberHoweverTyped) {
    recordTheDay();
    // These join the "already notified" entry at 60 minutes, although Bob's failure at 62 lies
    // between. With the one a day later, that makes a single entry counting five.
    for (const qint64 minutes : {63, 64, 150})
        record(u"Ann Smith"_s, DeliveryKind::Notification, DeliveryOutcome::AlreadyNotified,
               minutes, u"every message was announced before"_s, {{0, 5}});
    record(u"Ann Smith"_s, DeliveryKind::Notification, DeliveryOutcome::AlreadyNotified, 24 * 60,
           u"every message was announced before"_s, {{0, 5}});

    const Ended limited = notify({u"--limit"_s, u"2"_s});
    ASSERT_EQ(limited.code, 0) << limited.err.toStdString();
    // Entries are ordered by their last time, not their first: the repeated one began at 13:00,
    // before Bob's at 13:02, yet leads because it last happened the next day. The limit counts
    // entries, so five repeats use up one place.
    EXPECT_EQ(limited.out,
              u"TIME                 KIND          SUBSCRIBER  RECIPIENT        MESSAGES  OUTCOME"
              "                                     REASON\n"
              "2025-03-14 13:00:00  notification  Ann Smith   ann@example.org  0:5       already "
              "notified x5, last 2025-03-15 12:00  every message was announced before\n"
              "2025-03-14 13:02:00  notification  Bob Jones   bob@example.org  0:7       failed: "
              "transient                           421 4.7.0 Try again later\n"_s);

    struct Case {
        QString typed;
        int entries;
    };
    // Case and surplus spaces are ignored, but the whole name has to match, so "Ann" finds nothing
    // and still exits with 0. Ann's two entries are the sent message and the repeated decision.
    const Case cases[] = {
        {u"Ann Smith"_s, 2}, {u"ann smith"_s, 2}, {u"  ANN   SMITH "_s, 2},
        {u"Ann"_s, 0},       {u"bob jones"_s, 2},
    };
    for (const Case& c : cases) {
        const Ended r = notify({u"--subscriber"_s, c.typed, u"--json"_s});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.count(u'\n'), c.entries) << c.typed.toStdString();
    }
    const Ended json =
        notify({u"--subscriber"_s, u"ann smith"_s, u"--json"_s, u"--limit"_s, u"1"_s});
    const QJsonObject repeated =
        QJsonDocument::fromJson(json.out.split(u'\n').first().toUtf8()).object();
    EXPECT_EQ(repeated[u"count"].toInt(), 5);
    EXPECT_EQ(repeated[u"time"].toString(), u"2025-03-14T13:00:00Z"_s);
    EXPECT_EQ(repeated[u"last"].toString(), u"2025-03-15T12:00:00Z"_s);
    EXPECT_EQ(repeated[u"outcome"].toString(), u"already notified"_s);
    EXPECT_EQ(repeated[u"outcomeCode"].toString(), u"already_notified"_s);

    const Ended summary = notify({u"--summary"_s, u"--json"_s});
    // The summary adds up the repeats and not the entries: four entries that happened once and one
    // that happened five times make 9.
    EXPECT_EQ(QJsonDocument::fromJson(summary.out.toUtf8()).object()[u"total"].toInt(), 9);
}

// An entry a newer program wrote, of a kind and outcome unknown here: listed
// and counted as its codes.
TEST_F(DeliveriesCommandTest, AnUnknownCodeIsListedAndCountedAsItIs) {
    recordTheDay();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(ledgerPath()).constData(), &db), SQLITE_OK);
    // Written in plain SQL because the codes are ones the ledger class does not know. The day has
    // to be recorded first, as that creates the table this row goes into.
    const QByteArray insert =
        "INSERT INTO deliveries (time, last_time, count, kind, subscriber, subscriber_key, "
        "recipient, messages, outcome, reason) VALUES (" +
        QByteArray::number(Noon.addSecs(3600 * 3).toMSecsSinceEpoch()) + ", " +
        QByteArray::number(Noon.addSecs(3600 * 3).toMSecsSinceEpoch()) +
        ", 2, 'digest', 'Ann Smith', 'ann smith', 'ann@example.org', '0:5', 'quarantined', "
        "'waited too long')";
    EXPECT_EQ(sqlite3_exec(db, insert.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const Ended listed = notify({u"--limit"_s, u"1"_s});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    // The last time is on the same day as the first, so it is shown without a date, unlike the
    // repeat that ran into the next day.
    EXPECT_TRUE(listed.out.contains(
        u"2025-03-14 15:00:00  digest  Ann Smith   ann@example.org  0:5       quarantined x2, last "
        "15:00  waited too long"_s))
        << listed.out.toStdString();
    const Ended summary = notify({u"--summary"_s});
    ASSERT_EQ(summary.code, 0) << summary.err.toStdString();
    // The row has a count of 2 and adds both to the five recorded before.
    EXPECT_TRUE(summary.out.startsWith(u"Deliveries: 7\n"_s)) << summary.out.toStdString();
    EXPECT_TRUE(summary.out.contains(u"  digest        quarantined         2\n"_s))
        << summary.out.toStdString();
}

// Read-only and lock-free: it answers while another notify holds the instance
// lock and while the ledger is in the middle of a write.
TEST_F(DeliveriesCommandTest, WorksWhileAnotherInstanceRunsAndWrites) {
    recordTheDay();
    InstanceLock instance(appDir());
    ASSERT_TRUE(instance.tryLock());
    QProcess writer;
    writer.start(builtFile(u"ledger_peer"_s), {ledgerPath(), u"hold"_s});
    ASSERT_TRUE(writer.waitForReadyRead(30000)) << writer.readAllStandardError().data();
    // The helper says "holding" once its write is under way. Without waiting for that, the program
    // could run before the write began and the test would prove nothing.
    ASSERT_EQ(writer.readLine().trimmed(), QByteArray("holding"));
    const Ended r = notify({u"--json"_s});
    const Ended summary = notify({u"--summary"_s});
    // Closing its input lets the helper finish, so both runs of the program have to come before
    // this line.
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(30000));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count(u'\n'), 5);
    // Only the five committed entries may show, none of what the helper has yet to commit.
    EXPECT_FALSE(r.out.contains(u"Uncommitted"_s));
    EXPECT_EQ(summary.code, 0) << summary.err.toStdString();
}

TEST_F(DeliveriesCommandTest, NoLedgerYetOrOneThatCannotBeRead) {
    const Ended none = notify({});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, u"No deliveries match.\n"_s);
    EXPECT_TRUE(none.err.contains(u"no delivery ledger yet"_s)) << none.err.toStdString();
    // Asking about deliveries must not create the ledger as a side effect. A missing one is no
    // error: the exit code is 0, with a note on the error stream.
    EXPECT_FALSE(QFile::exists(ledgerPath()));

    QFile garbage(ledgerPath());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 3000 bytes without SQLite's header, so the file cannot be taken for an empty database. The
    // run ends with 1, apart from the 2 of bad usage, and the bytes must be unchanged afterwards.
    const QByteArray bytes = QByteArray("these are notes, not a ledger\n").repeated(100);
    garbage.write(bytes);
    garbage.close();
    const Ended unreadable = notify({});
    EXPECT_EQ(unreadable.code, 1);
    EXPECT_TRUE(unreadable.err.startsWith(u"notify: Delivery ledger "_s))
        << unreadable.err.toStdString();
    ASSERT_TRUE(garbage.open(QIODevice::ReadOnly));
    EXPECT_EQ(garbage.readAll(), bytes);
}

} // namespace
} // namespace quillon::test
