// MailFwd against a live BBS: the forwarded copy as bbsctl shows it, the
// attachment carried over, and what happens to the source in each case.

#include "ForwardingFixture.h"

#include "core/AppError.h"
#include "core/SettingsKeys.h"
#include "engine/MailForwarding.h"
#include "engine/SubscriberScan.h"
#include "server/ServerFileNames.h"
#include "server/WildcatLibrary.h"
#include "store/DeliveryQuery.h"

#include "store/SubscriberTable.h"
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillon::test {
namespace {

class MailForwardingTest : public ForwardingTest {
protected:
    void SetUp() override {
        ForwardingTest::SetUp();
        if (HasFatalFailure())
            return;
        m_bobId = m_bbs.addUser(QStringLiteral("Bob Smith"), QStringLiteral("BOBPW"));
        ASSERT_GT(m_bobId, 0);
        addSubscriber({.name = QStringLiteral("Ann Lee"), .forward = QStringLiteral("Yes")});
        setSubscriber(QStringLiteral("Ann Lee"), QStringLiteral("annlee@example.org"),
                      QStringLiteral("ann@outside.example"));
    }

    int postToAnn(int conference, const QString& subject, const QString& text,
                  const QString& attachName = QString(), const QByteArray& attach = {}) {
        BbsServer::Post post;
        post.conference = conference;
        post.from = QStringLiteral("Bob Smith");
        post.to = QStringLiteral("Ann Lee");
        post.subject = subject;
        post.text = text;
        post.attachName = attachName;
        post.attachContent = attach;
        const int id = m_bbs.post(post);
        EXPECT_GT(id, 0) << m_bbs.error().toStdString();
        return id;
    }

    // Forwards message `id` of `conference` as Ann, the way the walk hands it over.
    void forward(int conference, int id) {
        logIn(QStringLiteral("Ann Lee"));
        setCurrentMessage(conference, id);
        m_engine->mailForwarding().MailFwd(m_subscriber, m_message);
        logOut();
    }

    // The messages of conference 0 addressed outside the BBS.
    QList<BbsServer::Listed> outgoing() {
        QList<BbsServer::Listed> found;
        for (const auto& m : m_bbs.messages(0)) {
            if (m.to.contains(QLatin1Char('@')))
                found.append(m);
        }
        return found;
    }

    static QString padded(const QString& text, int width) {
        return text.leftJustified(width, QLatin1Char(' '));
    }

    // show-message: the header lines (without "Posted: ") and the text.
    std::pair<QStringList, QString> shown(int conference, int id) {
        const QString out = m_bbs.showMessage(conference, id);
        const qsizetype split = out.indexOf(QLatin1String("\n\n"));
        QStringList header = out.left(split).split(QLatin1Char('\n'));
        header.removeIf([](const QString& l) { return l.startsWith(QLatin1String("Posted: ")); });
        return {header, out.mid(split + 2)};
    }

    // Ann's row as the maintenance window or an old version may have left it.
    void storeAnnsAddresses(const QString& email, const QString& forwardAddress) {
        SubscriberTable table;
        table.setDatabaseName(QStringLiteral("notify.mdb"));
        table.Refresh();
        table.FindFirst(QStringLiteral("Ann Lee"));
        ASSERT_FALSE(table.NoMatch());
        table.Edit();
        table.setField(int(SubscriberField::Email), email);
        table.setField(int(SubscriberField::Fwd_Mail), forwardAddress);
        table.Update();
        table.Close();
    }

    // Whole scans with forwarding switched on and the inbox left out.
    void prepareScans() {
        setSetting(QString(Settings::Key::UseMail), QStringLiteral("0"));
        setSetting(QString(Settings::Key::MailForward), QStringLiteral("1"));
    }

    QStringList logLines() const {
        QStringList lines = errorLogText().split(QStringLiteral("\r\n"));
        lines.removeAll(QString());
        return lines;
    }

    int m_bobId = 0;
};

// "FORWARD bob@example" stored before there was one address rule: the BBS
// would post the copy and never send it. The messages are announced instead,
// nothing is deleted, and each scan logs one line naming the subscriber.
TEST_F(MailForwardingTest, StoredAddressThatFailsTheRuleIsNotifiedInstead) {
    storeAnnsAddresses(QStringLiteral("annlee@example.org"), QStringLiteral("bob@example"));
    prepareScans();
    const int first = postToAnn(0, QStringLiteral("One"), QStringLiteral("x"));
    const int second = postToAnn(0, QStringLiteral("Two"), QStringLiteral("y"));

    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_TRUE(outgoing().isEmpty());
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), (QList<int>{first, second}));
    ASSERT_EQ(m_sink->mails().size(), 1);
    EXPECT_EQ(m_sink->mails()[0].recipients, QStringList{QStringLiteral("annlee@example.org")});
    EXPECT_TRUE(m_sink->mails()[0].body.startsWith(QStringLiteral("Number of Messages: 2")));
    EXPECT_TRUE(m_window.statusLines.contains(
        QStringLiteral("Message Not Forwarded: no valid Forwarding Address!")));
    const QStringList log = logLines();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].endsWith(
        QStringLiteral(" FORWARD: Not forwarded for ANN LEE: bob@example is not a valid address")))
        << log[0].toStdString();
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("0"));

    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(logLines().size(), 2);
    EXPECT_EQ(m_sink->mails().size(), 1);
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), (QList<int>{first, second}));
}

