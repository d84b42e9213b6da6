// The delivery ledger: what it keeps, how it is read, and that a ledger that
// cannot be written never stops its writer.

#include "StoreTestSupport.h"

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

    // Another program reading the file sees the texts people read.
    RawSqlite raw(ledgerPath(), RawSqlite::Collation::Missing);
    EXPECT_EQ(raw.scalar(u"SELECT kind || '|' || outcome || '|' || messages FROM deliveries "
                         "WHERE subscriber = 'Ann Smith'"_s),
              u"notification|sent|0:5,9 4:2"_s);
    EXPECT_EQ(raw.scalar(u"PRAGMA journal_mode"_s), u"wal"_s);
    EXPECT_EQ(fileMode(ledgerPath()) & 0777, 0600);
}

// The texts are what the ledger stores and `notify --deliveries` accepts; a
// row of a kind or outcome unknown here is left out, never shown as another.
TEST_F(DeliveryLedgerTest, KindAndOutcomeTextsRoundTrip) {
    const std::pair<DeliveryOutcome, const char*> outcomes[] = {
        {DeliveryOutcome::Sent, "sent"},
        {DeliveryOutcome::AlreadyNotified, "already notified"},
        {DeliveryOutcome::SkippedMailNotifyOff, "skipped: mail notify off"},
        {DeliveryOutcome::SkippedInvalidAddress, "skipped: invalid address"},
        {DeliveryOutcome::FailedTransient, "failed: transient"},
        {DeliveryOutcome::RefusedPermanent, "refused: permanent"},
        {DeliveryOutcome::HeldRateLimit, "held: rate limit"},
        {DeliveryOutcome::Forwarded, "forwarded"},
        {DeliveryOutcome::Bounced, "bounced"},
        {DeliveryOutcome::Expired, "expired"},
        {DeliveryOutcome::Superseded, "superseded"},
        {DeliveryOutcome::Uncertain, "uncertain"},
        {DeliveryOutcome::Delayed, "delayed"},
        {DeliveryOutcome::AutoReply, "auto-reply"},
    };
    const std::pair<DeliveryKind, const char*> kinds[] = {
        {DeliveryKind::Notification, "notification"},
        {DeliveryKind::Welcome, "welcome"},
        {DeliveryKind::Update, "update"},
        {DeliveryKind::Forwarding, "forwarding"},
        {DeliveryKind::ErrorReply, "error reply"},
        {DeliveryKind::ForwardedCopy, "forwarded copy"},
        {DeliveryKind::ActivityReport, "activity report"},
        {DeliveryKind::PagerAlert, "pager alert"},
        {DeliveryKind::TestMail, "test mail"},
    };
    ASSERT_EQ(allDeliveryOutcomes().size(), std::size(outcomes));
    ASSERT_EQ(allDeliveryKinds().size(), std::size(kinds));
    {
        DeliveryLedger ledger(ledgerPath());
        for (size_t i = 0; i < std::size(outcomes); ++i) {
            const auto [outcome, text] = outcomes[i];
            EXPECT_EQ(deliveryOutcomeText(outcome), QLatin1String(text));
            EXPECT_EQ(deliveryOutcomeFromText(QString::fromLatin1(text).toUpper()), outcome);
            const auto [kind, kindText] = kinds[i % std::size(kinds)];
            EXPECT_EQ(deliveryKindText(kind), QLatin1String(kindText));
            EXPECT_EQ(deliveryKindFromText(QString::fromLatin1(kindText)), kind);
            ASSERT_TRUE(ledger.record(entry(u"Ann"_s, kind, outcome, qint64(i))).written);
        }
    }
    EXPECT_FALSE(deliveryOutcomeFromText(u"sent "_s));
    EXPECT_FALSE(deliveryKindFromText(u"error-reply"_s));

    RawSqlite raw(ledgerPath(), RawSqlite::Collation::Missing);
    ASSERT_EQ(raw.exec(u"INSERT INTO deliveries (time, kind, subscriber, subscriber_key, "
                       "recipient, messages, outcome, reason) VALUES (0, 'fax', 'Ann', 'ANN', "
                       "'', '', 'sent', '')"_s),
              0);
    const auto entries = readAll();
    ASSERT_EQ(entries.size(), std::size(outcomes));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t written = std::size(outcomes) - 1 - i;
        EXPECT_EQ(entries[i].outcome, outcomes[written].first);
        EXPECT_EQ(entries[i].kind, kinds[written % std::size(kinds)].first);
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
    const QStringList secrets{u"Br4mble!x"_s, u"PW"_s, u"  "_s};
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
        for (const qint64 daysAgo : {120, 91, 89, 0}) {
            ASSERT_TRUE(ledger
                            .record(entry(u"%1 days ago"_s.arg(daysAgo), DeliveryKind::Notification,
                                          DeliveryOutcome::Sent, -daysAgo * 24 * 60))
                            .written);
        }
        const LedgerPrune pruned = ledger.prune(90, now);
        EXPECT_FALSE(pruned.problem);
        EXPECT_EQ(pruned.removed, 2);
        EXPECT_EQ(ledger.prune(90, now).removed, 0);
    }
    EXPECT_EQ(subscribersOf(readAll()), (QStringList{u"0 days ago"_s, u"89 days ago"_s}));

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
    SettingsStore settings(nullptr);
    EXPECT_EQ(ledgerDays(settings).days, 90);
    EXPECT_TRUE(ledgerDays(settings).problem.isEmpty());
    struct Case {
        const char* stored;
        int days;
        bool problem;
    };
    const Case cases[] = {
        {"30", 30, false},     {" 45 ", 45, false},  {"1", 1, false},
        {"3650", 3650, false}, {"0", 90, true},      {"-5", 90, true},
        {"3651", 90, true},    {"ninety", 90, true}, {"", 90, false},
    };
    for (const Case& c : cases) {
        settings.WriteSetting(u"Setup"_s, u"LedgerDays"_s, QString::fromLatin1(c.stored));
        const LedgerDays read = ledgerDays(settings);
        EXPECT_EQ(read.days, c.days) << c.stored;
        EXPECT_EQ(!read.problem.isEmpty(), c.problem) << c.stored;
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
