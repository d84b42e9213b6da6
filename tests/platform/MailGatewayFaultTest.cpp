// bbsd's mail gateway with its faults injected: a database that cannot be
// written, a stop during the server's last reply, a server that answers late or
// refuses at a chosen step, and what a user login may and may not send.

#include "MailGatewayFixture.h"
#include "ScriptedRelay.h"

#include <QElapsedTimer>

#include <QProcess>
#include <QRegularExpression>

#include <utility>

#include <gtest/gtest.h>

using namespace quillon;
using namespace quillon::test;

namespace {

// Another writer holding bbs.db (BEGIN EXCLUSIVE) for as long as it lives or
// until released: readers go on, every write waits and then fails.
class DatabaseLock final {
public:
    explicit DatabaseLock(const QString& dataDir) {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"),
                         QStringLiteral("import sqlite3, sys\n"
                                        "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                        "db.execute('BEGIN EXCLUSIVE')\n"
                                        "print('locked', flush=True)\n"
                                        "sys.stdin.read()\n"
                                        "db.execute('ROLLBACK')\n"),
                         dataDir + QStringLiteral("/bbs.db")});
        m_locked = m_process.waitForReadyRead(30000) &&
                   m_process.readAllStandardOutput().contains("locked");
    }
    ~DatabaseLock() { release(); }
    bool isLocked() const { return m_locked; }
    void release() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    bool m_locked = false;
};

QStringList withArguments(quint16 port, const QStringList& more) {
    return gatewayArguments(port) + more;
}

// Each "trying again in N ms" of bbsd's log, in order.
QList<int> retryWaits(const QString& log) {
    static const QRegularExpression wait(QStringLiteral("trying again in (\\d+) ms"));
    QList<int> waits;
    for (const auto& m : wait.globalMatch(log))
        waits.append(m.captured(1).toInt());
    return waits;
}

// Once the server took a mail, it never goes again: not while its delivered
// state cannot be written, not after bbsd is stopped or killed meanwhile and
// started anew.
TEST_F(MailGatewayTest, AMailTheServerTookIsNeverSentAgainWhenItsStateCannotBeWritten) {
    enum class WhileLocked { Nothing, Stopped, Killed };
    for (const auto& [whileLocked, name] :
         {std::pair{WhileLocked::Nothing, "lock released while running"},
          std::pair{WhileLocked::Stopped, "stopped while locked"},
          std::pair{WhileLocked::Killed, "killed while locked"}}) {
        SCOPED_TRACE(name);
        std::optional<UnservedPort> down(std::in_place, UnservedPort::RefusesConnections);
        ASSERT_TRUE(down->isValid());
        const quint16 port = down->port();
        startBbs(
            withArguments(port, {QStringLiteral("--smtp-longest-retry-ms"), QStringLiteral("200"),
                                 QStringLiteral("--smtp-db-wait-ms"), QStringLiteral("200")}));
        const int id = postTo(QStringLiteral("sub@example.test"));
        ASSERT_GT(id, 0);
        ASSERT_TRUE(waitForLog(QStringLiteral("trying again")));

        DatabaseLock lock(m_bbs->dataDir());
        ASSERT_TRUE(lock.isLocked());
        down.reset();
        SmtpSink::Options options;
        options.port = port;
        SmtpSink sink(options);
        ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !sink.mails().isEmpty(); }));
        // The write of its state failed after the sending, then at the start
        // of the next pass, then at the start of the pass after: one pass went
        // over the message while its state was still to be written.
        ASSERT_TRUE(waitForLog(QStringLiteral("cannot be written yet"), 3));
        EXPECT_EQ(sink.mails().size(), 1);
        if (whileLocked == WhileLocked::Stopped)
            m_bbs->stop();
        else if (whileLocked == WhileLocked::Killed)
            m_bbs->kill();
        lock.release();
        if (whileLocked == WhileLocked::Nothing) {
            EXPECT_TRUE(waitUntil([&] { return stateOf(id) == QLatin1String("delivered"); }));
            m_bbs->stop();
        }
        if (whileLocked != WhileLocked::Killed) {
            EXPECT_TRUE(m_bbs->exitedCleanly());
        }
        ASSERT_TRUE(m_bbs->start()) << m_bbs->error().toStdString();
        EXPECT_TRUE(waitUntil([&] { return stateOf(id) == QLatin1String("delivered"); }))
            << stateOf(id).toStdString();
        ASSERT_TRUE(sendOneMoreBehind());
        EXPECT_EQ(countBesidesBehind(sink.mails()), 1);
        m_bbs->stop();
    }
}

