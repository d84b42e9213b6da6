// PagerAlert against a live BBS and real mail servers: the alert as the sink
// received it, and whether the message is marked read after each outcome.

#include "ForwardingFixture.h"

#include "core/SettingsKeys.h"
#include "engine/OutboxDelivery.h"
#include "engine/PagerAlert.h"
#include "engine/SubscriberScan.h"
#include "store/DeliveryLedger.h"
#include "store/DeliveryQuery.h"
#include "store/Outbox.h"

#include <QFile>

#include <optional>

namespace quillon::test {
namespace {

// A mail server that answers every recipient with `reply`.
SmtpSink::Options refusingAll(const QString& reply) {
    SmtpSink::Options options;
    options.refuseAllWith = reply;
    return options;
}

class PagerAlertTest : public ForwardingTest {
protected:
    void SetUp() override {
        ForwardingTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Bob Smith"), QStringLiteral("BOBPW")), 0);
        setSetting(QString(Settings::Key::PgEmail), QStringLiteral("pager@example.org"));
        setSubscriber(QStringLiteral("Sysop"), QStringLiteral("sysop@example.org"), QString());
    }

    int postToSysop(int conference, const QString& text) {
        const int id = m_bbs.post(conference, QStringLiteral("Bob Smith"), QStringLiteral("Sysop"),
                                  QStringLiteral("HIT ME!! now"), text);
        EXPECT_GT(id, 0) << m_bbs.error().toStdString();
        return id;
    }

    void alert(int conference, int id) {
        logIn(QStringLiteral("Sysop"), QStringLiteral("SYSOP"));
        setCurrentMessage(conference, id);
        m_engine->pagerAlert().PagerAlert(m_message);
        logOut();
    }

    void usePort(quint16 port) {
        setSetting(QString(Settings::Key::MailPort), QString::number(port));
    }

    QList<int> unreadOfSysop(int conference) {
        return m_bbs.unread(conference, QStringLiteral("Sysop"));
    }
};

// BBSName never stored: the alert comes from "System"; a text from the
// internet reaches the pager without its header block and its CRs.
TEST_F(PagerAlertTest, AlertMailedAndMessageMarkedRead) {
    const int id = postToSysop(0, QStringLiteral("Return-Path: <x@y>\nX: via SMTP\n \nServer down!"
                                                 "\r\nCall me"));
    alert(0, id);

    EXPECT_EQ(m_window.statusLines, (QStringList{QStringLiteral("- Mail Sent! -"),
                                                 QStringLiteral("Priority Message Sent!!")}));
    const auto mails = m_sink->mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("pager@example.org")});
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Subject")),
              QStringList{QStringLiteral("Priority!")});
    const QStringList from = mails[0].headerValues(QStringLiteral("From"));
    ASSERT_EQ(from.size(), 1);
    EXPECT_TRUE(from[0].startsWith(QLatin1String("System"))) << from[0].toStdString();
    // No additional header text: no REPLY-TO.
    EXPECT_TRUE(mails[0].headerValues(QStringLiteral("Reply-To")).isEmpty());
    EXPECT_EQ(mails[0].body.trimmed(),
              QStringLiteral("From: ") +
                  QStringLiteral("Bob Smith").leftJustified(72, QLatin1Char(' ')) +
                  QStringLiteral("\n\n\n \nServer down!Call me"));
    EXPECT_TRUE(unreadOfSysop(0).isEmpty());
}

