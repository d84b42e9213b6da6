// Bounces that reach the program: a notification goes out with a return
// address of its own, and what a mail server later sends back to it lands in
// the bounce Maildir (filled here by a second mail server that delivers as a
// local MTA does) and is matched to the mail at the next scan.

#include "EngineFixture.h"

#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "engine/BounceTracking.h"
#include "store/BounceKey.h"
#include "store/DeliveryQuery.h"
#include "store/Outbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace quillon::test {
namespace {

const QString BounceAddress = QStringLiteral("bounces@bbs.example");

// As Postfix writes them: a multipart/report with the delivery status.
QByteArray postfixReport(const QString& returnPath, const char* action, const char* status,
                         const char* diagnostic) {
    const QByteArray to = returnPath.toLatin1();
    return "From: MAILER-DAEMON@mx.example.org (Mail Delivery System)\r\n"
           "Subject: Undelivered Mail Returned to Sender\r\n"
           "To: " +
           to +
           "\r\n"
           "Auto-Submitted: auto-replied\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status;\r\n"
           "\tboundary=\"4F2B1C0A3.1700000000/mx.example.org\"\r\n"
           "Message-Id: <20261219.4F2B1C0A3@mx.example.org>\r\n"
           "\r\n"
           "This is a MIME-encapsulated message.\r\n"
           "\r\n"
           "--4F2B1C0A3.1700000000/mx.example.org\r\n"
           "Content-Description: Notification\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "This is the mail system at host mx.example.org.\r\n"
           "\r\n"
           "--4F2B1C0A3.1700000000/mx.example.org\r\n"
           "Content-Description: Delivery report\r\n"
           "Content-Type: message/delivery-status\r\n"
           "\r\n"
           "Reporting-MTA: dns; mx.example.org\r\n"
           "X-Postfix-Queue-ID: 4F2B1C0A3\r\n"
           "Arrival-Date: Sat, 19 Dec 2026 10:00:00 +0000 (UTC)\r\n"
           "\r\n"
           "Final-Recipient: rfc822; bobray@example.org\r\n"
           "Original-Recipient: rfc822;bobray@example.org\r\n"
           "Action: " +
           QByteArray(action) +
           "\r\n"
           "Status: " +
           QByteArray(status) +
           "\r\n"
           "Remote-MTA: dns; mail.example.org\r\n"
           "Diagnostic-Code: smtp; " +
           QByteArray(diagnostic) +
           "\r\n"
           "\r\n"
           "--4F2B1C0A3.1700000000/mx.example.org\r\n"
           "Content-Description: Undelivered Message Headers\r\n"
           "Content-Type: text/rfc822-headers\r\n"
           "\r\n"
           "Subject: You have new mail\r\n"
           "\r\n"
           "--4F2B1C0A3.1700000000/mx.example.org--\r\n";
}

// As qmail writes them: words only.
QByteArray qmailBounce(const QString& returnPath) {
    return "From: MAILER-DAEMON@mail.example.net\r\n"
           "To: " +
           returnPath.toLatin1() +
           "\r\n"
           "Subject: failure notice\r\n"
           "\r\n"
           "Hi. This is the qmail-send program at mail.example.net.\r\n"
           "I'm afraid I wasn't able to deliver your message to the following addresses.\r\n"
           "This is a permanent error; I've given up. Sorry it didn't work out.\r\n"
           "\r\n"
           "<bobray@example.org>:\r\n"
           "552 5.2.2 Mailbox full, over quota\r\n"
           "\r\n"
           "--- Below this line is a copy of the message.\r\n";
}

QByteArray autoReply(const QString& to) {
    return "From: Bob Ray <bobray@example.org>\r\n"
           "To: " +
           to.toLatin1() +
           "\r\n"
           "Subject: Out of office: You have new mail\r\n"
           "Auto-Submitted: auto-replied\r\n"
           "\r\n"
           "I am away until Monday.\r\n";
}

QByteArray personalMail(const QString& to) {
    return "From: Someone <someone@example.com>\r\n"
           "To: " +
           to.toLatin1() +
           "\r\n"
           "Subject: Hello\r\n"
           "\r\n"
           "Undeliverable thoughts, 550 of them.\r\n";
}

class ClockAt final : public Clock {
public:
    explicit ClockAt(QDateTime time) : m_time(std::move(time)) {}
    QDateTime now() const override { return m_time; }

private:
    QDateTime m_time;
};

class BounceTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure())
            return;
        addSubscriber({.name = QStringLiteral("Bob Ray")});
        ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Bob Ray"),
                             QStringLiteral("Hi"), QStringLiteral("hello")),
                  0);
        SmtpSink::Options options;
        options.maildir = m_maildir.path();
        m_mta = std::make_unique<SmtpSink>(options);
        ASSERT_TRUE(m_mta->isRunning()) << m_mta->startupProblem().toStdString();
    }

    // What a remote server sends back: over SMTP with the null sender, as bounces go.
    void bounce(const QString& to, const QByteArray& message) {
        QProcess client;
        client.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import smtplib, sys\n"
                                     "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]))\n"
                                     "s.sendmail('', [sys.argv[2]], sys.stdin.buffer.read())\n"
                                     "s.quit()\n"),
                      QString::number(m_mta->port()), to});
        client.write(message);
        client.closeWriteChannel();
        ASSERT_TRUE(client.waitForFinished(30000));
        ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    }

    void TearDown() override {
        Clock::setCurrent(nullptr);
        EngineTest::TearDown();
    }

    // A new message for Bob, so that the next scan has something to tell.
    void newMessage() {
        ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Bob Ray"),
                             QStringLiteral("More"), QStringLiteral("more")),
                  0);
    }

    void hardBounce(const QString& returnPath) {
        bounce(returnPath, postfixReport(returnPath, "failed", "5.1.1", "550 5.1.1 User unknown"));
    }
    void softBounce(const QString& returnPath) {
        bounce(returnPath, postfixReport(returnPath, "failed", "4.2.2", "452 4.2.2 Mailbox full"));
    }

    QString lastReturnPath() const {
        const QList<StoredMail> mails = m_sink->mails();
        return mails.isEmpty() ? QString() : mails.last().mailFrom;
    }

    qsizetype holdLines() const {
        return errorLogText().count(QStringLiteral("reached BounceScore"));
    }

    QStringList filesIn(const char* sub) const {
        return QDir(m_maildir.filePath(QLatin1String(sub))).entryList(QDir::Files);
    }

    std::vector<DeliveryEntry> ledger(DeliveryOutcome outcome) const {
        DeliveryFilter filter;
        filter.outcome = outcome;
        return DeliveryQuery(deliveryLedgerPath()).entries(filter);
    }

    // The one notification's envelope sender.
    QString notificationReturnPath() {
        const QList<StoredMail> mails = m_sink->mails();
        EXPECT_EQ(mails.size(), 1);
        return mails.isEmpty() ? QString() : mails.first().mailFrom;
    }

    QTemporaryDir m_maildir;
    std::unique_ptr<SmtpSink> m_mta;
};

