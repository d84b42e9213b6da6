// The delivery ledger: what it keeps, how it is read, and that a ledger that
// cannot be written never stops its writer.

#include "StoreTestSupport.h"

#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsStore.h"
#include "store/DeliveryLedger.h"
#include "store/DeliveryQuery.h"
#include "store/DeliveryReason.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace quillon::test {
namespace {

const QDateTime Noon = QDateTime(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC);

DeliveryEntry entry(const QString& subscriber, DeliveryKind kind, DeliveryOutcome outcome,
                    qint64 minutes, const QString& reason = {}) {
    DeliveryEntry e;
    e.time = Noon.addSecs(minutes * 60);
    e.kind = kind;
    e.subscriber = subscriber;
    e.recipient = subscriber.section(u' ', 0, 0).toLower() + u"@example.org"_s;
    e.outcome = outcome;
    e.reason = reason;
    return e;
}

QStringList subscribersOf(const std::vector<DeliveryEntry>& entries) {
    QStringList names;
    for (const DeliveryEntry& e : entries)
        names.append(e.subscriber);
    return names;
}

class DeliveryLedgerTest : public TestEnvironment {
protected:
    QString ledgerPath() const { return appFile(u"deliveries.db"_s); }
    std::vector<DeliveryEntry> readAll(DeliveryFilter filter = {}) const {
        return DeliveryQuery(ledgerPath()).entries(filter);
    }
    // Everything the ledger's files hold on disk.
    QByteArray ledgerBytes() const {
        return fileBytes(ledgerPath()) + fileBytes(ledgerPath() + u"-wal"_s);
    }
};

TEST_F(DeliveryLedgerTest, KeepsEveryFieldAndReadsNewestFirst) {
    {
        DeliveryLedger ledger(ledgerPath());
        DeliveryEntry notification =
            entry(u"Ann Smith"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 0,
                  u"250 2.0.0 Ok: queued as 4F2A"_s);
        notification.messages = {{0, 5}, {0, 9}, {4, 2}};
        EXPECT_TRUE(ledger.record(notification).written);
        // Recorded later but decided earlier: the time orders, not the writing.
        EXPECT_TRUE(ledger
                        .record(entry(u"Bob Jones"_s, DeliveryKind::Welcome,
                                      DeliveryOutcome::RefusedPermanent, -5,
                                      u"550 5.1.1 <bob@example.org>: no such user"_s))
                        .written);
        EXPECT_TRUE(ledger
                        .record(entry(u"Carol White"_s, DeliveryKind::PagerAlert,
                                      DeliveryOutcome::FailedTransient, 5))
                        .written);
        EXPECT_EQ(ledger.unwritten(), 0u);
    }
    const auto entries = readAll();
    ASSERT_EQ(subscribersOf(entries),
              (QStringList{u"Carol White"_s, u"Ann Smith"_s, u"Bob Jones"_s}));
    const DeliveryEntry& ann = entries[1];
    EXPECT_EQ(ann.time, Noon);
    EXPECT_EQ(ann.kind, DeliveryKind::Notification);
    EXPECT_EQ(ann.recipient, u"ann@example.org"_s);
    EXPECT_EQ(ann.messages, (std::vector<DeliveryMessage>{{0, 5}, {0, 9}, {4, 2}}));
    EXPECT_EQ(ann.outcome, DeliveryOutcome::Sent);
    EXPECT_EQ(ann.reason, u"250 2.0.0 Ok: queued as 4F2A"_s);

    // Another program reading the file sees the codes, which read as words.
    RawSqlite raw(ledgerPath(), RawSqlite::Collation::Missing);
    EXPECT_EQ(raw.scalar(u"SELECT kind || '|' || outcome || '|' || messages FROM deliveries "
                         "WHERE subscriber = 'Ann Smith'"_s),
              u"notification|sent|0:5,9 4:2"_s);
    EXPECT_EQ(raw.scalar(u"PRAGMA journal_mode"_s), u"wal"_s);
    EXPECT_EQ(fileMode(ledgerPath()) & 0777, 0600);
}

// The file keeps a code per kind and outcome, people read texts; a kind or
// outcome a newer program wrote is listed and counted as its code.
TEST_F(DeliveryLedgerTest, CodesAreStoredTextsShownAndUnknownCodesKept) {
    struct Outcome {
        DeliveryOutcome outcome;
        const char* code;
        const char* text;
    };
    const Outcome outcomes[] = {
        {DeliveryOutcome::Sent, "sent", "sent"},
        {DeliveryOutcome::AlreadyNotified, "already_notified", "already notified"},
        {DeliveryOutcome::SkippedMailNotifyOff, "skipped_mail_notify_off",
         "skipped: mail notify off"},
        {DeliveryOutcome::SkippedInvalidAddress, "skipped_invalid_address",
         "skipped: invalid address"},
        {DeliveryOutcome::SkippedCannotLogIn, "skipped_cannot_log_in", "skipped: cannot log in"},
        {DeliveryOutcome::SkippedPagerLimit, "skipped_pager_limit", "skipped: pager limit"},
        {DeliveryOutcome::FailedTransient, "failed_transient", "failed: transient"},
        {DeliveryOutcome::RefusedPermanent, "refused_permanent", "refused: permanent"},
        {DeliveryOutcome::HeldRateLimit, "held_rate_limit", "held: rate limit"},
        {DeliveryOutcome::Forwarded, "forwarded", "forwarded"},
        {DeliveryOutcome::Bounced, "bounced", "bounced"},
        {DeliveryOutcome::Expired, "expired", "expired"},
        {DeliveryOutcome::Superseded, "superseded", "superseded"},
        {DeliveryOutcome::Uncertain, "uncertain", "uncertain"},
        {DeliveryOutcome::Delayed, "delayed", "delayed"},
        {DeliveryOutcome::AutoReply, "auto_reply", "auto-reply"},
        {DeliveryOutcome::SkippedAddressBounced, "skipped_address_bounced",
         "skipped: address bounced"},
    };
    struct Kind {
        DeliveryKind kind;
        const char* code;
        const char* text;
    };
    const Kind kinds[] = {
        {DeliveryKind::Notification, "notification", "notification"},
        {DeliveryKind::Welcome, "welcome", "welcome"},
        {DeliveryKind::Update, "update", "update"},
        {DeliveryKind::Forwarding, "forwarding", "forwarding"},
        {DeliveryKind::ErrorReply, "error_reply", "error reply"},
        {DeliveryKind::ForwardedCopy, "forwarded_copy", "forwarded copy"},
        {DeliveryKind::ActivityReport, "activity_report", "activity report"},
        {DeliveryKind::PagerAlert, "pager_alert", "pager alert"},
        {DeliveryKind::TestMail, "test_mail", "test mail"},
    };
    ASSERT_EQ(allDeliveryOutcomes().size(), std::size(outcomes));
    ASSERT_EQ(allDeliveryKinds().size(), std::size(kinds));
    {
        DeliveryLedger ledger(ledgerPath());
        for (size_t i = 0; i < std::size(outcomes); ++i) {
            const Outcome& o = outcomes[i];
            EXPECT_EQ(deliveryOutcomeText(o.outcome), QLatin1String(o.text));
            EXPECT_EQ(deliveryOutcomeCode(o.outcome), QLatin1String(o.code));
            EXPECT_EQ(deliveryOutcomeFromText(QString::fromLatin1(o.text).toUpper()), o.outcome);
            EXPECT_EQ(deliveryOutcomeFromCode(QString::fromLatin1(o.code)), o.outcome);
            const Kind& k = kinds[i % std::size(kinds)];
            EXPECT_EQ(deliveryKindText(k.kind), QLatin1String(k.text));
            EXPECT_EQ(deliveryKindCode(k.kind), QLatin1String(k.code));
            EXPECT_EQ(deliveryKindFromText(QString::fromLatin1(k.text)), k.kind);
            EXPECT_EQ(deliveryKindFromCode(QString::fromLatin1(k.code)), k.kind);
            ASSERT_TRUE(ledger.record(entry(u"Ann"_s, k.kind, o.outcome, qint64(i))).written);
        }
    }
    EXPECT_FALSE(deliveryOutcomeFromText(u"sent "_s));
    EXPECT_FALSE(deliveryKindFromText(u"error-reply"_s));
    EXPECT_FALSE(deliveryOutcomeFromCode(u"SENT"_s));

    RawSqlite raw(ledgerPath(), RawSqlite::Collation::Missing);
    for (size_t i = 0; i < std::size(outcomes); ++i) {
        EXPECT_EQ(raw.scalar(u"SELECT kind || '|' || outcome FROM deliveries WHERE time = %1"_s.arg(
                      Noon.addSecs(qint64(i) * 60).toMSecsSinceEpoch())),
                  QLatin1String(kinds[i % std::size(kinds)].code) + u'|' +
                      QLatin1String(outcomes[i].code));
    }
    // A newer program's kind and outcome, one of them repeated.
    ASSERT_EQ(
        raw.exec(u"INSERT INTO deliveries (time, last_time, count, kind, subscriber, "
                 "subscriber_key, recipient, messages, outcome, reason) VALUES "
                 "(%1, %1, 4, 'fax', 'Ann', 'ann', '', '', 'sent', ''), "
                 "(%2, %2, 1, 'notification', 'Ann', 'ann', '', '', 'quarantined', 'too old')"_s
                     .arg(Noon.addSecs(-60).toMSecsSinceEpoch())
                     .arg(Noon.addSecs(-120).toMSecsSinceEpoch())),
        0)
        << raw.errorText().toStdString();
    const auto entries = readAll();
    ASSERT_EQ(entries.size(), std::size(outcomes) + 2);
    for (size_t i = 0; i < std::size(outcomes); ++i) {
        const size_t written = std::size(outcomes) - 1 - i;
        EXPECT_EQ(entries[i].outcome, outcomes[written].outcome);
        EXPECT_EQ(entries[i].kind, kinds[written % std::size(kinds)].kind);
    }
    const DeliveryEntry& fax = entries[std::size(outcomes)];
    EXPECT_EQ(fax.kind, DeliveryKind::Unknown);
    EXPECT_EQ(shownKindText(fax), u"fax"_s);
    EXPECT_EQ(shownOutcomeText(fax), u"sent"_s);
    const DeliveryEntry& expired = entries.back();
    EXPECT_EQ(expired.outcome, DeliveryOutcome::Unknown);
    EXPECT_EQ(shownOutcomeText(expired), u"quarantined"_s);
    EXPECT_EQ(expired.reason, u"too old"_s);

    const DeliverySummary summary = DeliveryQuery(ledgerPath()).summary({});
    EXPECT_EQ(summary.total, qint64(std::size(outcomes)) + 5);
    QStringList unknown;
    for (const DeliveryCount& c : summary.counts) {
        if (c.kind == DeliveryKind::Unknown || c.outcome == DeliveryOutcome::Unknown)
            unknown.append(u"%1/%2=%3"_s.arg(shownKindText(c), shownOutcomeText(c)).arg(c.count));
    }
    // After the known ones, in the order of the kinds.
    EXPECT_EQ(unknown, (QStringList{u"notification/quarantined=1"_s, u"fax/sent=4"_s}));
    EXPECT_EQ(shownKindText(summary.counts.back()), u"fax"_s);
}

// A decision made again for the same subscriber, kind, address, messages and
// reason counts on the entry it repeats; anything changed is a new entry.
TEST_F(DeliveryLedgerTest, ARepeatedDecisionCountsOnTheEntryItRepeats) {
    const DeliveryOutcome already = DeliveryOutcome::AlreadyNotified;
    const auto waiting = [&](qint64 minutes) {
        DeliveryEntry e = entry(u"Ann Smith"_s, DeliveryKind::Notification, already, minutes,
                                u"every message was announced before"_s);
        e.messages = {{0, 41}, {0, 42}};
        return e;
    };
    using Change = std::function<void(DeliveryEntry&)>;
    struct Case {
        const char* name;
        std::vector<DeliveryOutcome> outcomes; // recorded one minute apart
        Change change;                         // made to the last one
        QStringList entries;                   // outcome xcount, newest first
    };
    const Change none = [](DeliveryEntry&) {};
    const DeliveryOutcome off = DeliveryOutcome::SkippedMailNotifyOff;
    const DeliveryOutcome held = DeliveryOutcome::HeldRateLimit;
    const DeliveryOutcome invalid = DeliveryOutcome::SkippedInvalidAddress;
    const DeliveryOutcome sent = DeliveryOutcome::Sent;
    const DeliveryOutcome failed = DeliveryOutcome::FailedTransient;
    const Case cases[] = {
        {"already notified", {already, already, already}, none, {u"already notified x3"_s}},
        {"mail notify off", {off, off}, none, {u"skipped: mail notify off x2"_s}},
        {"invalid address", {invalid, invalid}, none, {u"skipped: invalid address x2"_s}},
        {"rate limit", {held, held, held}, none, {u"held: rate limit x3"_s}},
        {"name typed otherwise",
         {already, already},
         [](DeliveryEntry& e) { e.subscriber = u"  ann   SMITH "_s; },
         {u"already notified x2"_s}},
        {"sent is never a repeat", {sent, sent}, none, {u"sent x1"_s, u"sent x1"_s}},
        {"a failure is never a repeat",
         {failed, failed},
         none,
         {u"failed: transient x1"_s, u"failed: transient x1"_s}},
        {"another outcome between",
         {already, sent, already},
         none,
         {u"already notified x1"_s, u"sent x1"_s, u"already notified x1"_s}},
        {"another message set",
         {already, already},
         [](DeliveryEntry& e) {
             e.messages.push_back({0, 43});
         },
         {u"already notified x1"_s, u"already notified x1"_s}},
        {"another reason",
         {already, already},
         [](DeliveryEntry& e) { e.reason = u"announced in the scan before"_s; },
         {u"already notified x1"_s, u"already notified x1"_s}},
        {"another address",
         {already, already},
         [](DeliveryEntry& e) { e.recipient = u"ann@new.example"_s; },
         {u"already notified x1"_s, u"already notified x1"_s}},
        {"another kind",
         {held, held},
         [](DeliveryEntry& e) { e.kind = DeliveryKind::Update; },
         {u"held: rate limit x1"_s, u"held: rate limit x1"_s}},
        {"another subscriber",
         {already, already},
         [](DeliveryEntry& e) { e.subscriber = u"Bob Jones"_s; },
         {u"already notified x1"_s, u"already notified x1"_s}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = appFile(u"repeats%1.db"_s.arg(++number));
        {
            DeliveryLedger ledger(path);
            for (size_t i = 0; i < c.outcomes.size(); ++i) {
                DeliveryEntry e = waiting(qint64(i));
                e.outcome = c.outcomes[i];
                if (i + 1 == c.outcomes.size())
                    c.change(e);
                ASSERT_TRUE(ledger.record(e).written);
            }
        }
        const auto read = DeliveryQuery(path).entries({});
        QStringList shown;
        for (const DeliveryEntry& e : read)
            shown.append(u"%1 x%2"_s.arg(shownOutcomeText(e)).arg(e.count));
        EXPECT_EQ(shown, c.entries);
        if (read.size() == 1) {
            EXPECT_EQ(read[0].time, Noon) << "the first time stays";
            EXPECT_EQ(read[0].lastTime, Noon.addSecs(60 * qint64(c.outcomes.size() - 1)));
            EXPECT_EQ(DeliveryQuery(path).summary({}).total, qint64(c.outcomes.size()));
        }
    }
}

TEST_F(DeliveryLedgerTest, FiltersCombine) {
    {
        DeliveryLedger ledger(ledgerPath());
        const DeliveryEntry entries[] = {
            entry(u"Ann Smith"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 0),
            entry(u"ann smith"_s, DeliveryKind::Notification, DeliveryOutcome::AlreadyNotified, 1),
            entry(u"Bob Jones"_s, DeliveryKind::Notification, DeliveryOutcome::FailedTransient, 2),
            entry(u"Ann Smith"_s, DeliveryKind::ActivityReport, DeliveryOutcome::Sent, 3),
            entry(u"Bob Jones"_s, DeliveryKind::ForwardedCopy, DeliveryOutcome::Forwarded, 4),
            entry(u"Ann Smith"_s, DeliveryKind::Notification, DeliveryOutcome::FailedTransient, 5),
        };
        for (const DeliveryEntry& e : entries)
            ASSERT_TRUE(ledger.record(e).written);
    }
    const auto minutes = [&](const DeliveryFilter& filter) {
        QList<qint64> found;
        for (const DeliveryEntry& e : readAll(filter))
            found.append(Noon.secsTo(e.time) / 60);
        return found;
    };
    struct Case {
        const char* name;
        DeliveryFilter filter;
        QList<qint64> minutes;
    };
    using Change = std::function<void(DeliveryFilter&)>;
    const auto with = [](const Change& change) {
        DeliveryFilter filter;
        change(filter);
        return filter;
    };
    const Case cases[] = {
        {"everything", {}, {5, 4, 3, 2, 1, 0}},
        {"subscriber, letter case ignored",
         with([](DeliveryFilter& f) { f.subscriber = u"ANN SMITH"_s; }),
         {5, 3, 1, 0}},
        {"kind",
         with([](DeliveryFilter& f) { f.kind = DeliveryKind::Notification; }),
         {5, 2, 1, 0}},
        {"outcome",
         with([](DeliveryFilter& f) { f.outcome = DeliveryOutcome::FailedTransient; }),
         {5, 2}},
        {"since", with([](DeliveryFilter& f) { f.since = Noon.addSecs(3 * 60); }), {5, 4, 3}},
        {"limit", with([](DeliveryFilter& f) { f.limit = 2; }), {5, 4}},
        {"all at once",
         with([](DeliveryFilter& f) {
             f.subscriber = u"ann smith"_s;
             f.kind = DeliveryKind::Notification;
             f.outcome = DeliveryOutcome::Sent;
             f.since = Noon;
         }),
         {0}},
        {"nothing matches", with([](DeliveryFilter& f) { f.subscriber = u"Carol"_s; }), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(minutes(c.filter), c.minutes) << c.name;
}

TEST_F(DeliveryLedgerTest, SummaryCountsByKindAndOutcomeAndNamesTheTopFailures) {
    {
        DeliveryLedger ledger(ledgerPath());
        const QString full = u"452 4.2.2 Mailbox full"_s;
        const QString unknown = u"550 5.1.1 No such user"_s;
        const DeliveryEntry entries[] = {
            entry(u"Old"_s, DeliveryKind::Notification, DeliveryOutcome::Bounced, -60, u"old"_s),
            entry(u"Ann"_s, DeliveryKind::ActivityReport, DeliveryOutcome::Sent, 0),
            entry(u"Ann"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 1),
            entry(u"Bob"_s, DeliveryKind::Notification, DeliveryOutcome::FailedTransient, 2, full),
            entry(u"Bob"_s, DeliveryKind::Notification, DeliveryOutcome::FailedTransient, 3, full),
            entry(u"Cat"_s, DeliveryKind::Welcome, DeliveryOutcome::RefusedPermanent, 4, unknown),
            entry(u"Ann"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 5),
            entry(u"Dan"_s, DeliveryKind::Notification, DeliveryOutcome::HeldRateLimit, 6,
                  u"held"_s),
        };
        for (const DeliveryEntry& e : entries)
            ASSERT_TRUE(ledger.record(e).written);
    }
    const DeliverySummary summary = DeliveryQuery(ledgerPath()).summary(Noon, 5);
    EXPECT_EQ(summary.total, 7);
    QStringList counts;
    for (const DeliveryCount& c : summary.counts)
        counts.append(u"%1/%2=%3"_s.arg(deliveryKindText(c.kind), deliveryOutcomeText(c.outcome))
                          .arg(c.count));
    EXPECT_EQ(counts,
              (QStringList{u"notification/sent=2"_s, u"notification/failed: transient=2"_s,
                           u"notification/held: rate limit=1"_s, u"welcome/refused: permanent=1"_s,
                           u"activity report/sent=1"_s}));
    // Held back is no failure; the bounce before `since` is not counted.
    ASSERT_EQ(summary.topFailureReasons.size(), 2u);
    EXPECT_EQ(summary.topFailureReasons[0].reason, u"452 4.2.2 Mailbox full"_s);
    EXPECT_EQ(summary.topFailureReasons[0].count, 2);
    EXPECT_EQ(summary.topFailureReasons[1].outcome, DeliveryOutcome::RefusedPermanent);

    EXPECT_EQ(DeliveryQuery(ledgerPath()).summary({}).total, 8);
    EXPECT_EQ(DeliveryQuery(ledgerPath()).summary({}, 1).topFailureReasons.size(), 1u);
}

TEST(DeliveryReasonTest, CredentialsNeverStay) {
    const QStringList secrets{u"Br4mble!x"_s, u"PW"_s, u"W0rd"_s, u"  "_s};
    struct Case {
        const char* reason;
        const char* kept;
    };
    const Case cases[] = {
        {"250 2.0.0 Ok: queued as 4F2A", "250 2.0.0 Ok: queued as 4F2A"},
        {"535 5.7.8 login refused for bbs with br4mble!X",
         "535 5.7.8 login refused for bbs with [hidden]"},
        {"AUTH PLAIN AGJicwBCcjRtYmxlIXg= refused", "AUTH PLAIN [hidden] refused"},
        {"auth login YmJz", "auth login [hidden]"},
        {"cannot reach smtp://bbs:secret@mail.example.org:587",
         "cannot reach smtp://[hidden]@mail.example.org:587"},
        {"password=hunter2; user=bbs", "password=[hidden] user=bbs"},
        {"Passwd: \"two words\" then", "Passwd: [hidden] then"},
        {"token:abc123", "token:[hidden]"},
        // A short password only as a word of its own; the letters of other words stay.
        {"PW rejected; SPWX kept", "[hidden] rejected; SPWX kept"},
        // Four characters are long enough to be hidden wherever they stand.
        {"login xW0RDx failed", "login x[hidden]x failed"},
        {"line one\r\nline two\x1b[2J", "line one  line two [2J"},
        {"We will pass on this, password is not needed here",
         "We will pass on this, password is not needed here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanDeliveryReason(QString::fromLatin1(c.reason), secrets),
                  QString::fromLatin1(c.kept))
            << c.reason;
    const QString longReason = QString(MaxDeliveryReasonLength + 50, u'x');
    const QString cut = cleanDeliveryReason(longReason, {});
    EXPECT_EQ(cut.size(), MaxDeliveryReasonLength);
    EXPECT_TRUE(cut.endsWith(u"..."_s));
}

// A found fuzz input: one lone UTF-16 surrogate anywhere in a reason made the
// pattern matching fail on the whole text, so no secret was hidden at all.
TEST_F(DeliveryLedgerTest, ALoneSurrogateHidesNoSecret) {
    const QStringList secrets{u"Br4mble!x"_s, u"PW"_s};
    const struct {
        QString reason;
        QString kept;
    } cases[] = {
        {u"535 login refused with Br4mble!x "_s + QChar(0xD800),
         u"535 login refused with [hidden] \uFFFD"_s},
        {QChar(0xDC00) + u"AUTH PLAIN AGJicwBCcjRtYmxlIXg= refused"_s,
         u"\uFFFDAUTH PLAIN [hidden] refused"_s},
        {u"password=hunter2"_s + QChar(0xDBFF) + u" PW"_s, u"password=[hidden] [hidden]"_s},
        // A whole pair is a character like any other.
        {u"PW \U0001F600 token:abc"_s, u"[hidden] \U0001F600 token:[hidden]"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanDeliveryReason(c.reason, secrets), c.kept) << c.reason.toStdString();
}

// The passwords of the settings and the one the caller names reach neither the
// file nor its write-ahead log.
TEST_F(DeliveryLedgerTest, NoPasswordReachesTheFile) {
    SettingsStore settings(nullptr);
    settings.WriteSetting(u"Setup"_s, u"MailAuthPass"_s, u"relay-Secret-77"_s);
    settings.WriteSetting(u"Setup"_s, u"MailPasswd"_s, u"bramble"_s);
    {
        DeliveryLedger ledger(ledgerPath(), &settings);
        ASSERT_TRUE(
            ledger
                .record(entry(u"Ann"_s, DeliveryKind::TestMail, DeliveryOutcome::RefusedPermanent,
                              0, u"535 credentials relay-secret-77 rejected"_s))
                .written);
        ASSERT_TRUE(ledger
                        .record(entry(u"Ann"_s, DeliveryKind::Welcome, DeliveryOutcome::Sent, 1,
                                      u"inbox logged in as QUILLON NOTIFY with BRAMBLE; first "
                                      u"line was SUBPASS9"_s),
                                {u"SUBPASS9"_s})
                        .written);
    }
    const QByteArray bytes = ledgerBytes();
    ASSERT_FALSE(bytes.isEmpty());
    for (const char* secret : {"relay-secret-77", "bramble", "subpass9"})
        EXPECT_FALSE(bytes.toLower().contains(secret)) << secret;
    const auto entries = readAll();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].reason,
              u"inbox logged in as QUILLON NOTIFY with [hidden]; first line was [hidden]"_s);
    EXPECT_EQ(entries[1].reason, u"535 credentials [hidden] rejected"_s);
}

// A fault that keeps the ledger from being written, and its end.
struct WriteFault {
    const char* name;
    std::function<void(const QString& ledgerPath)> inject;
    std::function<void(const QString& ledgerPath)> heal;
};

// A ledger that cannot take an entry says so once, keeps the entry, never
// throws, and writes what it kept, in order, once it can again.
TEST_F(DeliveryLedgerTest, AFailedWriteIsReportedOnceAndKeptForTheNextWrite) {
    auto peer = std::make_shared<QProcess>();
    const WriteFault faults[] = {
        {"the file's place is taken by a directory",
         [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },
         [](const QString& path) { ASSERT_TRUE(QDir(path).removeRecursively()); }},
        {"another program holds the write lock past the busy wait",
         [peer](const QString& path) {
             DeliveryLedger(path).record(
                 entry(u"First"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, -100));
             peer->start(builtFile(u"ledger_peer"_s), {path, u"hold"_s});
             ASSERT_TRUE(peer->waitForReadyRead(30000)) << peer->readAllStandardError().data();
             ASSERT_EQ(peer->readLine().trimmed(), QByteArray("holding"));
         },
         [peer](const QString&) {
             peer->closeWriteChannel();
             ASSERT_TRUE(peer->waitForFinished(30000));
         }},
        {"the disk is full",
         [](const QString& path) {
             DeliveryLedger(path).record(
                 entry(u"First"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, -100));
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{0, RLIM_INFINITY};
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
         },
         [](const QString&) {
             const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
         }},
    };
    int number = 0;
    for (const WriteFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const QString path = appFile(u"fault%1.db"_s.arg(++number));
        fault.inject(path);
        DeliveryLedger ledger(path);
        LedgerWrite first =
            ledger.record(entry(u"Ann"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 0));
        const LedgerWrite second = ledger.record(
            entry(u"Bob"_s, DeliveryKind::Notification, DeliveryOutcome::FailedTransient, 1));
        fault.heal(path);
        EXPECT_FALSE(first.written);
        ASSERT_TRUE(first.problem);
        EXPECT_TRUE(first.problem->description().contains(path))
            << first.problem->description().toStdString();
        EXPECT_FALSE(second.written);
        EXPECT_FALSE(second.problem) << "reported again";
        EXPECT_EQ(ledger.unwritten(), 2u);

        const LedgerWrite third =
            ledger.record(entry(u"Cat"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 2));
        EXPECT_TRUE(third.written);
        EXPECT_FALSE(third.problem);
        EXPECT_EQ(ledger.unwritten(), 0u);
        QStringList names = subscribersOf(DeliveryQuery(path).entries({}));
        names.removeAll(u"First"_s);
        EXPECT_EQ(names, (QStringList{u"Cat"_s, u"Bob"_s, u"Ann"_s}));
    }
}

// A full disk, as the kernel reports it to this process.
struct DiskFull {
    DiskFull() {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{0, RLIM_INFINITY};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~DiskFull() {
        const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    Q_DISABLE_COPY_MOVE(DiskFull)
};

// Each outage is reported once: the one after a recovery as well.
TEST_F(DeliveryLedgerTest, AnOutageAfterARecoveryIsReportedAgain) {
    DeliveryLedger ledger(ledgerPath());
    ASSERT_TRUE(ledger.record(entry(u"Ann"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 0))
                    .written);
    for (int outage = 1; outage <= 2; ++outage) {
        SCOPED_TRACE(outage);
        std::optional<AppError> first;
        std::optional<AppError> again;
        {
            const DiskFull full;
            // Enough to outgrow what the write-ahead log has room for already.
            const QString big(4000, u'x');
            for (int i = 0; i < 50 && !first; ++i)
                first = ledger
                            .record(entry(u"Bob"_s, DeliveryKind::Notification,
                                          DeliveryOutcome::Sent, outage * 100 + i, big))
                            .problem;
            again = ledger
                        .record(entry(u"Bob"_s, DeliveryKind::Notification, DeliveryOutcome::Sent,
                                      outage * 100 + 99, big))
                        .problem;
        }
        EXPECT_TRUE(first) << "not reported";
        EXPECT_FALSE(again) << "reported twice";
        const LedgerWrite healed = ledger.record(
            entry(u"Cat"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, outage * 100 + 100));
        EXPECT_TRUE(healed.written);
        EXPECT_EQ(ledger.unwritten(), 0u);
    }
}

// Entries of the same millisecond read back in the order they were recorded,
// newest first; the pages of a long ledger join up to the whole of it.
TEST_F(DeliveryLedgerTest, PagesJoinUpInOrderAlsoWithinOneMillisecond) {
    {
        DeliveryLedger ledger(ledgerPath());
        for (int i = 0; i < 23; ++i) {
            DeliveryEntry e =
                entry(i % 3 ? u"Ann Smith"_s : u"Bob Jones"_s, DeliveryKind::Notification,
                      DeliveryOutcome::Sent, i / 5, u"entry %1"_s.arg(i));
            ASSERT_TRUE(ledger.record(e).written);
        }
    }
    const auto reasons = [](const std::vector<DeliveryEntry>& entries) {
        QStringList texts;
        for (const DeliveryEntry& e : entries)
            texts.append(e.reason);
        return texts;
    };
    QStringList newestFirst;
    for (int i = 22; i >= 0; --i)
        newestFirst.append(u"entry %1"_s.arg(i));
    for (const QString& subscriber : {QString(), u"ann smith"_s}) {
        SCOPED_TRACE(subscriber.toStdString());
        DeliveryFilter filter;
        filter.subscriber = subscriber;
        const QStringList all = reasons(readAll(filter));
        if (subscriber.isEmpty()) {
            EXPECT_EQ(all, newestFirst);
        }
        QStringList paged;
        filter.limit = 4;
        for (int page = 0; page < 10; ++page) {
            const auto entries = readAll(filter);
            paged += reasons(entries);
            if (entries.size() < 4)
                break;
            filter.after = positionOf(entries.back());
        }
        EXPECT_EQ(paged, all);
    }
}

// A ledger as the first layout kept it (the kind's and outcome's texts, one
// row per decision, the name upper-cased) reads as it is, and is migrated in
// one go by the first writer that opens it: not at all while the disk is full.
TEST_F(DeliveryLedgerTest, ALedgerOfTheFirstLayoutIsReadAndMigrated) {
    writeFile(ledgerPath(), {});
    {
        RawSqlite raw(ledgerPath(), RawSqlite::Collation::Missing);
        ASSERT_EQ(raw.exec(u"PRAGMA journal_mode = WAL;"
                           "CREATE TABLE deliveries (id INTEGER PRIMARY KEY, time INTEGER NOT NULL,"
                           " kind TEXT NOT NULL, subscriber TEXT NOT NULL,"
                           " subscriber_key TEXT NOT NULL, recipient TEXT NOT NULL,"
                           " messages TEXT NOT NULL, outcome TEXT NOT NULL, reason TEXT NOT NULL);"
                           "CREATE INDEX deliveries_by_time ON deliveries (time);"
                           "CREATE INDEX deliveries_by_subscriber"
                           " ON deliveries (subscriber_key, time);"_s),
                  0)
            << raw.errorText().toStdString();
        const QString row = u"INSERT INTO deliveries (time, kind, subscriber, subscriber_key, "
                            "recipient, messages, outcome, reason) VALUES (%1, '%2', '%3', '%4', "
                            "'x@example.org', '%5', '%6', '%7')"_s;
        const QStringList rows[] = {
            {u"0"_s, u"notification"_s, u"Ann Smith"_s, u"0:41,42"_s, u"already notified"_s,
             u"announced"_s},
            {u"1"_s, u"error reply"_s, u"Bob Jones"_s, u""_s, u"refused: permanent"_s, u"550 no"_s},
            {u"2"_s, u"fax"_s, u"Ann Smith"_s, u""_s, u"sent"_s, u""_s},
            {u"-1"_s, u"notification"_s, u"Ann Smith"_s, u"0:7"_s, u"quarantined"_s, u""_s},
        };
        for (const QStringList& r : rows) {
            const qint64 time = Noon.addSecs(r[0].toLongLong() * 60).toMSecsSinceEpoch();
            ASSERT_EQ(raw.exec(row.arg(time).arg(r[1], r[2], r[2].toUpper(), r[3], r[4], r[5])), 0)
                << raw.errorText().toStdString();
        }
    }
    const auto shown = [&](DeliveryFilter filter = {}) {
        QStringList texts;
        for (const DeliveryEntry& e : readAll(filter))
            texts.append(u"%1/%2/%3 x%4"_s.arg(shownKindText(e), e.subscriber, shownOutcomeText(e))
                             .arg(e.count));
        return texts;
    };
    const QStringList before{u"fax/Ann Smith/sent x1"_s,
                             u"error reply/Bob Jones/refused: permanent x1"_s,
                             u"notification/Ann Smith/already notified x1"_s,
                             u"notification/Ann Smith/quarantined x1"_s};
    const auto filtersFindTheirEntries = [&](qint64 decisions) {
        DeliveryFilter bob;
        bob.subscriber = u" bob  jones"_s;
        EXPECT_EQ(shown(bob), QStringList{u"error reply/Bob Jones/refused: permanent x1"_s});
        DeliveryFilter errorReply;
        errorReply.kind = DeliveryKind::ErrorReply;
        EXPECT_EQ(shown(errorReply).size(), 1);
        DeliveryFilter already;
        already.outcome = DeliveryOutcome::AlreadyNotified;
        EXPECT_EQ(shown(already).size(), 1);
        EXPECT_EQ(DeliveryQuery(ledgerPath()).summary({}).total, decisions);
    };
    {
        SCOPED_TRACE("not migrated yet");
        EXPECT_EQ(shown(), before);
        filtersFindTheirEntries(4);
    }

    DeliveryLedger ledger(ledgerPath());
    DeliveryEntry repeat = entry(u"Ann Smith"_s, DeliveryKind::Notification,
                                 DeliveryOutcome::AlreadyNotified, 10, u"announced"_s);
    repeat.recipient = u"x@example.org"_s;
    repeat.messages = {{0, 41}, {0, 42}};
    {
        // Kept back, and counted once the file can be written.
        const DiskFull full;
        EXPECT_FALSE(ledger.record(repeat).written);
    }
    {
        SCOPED_TRACE("a migration cut short");
        EXPECT_EQ(
            RawSqlite(ledgerPath(), RawSqlite::Collation::Missing).scalar(u"PRAGMA user_version"_s),
            u"0"_s);
        EXPECT_EQ(shown(), before);
    }
    ASSERT_TRUE(ledger.record(repeat).written);
    ledger.close();
    {
        SCOPED_TRACE("migrated");
        // The repeat counts on the entry of the first layout it repeats.
        EXPECT_EQ(shown(), (QStringList{u"notification/Ann Smith/already notified x3"_s,
                                        u"fax/Ann Smith/sent x1"_s,
                                        u"error reply/Bob Jones/refused: permanent x1"_s,
                                        u"notification/Ann Smith/quarantined x1"_s}));
        filtersFindTheirEntries(6);
    }
    RawSqlite raw(ledgerPath(), RawSqlite::Collation::Missing);
    EXPECT_EQ(raw.scalar(u"PRAGMA user_version"_s), u"2"_s);
    EXPECT_EQ(raw.scalar(u"SELECT group_concat(kind || '|' || outcome || '|' || subscriber_key,"
                         " ' ') FROM (SELECT * FROM deliveries ORDER BY id)"_s),
              u"notification|already_notified|ann smith error_reply|refused_permanent|bob jones "
              "fax|sent|ann smith notification|quarantined|ann smith"_s);
    EXPECT_EQ(raw.scalar(u"SELECT count(*) FROM sqlite_master WHERE name IN "
                         "('deliveries_by_time', 'deliveries_by_subscriber')"_s),
              u"0"_s);
}

TEST_F(DeliveryLedgerTest, AFileThatIsNoLedgerIsSetAsideAndANewOneStarted) {
    writeFile(ledgerPath(),
              QByteArray("not a database at all, but somebody's notes\n").repeated(200));
    const QByteArray notes = fileBytes(ledgerPath());
    {
        DeliveryLedger ledger(ledgerPath());
        EXPECT_TRUE(
            ledger.record(entry(u"Ann"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 0))
                .written);
    }
    EXPECT_EQ(readAll().size(), 1u);
    const QStringList aside =
        QDir(appDir()).entryList({u"deliveries.db.unusable-*"_s}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fileBytes(appFile(aside.first())), notes);
}

TEST_F(DeliveryLedgerTest, PruningRemovesWhatIsOlderThanTheDaysKept) {
    const QDateTime now = Noon;
    {
        DeliveryLedger ledger(ledgerPath());
        // Minutes ago: a day either side of the 90 days, and a minute either side.
        const qint64 days90 = 90 * 24 * 60;
        for (const qint64 minutesAgo :
             {days90 + 24 * 60, days90 + 1, days90 - 1, days90 - 24 * 60, qint64(0)}) {
            ASSERT_TRUE(ledger
                            .record(entry(u"%1"_s.arg(minutesAgo), DeliveryKind::Notification,
                                          DeliveryOutcome::Sent, -minutesAgo))
                            .written);
        }
        const LedgerPrune pruned = ledger.prune(90, now);
        EXPECT_FALSE(pruned.problem);
        EXPECT_EQ(pruned.removed, 2);
        EXPECT_EQ(ledger.prune(90, now).removed, 0);
    }
    EXPECT_EQ(subscribersOf(readAll()), (QStringList{u"0"_s, u"128160"_s, u"129599"_s}));

    // No ledger yet: nothing removed, no problem, and no file made for it.
    const QString none = appFile(u"none.db"_s);
    const LedgerPrune nothing = DeliveryLedger(none).prune(90, now);
    EXPECT_FALSE(nothing.problem);
    EXPECT_EQ(nothing.removed, 0);
    EXPECT_FALSE(QFile::exists(none));

    // A ledger that cannot be opened says so.
    const QString occupied = appFile(u"occupied.db"_s);
    ASSERT_TRUE(QDir().mkpath(occupied));
    const LedgerPrune failed = DeliveryLedger(occupied).prune(90, now);
    EXPECT_TRUE(failed.problem);
}

TEST_F(DeliveryLedgerTest, DaysKeptComeFromTheSettingWithinItsRange) {
    const Settings::CatalogueEntry* catalogued = Settings::findInCatalogue(u"Setup", u"LedgerDays");
    ASSERT_NE(catalogued, nullptr);
    EXPECT_STREQ(catalogued->defaultValue, "90");
    ErrorLog log;
    SettingsStore settings(&log);
    EXPECT_EQ(ledgerDays(settings), 90);
    struct Case {
        const char* stored;
        int days;
        bool problem;
    };
    const Case cases[] = {
        {"30", 30, false},     {" 45 ", 45, false},  {"1", 1, false},
        {"3650", 3650, false}, {"0", 90, true},      {"-5", 90, true},
        {"3651", 90, true},    {"ninety", 90, true}, {"", 90, true},
    };
    for (const Case& c : cases) {
        settings.WriteSetting(u"Setup"_s, u"LedgerDays"_s, QString::fromLatin1(c.stored));
        const qsizetype before = errorLogText().size();
        EXPECT_EQ(ledgerDays(settings), c.days) << c.stored;
        const QString logged = errorLogText().mid(before);
        EXPECT_EQ(logged.contains(u"Setup/LedgerDays \""_s + QString::fromLatin1(c.stored) +
                                  u"\" IS NOT a whole number from 1 to 3650, USING \"90\""_s),
                  c.problem)
            << c.stored << logged.toStdString();
    }
}

// Reading takes no write lock and creates nothing: it works while another
// program is in the middle of a write, and sees only what was committed.
TEST_F(DeliveryLedgerTest, ReadingWorksWhileAnotherProgramWrites) {
    EXPECT_TRUE(readAll().empty());
    EXPECT_FALSE(QFile::exists(ledgerPath())) << "reading made the file";
    {
        DeliveryLedger ledger(ledgerPath());
        ASSERT_TRUE(
            ledger.record(entry(u"Ann"_s, DeliveryKind::Notification, DeliveryOutcome::Sent, 0))
                .written);
    }
    QProcess peer;
    peer.start(builtFile(u"ledger_peer"_s), {ledgerPath(), u"hold"_s});
    ASSERT_TRUE(peer.waitForReadyRead(30000)) << peer.readAllStandardError().data();
    ASSERT_EQ(peer.readLine().trimmed(), QByteArray("holding"));
    std::vector<DeliveryEntry> read;
    DeliverySummary summary;
    const auto [number, description] = errorOf([&] {
        read = readAll();
        summary = DeliveryQuery(ledgerPath()).summary({});
    });
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(30000));
    EXPECT_EQ(number, 0) << description.toStdString();
    EXPECT_EQ(subscribersOf(read), QStringList{u"Ann"_s});
    EXPECT_EQ(summary.total, 1);
}

TEST_F(DeliveryLedgerTest, AFileThatCannotBeReadIsAClearError) {
    writeFile(ledgerPath(), QByteArray("garbage, not SQLite").repeated(100));
    const QByteArray before = fileBytes(ledgerPath());
    const auto [number, description] = errorOf([&] { readAll(); });
    EXPECT_EQ(number, ErrorNumber::NotADatabase);
    EXPECT_TRUE(description.startsWith(u"Delivery ledger "_s)) << description.toStdString();
    EXPECT_EQ(fileBytes(ledgerPath()), before);
}

} // namespace
} // namespace quillon::test
