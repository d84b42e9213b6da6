// Each outcome of the delivery ledger, caused the way an operator meets it (a
// live bbsd, a mail sink or a scripted mail server) and read back through
// `notify --deliveries --json`.

#include "EngineFixture.h"

#include "ScriptedSmtpServer.h"

#include "core/SettingsKeys.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <functional>
#include <optional>

namespace quillon::test {
namespace {

// The subscriber as the table spells it: the ledger names her so for every kind
// of mail, though the scan looks her up on the server in capitals.
const QString Ann = QStringLiteral("Ann Lee");
const QString Bob = QStringLiteral("Bob Ray");

// Base of the two table-driven suites below and of the plain tests at the end. Its helpers bring
// about a state on the server and in the settings, the engine in this process scans it, and
// deliveries() reads the ledger back through the built program in a process of its own.
class DeliveryOutcomeTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Off unless a test needs it: commandsFrom() and the UpdateReplyRefused case turn it on
        // again before they scan mail to the notify account.
        setSetting(QString(Settings::Key::UseMail), QStringLiteral("0"));
    }

    // Only posts; the scan is left to the caller, so that settings can still be changed in
    // between. A failed assertion leaves this helper alone, not the test that called it.
    void postToAnn() {
        m_annsMessage = m_bbs.post(0, QStringLiteral("Sysop"), Ann, QStringLiteral("hello"));
        ASSERT_GT(m_annsMessage, 0) << m_bbs.error().toStdString();
    }
    // Id of the message posted last, so a second postToAnn() replaces it. The bounce test looks
    // for this id in the ledger entry.
    int m_annsMessage = 0;

    // A scan against a server that answers RCPT with `reply`.
    void scanAgainstRcptReply(const char* reply) {
        // The scripted server is a local and lives for this one scan. The reply goes in as a raw
        // SMTP line, so callers have to end it with CRLF themselves.
        ScriptedSmtpServer server(ScriptedSmtpServer::Script().on("RCPT", reply));
        setMailPort(server.port());
        scan();
        // Back to the accepting sink, because the scripted server's port is dead once this
        // function returns and a later scan would find nobody there.
        setMailPort(m_sink->port());
    }

    // Runs a scan of its own as the last step, after the subscriber, the setting and the message
    // are in place. A case that counts scans has to include this one.
    void forwardAnnsMailTo(const QString& address) {
        addSubscriber({.name = Ann, .forward = QStringLiteral("Yes"), .fwdMail = address});
        setSetting(QString(Settings::Key::MailForward), QStringLiteral("1"));
        postToAnn();
        scan();
    }

    // Ann's mail forwarded through a BBS whose mail gateway's server refuses the
    // address for good, and the gateway's bounce of the copy in her mailbox.
    void bounceAnnsForwardedMail() {
        SmtpSink::Options options;
        options.refusing = true;
        // Built in place in the member, not as a local: the restarted BBS is given this sink's
        // port and must still reach it after the helper has returned.
        m_gatewaySink.emplace(options);
        ASSERT_TRUE(m_gatewaySink->isRunning()) << m_gatewaySink->startupProblem().toStdString();
        ASSERT_TRUE(m_bbs.restartWith(
            {QStringLiteral("--smtp"), QStringLiteral("127.0.0.1:%1").arg(m_gatewaySink->port()),
             QStringLiteral("--smtp-retry-ms"), QStringLiteral("100"),
             QStringLiteral("--smtp-from"), QStringLiteral("gateway@bbs.test")}))
            << m_bbs.error().toStdString();
        setSetting(QString(Settings::Key::WChostname), m_bbs.address());
        setSetting(QString(Settings::Key::WChostname), m_bbs.address());
        // The engine's state holds its own copy of the address, in capitals, filled by configure()
        // before the restart. It has to be renewed along with the setting.
        m_engine->state().Text3 = m_bbs.address().toUpper();
        // As the program's start-up writes them from the server.
        setSetting(QString(Settings::Key::BBSName), QStringLiteral("Test BBS"));
        setSetting(QString(Settings::Key::SysopName), QStringLiteral("Sysop"));
        forwardAnnsMailTo(QStringLiteral("ann@refused.test"));
        // The gateway works on its own, with a retry time of 100 ms, so the bounce appears some
        // time after the scan has ended. The mailbox is looked at every 100 ms for at most 30
        // seconds.
        const QDeadlineTimer deadline(30000);
        while (!annsBounce() && !deadline.hasExpired())
            QThread::msleep(100);
        // Looks once more after the loop, so a bounce that came during the last sleep still
        // counts. The server's log is printed if there is none.
        ASSERT_TRUE(annsBounce()) << m_bbs.log().toStdString();
    }