// Unset, the envelope sender is the From address and no key is made.
TEST_F(BounceTest, WithoutABounceAddressNothingChanges) {
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    const QList<StoredMail> mails = m_sink->mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_FALSE(mails.first().mailFrom.contains(QLatin1Char('+')));
    EXPECT_FALSE(QFile::exists(bounceKeyPath()));
}

// Each mail names itself in its envelope sender; the From stays as it was.
// Whatever comes back is matched at the next scan: each bounce, the delay and
// the auto-reply recorded and moved to cur/, a forged token and a person's
// mail left unread in new/.
TEST_F(BounceTest, WhatComesBackIsMatchedToItsMailAtTheNextScan) {
    setSetting(QString(Settings::Key::BounceAddress), BounceAddress);
    setSetting(QString(Settings::Key::BounceMaildir), m_maildir.path());
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    const QString returnPath = notificationReturnPath();
    static const QRegularExpression verp(
        QStringLiteral("^bounces\\+[0-9]+-[a-z2-7]{16}@bbs\\.example$"));
    ASSERT_TRUE(verp.match(returnPath).hasMatch()) << returnPath.toStdString();
    const QString from = m_sink->mails().first().headerValues(QStringLiteral("From")).value(0);
    EXPECT_FALSE(from.contains(QStringLiteral("bounces"))) << from.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(bounceKeyPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const QString id = returnPath.section(QLatin1Char('+'), 1).section(QLatin1Char('-'), 0, 0);
    const QString forged = QStringLiteral("bounces+%1-aaaaaaaaaaaaaaaa@bbs.example").arg(id);
    bounce(returnPath, postfixReport(returnPath, "failed", "5.1.1",
                                     "550 5.1.1 <bobray@example.org>: Recipient address "
                                     "rejected: User unknown in local recipient table"));
    bounce(returnPath.toUpper(), qmailBounce(returnPath));
    bounce(returnPath,
           postfixReport(returnPath, "delayed", "4.4.1", "421 4.4.1 Connection timed out"));
    bounce(returnPath, autoReply(returnPath));
    bounce(forged, postfixReport(forged, "failed", "5.1.1", "550 5.1.1 User unknown"));
    bounce(BounceAddress, personalMail(BounceAddress));
    ASSERT_EQ(filesIn("new").size(), 6);

    ASSERT_EQ(scan(), ScanOutcome::Completed);
    const std::vector<DeliveryEntry> sent = ledger(DeliveryOutcome::Sent);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<DeliveryEntry> bounced = ledger(DeliveryOutcome::Bounced);
    ASSERT_EQ(bounced.size(), 2u);
    QStringList reasons;
    for (const DeliveryEntry& entry : bounced) {
        EXPECT_EQ(entry.kind, DeliveryKind::Notification);
        EXPECT_EQ(entry.subscriber, sent[0].subscriber);
        EXPECT_EQ(entry.messages, sent[0].messages);
        EXPECT_EQ(entry.recipient, QStringLiteral("bobray@example.org"));
        reasons.append(entry.reason);
    }
    reasons.sort();
    EXPECT_EQ(reasons,
              (QStringList{QStringLiteral("5.1.1 550 5.1.1 <bobray@example.org>: Recipient "
                                          "address rejected: User unknown in local recipient "
                                          "table"),
                           QStringLiteral("5.2.2 552 5.2.2 Mailbox full, over quota")}));
    const std::vector<DeliveryEntry> delayed = ledger(DeliveryOutcome::Delayed);
    ASSERT_EQ(delayed.size(), 1u);
    EXPECT_EQ(delayed[0].reason, QStringLiteral("4.4.1 421 4.4.1 Connection timed out"));
    const std::vector<DeliveryEntry> replies = ledger(DeliveryOutcome::AutoReply);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].reason, QStringLiteral("Out of office: You have new mail"));

    EXPECT_EQ(filesIn("new").size(), 2);
    const QStringList read = filesIn("cur");
    EXPECT_EQ(read.size(), 4);
    for (const QString& name : read)
        EXPECT_TRUE(name.endsWith(QStringLiteral(":2,S"))) << name.toStdString();

    // Read once: the next scan finds nothing more.
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(ledger(DeliveryOutcome::Bounced).size(), 2u);
    EXPECT_EQ(filesIn("new").size(), 2);
}