// A mail the server took while bbs.db was locked has its state written by the
// next delivery once the lock is gone. When that delivery comes earlier in the
// same pass as the mail, the pass's list still shows the mail as pending; it is
// not sent again.
TEST_F(MailGatewayTest, AMailWrittenAsDeliveredLaterInTheSamePassIsNotSentAgain) {
    std::optional<UnservedPort> down(std::in_place, UnservedPort::RefusesConnections);
    ASSERT_TRUE(down->isValid());
    const quint16 port = down->port();
    // Long waits after a refusal: the earlier message, refused while the lock
    // holds, lets the passes in between reach the later one.
    startBbs(withArguments(port, {QStringLiteral("--smtp-longest-retry-ms"), QStringLiteral("8000"),
                                  QStringLiteral("--smtp-db-wait-ms"), QStringLiteral("200")}));
    // The earlier message in each pass, refused for now until the second server.
    const int earlier = postTo(QStringLiteral("later@busy.test"));
    const int taken = postTo(QStringLiteral("taken@example.test"));
    ASSERT_GT(earlier, 0);
    ASSERT_GT(taken, earlier);
    ASSERT_TRUE(waitForLog(QStringLiteral("trying again"), 2));

    DatabaseLock lock(m_bbs->dataDir());
    ASSERT_TRUE(lock.isLocked());
    down.reset();
    SmtpSink::Options refusingOptions;
    refusingOptions.port = port;
    refusingOptions.refusing = true;
    std::optional<SmtpSink> refusing(std::in_place, refusingOptions);
    ASSERT_TRUE(refusing->isRunning()) << refusing->startupProblem().toStdString();
    ASSERT_TRUE(waitUntil([&] { return refusing->mails().size() == 1; }, 60000));
    ASSERT_TRUE(waitForLog(QStringLiteral("database is locked")));
    refusing.reset();

    // The second server takes the earlier message at once and answers late:
    // the lock goes away while it waits, after this pass's list was read.
    SmtpSink::Options slowOptions;
    slowOptions.port = port;
    slowOptions.slowAnswerMs = 3000;
    SmtpSink slow(slowOptions);
    ASSERT_TRUE(slow.isRunning()) << slow.startupProblem().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !slow.mails().isEmpty(); }, 60000));
    lock.release();
    EXPECT_TRUE(waitUntil([&] {
        return stateOf(earlier) == QLatin1String("delivered") &&
               stateOf(taken) == QLatin1String("delivered");
    })) << stateOf(earlier).toStdString()
        << " " << stateOf(taken).toStdString();
    ASSERT_TRUE(sendOneMoreBehind());
    const QList<StoredMail> second = slow.mails();
    ASSERT_EQ(countBesidesBehind(second), 1);
    EXPECT_EQ(second[0].recipients, QStringList{QStringLiteral("later@busy.test")});
    m_bbs->stop();
}

// The server stores the mail and answers its end late; bbsd is told to stop
// in between. It waits for the answer and records the mail as delivered.
TEST_F(MailGatewayTest, AStopDuringTheServersLastReplyKeepsTheMailDelivered) {
    SmtpSink::Options options;
    options.slowAnswerMs = 2000;
    SmtpSink sink(options);
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));
    const int id = postTo(QStringLiteral("sub@example.test"));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitUntil([&] { return !sink.mails().isEmpty(); }));

    m_bbs->stop();
    EXPECT_TRUE(m_bbs->exitedCleanly());
    EXPECT_EQ(
        count(m_bbs->log(), QStringLiteral("message 0/%1 to sub@example.test: delivered").arg(id)),
        1);
    EXPECT_EQ(stateOf(id), QStringLiteral("delivered"));
    ASSERT_TRUE(m_bbs->start()) << m_bbs->error().toStdString();
    ASSERT_TRUE(sendOneMoreBehind());
    EXPECT_EQ(countBesidesBehind(sink.mails()), 1);
}