// The walk met the message in conference 2; message 1 of conference 0 is a
// different one.
TEST_F(PagerAlertTest, ReadsTheMessageFromTheConferenceTheWalkMetItIn) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("Empty 1"))); // numbers have no gaps
    ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Support")));
    setSetting(QString(Settings::Key::BBSName), QStringLiteral("Test BBS"));
    const int personal = postToSysop(0, QStringLiteral("personal text"));
    const int support = postToSysop(2, QStringLiteral("Line 1\r\nLine 2"));
    ASSERT_EQ(personal, support);

    alert(2, support);

    const auto mails = m_sink->mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0]
                    .headerValues(QStringLiteral("From"))
                    .value(0)
                    .startsWith(QLatin1String("Test BBS")));
    // Without "SMTP" the text goes unchanged, its line breaks included.
    EXPECT_TRUE(mails[0].body.contains(QLatin1String("\n\nLine 1\nLine 2")))
        << mails[0].body.toStdString();
    EXPECT_TRUE(unreadOfSysop(2).isEmpty());
    EXPECT_EQ(unreadOfSysop(0), QList<int>{personal});
}

TEST_F(PagerAlertTest, NoPagerAddressDoesNothing) {
    const int id = postToSysop(0, QStringLiteral("x"));
    setSetting(QString(Settings::Key::PgEmail), QStringLiteral("0"));
    recordCalls();
    alert(0, id);
    EXPECT_TRUE(m_window.statusLines.isEmpty());
    EXPECT_FALSE(m_calls.contains(QStringLiteral("vbGetMessageById")));
    EXPECT_TRUE(m_sink->mails().isEmpty());
    EXPECT_EQ(unreadOfSysop(0), QList<int>{id});
}

TEST_F(PagerAlertTest, MessageNotFoundIsPassedOverSilently) {
    alert(0, 55);
    EXPECT_TRUE(m_window.statusLines.isEmpty());
    EXPECT_TRUE(m_sink->mails().isEmpty());
}

// A failure for now (no server, a busy mailbox, a refused sender the operator
// can mend) keeps the alert in the outbox and reads the message, so the next
// scan does not alert twice; a later pass with the server back delivers it once.
TEST_F(PagerAlertTest, AFailedAlertWaitsInTheOutboxAndIsDeliveredLater) {
    SmtpSink::Options busy = refusingAll(QStringLiteral("450 4.2.1 Mailbox busy"));
    SmtpSink::Options refusedSender;
    refusedSender.refuseSenderWith = QStringLiteral("553 5.7.1 Sender refused");
    const struct {
        const char* name;
        std::optional<SmtpSink::Options> server; // none: nobody listens
        QString line;
    } cases[] = {
        {"no server", std::nullopt, QStringLiteral("ConnectToSMTPServer method error")},
        {"busy mailbox", busy, QStringLiteral("RCPT method Error")},
        {"refused sender", refusedSender, QStringLiteral("MAIL method Error")},
    };
    for (const auto& c : cases) {
        const int id = postToSysop(0, QStringLiteral("x"));
        UnservedPort unserved(UnservedPort::RefusesConnections);
        std::optional<SmtpSink> refuser;
        if (c.server)
            refuser.emplace(*c.server);
        usePort(refuser ? refuser->port() : unserved.port());
        m_window.statusLines.clear();
        alert(0, id);

        EXPECT_TRUE(m_window.statusLines.contains(c.line)) << c.name;
        EXPECT_EQ(m_window.statusLines.filter(QStringLiteral("Priority")), QStringList{}) << c.name;
        EXPECT_TRUE(unreadOfSysop(0).isEmpty()) << c.name;
        EXPECT_EQ(m_engine->outbox().waitingCount(), 1) << c.name;

        usePort(m_sink->port());
        Outbox(outboxPath(), Outbox::Mode::Write).makeAllDue();
        const qsizetype before = m_sink->mails().size();
        m_engine->outbox().retryDue();
        const QList<StoredMail> mails = m_sink->mails();
        ASSERT_EQ(mails.size(), before + 1) << c.name;
        EXPECT_EQ(mails.last().recipients, QStringList{QStringLiteral("pager@example.org")})
            << c.name;
        EXPECT_EQ(m_engine->outbox().waitingCount(), 0) << c.name;
    }
}