// The notification address is no address at all: no server is asked, the
// refusal is final, recorded and named once, and the next scan does not try again.
TEST_F(MailForwardingTest, NotificationToAnAddressNoServerTakesIsRecordedAsRefused) {
    storeAnnsAddresses(QStringLiteral("ann lee@example.org"), QStringLiteral("bob@example"));
    prepareScans();
    postToAnn(0, QStringLiteral("One"), QStringLiteral("x"));

    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_TRUE(m_sink->mails().isEmpty());
    const QString refused = QStringLiteral("- Notification refused (553), not retried: Ann Lee -");
    EXPECT_TRUE(m_window.statusLines.contains(refused))
        << m_window.statusLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(logLines().filter(refused).size(), 1);
    EXPECT_TRUE(appFileBytes(QStringLiteral("sent.lst")).startsWith("ANN LEE,"));

    m_window.statusLines.clear();
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_TRUE(m_window.statusLines.contains(QStringLiteral("- Already Notified! -")));
    EXPECT_FALSE(m_window.statusLines.contains(QStringLiteral("RCPT method Error")));
    EXPECT_EQ(logLines().filter(refused).size(), 1);
}

// The server goes away as the forwarded source is to be marked read and
// deleted: the copy went out, so the next scan deletes the source without
// posting a second copy.
TEST_F(MailForwardingTest, SourceThatCouldNotBeDeletedIsNotForwardedAgain) {
    const int id = postToAnn(0, QStringLiteral("Once only"), QStringLiteral("x"));
    logIn(QStringLiteral("Ann Lee"));
    setCurrentMessage(0, id);
    WildcatLibrary::shared().setCallObserver([this](const char* name) {
        if (QLatin1String(name) == QLatin1String("vbMarkMessageRead"))
            m_bbs.kill();
    });
    EXPECT_THROW(m_engine->mailForwarding().MailFwd(m_subscriber, m_message), AppError);
    WildcatLibrary::shared().setCallObserver(nullptr);
    logOut();
    EXPECT_EQ(outgoing().size(), 1);
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), QList<int>{id});

    ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
    setSetting(QString(Settings::Key::WChostname), m_bbs.address());
    m_engine->state().Text3 = m_bbs.address().toUpper();
    forward(0, id);

    EXPECT_EQ(m_window.statusLines, QStringList{QStringLiteral("Message Already Forwarded...")});
    EXPECT_EQ(outgoing().size(), 1);
    for (const auto& m : m_bbs.messages(0))
        EXPECT_NE(m.id, id) << "the source is still there";
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("1"));
}