    // The gateway's bounce in Ann's mailbox.
    std::optional<BbsServer::Listed> annsBounce() {
        // Gives the first match in conference 0. The addressee is compared without regard to case,
        // the subject's beginning exactly. A user's look-alike fits this test too, so it says
        // nothing about who posted the message.
        for (const BbsServer::Listed& message : m_bbs.messages(0)) {
            if (message.to.compare(Ann, Qt::CaseInsensitive) == 0 &&
                message.subject.startsWith(QLatin1String("Undeliverable: ")))
                return message;
        }
        return std::nullopt;
    }
    // Empty except in tests that call bounceAnnsForwardedMail(). As a member it stays up for the
    // scans that follow, and its mails can be counted at the end.
    std::optional<SmtpSink> m_gatewaySink;

    // Messages to the notify account from `from`, a BBS user, read by one scan.
    void commandsFrom(const QString& from, const QList<QPair<QString, QString>>& messages) {
        // The notify account has to exist before anything can be posted to it. All messages are
        // posted before the single scan, which is what lets a case put several requests into one
        // check.
        addNotifyAccount();
        setSetting(QString(Settings::Key::UseMail), QStringLiteral("1"));
        for (const auto& [subject, text] : messages) {
            ASSERT_GT(m_bbs.post(0, from, QStringLiteral("Quillon Notify"), subject, text), 0)
                << m_bbs.error().toStdString();
        }
        scan();
    }

    // Runs the built program to its end and hands over its standard output if asked. NormalExit
    // means that it did not crash; the exit code is not looked at, so a program that ends itself
    // with an error code also gives NormalExit.
    QProcess::ExitStatus runNotify(const QStringList& arguments, QByteArray* out = nullptr) {
        QProcess process;
        process.start(builtFile(QStringLiteral("notify")), arguments);
        if (!process.waitForFinished(60000))
            process.kill();
        if (out)
            *out = process.readAllStandardOutput();
        return process.exitStatus();
    }

    // The ledger's entries as the operator reads them.
    QList<QJsonObject> deliveries() {
        // The program prints one JSON object to a line. The empty piece that split() leaves after
        // the last line break is skipped, and a line that is no JSON becomes an empty object,
        // which matches no expected kind. The check is an EXPECT because an ASSERT cannot be used
        // in a function that returns a value.
        QByteArray out;
        EXPECT_EQ(runNotify({QStringLiteral("--deliveries"), QStringLiteral("--json")}, &out),
                  QProcess::NormalExit);
        QList<QJsonObject> entries;
        for (const QByteArray& line : out.split('\n')) {
            if (!line.isEmpty())
                entries.append(QJsonDocument::fromJson(line).object());
        }
        return entries;
    }
};

// Declared ahead because the two types need each other: OutcomeCase holds a function that takes an
// EachOutcome, and EachOutcome names OutcomeCase as its parameter type.
class EachOutcome;

// One row of the table: how to bring the outcome about, and what the ledger entry must then say.
// Kind, subscriber and outcome are compared whole, the reason only in part.
struct OutcomeCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::function<void(EachOutcome&)> cause;
    QString kind;
    // Empty for mail that is entered without a subscriber: the pager alerts and the test mail.
    QString subscriber;
    QString outcome;
    // Text that must occur somewhere in the reason, so that \"250\" fits whatever wording the
    // server puts after the code.
    QString reasonHolds;
};

// The using declarations make inherited protected members public, since the lambdas in Cases are
// not members of this class. A helper that a new case calls has to be added to them.
class EachOutcome : public DeliveryOutcomeTest, public ::testing::WithParamInterface<OutcomeCase> {
public:
    // The test body reaches the fixture's protected helpers through this.
    void cause() { GetParam().cause(*this); }
    using DeliveryOutcomeTest::addNotifyAccount;
    using DeliveryOutcomeTest::addSubscriber;
    using DeliveryOutcomeTest::bounceAnnsForwardedMail;
    using DeliveryOutcomeTest::commandsFrom;
    using DeliveryOutcomeTest::forwardAnnsMailTo;
    using DeliveryOutcomeTest::m_bbs;
    using DeliveryOutcomeTest::postToAnn;
    using DeliveryOutcomeTest::runNotify;
    using DeliveryOutcomeTest::scan;
    using DeliveryOutcomeTest::scanAgainstRcptReply;
    using DeliveryOutcomeTest::setSetting;
};