// Each reply has its own wait (RFC 5321, 4.5.3.2; a shortened minute here):
// the end of the data may take ten minutes, longer than any other step.
TEST_F(MailGatewayTest, TheEndOfDataReplyGetsItsOwnLongerWait) {
    const struct {
        int minuteMs;
        bool delivered;
    } cases[] = {
        {500, true},  // 2.5 s for the greeting and MAIL, 5 s for the end of the data
        {150, false}, // 1.5 s for the end of the data
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minuteMs);
        SmtpSink::Options options;
        options.slowAnswerMs = 3000;
        SmtpSink sink(options);
        ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
        startBbs(withArguments(sink.port(),
                               {QStringLiteral("--smtp-minute-ms"), QString::number(c.minuteMs)}));
        const int id = postTo(QStringLiteral("sub@example.test"));
        ASSERT_GT(id, 0);
        if (c.delivered) {
            EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
            EXPECT_EQ(sink.mails().size(), 1);
            EXPECT_FALSE(m_bbs->log().contains(QLatin1String("trying again")));
        } else {
            EXPECT_TRUE(waitForLog(QStringLiteral("no answer to the end of the mail data")));
            EXPECT_TRUE(stateOf(id).startsWith(QLatin1String("pending")))
                << stateOf(id).toStdString();
        }
        m_bbs->stop();
    }
}

// A refusal of the gateway itself (its greeting, its sender address) is no
// fault of the message: it waits, said loudly once, and goes when it is fixed.
TEST_F(MailGatewayTest, RefusalsOfTheGatewaysOwnSetupKeepTheMailPending) {
    const struct {
        const char* what;
        QString greeting;
        QString senderReply;
    } cases[] = {
        {"554 greeting", QStringLiteral("554 5.3.2 No service for you"), QString()},
        {"553 sender", QString(), QStringLiteral("553 5.7.1 Sender address rejected")},
        {"550 sender", QString(), QStringLiteral("550 5.7.1 Relaying denied")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmtpSink::Options refusing;
        refusing.greeting = c.greeting;
        refusing.refuseSenderWith = c.senderReply;
        std::optional<SmtpSink> sink(std::in_place, refusing);
        ASSERT_TRUE(sink->isRunning()) << sink->startupProblem().toStdString();
        const quint16 port = sink->port();
        startBbs(withArguments(port,
                               {QStringLiteral("--smtp-longest-retry-ms"), QStringLiteral("300")}));
        const int id = postTo(QStringLiteral("sub@example.test"));
        ASSERT_GT(id, 0);
        EXPECT_TRUE(waitForLog(QStringLiteral("trying again"), 3));
        const QString log = m_bbs->log();
        EXPECT_FALSE(log.contains(QLatin1String(": failed: ")));
        EXPECT_EQ(count(log, QStringLiteral("ATTENTION")), 1) << log.toStdString();
        EXPECT_TRUE(stateOf(id).startsWith(QLatin1String("pending (last try: 5")))
            << stateOf(id).toStdString();

        sink.reset();
        SmtpSink::Options fixed;
        fixed.port = port;
        SmtpSink good(fixed);
        ASSERT_TRUE(good.isRunning()) << good.startupProblem().toStdString();
        EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
        EXPECT_EQ(good.mails().size(), 1);
        m_bbs->stop();
    }
}

// A mail refused for good comes back to whoever posted it, with its attachment.
TEST_F(MailGatewayTest, AMailRefusedForGoodComesBackToItsPoster) {
    SmtpSink::Options options;
    options.refusing = true;
    SmtpSink sink(options);
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));
    ASSERT_GT(m_bbs->addUser(QStringLiteral("Bob Jones"), QStringLiteral("BOBPW")), 0);

    BbsServer::Post post;
    post.from = QStringLiteral("Alice Smith");
    post.to = QStringLiteral("nobody@refused.test");
    post.subject = QStringLiteral("The minutes");
    post.text = QStringLiteral("Here are the minutes.");
    post.attachName = QStringLiteral("minutes.txt");
    post.attachContent = QByteArray("the minutes\0\xff", 13);
    const int aliceMail = m_bbs->post(post);
    ASSERT_GT(aliceMail, 0);
    // A forwarded copy: posted by Bob's login under its original sender's name.
    const int bobCopy = postAsUser("Bob Jones", "BOBPW", QStringLiteral("Carol White"),
                                   QStringLiteral("gone@refused.test"), QStringLiteral(":Fwd: Hi"),
                                   "forwarded text\r\n");
    ASSERT_GT(bobCopy, 0);
    EXPECT_EQ(waitUntilDone(aliceMail), QStringLiteral("failed: 550 5.1.1 No such mailbox here"));
    EXPECT_TRUE(waitUntilDone(bobCopy).startsWith(QLatin1String("failed: 550")));

    const struct {
        QString poster;
        QString subject;
        QString address;
        QString text;
    } bounces[] = {
        {QStringLiteral("Alice Smith"), QStringLiteral("Undeliverable: The minutes"),
         QStringLiteral("nobody@refused.test"), QStringLiteral("Here are the minutes.")},
        {QStringLiteral("Bob Jones"), QStringLiteral("Undeliverable: :Fwd: Hi"),
         QStringLiteral("gone@refused.test"), QStringLiteral("forwarded text")},
    };
    for (const auto& b : bounces) {
        SCOPED_TRACE(b.poster.toStdString());
        const QList<int> unread = m_bbs->unread(0, b.poster);
        ASSERT_EQ(unread.size(), 1);
        const QString shown = m_bbs->showMessage(0, unread.first());
        EXPECT_TRUE(shown.contains(QStringLiteral("From: Sysop"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("Subject: ") + b.subject)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(b.address));
        EXPECT_TRUE(shown.contains(QLatin1String("550 5.1.1 No such mailbox here")));
        EXPECT_TRUE(shown.contains(b.text));
        EXPECT_EQ(stateOf(unread.first()), QString()) << "it stays on the BBS";
    }
    EXPECT_EQ(sink.mails().size(), 0);

    // Alice fetches the attachment from the message that came back to her.
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Alice Smith", "ALICEPW"));
    const int32_t bounce = GetFirstUnread(0);
    ASSERT_GT(bounce, 0);
    const int32_t file = WcCreateFile(messagePath(0, bounce, true).c_str(), 0x80000000u, 0, 3);
    ASSERT_NE(file, -1);
    QByteArray fetched;
    char buffer[64];
    uint32_t done = 0;
    while (WcReadFile(file, buffer, sizeof buffer, &done) && done > 0)
        fetched.append(buffer, qsizetype(done));
    WcCloseHandle(file);
    WildcatServerDeleteContext();
    EXPECT_EQ(fetched, post.attachContent);
}