// The source goes only once the BBS is seen to hold the copy as internet mail:
// when the copy cannot be read back, the source stays for the next scan, which
// finds the copy the server stored and posts no second one.
TEST_F(MailForwardingTest, SourceStaysWhenTheCopyIsNotSeenAsInternetMail) {
    const int id = postToAnn(0, QStringLiteral("Keep me"), QStringLiteral("x"));
    logIn(QStringLiteral("Ann Lee"));
    setCurrentMessage(0, id);
    recordCalls();
    int reads = 0;
    WildcatLibrary::shared().setCallObserver([&](const char* name) {
        m_calls.append(QString::fromLatin1(name));
        if (QLatin1String(name) == QLatin1String("vbGetMessageById") && ++reads == 2)
            m_bbs.kill();
    });
    EXPECT_THROW(m_engine->mailForwarding().MailFwd(m_subscriber, m_message), AppError);

    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(m_calls.contains(QStringLiteral("vbMarkMessageRead")));
    EXPECT_FALSE(m_window.statusLines.contains(QStringLiteral("Message Forward Successful!")));
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("0"));
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), QList<int>{id});
    WildcatLibrary::shared().setCallObserver(nullptr);
    logOut();
    ASSERT_EQ(outgoing().size(), 1);

    // Another message to the same address meanwhile is not taken for the copy.
    ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
    setSetting(QString(Settings::Key::WChostname), m_bbs.address());
    m_engine->state().Text3 = m_bbs.address().toUpper();
    BbsServer::Post other;
    other.from = QStringLiteral("Bob Smith");
    other.to = QStringLiteral("ann@outside.example");
    other.subject = QStringLiteral(":Fwd: Something else");
    other.text = QStringLiteral("y");
    ASSERT_GT(m_bbs.post(other), 0) << m_bbs.error().toStdString();
    m_window.statusLines.clear();
    forward(0, id);

    EXPECT_TRUE(m_window.statusLines.contains(QStringLiteral("Message Forward Successful!")));
    QStringList copies;
    for (const auto& m : outgoing())
        copies.append(m.subject);
    EXPECT_EQ(copies.count(QStringLiteral(":Fwd: Keep me")), 1) << copies.join(u'|').toStdString();
    for (const auto& m : m_bbs.messages(0))
        EXPECT_NE(m.id, id) << "the source is still there";
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("1"));
}

TEST_F(MailForwardingTest, CopyPostedToTheOutsideAddressWithAttachmentAndSourceDeleted) {
    QByteArray attachment;
    for (int i = 0; i < 9000; ++i) // two copy blocks, every byte value
        attachment.append(char(i % 256));
    const int id =
        postToAnn(0, QStringLiteral("Meeting notes"), QStringLiteral("Line one\r\nLine two"),
                  QStringLiteral("notes.txt"), attachment);

    const QDateTime before = QDateTime::currentDateTime();
    forward(0, id);
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_EQ(m_window.statusLines, (QStringList{QStringLiteral("Message Forward Successful!"),
                                                 QStringLiteral("Attachment Sent...")}));
    const auto copies = outgoing();
    ASSERT_EQ(copies.size(), 1);
    const int copyId = copies[0].id;
    const auto [header, text] = shown(0, copyId);
    EXPECT_EQ(header, (QStringList{QStringLiteral("Conference: 0"),
                                   QStringLiteral("Message: ") + QString::number(copyId),
                                   QStringLiteral("From: Bob Smith (%1)").arg(m_bobId),
                                   QStringLiteral("To: ann@outside.example"),
                                   QStringLiteral("Subject: :Fwd: Meeting notes"),
                                   QStringLiteral("State: unread"), QStringLiteral("Flag: -1"),
                                   QStringLiteral("Attachment: notes.txt (9000 bytes)")}));

    // The date and time of the forwarding, to the second.
    QStringList moments;
    for (QDateTime t = before.addMSecs(-before.time().msec()); t <= after; t = t.addSecs(1))
        moments << ForwardedMessage::dateTimeText(t);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(moments.contains(lines[3].mid(QStringLiteral("Date/Time: ").size())))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[3].startsWith(QLatin1String("Date/Time: ")));
    const QString expected = QStringLiteral("-- Message Forwarded From Quillon Utils --\r\n\r\n") +
                             QStringLiteral("Originally From: ") +
                             padded(QStringLiteral("Bob Smith"), 72) + QStringLiteral("\r\n") +
                             lines[3] + QStringLiteral("\r\n") + QStringLiteral("Subject: ") +
                             padded(QStringLiteral("Meeting notes"), 72) +
                             QStringLiteral("\r\nAttachment Name: NOTES.TXT       \r\n"
                                            "--- Forwarded by Quillon Utils ---\r\n") +
                             QString(60, QLatin1Char('=')) +
                             QStringLiteral("\r\n\r\n----- Message Body -----\r\n\r\n"
                                            "Line one\r\nLine two\r\n"
                                            "----- End Original Message -----\r\n\n");
    EXPECT_EQ(text, expected);

    EXPECT_EQ(attachmentBytes(0, copyId), attachment);
    for (const auto& m : m_bbs.messages(0))
        EXPECT_NE(m.id, id) << "the source is still there";
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("1"));
    EXPECT_TRUE(m_sink->mails().isEmpty()); // the BBS delivers it, not the program
}

