// MailFwd against a live BBS: the forwarded copy as bbsctl shows it, the
// attachment carried over, and what happens to the source in each case.

#include "ForwardingFixture.h"

#include "core/SettingsKeys.h"
#include "engine/MailForwarding.h"
#include "server/WildcatLibrary.h"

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
        m_engine->mailForwarding().MailFwd();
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

    int m_bobId = 0;
};

TEST_F(MailForwardingTest, CopyPostedToTheOutsideAddressWithAttachmentAndSourceDeleted) {
    QByteArray attachment;
    for (int i = 0; i < 9000; ++i) // two copy blocks, every byte value
        attachment.append(char(i % 256));
    const int id =
        postToAnn(0, QStringLiteral("Meeting notes"), QStringLiteral("Line one\r\nLine two"),
                  QStringLiteral("notes.txt"), attachment);
    m_engine->state().MessageText = QStringLiteral("left over");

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
    EXPECT_EQ(m_engine->state().MessageText, QStringLiteral(" "));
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
    EXPECT_TRUE(m_bbs.messages(3).isEmpty());
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), QList<int>{personal});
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

TEST_F(MailForwardingTest, MarkerAnywhereInTheSubjectStopsForwarding) {
    const int id = postToAnn(0, QStringLiteral("RE: :FWD: lunch"), QStringLiteral("x"));
    forward(0, id);

    EXPECT_EQ(m_window.statusLines, QStringList{QStringLiteral("Message Already Forwarded...")});
    EXPECT_TRUE(outgoing().isEmpty());
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), QList<int>{id});
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("0"));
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
        m_engine->state().CurrentSubscriber[11] = address;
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
    m_engine->mailForwarding().MailFwd();

    EXPECT_TRUE(m_calls.contains(QStringLiteral("vbAddMessage")));
    EXPECT_FALSE(m_calls.contains(QStringLiteral("vbMarkMessageRead")));
    EXPECT_FALSE(m_calls.contains(QStringLiteral("vbDeleteMessage")));
    EXPECT_FALSE(m_calls.contains(QStringLiteral("WcCreateFile")));
    EXPECT_TRUE(m_window.statusLines.isEmpty());
    EXPECT_EQ(stat(QString(Settings::Key::MessagesFwd)), QStringLiteral("0"));
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Lee")), QList<int>{id}); // bbsctl reads the files
    EXPECT_EQ(m_bbs.messages(0).size(), 1);
}

} // namespace
} // namespace quillon::test