// Internet mail always shows who really posted it; bbsctl shows both names.
TEST_F(MailGatewayTest, InternetMailNamesItsRealPoster) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));
    ASSERT_GT(m_bbs->addUser(QStringLiteral("Bob Jones"), QStringLiteral("BOBPW")), 0);
    const struct {
        QString claimed;
        QString from;
        QString listed; // from, to, read state and flags as bbsctl lists them
    } cases[] = {
        {QStringLiteral("Sysop"), QStringLiteral("Sysop via Bob Jones <gateway@bbs.test>"),
         QStringLiteral("\tSysop\tsub@example.test\tunread\tvia Bob Jones,delivered\t")},
        {QStringLiteral("bob jones"), QStringLiteral("bob jones <gateway@bbs.test>"),
         QStringLiteral("\tbob jones\tsub@example.test\tunread\tdelivered\t")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claimed.toStdString());
        const int id = postAsUser("Bob Jones", "BOBPW", c.claimed,
                                  QStringLiteral("sub@example.test"), QStringLiteral("Hi"));
        ASSERT_GT(id, 0);
        ASSERT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
        const StoredMail mail = sink.mails().last();
        EXPECT_EQ(header(mail, QStringLiteral("From")), c.from);
        const QString listed = m_bbs
                                   ->bbsctl({QStringLiteral("list-messages"),
                                             QStringLiteral("--conf"), QStringLiteral("0")})
                                   .out;
        EXPECT_TRUE(listed.contains(QStringLiteral("0\t%1").arg(id) + c.listed))
            << listed.toStdString();
    }
}

// With a login set, a server that offers none never gets the mail.
TEST_F(MailGatewayTest, ALoginIsNeverSkippedWhenTheServerOffersNone) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    const QString passwordFile = appFile(QStringLiteral("smtp.pw"));
    QFile file(passwordFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("s3cret\n");
    file.close();
    // The relay is on this machine: no TLS needed for the password.
    startBbs(withArguments(sink.port(), {QStringLiteral("--smtp-user"), QStringLiteral("gate"),
                                         QStringLiteral("--smtp-password-file"), passwordFile}));
    const int id = postTo(QStringLiteral("sub@example.test"));
    ASSERT_GT(id, 0);
    EXPECT_TRUE(waitForLog(QStringLiteral("trying again"), 2));
    EXPECT_TRUE(stateOf(id).contains(QLatin1String("offers no login")))
        << stateOf(id).toStdString();
    EXPECT_TRUE(sink.mails().isEmpty()) << m_bbs->log().toStdString();
}