// The walk met the message in conference 3; message 1 of conference 0 is
// another message and must stay untouched.
TEST_F(MailForwardingTest, SameNumberInAnotherConferenceForwardsTheOneTheWalkMet) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("Empty 1"))); // numbers have no gaps
    ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Empty 2"))); // numbers have no gaps
    ASSERT_TRUE(m_bbs.addConference(3, QStringLiteral("Programming")));
    const int personal = postToAnn(0, QStringLiteral("Personal"), QStringLiteral("mine"));
    const int inConference = postToAnn(3, QStringLiteral("Public"), QStringLiteral("ours"));
    ASSERT_EQ(personal, inConference);

    forward(3, inConference);

    const auto copies = outgoing();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0].subject, QStringLiteral(":Fwd: Public"));
    EXPECT_TRUE(m_bbs.unread(3, QStringLiteral("Ann Lee")).isEmpty());
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), QList<int>{personal});
}

// A message to the subscriber in a public conference is there for every reader:
// it is forwarded and marked read for the subscriber, never deleted, and the
// record of its forwarding keeps it from going twice should it be unread again.
// Personal mail forwarded in the same scan is deleted.
TEST_F(MailForwardingTest, OnlyPersonalMailIsDeletedAfterForwarding) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Programming")));
    ASSERT_GT(m_bbs.addUser(QStringLiteral("Carol White"), QStringLiteral("CAROLPW")), 0);
    storeAnnsAddresses(QStringLiteral("annlee@example.org"), QStringLiteral("ann@outside.example"));
    prepareScans();
    const int personal = postToAnn(0, QStringLiteral("Just for you"), QStringLiteral("x"));
    const int tips =
        postToAnn(2, QStringLiteral("Re: Qt 6 tips"), QStringLiteral("Use QStringView"));

    EXPECT_EQ(scan(), ScanOutcome::Completed);

    QStringList copies;
    for (const auto& m : outgoing())
        copies.append(m.subject);
    copies.sort();
    EXPECT_EQ(copies, (QStringList{QStringLiteral(":Fwd: Just for you"),
                                   QStringLiteral(":Fwd: Re: Qt 6 tips")}));
    for (const auto& m : m_bbs.messages(0))
        EXPECT_NE(m.id, personal) << "the personal source is still there";
    EXPECT_TRUE(m_bbs.unread(2, QStringLiteral("Ann Lee")).isEmpty());

    // Another reader still finds the message, text and all.
    logIn(QStringLiteral("Carol White"), QStringLiteral("CAROLPW"));
    MessageHeader header{};
    EXPECT_NE(WildcatLibrary::shared().vbGetMessageById(2, tips, header), 0);
    EXPECT_EQ(WildcatLibrary::shared().vbGetText(ServerFileName::messageText(2, tips)),
              std::optional(QStringLiteral("Use QStringView")));
    logOut();

    ASSERT_TRUE(m_bbs.markRead(2, tips, false));
    m_window.statusLines.clear();
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_TRUE(m_window.statusLines.contains(QStringLiteral("Message Already Forwarded...")));
    EXPECT_EQ(outgoing().size(), 2);
    EXPECT_TRUE(m_bbs.unread(2, QStringLiteral("Ann Lee")).isEmpty());
    EXPECT_EQ(m_bbs.messages(2).size(), 1);
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("2"));
    EXPECT_TRUE(m_sink->mails().isEmpty());
}