// A template because EachOutcome and EachRepeat each make these helpers public for themselves,
// while in their common base they are protected. It does not scan, so the caller chooses the
// server and the settings first.
template <typename Test> void annWithMail(Test& t) {
    t.addSubscriber({.name = Ann});
    t.postToAnn();
}

// The rows copy Ann and Bob while the program's globals are set up, so both must stay defined
// above this table in the same file. An ASSERT inside a lambda ends only that lambda; the test
// body still goes on to read the ledger.
const OutcomeCase Cases[] = {
    {"Sent",
     [](EachOutcome& t) {
         annWithMail(t);
         // The fixture's sink takes the mail, and 250 is the code with which SMTP reports success.
         t.scan();
     },
     "notification", Ann, "sent", "250"},
    {"TransientFailure",
     [](EachOutcome& t) {
         annWithMail(t);
         // SMTP codes from 400 to 499 mean a failure that may pass, so this refusal has to be kept
         // apart from the 550 of the next case.
         t.scanAgainstRcptReply("450 4.2.0 try later\r\n");
     },
     "notification", Ann, "failed: transient", "450 4.2.0 try later"},
    // The reply quotes the subscriber's password: the ledger never keeps one.
    {"PermanentRefusal",
     [](EachOutcome& t) {
         annWithMail(t);
         // Only the password gives way to [hidden]; the code and the words around it must come
         // through unchanged, since they tell the operator why the mail was refused.
         t.scanAgainstRcptReply("550 5.1.1 no user SECRET here\r\n");
     },
     "notification", Ann, "refused: permanent", "550 5.1.1 no user [hidden] here"},
    {"AlreadyNotified",
     [](EachOutcome& t) {
         annWithMail(t);
         t.scan();
         // The first scan sends the notification, the second meets the same message again. The
         // ledger then also has the entry for the sent mail, which the test passes over because
         // its outcome differs.
         t.scan();
     },
     "notification", Ann, "already notified", "Already Notified"},
    {"MailNotifyOff",
     [](EachOutcome& t) {
         annWithMail(t);
         // Has to come before the scan: with the setting still on, the notification would be sent
         // as in the first case.
         t.setSetting(QString(Settings::Key::MailNotify), QStringLiteral("0"));
         t.scan();
     },
     "notification", Ann, "skipped: mail notify off", "MailNotify"},
    {"InvalidForwardingAddress",
     [](EachOutcome& t) { t.forwardAnnsMailTo(QStringLiteral("bob@example")); }, "forwarded copy",
     Ann, "skipped: invalid address", "no valid Forwarding Address"},
    {"Forwarded",
     [](EachOutcome& t) { t.forwardAnnsMailTo(QStringLiteral("ann@outside.example")); },
     "forwarded copy", Ann, "forwarded", "mail gateway"},
    // The gateway's server refuses the forwarded copy; the scan after meets its bounce.
    {"Bounced",
     [](EachOutcome& t) {
         t.bounceAnnsForwardedMail();
         t.scan();
     },
     "forwarded copy", Ann, "bounced", "550 5.1.1 No such mailbox here"},
    {"Welcome",
     [](EachOutcome& t) {
         ASSERT_GT(t.m_bbs.addUser(Bob, QStringLiteral("BOBPW")), 0);
         // A subscription carries the e-mail address as its subject and the sender's BBS password
         // as its text, so the text has to be the password Bob was just added with.
         t.commandsFrom(Bob, {{QStringLiteral("bob@example.org"), QStringLiteral("BOBPW")}});
     },
     "welcome", Bob, "sent", "250"},
    // The same subscription twice in one check: one welcome, the other held.
    {"HeldByTheReplyLimit",
     [](EachOutcome& t) {
         ASSERT_GT(t.m_bbs.addUser(Bob, QStringLiteral("BOBPW")), 0);
         t.commandsFrom(Bob, {{QStringLiteral("bob@example.org"), QStringLiteral("BOBPW")},
                              {QStringLiteral("bob@example.org"), QStringLiteral("BOBPW")}});
     },
     "welcome", Bob, "held: rate limit", "subscription"},
    {"UpdateReply",
     [](EachOutcome& t) {
         // Unlike Bob in the subscription cases, Ann needs no addUser() here: addSubscriber()
         // makes the BBS account as well unless .onServer is false.
         t.addSubscriber({.name = Ann});
         t.commandsFrom(Ann, {{QStringLiteral("UPDATE"), QStringLiteral("ann@new.example")}});
     },
     "update", Ann, "sent", "250"},
    // The refusal names the new address, which is no secret; the subscriber's
    // password is, wherever a server's answer quotes it.
    {"UpdateReplyRefused",
     [](EachOutcome& t) {
         t.addSubscriber({.name = Ann});
         // The steps of commandsFrom() are written out because that helper ends with a scan
         // against the accepting sink. Here the reply must meet the refusing server in the first
         // scan that reads the command.
         t.addNotifyAccount();
         t.setSetting(QString(Settings::Key::UseMail), QStringLiteral("1"));
         ASSERT_GT(t.m_bbs.post(0, Ann, QStringLiteral("Quillon Notify"), QStringLiteral("UPDATE"),
                                QStringLiteral("ann@new.example")),
                   0);
         t.scanAgainstRcptReply("554 5.7.1 <ann@new.example>: Recipient address rejected for "
                                "SECRET\r\n");
     },
     "update", Ann, "refused: permanent",
     "554 5.7.1 <ann@new.example>: Recipient address rejected for [hidden]"},
    // Bob is a subscriber already: subscribing him again fails at the database.
    {"ErrorReply",
     [](EachOutcome& t) {
         t.addSubscriber({.name = Bob});
         // The entry is about the mail that tells Bob of the error. That mail is delivered like
         // any other, hence the outcome \"sent\" although the subscription failed.
         t.commandsFrom(Bob, {{QStringLiteral("bob2@example.org"), QStringLiteral("BOBPW")}});
     },
     "error reply", Bob, "sent", "250"},
    {"ForwardingReply",
     [](EachOutcome& t) {
         t.addSubscriber({.name = Ann});
         t.commandsFrom(Ann, {{QStringLiteral("FORWARD"), QStringLiteral("ann@outside.example")}});
     },
     "forwarding", Ann, "sent", "250"},
    {"ActivityReport",
     [](EachOutcome& t) {
         t.setSetting(QString(Settings::Key::ScanForActivity), QStringLiteral("1"));
         // The conference has to exist before a message can be posted to it. The message is for
         // All, so Ann hears of it through the conference listed in her row and not as personal
         // mail.
         ASSERT_TRUE(t.m_bbs.addConference(1, QStringLiteral("General")));
         ASSERT_GT(t.m_bbs.post(1, QStringLiteral("Sysop"), QStringLiteral("All"),
                                QStringLiteral("news")),
                   0);
         t.addSubscriber(
             {.name = Ann, .scanForNewmail = QStringLiteral("Yes"), .conferences = {"1"}});
         t.scan();
     },
     "activity report", Ann, "sent", "250"},
    // A message to the operator with the pager's subject marker.
    {"PagerAlert",
     [](EachOutcome& t) {
         t.setSetting(QString(Settings::Key::Pager), QStringLiteral("1"));
         t.setSetting(QString(Settings::Key::SysopName), QStringLiteral("Sysop"));
         t.setSetting(QString(Settings::Key::PgSubject), QStringLiteral("HIT ME!!"));
         t.setSetting(QString(Settings::Key::PgEmail), QStringLiteral("pager@example.org"));
         // With .onServer false only the table row is written and no account is added on the
         // server. Although the operator has a row here, the pager alert is expected to name no
         // subscriber.
         t.addSubscriber({.name = QStringLiteral("Sysop"),
                          .password = QStringLiteral("SYSOP"),
                          .onServer = false});
         ASSERT_GT(t.m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Sysop"),
                                QStringLiteral("HIT ME!! now")),
                   0);
         t.scan();
     },
     "pager alert", QString(), "sent", "250"},
    // The subscriber's BBS password changed: the notification cannot be checked.
    {"CannotLogIn",
     [](EachOutcome& t) {
         // The server knows NEWPW while the table holds OLDPW. The account is added by hand and
         // .onServer is false, because addSubscriber() would otherwise use the one password for
         // both places.
         ASSERT_GT(t.m_bbs.addUser(Ann, QStringLiteral("NEWPW")), 0);
         t.addSubscriber({.name = Ann, .password = QStringLiteral("OLDPW"), .onServer = false});
         t.scan();
     },
     "notification", Ann, "skipped: cannot log in", "refuses the stored password"},
    // More marked messages to the operator than one scan pages.
    {"PagerLimit",
     [](EachOutcome& t) {
         t.setSetting(QString(Settings::Key::Pager), QStringLiteral("1"));
         t.setSetting(QString(Settings::Key::SysopName), QStringLiteral("Sysop"));
         t.setSetting(QString(Settings::Key::PgSubject), QStringLiteral("HIT ME!!"));
         t.setSetting(QString(Settings::Key::PgEmail), QStringLiteral("pager@example.org"));
         t.setSetting(QStringLiteral("PagerMaxPerScan"), QStringLiteral("1"));
         t.addSubscriber({.name = QStringLiteral("Sysop"),
                          .password = QStringLiteral("SYSOP"),
                          .onServer = false});
         // Three marked messages against a limit of one: one is paged, and 3 - 1 = 2 are left, the
         // number that the expected reason names.
         for (int i = 0; i < 3; ++i) {
             ASSERT_GT(t.m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Sysop"),
                                    QStringLiteral("HIT ME!! now")),
                       0);
         }
         t.scan();
     },
     "pager alert", QString(), "skipped: pager limit", "2 more Priority Messages"},
    {"TestMailFromTheCommandLine",
     [](EachOutcome& t) {
         // No scan and no engine of this process take part: the program sends the mail and enters
         // it in the ledger, and a second run of it reads the entry back.
         EXPECT_EQ(
             t.runNotify({QStringLiteral("--send-test-mail"), QStringLiteral("sysop@example.org")}),
             QProcess::NormalExit);
     },
     "test mail", QString(), "sent", "250"},
};