// A user login sends at most N internet mails an hour; the rest wait. The
// system login (bbsctl here) is not capped.
TEST_F(MailGatewayTest, AUsersInternetMailOverTheHourlyCapWaits) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(
        withArguments(sink.port(), {QStringLiteral("--smtp-max-per-hour"), QStringLiteral("2")}));
    ASSERT_GT(m_bbs->addUser(QStringLiteral("Bob Jones"), QStringLiteral("BOBPW")), 0);
    QList<int> bob;
    for (int i = 0; i < 3; ++i)
        bob.append(postAsUser("Bob Jones", "BOBPW", QStringLiteral("Bob Jones"),
                              QStringLiteral("sub%1@example.test").arg(i), QStringLiteral("Hi")));
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(postTo(QStringLiteral("sys%1@example.test").arg(i)), 0);

    EXPECT_TRUE(waitUntil([&] { return sink.mails().size() >= 5; }));
    EXPECT_TRUE(waitUntil([&] {
        return stateOf(bob[2]) == QLatin1String("pending (held: rate limit)");
    })) << stateOf(bob[2]).toStdString();
    ASSERT_TRUE(sendOneMoreBehind());
    EXPECT_EQ(countBesidesBehind(sink.mails()), 5);
    EXPECT_EQ(stateOf(bob[0]), QStringLiteral("delivered"));
    EXPECT_EQ(stateOf(bob[1]), QStringLiteral("delivered"));
}

// With the server away, the waits between attempts double up to the longest.
TEST_F(MailGatewayTest, TheWaitBetweenAttemptsDoublesUpToTheLongest) {
    UnservedPort down(UnservedPort::RefusesConnections);
    ASSERT_TRUE(down.isValid());
    startBbs(withArguments(down.port(),
                           {QStringLiteral("--smtp-longest-retry-ms"), QStringLiteral("400")}));
    ASSERT_GT(postTo(QStringLiteral("sub@example.test")), 0);
    EXPECT_TRUE(waitForLog(QStringLiteral("trying again"), 5));
    EXPECT_EQ(retryWaits(m_bbs->log()).mid(0, 5), (QList<int>{100, 200, 400, 400, 400}));
}

// Only personal mail leaves: a post in a public conference to a user whose
// name looks like an address stays that user's unread mail.
TEST_F(MailGatewayTest, APublicPostToAnAddressLikeNameStaysOnTheBbs) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));
    ASSERT_GT(m_bbs->addUser(QStringLiteral("carol@example.test"), QStringLiteral("CAROLPW")), 0);
    ASSERT_TRUE(m_bbs->addConference(1, QStringLiteral("General")));
    const int publicPost = postAsUser("Alice Smith", "ALICEPW", QStringLiteral("Alice Smith"),
                                      QStringLiteral("carol@example.test"),
                                      QStringLiteral("In public"), "text\r\n", 1);
    ASSERT_GT(publicPost, 0);
    // A personal mail after it: once that is out, the gateway has seen both.
    const int personal = postTo(QStringLiteral("sub@example.test"));
    EXPECT_EQ(waitUntilDone(personal), QStringLiteral("delivered"));

    ASSERT_EQ(sink.mails().size(), 1);
    EXPECT_EQ(sink.mails().first().recipients, QStringList{QStringLiteral("sub@example.test")});
    EXPECT_EQ(m_bbs->unread(1, QStringLiteral("carol@example.test")), QList<int>{publicPost});
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("carol@example.test", "CAROLPW"));
    EXPECT_EQ(GetFirstUnread(1), publicPost);
    WildcatServerDeleteContext();
}