// A text from the internet loses its header block and its CRs; no attachment
// field, no attachment line and no copy.
TEST_F(MailForwardingTest, InternetMessageForwardedParsedWithoutAttachment) {
    const int id = postToAnn(0, QStringLiteral("From outside"),
                             QStringLiteral("Received: by mx.example with SMTP\nFrom: x@y.example"
                                            "\n \nHello\r\nWorld"));
    removeSetting(QString(Settings::Key::From));
    recordCalls();
    forward(0, id);

    EXPECT_EQ(m_window.statusLines, QStringList{QStringLiteral("Message Forward Successful!")});
    EXPECT_FALSE(m_calls.contains(QStringLiteral("WcCreateFile")));
    const auto copies = outgoing();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_FALSE(copies[0].attachment);
    const QString text = shown(0, copies[0].id).second;
    EXPECT_TRUE(text.startsWith(QLatin1String("-- Message Forwarded From Quillon Notify --\r\n")));
    EXPECT_FALSE(text.contains(QLatin1String("Attachment Name: ")));
    EXPECT_TRUE(text.endsWith(QLatin1String("----- Message Body -----\r\n\r\n\n \nHelloWorld\r\n"
                                            "----- End Original Message -----\r\n\n")))
        << text.toStdString();
}

// The marker anywhere in the subject, in any letter case, keeps a message from
// being forwarded; the subscriber is told of it instead, as of any message that
// is not forwarded.
TEST_F(MailForwardingTest, MarkerAnywhereInTheSubjectIsNotifiedNotForwarded) {
    storeAnnsAddresses(QStringLiteral("annlee@example.org"), QStringLiteral("ann@outside.example"));
    prepareScans();
    const QString subjects[] = {QStringLiteral("RE: :FWD: lunch"),
                                QStringLiteral("Contract terms (see :fwd: below)")};
    QList<int> ids;
    for (const QString& subject : subjects)
        ids.append(postToAnn(0, subject, QStringLiteral("x")));

    EXPECT_EQ(scan(), ScanOutcome::Completed);

    EXPECT_EQ(m_window.statusLines.count(QStringLiteral("Message Already Forwarded...")), 2);
    EXPECT_TRUE(outgoing().isEmpty());
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), ids);
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("0"));
    const auto mails = m_sink->mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("annlee@example.org")});
    EXPECT_TRUE(mails[0].body.startsWith(QStringLiteral("Number of Messages: 2")))
        << mails[0].body.toStdString();
}

TEST_F(MailForwardingTest, MessageNotFoundIsPassedOverSilently) {
    forward(0, 77);
    EXPECT_TRUE(m_window.statusLines.isEmpty());
    EXPECT_TRUE(outgoing().isEmpty());
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("0"));
}

// A BBS user's name as the forwarding address would hand the message to that
// user; only an e-mail address is used.
TEST_F(MailForwardingTest, ForwardingAddressMustBeAnEmailAddress) {
    const int id = postToAnn(0, QStringLiteral("Private"), QStringLiteral("x"));
    for (const QString& address : {QStringLiteral("Sysop"), QString()}) {
        m_subscriber[SubscriberField::Fwd_Mail] = address;
        forward(0, id);
        EXPECT_EQ(
            m_window.statusLines,
            QStringList{QStringLiteral("Message Not Forwarded: no valid Forwarding Address!")});
        EXPECT_TRUE(m_bbs.messages(0, QStringLiteral("Sysop")).isEmpty());
        EXPECT_EQ(m_bbs.messages(0).size(), 1);
        EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), QList<int>{id});
    }
}