// However much mail that is not ours piles up in new/, a bounce behind it is
// reached: what was left alone once is not read again.
TEST_F(BounceTest, MailLeftAloneDoesNotHideTheBouncesBehindIt) {
    setSetting(QString(Settings::Key::BounceAddress), BounceAddress);
    setSetting(QString(Settings::Key::BounceMaildir), m_maildir.path());
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    const QString returnPath = notificationReturnPath();
    bounce(BounceAddress, personalMail(BounceAddress)); // makes tmp/, new/ and cur/
    // Named to sort before what the mail server delivers.
    for (int i = 0; i < BounceTracking::MaxPerScan; ++i) {
        QFile file(
            m_maildir.filePath(QStringLiteral("new/0.%1.other").arg(i, 4, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(postfixReport(BounceAddress, "failed", "5.1.1", "550 5.1.1 Not ours"));
    }
    bounce(returnPath, qmailBounce(returnPath));
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(ledger(DeliveryOutcome::Bounced).size(), 1u);
    EXPECT_EQ(filesIn("new").size(), BounceTracking::MaxPerScan + 1);
}

// A hard bounce counts 1 and a soft one 0.5. At the score the address's mail
// is held: recorded, not sent, one error-log line however many mails wait,
// and the subscriber's row in Names is left as it was. The relay taking the
// mail in between changes nothing: its bounce still counts.
TEST_F(BounceTest, BouncesUpToTheScoreHoldTheAddressesMail) {
    setSetting(QString(Settings::Key::BounceAddress), BounceAddress);
    setSetting(QString(Settings::Key::BounceMaildir), m_maildir.path());
    setSetting(QString(Settings::Key::BounceScore), QStringLiteral("2"));
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    const QList<SubscriberRecord> rows = subscriberRows();
    hardBounce(lastReturnPath());
    softBounce(lastReturnPath());

    newMessage();
    ASSERT_EQ(scan(), ScanOutcome::Completed); // 1.5: still sent
    ASSERT_EQ(m_sink->mails().size(), 2);
    EXPECT_EQ(holdLines(), 0);
    softBounce(lastReturnPath());

    for (int i = 0; i < 2; ++i) {
        newMessage();
        ASSERT_EQ(scan(), ScanOutcome::Completed);
        softBounce(lastReturnPath()); // more after the hold: no second line
    }
    EXPECT_EQ(m_sink->mails().size(), 2);
    const std::vector<DeliveryEntry> held = ledger(DeliveryOutcome::SkippedAddressBounced);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0].recipient, QStringLiteral("bobray@example.org"));
    EXPECT_EQ(held[0].kind, DeliveryKind::Notification);
    EXPECT_EQ(holdLines(), 1) << errorLogText().toStdString();
    EXPECT_EQ(subscriberRows(), rows);
}

// A mail that waited in the outbox while its address reached the score is not
// sent when the relay is back: recorded as held and let go.
TEST_F(BounceTest, MailWaitingWhenTheHoldBeginsIsNotSent) {
    setSetting(QString(Settings::Key::BounceAddress), BounceAddress);
    setSetting(QString(Settings::Key::BounceMaildir), m_maildir.path());
    setSetting(QString(Settings::Key::BounceScore), QStringLiteral("1"));
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    const QString returnPath = lastReturnPath();
    {
        const UnservedPort away(UnservedPort::RefusesConnections);
        ASSERT_TRUE(away.isValid());
        setMailPort(away.port());
        newMessage();
        ASSERT_EQ(scan(), ScanOutcome::Completed);
    }
    ASSERT_EQ(Outbox(outboxPath(), Outbox::Mode::Read).waiting().size(), 1u);
    hardBounce(returnPath);
    setMailPort(m_sink->port());
    Outbox(outboxPath(), Outbox::Mode::Write).makeAllDue();
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(m_sink->mails().size(), 1);
    EXPECT_TRUE(Outbox(outboxPath(), Outbox::Mode::Read).waiting().empty());
    EXPECT_FALSE(ledger(DeliveryOutcome::SkippedAddressBounced).empty());
    EXPECT_EQ(holdLines(), 1);
}

// A mail the relay took that has not bounced a day later came through: the
// bounces before it stop counting. Bounces older than BounceDays count no
// more either.
TEST_F(BounceTest, AMailThatCameThroughOrTimeClearsTheScore) {
    setSetting(QString(Settings::Key::BounceAddress), BounceAddress);
    setSetting(QString(Settings::Key::BounceMaildir), m_maildir.path());
    setSetting(QString(Settings::Key::BounceScore), QStringLiteral("2"));
    setSetting(QString(Settings::Key::BounceDays), QStringLiteral("3"));
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    hardBounce(lastReturnPath());
    newMessage();
    ASSERT_EQ(scan(), ScanOutcome::Completed); // score 1; this mail comes through

    const ClockAt nextDay(QDateTime::currentDateTime().addSecs(25 * 3600));
    Clock::setCurrent(&nextDay);
    newMessage();
    ASSERT_EQ(scan(), ScanOutcome::Completed); // the score is 0 again
    ASSERT_EQ(m_sink->mails().size(), 3);
    hardBounce(lastReturnPath());
    newMessage();
    ASSERT_EQ(scan(), ScanOutcome::Completed); // score 1, not 2
    ASSERT_EQ(m_sink->mails().size(), 4);
    EXPECT_TRUE(ledger(DeliveryOutcome::SkippedAddressBounced).empty());

    // Its bounce is four days old; this one alone does not reach the score.
    const ClockAt later(QDateTime::currentDateTime().addSecs(5 * 24 * 3600));
    Clock::setCurrent(&later);
    hardBounce(lastReturnPath());
    newMessage();
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(m_sink->mails().size(), 5);
    EXPECT_TRUE(ledger(DeliveryOutcome::SkippedAddressBounced).empty());
    EXPECT_EQ(holdLines(), 0);
}

} // namespace
} // namespace quillon::test