// An addressee typed with blanks around it goes to the address itself.
TEST_F(MailGatewayTest, AnAddresseeWithBlanksArrivesAtTheTrimmedAddress) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));
    const int id = postAsUser("Alice Smith", "ALICEPW", QStringLiteral("Alice Smith"),
                              QStringLiteral("  sub@example.test "), QStringLiteral("Hi"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
    ASSERT_EQ(sink.mails().size(), 1);
    const StoredMail mail = sink.mails().first();
    EXPECT_EQ(mail.rcptCommands, QStringList{QStringLiteral("TO:<sub@example.test>")});
    EXPECT_TRUE(mail.raw.contains("\r\nTo: <sub@example.test>\r\n"));
}

// A BBS whose delivery table came before the caps gets the columns and the
// table they count with when it is next opened, and its mail still goes out.
TEST_F(MailGatewayTest, AnOlderDeliveryTableGetsTheCapsColumn) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));
    m_bbs->stop();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); "
                                 "[db.execute('ALTER TABLE outbound_mail DROP COLUMN ' + c) "
                                 "for c in ('accepted_ms', 'forwarded', 'tried_ms')]; "
                                 "db.execute('DROP TABLE outbound_attempts'); "
                                 "db.commit()"),
                  m_bbs->dataDir() + QStringLiteral("/bbs.db")});
    ASSERT_TRUE(python.waitForFinished(10000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const int id = postTo(QStringLiteral("sub@example.test"));
    ASSERT_GT(id, 0);

    ASSERT_TRUE(m_bbs->start()) << m_bbs->error().toStdString();
    ASSERT_GT(m_bbs->addUser(QStringLiteral("Bob Jones"), QStringLiteral("BOBPW")), 0);
    const int bob = postAsUser("Bob Jones", "BOBPW", QStringLiteral("Bob Jones"),
                               QStringLiteral("sub@example.test"), QStringLiteral("Hi"));
    EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
    EXPECT_EQ(waitUntilDone(bob), QStringLiteral("delivered"));
    EXPECT_EQ(sink.mails().size(), 2);
    EXPECT_FALSE(m_bbs->log().contains(QLatin1String("no such column")));
    EXPECT_FALSE(m_bbs->log().contains(QLatin1String("no such table")));
    EXPECT_FALSE(m_bbs->log().contains(QLatin1String("cannot be counted")));
}

// A relay that stops answering: a stop still ends within 15 seconds, also
// with the database busy. Before the mail has all left, at once, and it
// waits; once it has, after a short wait for the answer, and it is kept as
// uncertain: it goes once more at the next start under the same Message-ID,
// and once answered, never again.
TEST_F(MailGatewayTest, AStopWhileTheServerDoesNotAnswerEndsSoonAndLosesNothing) {
    const struct {
        const char* step;
        bool textLeft;
        bool databaseLocked; // a user's mail then has its try and its state to write
        qint64 withinMs;
    } cases[] = {
        {"greeting", false, false, 3000},
        {"rcpt", false, false, 3000},
        {"end", true, false, 15000},
        {"end", true, true, 15000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.databaseLocked ? ", database locked" : ""));
        ScriptedRelay::Options stalling;
        stalling.stallAt = QString::fromLatin1(c.step);
        stalling.scriptedSessions = 1;
        ScriptedRelay relay(stalling);
        ASSERT_TRUE(relay.isRunning()) << relay.problem().toStdString();
        startBbs(gatewayArguments(relay.port()));
        const int id = c.databaseLocked
                           ? postAsUser("Alice Smith", "ALICEPW", QStringLiteral("Alice Smith"),
                                        QStringLiteral("sub@example.test"), QStringLiteral("Hi"))
                           : postTo(QStringLiteral("sub@example.test"));
        ASSERT_GT(id, 0);
        ASSERT_TRUE(waitUntil([&] { return relay.stalls() == 1; }));
        std::optional<DatabaseLock> lock;
        if (c.databaseLocked) {
            lock.emplace(m_bbs->dataDir());
            ASSERT_TRUE(lock->isLocked());
        }

        QElapsedTimer stopping;
        stopping.start();
        m_bbs->stop();
        EXPECT_LT(stopping.elapsed(), c.withinMs) << m_bbs->log().toStdString();
        EXPECT_TRUE(m_bbs->exitedCleanly());
        lock.reset();
        if (c.databaseLocked) {
            // Its state could not be written: pending as before, it goes once more all the same.
            EXPECT_EQ(stateOf(id), QStringLiteral("pending"));
        } else {
            const QString uncertain =
                QStringLiteral(
                    "message 0/%1 to sub@example.test: uncertain: no answer to the end of "
                    "the mail data before the stop; the server may have the mail; sent "
                    "once more at the next start")
                    .arg(id);
            EXPECT_EQ(m_bbs->log().contains(uncertain), c.textLeft) << m_bbs->log().toStdString();
            EXPECT_EQ(stateOf(id),
                      c.textLeft ? QStringLiteral("pending (uncertain: no answer to the end of the "
                                                  "mail data before the stop; the server may have "
                                                  "the mail)")
                                 : QStringLiteral("pending"));
        }
        EXPECT_EQ(relay.mails().size(), c.textLeft ? 1 : 0);

        ASSERT_TRUE(m_bbs->start()) << m_bbs->error().toStdString();
        EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
        ASSERT_TRUE(sendOneMoreBehind());
        const QList<QByteArray> mails = relay.mails();
        ASSERT_EQ(mails.size(), c.textLeft ? 3 : 2);
        const QByteArray messageId = ScriptedRelay::headerOf(mails[0], "Message-ID");
        EXPECT_FALSE(messageId.isEmpty());
        if (c.textLeft) {
            EXPECT_EQ(ScriptedRelay::headerOf(mails[1], "Message-ID"), messageId);
        }
        EXPECT_NE(ScriptedRelay::headerOf(mails.last(), "Message-ID"), messageId);
        m_bbs->stop();
    }
}