// The server goes away just as the copy is posted: the source is neither
// marked read nor deleted, and nothing counts as forwarded.
TEST_F(MailForwardingTest, RefusedPostingKeepsTheSourceAndCountsNothing) {
    const int id = postToAnn(0, QStringLiteral("Keep me"), QStringLiteral("x"),
                             QStringLiteral("a.bin"), QByteArray("data"));
    logIn(QStringLiteral("Ann Lee"));
    setCurrentMessage(0, id);
    recordCalls();
    WildcatLibrary::shared().setCallObserver([this](const char* name) {
        m_calls.append(QString::fromLatin1(name));
        if (QLatin1String(name) == QLatin1String("vbAddMessage"))
            m_bbs.kill();
    });
    m_engine->mailForwarding().MailFwd(m_subscriber, m_message);

    EXPECT_TRUE(m_calls.contains(QStringLiteral("vbAddMessage")));
    EXPECT_FALSE(m_calls.contains(QStringLiteral("vbMarkMessageRead")));
    EXPECT_FALSE(m_calls.contains(QStringLiteral("vbDeleteMessage")));
    EXPECT_FALSE(m_calls.contains(QStringLiteral("WcCreateFile")));
    EXPECT_TRUE(m_window.statusLines.isEmpty());
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("0"));
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), QList<int>{id}); // bbsctl reads the files
    EXPECT_EQ(m_bbs.messages(0).size(), 1);
}

// The server stores the copy but its answer never comes (it is gone): the
// next try finds that copy, the first above the highest number noted before
// the post, and posts none again. An identical copy of an older forwarding,
// the highest message before the post, is not it.
TEST_F(MailForwardingTest, ACopyWhoseAnswerNeverCameIsFoundAndNotPostedAgain) {
    const int id = postToAnn(0, QStringLiteral("Twice"), QStringLiteral("x"));
    BbsServer::Post copy;
    copy.conference = 0;
    copy.from = QStringLiteral("Bob Smith");
    copy.to = QStringLiteral("ann@outside.example");
    copy.subject = QStringLiteral(":Fwd: Twice");
    copy.text = QStringLiteral("an older forwarding of the same subject");
    const int older = m_bbs.post(copy);
    ASSERT_GT(older, id) << m_bbs.error().toStdString();

    int stored = 0;
    logIn(QStringLiteral("Ann Lee"));
    setCurrentMessage(0, id);
    WildcatLibrary::shared().setCallObserver([&](const char* name) {
        if (QLatin1String(name) != QLatin1String("vbAddMessage"))
            return;
        copy.text = QStringLiteral("the copy the server stored");
        stored = m_bbs.post(copy);
        m_bbs.kill();
    });
    m_engine->mailForwarding().MailFwd(m_subscriber, m_message);
    WildcatLibrary::shared().setCallObserver(nullptr);
    logOut();
    ASSERT_EQ(stored, older + 1) << m_bbs.error().toStdString();
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("0"));
    // Both copies as Ann's session posts them.
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bbs-poster"));
        db.setDatabaseName(QDir(m_bbs.dataDir()).filePath(QStringLiteral("bbs.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE messages SET poster_id = (SELECT id FROM users "
                                          "WHERE name = 'Ann Lee') WHERE conference = 0 AND "
                                          "id IN (%1, %2)")
                               .arg(older)
                               .arg(stored)));
        ASSERT_EQ(q.numRowsAffected(), 2);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bbs-poster"));

    ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
    m_engine->state().Text3 = m_bbs.address().toUpper();
    forward(0, id);

    QList<int> copies;
    for (const auto& m : outgoing())
        copies.append(m.id);
    EXPECT_EQ(copies, (QList<int>{older, stored}));
    EXPECT_EQ(m_window.statusLines.value(0), QStringLiteral("Message Forward Successful!"));
    for (const auto& m : m_bbs.messages(0))
        EXPECT_NE(m.id, id) << "the source is still there";
    QStringList forwarded;
    for (const DeliveryEntry& entry :
         DeliveryQuery(appFile(QStringLiteral("deliveries.db"))).entries({}))
        if (entry.outcome == DeliveryOutcome::Forwarded)
            forwarded.append(entry.reason);
    EXPECT_EQ(
        forwarded,
        QStringList{QStringLiteral("posted to the BBS mail gateway as message 0:%1").arg(stored)});
}

} // namespace
} // namespace quillon::test