TEST_P(EachOutcome, IsRecordedAndReadBack) {
    const OutcomeCase& expected = GetParam();
    cause();
    const QList<QJsonObject> entries = deliveries();
    // Every entry as kind/outcome/reason, printed if the expected one is absent, to show what was
    // recorded instead.
    QStringList seen;
    bool found = false;
    for (const QJsonObject& entry : entries) {
        const QString kind = entry.value(QStringLiteral("kind")).toString();
        const QString outcome = entry.value(QStringLiteral("outcome")).toString();
        const QString reason = entry.value(QStringLiteral("reason")).toString();
        seen.append(kind + QLatin1Char('/') + outcome + QLatin1Char('/') + reason);
        // Stands before the filter below so that it covers all entries, also those the case does
        // not ask about.
        EXPECT_FALSE(reason.contains(QStringLiteral("SECRET"))) << reason.toStdString();
        // Other entries are allowed, as many cases leave some behind. Each entry that does match
        // must have the right subscriber and reason, not just one of them.
        if (kind != expected.kind || outcome != expected.outcome)
            continue;
        found = true;
        EXPECT_EQ(entry.value(QStringLiteral("subscriber")).toString(), expected.subscriber);
        EXPECT_TRUE(reason.contains(expected.reasonHolds)) << reason.toStdString();
    }
    EXPECT_TRUE(found) << seen.join(QStringLiteral(" | ")).toStdString();
}