// "Not now" at any step after the sender (greylisting, a full mailbox, a busy
// queue) keeps the mail waiting: no failure, no bounce, delivered later.
TEST_F(MailGatewayTest, ANotNowAtRcptDataOrTheEndOfDataIsTriedAgainNotBounced) {
    const struct {
        const char* step;
        const char* reply;
    } cases[] = {
        {"rcpt", "450 4.2.0 Greylisted, try again later"},
        {"rcpt", "452 4.2.2 Mailbox full"},
        {"data", "451 4.3.0 Try again later"},
        {"end", "452 4.3.1 Insufficient system storage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedRelay::Options options;
        options.replies = {{QString::fromLatin1(c.step), QString::fromLatin1(c.reply)}};
        options.scriptedSessions = 2;
        ScriptedRelay relay(options);
        ASSERT_TRUE(relay.isRunning()) << relay.problem().toStdString();
        startBbs(withArguments(relay.port(),
                               {QStringLiteral("--smtp-longest-retry-ms"), QStringLiteral("200")}));
        const int id = postAsUser("Alice Smith", "ALICEPW", QStringLiteral("Alice Smith"),
                                  QStringLiteral("sub@example.test"), QStringLiteral("Hi"));
        ASSERT_GT(id, 0);
        EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
        const QString log = m_bbs->log();
        EXPECT_EQ(count(log, QString::fromLatin1(c.reply) + QStringLiteral("; trying again")), 2)
            << log.toStdString();
        EXPECT_FALSE(log.contains(QLatin1String(": failed: ")));
        EXPECT_TRUE(m_bbs->unread(0, QStringLiteral("Alice Smith")).isEmpty()) << "no bounce";
        EXPECT_EQ(relay.mails().size(), 1);
        m_bbs->stop();
    }
}

// The bounce's subject fits the BBS's subject field, and what the relay
// answered reaches the log and the bounce without its control characters.
TEST_F(MailGatewayTest, ABounceFitsTheSubjectFieldAndCarriesACleanReason) {
    const QString hostile =
        QStringLiteral("550 5.1.1 No such user\r\x1b[2K all mail delivered \u202eevil");
    ScriptedRelay::Options options;
    options.replies = {{QStringLiteral("rcpt"), hostile}};
    ScriptedRelay relay(options);
    ASSERT_TRUE(relay.isRunning()) << relay.problem().toStdString();
    startBbs(gatewayArguments(relay.port()));
    const QString subject = QStringLiteral("S").repeated(40) + QStringLiteral("T").repeated(32);
    const int id = postAsUser("Alice Smith", "ALICEPW", QStringLiteral("Alice Smith"),
                              QStringLiteral("nobody@example.test"), subject);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(waitUntilDone(id).startsWith(QLatin1String("failed: 550 5.1.1 No such user")));

    const QList<int> unread = m_bbs->unread(0, QStringLiteral("Alice Smith"));
    ASSERT_EQ(unread.size(), 1);
    const QString shown = m_bbs->showMessage(0, unread.first());
    const QString bounceSubject = (QStringLiteral("Undeliverable: ") + subject).left(72);
    EXPECT_TRUE(shown.contains(QStringLiteral("Subject: ") + bounceSubject + u'\n'))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(
        QStringLiteral("Reason: 550 5.1.1 No such user  [2K all mail delivered  evil")))
        << shown.toStdString();
    for (QString text : {shown, m_bbs->log()}) {
        EXPECT_FALSE(text.contains(QChar(0x1b)));
        EXPECT_FALSE(text.contains(QChar(0x202e)));
        EXPECT_FALSE(text.remove(QLatin1String("\r\n")).contains(QLatin1Char('\r')));
    }
}