// A permanent refusal is not retried at every scan: the message is marked
// read and the status list says the pager address was refused.
TEST_F(PagerAlertTest, PermanentRefusalMarksReadAndSaysSo) {
    const int id = postToSysop(0, QStringLiteral("x"));
    SmtpSink refuser(refusingAll(QStringLiteral("550 5.1.1 No such mailbox")));
    ASSERT_NE(refuser.port(), 0);
    usePort(refuser.port());
    alert(0, id);

    EXPECT_EQ(m_window.statusLines,
              (QStringList{QStringLiteral("RCPT method Error"),
                           QStringLiteral("Priority Message Refused by Mail Server: 550")}));
    EXPECT_TRUE(unreadOfSysop(0).isEmpty());
}

// A flood of marked messages to the operator: a scan pages at most
// Setup/PagerMaxPerScan times (3 unless set); the rest are marked read without
// an alert and summed up in one status line and one ledger entry. A bad stored
// limit is read as 3 with a line in the error log.
TEST_F(PagerAlertTest, AScanPagesAtMostItsLimitAndMarksTheRestRead) {
    setSetting(QString(Settings::Key::UseMail), QStringLiteral("0"));
    setSetting(QString(Settings::Key::Pager), QStringLiteral("1"));
    setSetting(QString(Settings::Key::SysopName), QStringLiteral("Sysop"));
    setSetting(QString(Settings::Key::PgSubject), QStringLiteral("HIT ME!!"));
    addSubscriber(
        {.name = QStringLiteral("Sysop"), .password = QStringLiteral("SYSOP"), .onServer = false});
    const struct {
        const char* limit; // null: never set
        int posted;
        int paged;
        bool logged;
    } cases[] = {
        {nullptr, 30, 3, false},
        {"5", 7, 5, false},
        {"lots", 4, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit ? c.limit : "default");
        if (c.limit)
            setSetting(QStringLiteral("PagerMaxPerScan"), QString::fromLatin1(c.limit));
        QFile::remove(appFile(QStringLiteral("QNError.log")));
        const QDateTime start = QDateTime::currentDateTimeUtc();
        const qsizetype mailsBefore = m_sink->mails().size();
        QList<int> posted;
        for (int i = 0; i < c.posted; ++i)
            posted.append(postToSysop(0, QStringLiteral("page %1").arg(i)));

        EXPECT_EQ(scan(), ScanOutcome::Completed);

        EXPECT_EQ(m_sink->mails().size() - mailsBefore, c.paged);
        EXPECT_TRUE(unreadOfSysop(0).isEmpty());
        const int skipped = c.posted - c.paged;
        const QString line = QStringLiteral("%1 more Priority Messages marked read without an "
                                            "alert (at most %2 per scan)")
                                 .arg(skipped)
                                 .arg(c.paged);
        EXPECT_EQ(m_window.statusLines.count(line), 1)
            << m_window.statusLines.join(u'|').toStdString();
        EXPECT_EQ(m_window.statusLines.count(QStringLiteral("Priority Message Sent!!")), c.paged);
        DeliveryFilter filter;
        filter.outcome = DeliveryOutcome::SkippedPagerLimit;
        filter.since = start;
        const std::vector<DeliveryEntry> entries =
            DeliveryQuery(deliveryLedgerPath()).entries(filter);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].kind, DeliveryKind::PagerAlert);
        EXPECT_EQ(entries[0].recipient, QStringLiteral("pager@example.org"));
        EXPECT_EQ(int(entries[0].messages.size()), skipped);
        EXPECT_EQ(errorLogText().contains(QStringLiteral("Setup/PagerMaxPerScan \"lots\"")),
                  c.logged)
            << errorLogText().toStdString();
        // A later scan finds nothing left to page.
        EXPECT_EQ(scan(), ScanOutcome::Completed);
        EXPECT_EQ(m_sink->mails().size() - mailsBefore, c.paged);
    }
}

} // namespace
} // namespace quillon::test