// Gives names such as Ledger/EachOutcome.IsRecordedAndReadBack/Sent, by which a single case can be
// run.
INSTANTIATE_TEST_SUITE_P(Ledger, EachOutcome, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

class EachRepeat;

// Has no field for the number of repeats: the test expects a count of 3 from every row, so a new
// row must make its decision exactly three times.
struct RepeatCase {
    const char* name;
    // Makes the same decision three times.
    std::function<void(EachRepeat&)> repeat;
    QString kind;
    QString outcome;
};

// GoogleTest finds this function by its name and parameter type and uses it to print the
// parameter. Without it, the bytes of the struct would be printed.
void PrintTo(const RepeatCase& c, std::ostream* out) {
    *out << c.name;
}

class EachRepeat : public DeliveryOutcomeTest, public ::testing::WithParamInterface<RepeatCase> {
public:
    void repeat() { GetParam().repeat(*this); }
    using DeliveryOutcomeTest::addSubscriber;
    using DeliveryOutcomeTest::commandsFrom;
    using DeliveryOutcomeTest::forwardAnnsMailTo;
    using DeliveryOutcomeTest::m_bbs;
    using DeliveryOutcomeTest::postToAnn;
    using DeliveryOutcomeTest::scan;
    using DeliveryOutcomeTest::setSetting;
};

const RepeatCase Repeats[] = {
    {"AlreadyNotified",
     [](EachRepeat& t) {
         annWithMail(t);
         // Four scans for a count of three: the first sends the notification, and only the other
         // three find it already sent.
         for (int i = 0; i < 4; ++i)
             t.scan();
     },
     "notification", "already notified"},
    {"MailNotifyOff",
     [](EachRepeat& t) {
         annWithMail(t);
         t.setSetting(QString(Settings::Key::MailNotify), QStringLiteral("0"));
         // Three scans are enough here, since nothing is sent and the very first one already makes
         // the decision.
         for (int i = 0; i < 3; ++i)
             t.scan();
     },
     "notification", "skipped: mail notify off"},
    {"InvalidForwardingAddress",
     [](EachRepeat& t) {
         t.forwardAnnsMailTo(QStringLiteral("bob@example"));
         // forwardAnnsMailTo() has scanned once, so these two make three.
         t.scan();
         t.scan();
     },
     "forwarded copy", "skipped: invalid address"},
    // Four times the same subscription in one check: one welcome, three held.
    {"HeldByTheReplyLimit",
     [](EachRepeat& t) {
         ASSERT_GT(t.m_bbs.addUser(Bob, QStringLiteral("BOBPW")), 0);
         const QPair<QString, QString> subscribe{QStringLiteral("bob@example.org"),
                                                 QStringLiteral("BOBPW")};
         // Here the count grows within one scan, not from scan to scan: 4 requests less 1 welcome
         // are 3 held.
         t.commandsFrom(Bob, {subscribe, subscribe, subscribe, subscribe});
     },
     "welcome", "held: rate limit"},
};

// A decision a scan makes again while nothing changed is one entry with its
// count and the time it was made last.
TEST_P(EachRepeat, IsOneEntryWithItsCount) {
    const RepeatCase& expected = GetParam();
    repeat();
    QStringList seen;
    QList<QJsonObject> repeated;
    for (const QJsonObject& entry : deliveries()) {
        seen.append(entry.value(QStringLiteral("kind")).toString() + QLatin1Char('/') +
                    entry.value(QStringLiteral("outcome")).toString());
        if (entry.value(QStringLiteral("kind")).toString() == expected.kind &&
            entry.value(QStringLiteral("outcome")).toString() == expected.outcome)
            repeated.append(entry);
    }
    // An ASSERT, since the lines below read the first element. Two entries would mean that a
    // repeat was entered anew and not counted.
    ASSERT_EQ(repeated.size(), 1) << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(repeated[0].value(QStringLiteral("count")).toInt(), 3);
    // The times are compared as text, which works while both are written in one format that sorts
    // by time. Equal is allowed because the repeats can follow each other very quickly.
    EXPECT_GE(repeated[0].value(QStringLiteral("last")).toString(),
              repeated[0].value(QStringLiteral("time")).toString());
}

INSTANTIATE_TEST_SUITE_P(Ledger, EachRepeat, ::testing::ValuesIn(Repeats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeliveryOutcomeTest, ABounceIsRecordedOnceWithItsCopysSourceAndLeftAsItWas) {
    bounceAnnsForwardedMail();
    // Kept from before the two scans, to show at the end that the same message is still there
    // under its old id.
    const std::optional<BbsServer::Listed> bounce = annsBounce();
    ASSERT_TRUE(bounce);
    scan();
    // The second scan meets the bounce again and must not add another entry for it.
    scan();

    QList<QJsonObject> bounced;
    for (const QJsonObject& entry : deliveries()) {
        if (entry.value(QStringLiteral("outcome")).toString() == QStringLiteral("bounced"))
            bounced.append(entry);
    }
    ASSERT_EQ(bounced.size(), 1);
    EXPECT_EQ(bounced[0].value(QStringLiteral("recipient")).toString(),
              QStringLiteral("ann@refused.test"));
    // Conference 0 and the id of the message that was posted to Ann: the entry has to lead back to
    // the original, not to the forwarded copy or the bounce.
    const QJsonObject messages{{QStringLiteral("conference"), 0},
                               {QStringLiteral("ids"), QJsonArray{m_annsMessage}}};
    EXPECT_EQ(bounced[0].value(QStringLiteral("messages")).toArray(), QJsonArray{messages});
    EXPECT_EQ(bounced[0].value(QStringLiteral("reason")).toString(),
              QStringLiteral("550 5.1.1 No such mailbox here"));

    // The bounce is no message to forward (it holds the copy's ":Fwd:"): Ann
    // hears of it once at her notification address, it is not sent out again,
    // and it stays.
    const QList<StoredMail> notified = m_sink->mails();
    // One mail in three scans, counting the one inside bounceAnnsForwardedMail(). Its address is
    // the one that addSubscriber() makes from the name Ann Lee.
    ASSERT_EQ(notified.size(), 1);
    EXPECT_EQ(notified[0].recipients, QStringList{QStringLiteral("annlee@example.org")});
    EXPECT_TRUE(m_gatewaySink->mails().isEmpty());
    const std::optional<BbsServer::Listed> after = annsBounce();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, bounce->id);
    EXPECT_FALSE(after->read);
    EXPECT_EQ(m_window.statusLines.count(QStringLiteral("Message Already Forwarded...")), 1)
        << m_window.statusLines.join(QLatin1Char('|')).toStdString();
}

// Only the BBS's own bounce counts: a user's look-alike in the subscriber's
// mailbox, word for word, enters nothing in the ledger, also from a user
// account that bears the BBS's name.
TEST_F(DeliveryOutcomeTest, ABounceLookAlikeFromAUserIsNotRecorded) {
    bounceAnnsForwardedMail();
    // The second name is the one that bounceAnnsForwardedMail() stores as BBSName, so a check of
    // the sender's name alone would be taken in by it.
    for (const QString& poster : {QStringLiteral("Bob Ray"), QStringLiteral("Test BBS")}) {
        SCOPED_TRACE(poster.toStdString());
        ASSERT_GT(m_bbs.addUser(poster, QStringLiteral("BOBPW")), 0);
        // Subject and text follow the real bounce, but the reason names the poster. If the
        // look-alike were recorded, its reason would show up in the list below and tell which one
        // it was.
        ASSERT_GT(m_bbs.post(0, poster, Ann, QStringLiteral("Undeliverable: :Fwd: hello"),
                             QStringLiteral("Your message to ann@refused.test could not be "
                                            "delivered.\r\n\r\nReason: 550 forged by %1\r\n")
                                 .arg(poster)),
                  0)
            << m_bbs.error().toStdString();
        scan();
        QStringList reasons;
        for (const QJsonObject& entry : deliveries()) {
            if (entry.value(QStringLiteral("outcome")).toString() == QStringLiteral("bounced"))
                reasons.append(entry.value(QStringLiteral("reason")).toString());
        }
        // The whole list is compared, so the real bounce must be there and nothing beside it. The
        // ledger is kept from one round to the next, and the second round must still find one
        // entry.
        EXPECT_EQ(reasons, QStringList{QStringLiteral("550 5.1.1 No such mailbox here")});
    }
}

// A ledger that cannot be written costs the scan nothing: the mail goes, the
// error log says why once, and the entry is written once the file can be.
TEST_F(DeliveryOutcomeTest, UnwritableLedgerNeverStopsAScan) {
    const QString ledger = appFile(QStringLiteral("deliveries.db"));
    // With a directory of that name in the way the ledger cannot be opened as a file, whatever
    // rights the user running the test has.
    ASSERT_TRUE(QDir().mkpath(ledger)); // a directory where the file must go
    addSubscriber({.name = Ann});
    postToAnn();
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(m_sink->mails().size(), 1);
    // The statistics must count the notification as well, so the ledger's failure may not cut the
    // scan short after the mail has gone.
    EXPECT_EQ(stat(QString(Settings::Key::Personal)), QStringLiteral("1"));
    EXPECT_EQ(errorLogText().count(QStringLiteral("Delivery ledger error")), 1)
        << errorLogText().toStdString();

    // Clears the way for the file. The engine is not restarted, so it can still hold the entry
    // that it could not write.
    ASSERT_TRUE(QDir(ledger).removeRecursively());
    postToAnn();
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    QStringList outcomes;
    for (const QJsonObject& entry : deliveries())
        outcomes.append(entry.value(QStringLiteral("outcome")).toString());
    // One entry is from the scan that could not write, the other from the message posted after the
    // directory was removed.
    EXPECT_EQ(outcomes, (QStringList{QStringLiteral("sent"), QStringLiteral("sent")}));
}

} // namespace
} // namespace quillon::test