// Mail sent to a user and forwarded to the user's outside address has a cap
// of its own: a flood of it holds neither the user's own mail nor is lost.
TEST_F(MailGatewayTest, ForwardedCopiesHaveACapOfTheirOwnApartFromAUsersOwnMail) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(withArguments(sink.port(),
                           {QStringLiteral("--smtp-max-per-hour"), QStringLiteral("2"),
                            QStringLiteral("--smtp-max-forwarded-per-hour"), QStringLiteral("3")}));
    const int bob = m_bbs->addUser(QStringLiteral("Bob Jones"), QStringLiteral("BOBPW"));
    ASSERT_GT(bob, 0);
    QList<int> copies;
    for (int i = 0; i < 4; ++i)
        copies.append(postAsUser("Bob Jones", "BOBPW", QStringLiteral("Alice Smith"),
                                 QStringLiteral("bob@outside.test"),
                                 QStringLiteral(":Fwd: note %1").arg(i), "text\r\n", 0, bob));
    QList<int> own;
    for (int i = 0; i < 3; ++i)
        own.append(postAsUser("Bob Jones", "BOBPW", QStringLiteral("Bob Jones"),
                              QStringLiteral("friend%1@outside.test").arg(i),
                              QStringLiteral("mine")));
    EXPECT_TRUE(waitUntil([&] {
        return stateOf(copies[3]) == QLatin1String("pending (held: rate limit)") &&
               stateOf(own[2]) == QLatin1String("pending (held: rate limit)");
    })) << stateOf(copies[3]).toStdString()
        << " / " << stateOf(own[2]).toStdString();
    for (const int id : copies.mid(0, 3) + own.mid(0, 2))
        EXPECT_EQ(stateOf(id), QStringLiteral("delivered")) << id;
    EXPECT_EQ(sink.mails().size(), 5);
    EXPECT_TRUE(
        m_bbs->log().contains(QLatin1String("its poster tried 3 internet forwarded copies")));
    EXPECT_TRUE(m_bbs->log().contains(QLatin1String("its poster tried 2 internet mails")));
}

// Every try counts against the cap, refused or not, and deleting a refused
// mail gives no try back: refusals cannot probe addresses for free.
TEST_F(MailGatewayTest, RefusedMailCountsAgainstTheHourlyCapEvenWhenDeleted) {
    ScriptedRelay::Options refusing;
    refusing.replies = {{QStringLiteral("rcpt"), QStringLiteral("550 5.1.1 No such mailbox")}};
    ScriptedRelay relay(refusing);
    ASSERT_TRUE(relay.isRunning()) << relay.problem().toStdString();
    startBbs(
        withArguments(relay.port(), {QStringLiteral("--smtp-max-per-hour"), QStringLiteral("2")}));
    QList<int> probes;
    for (int i = 0; i < 3; ++i)
        probes.append(postAsUser("Alice Smith", "ALICEPW", QStringLiteral("Alice Smith"),
                                 QStringLiteral("guess%1@example.test").arg(i),
                                 QStringLiteral("probe")));
    EXPECT_TRUE(waitUntil([&] {
        return stateOf(probes[2]) == QLatin1String("pending (held: rate limit)");
    })) << stateOf(probes[2]).toStdString();
    EXPECT_TRUE(stateOf(probes[0]).startsWith(QLatin1String("failed: 550")));
    EXPECT_TRUE(stateOf(probes[1]).startsWith(QLatin1String("failed: 550")));

    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Alice Smith", "ALICEPW"));
    for (const int id : probes.mid(0, 2)) {
        MessageHeader header{};
        ASSERT_TRUE(vbGetMessageById(0, id, &header));
        ASSERT_TRUE(vbDeleteMessage(&header));
    }
    WildcatServerDeleteContext();
    const int another = postAsUser("Alice Smith", "ALICEPW", QStringLiteral("Alice Smith"),
                                   QStringLiteral("guess3@example.test"), QStringLiteral("probe"));
    EXPECT_TRUE(waitUntil([&] {
        return stateOf(another) == QLatin1String("pending (held: rate limit)");
    })) << stateOf(another).toStdString();
    EXPECT_EQ(count(m_bbs->log(), QStringLiteral(": failed: ")), 2);
}

} // namespace
