// bbsd's internet mail gateway, against a live bbsd and a real mail server:
// personal mail addressed to an e-mail address leaves by SMTP, its state shows
// in bbsctl, and it is never anybody's unread mail.

#include "MailGateway.h"
#include "MailGatewayFixture.h"
#include "OutboundMail.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace quillon;
using namespace quillon::test;

namespace {

// One message carries every part the mail needs, and the sink's parsed copy is compared field by
// field with what was posted. The raw bytes are checked afterwards, because parsed values look the
// same whichever encoding carried them.
TEST_F(MailGatewayTest, DeliversSenderSubjectUtf8TextAndAttachment) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));

    // The explicit length 15 counts the bytes up to the last "a". Without it the array would end
    // at the NUL after "binary". The NUL, the 0xff and the bare CR LF would all change if the
    // attachment were handled as text.
    QByteArray content("binary\0\xff\r\n data", 15);
    BbsServer::Post post;
    post.from = QStringLiteral("Alice Smith");
    post.to = QStringLiteral("sub@example.test");
    // 60 characters, five of them two bytes long in UTF-8, make 65 bytes. An encoded word of 75
    // characters has 12 for its frame, which leaves 60 of base64, or 45 bytes, so this subject
    // needs at least two words.
    post.subject = QStringLiteral(":Fwd: Grüße aus dem BBS, lang genug für zwei Wörter am Stück");
    // SMTP ends a mail at a line holding a single dot, so a leading dot has to be doubled on the
    // way out and undone on arrival. The expected body below has exactly one dot again.
    post.text = QStringLiteral("Zoë's note\r\n.a line that starts with a dot\r\nlast line");
    post.attachName = QStringLiteral("notes.txt");
    post.attachContent = content;
    const int id = m_bbs->post(post);
    ASSERT_GT(id, 0) << m_bbs->error().toStdString();

    // If the wait runs out, this yields the state at that moment, so a failure prints for instance
    // "pending" with its reason. The sink is read only afterwards, when the mail must have
    // arrived.
    EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 1);
    const StoredMail& mail = mails.first();
    EXPECT_EQ(mail.mailFrom, senderAddress());
    EXPECT_EQ(mail.recipients, QStringList{QStringLiteral("sub@example.test")});
    EXPECT_EQ(header(mail, QStringLiteral("From")),
              QStringLiteral("Alice Smith <gateway@bbs.test>"));
    EXPECT_EQ(header(mail, QStringLiteral("To")), QStringLiteral("sub@example.test"));
    EXPECT_EQ(header(mail, QStringLiteral("Subject")), post.subject);
    EXPECT_FALSE(header(mail, QStringLiteral("Date")).isEmpty());
    EXPECT_FALSE(header(mail, QStringLiteral("Message-ID")).isEmpty());
    EXPECT_EQ(mail.body, QStringLiteral("Zoë's note\n.a line that starts with a dot\nlast line"));
    ASSERT_EQ(mail.attachments.size(), 1);
    EXPECT_EQ(mail.attachments[0].fileName, QStringLiteral("notes.txt"));
    EXPECT_EQ(mail.attachments[0].data, content);
    // The poster's name is not a mail address here, so there is nothing to offer for replies. The
    // forwarding test covers the opposite case.
    EXPECT_TRUE(mail.headerValues(QStringLiteral("Reply-To")).isEmpty());

    // What went over the wire is 7-bit, with the subject in encoded words of
    // at most 75 characters.
    const QByteArray headers = mail.raw.left(mail.raw.indexOf("\r\n\r\n"));
    // The cast matters where char is signed: 0xff would then be -1 and pass as less than 0x80.
    for (const char c : mail.raw)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_TRUE(headers.contains("Subject: =?UTF-8?B?"));
    // A question mark cannot occur in base64, so each match stops at the end of its own word and
    // two neighbouring words are measured separately.
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?[^?]*\\?="));
    for (const auto& m : word.globalMatch(QString::fromLatin1(headers)))
        EXPECT_LE(m.capturedLength(), 75);
    EXPECT_TRUE(mail.raw.contains("text/plain; charset=UTF-8"));
}

// Posted through the client library as forwarding does: Windows-1252 text, the
// addressee entry of a BBS user with only its name replaced by the address,
// and the attachment written after the posting.
TEST_F(MailGatewayTest, ForwardedCopyWaitsForItsAttachmentAndIsNobodysUnreadMail) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));
    const int bob = m_bbs->addUser(QStringLiteral("Bob Jones"), QStringLiteral("BOBPW"));
    // A user whose name happens to be an address: mail to it still leaves the BBS.
    ASSERT_GT(m_bbs->addUser(QStringLiteral("carol@example.test"), QStringLiteral("CAROLPW")), 0);
    ASSERT_GT(bob, 0);

    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Bob Jones", "BOBPW"));
    MessageHeader copy{};
    // The sender entry says id 1 and an outside name although Bob is logged in. The From line
    // expected below names Bob Jones, so the poster has to come from the login and not from these
    // fields.
    copy.sender.userId = 1;
    // The source came from outside: its sender name is an address, which the
    // mail offers for replies but never claims as its sender.
    RecordText::fill(copy.sender.userName, QStringLiteral("news@outside.test"));
    copy.addressee.userId = bob;
    RecordText::fill(copy.addressee.userName, QStringLiteral("bob@example.test"));
    RecordText::fill(copy.subject, QStringLiteral(":Fwd: Café menu"));
    RecordText::fill(copy.attachmentName, QStringLiteral("menu.txt"));
    copy.flag = -1;
    // In Windows-1252 0xe9 is é and 0x80 is €, which the mail must carry as UTF-8. The call also
    // fills in copy.messageId, which the attachment's path and the later waits depend on.
    ASSERT_TRUE(vbAddMessage(&copy, "Caf\xe9 costs \x80 5\r\nsee attached\r\n"));
    // Slower than the gateway's look at the new message: it must wait for the file.
    QThread::msleep(400);
    const int32_t out =
        WcCreateFile(messagePath(0, copy.messageId, true).c_str(), 0x40000000u, 0, 2);
    ASSERT_NE(out, -1);
    uint32_t written = 0;
    // The lengths 12 and 11 leave out the terminating NUL of each literal, so the finished file
    // holds the 23 bytes "first half, second half".
    ASSERT_TRUE(WcWriteFile(out, "first half, ", 12, &written));
    // The file now exists but is still open for writing. A gateway that took its mere existence
    // for completion would have four retry intervals of 100 ms to send "first half, " alone.
    QThread::msleep(400);
    ASSERT_TRUE(WcWriteFile(out, "second half", 11, &written));
    ASSERT_TRUE(WcCloseHandle(out));

    // This has to run while Bob is still logged in, since unread mail is looked up for the current
    // user. The message carries his user id, so only its being internet mail keeps it out of the
    // result.
    EXPECT_EQ(GetFirstUnread(0), -1) << "internet mail is not the addressee id's unread mail";
    EXPECT_EQ(GetNextConferenceUnread(-1), -1);
    MessageHeader anchor{};
    ASSERT_TRUE(vbGetMessageById(0, 0, &anchor));
    EXPECT_EQ(anchor.linkId, 0);
    // Only the login ends here. The connection stays open for Carol's login below, and
    // WildcatServerDeleteContext() closes it after that.
    LogoutUser();

    BbsServer::Post toCarol;
    toCarol.from = QStringLiteral("Alice Smith");
    toCarol.to = QStringLiteral("carol@example.test");
    toCarol.subject = QStringLiteral("for the address");
    const int carolMail = m_bbs->post(toCarol);
    ASSERT_GT(carolMail, 0);
    ASSERT_TRUE(logInAs("carol@example.test", "CAROLPW"));
    EXPECT_EQ(GetFirstUnread(0), -1);
    WildcatServerDeleteContext();
    EXPECT_TRUE(m_bbs->unread(0, QStringLiteral("carol@example.test")).size() == 1)
        << "bbsctl still lists it as addressed to the user";

    EXPECT_EQ(waitUntilDone(copy.messageId), QStringLiteral("delivered"));
    EXPECT_EQ(waitUntilDone(carolMail), QStringLiteral("delivered"));
    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 2);
    // The copy comes first because pending mail is sent in posting order and its attachment was
    // closed before Carol's mail was posted.
    const StoredMail& mail = mails.first();
    EXPECT_EQ(mail.recipients, QStringList{QStringLiteral("bob@example.test")});
    EXPECT_EQ(mail.mailFrom, senderAddress());
    // The copy names its real poster beside the sender it carries.
    EXPECT_EQ(header(mail, QStringLiteral("From")),
              QStringLiteral("\"news@outside.test via Bob Jones\" <gateway@bbs.test>"));
    EXPECT_EQ(header(mail, QStringLiteral("Reply-To")), QStringLiteral("news@outside.test"));
    EXPECT_EQ(header(mail, QStringLiteral("Subject")), QStringLiteral(":Fwd: Café menu"));
    EXPECT_EQ(mail.body, QStringLiteral("Café costs € 5\nsee attached\n"));
    ASSERT_EQ(mail.attachments.size(), 1);
    EXPECT_EQ(mail.attachments[0].fileName, QStringLiteral("menu.txt"));
    EXPECT_EQ(mail.attachments[0].data, QByteArray("first half, second half"));
}

TEST_F(MailGatewayTest, MailServerDownThenUpIsRetriedAndDeliveredOnce) {
    // Held in an optional so that the port can be given up in mid-test. Until then connections to
    // it are refused, which the gateway sees as a mail server that is down.
    std::optional<UnservedPort> down(std::in_place, UnservedPort::RefusesConnections);
    ASSERT_TRUE(down->isValid());
    const quint16 port = down->port();
    startBbs(gatewayArguments(port));
    const int id = postTo(QStringLiteral("sub@example.test"));
    ASSERT_GT(id, 0);

    // Two such lines show that the retry itself is repeated; one would only show that the first
    // attempt had failed.
    EXPECT_TRUE(waitForLog(
        [](const QString& log) { return count(log, QStringLiteral("trying again")) >= 2; }));
    const QString waiting = stateOf(id);
    EXPECT_TRUE(waiting.startsWith(QLatin1String("pending (last try: "))) << waiting.toStdString();

    // bbsd got this port number on its command line, so the sink must listen on the very same one,
    // and can do so only once it is released.
    down.reset();
    SmtpSink::Options options;
    options.port = port;
    SmtpSink sink(options);
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
    // A duplicate would otherwise show up only after the checks had run. Once this later mail is
    // out, the gateway has passed over the first message again, and the counts below are final.
    ASSERT_TRUE(sendOneMoreBehind());
    EXPECT_EQ(countBesidesBehind(sink.mails()), 1);
    EXPECT_EQ(count(m_bbs->log(), QStringLiteral("to sub@example.test: delivered")), 1);
}

TEST_F(MailGatewayTest, RefusalIsFinalAndABusyMailboxIsTriedAgain) {
    SmtpSink::Options options;
    options.refusing = true;
    SmtpSink sink(options);
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));
    const int refused = postTo(QStringLiteral("nobody@refused.test"));
    const int busy = postTo(QStringLiteral("later@busy.test"));
    ASSERT_GT(busy, 0);

    // SMTP replies starting with 5 are permanent and those starting with 4 temporary, so 550 ends
    // as failed and 451 stays pending.
    EXPECT_EQ(waitUntilDone(refused), QStringLiteral("failed: 550 5.1.1 No such mailbox here"));
    // Three attempts at the busy mailbox mean several passes over the pending mail. Had the
    // refused message still been queued, its log line would by now appear more than once.
    EXPECT_TRUE(waitForLog(
        [](const QString& log) { return count(log, QStringLiteral("to later@busy.test:")) >= 3; }));
    EXPECT_EQ(stateOf(busy), QStringLiteral("pending (last try: 451 4.3.2 Try again later)"));
    EXPECT_EQ(count(m_bbs->log(), QStringLiteral("to nobody@refused.test:")), 1)
        << "a refusal is not tried again";
    EXPECT_TRUE(sink.mails().isEmpty());
}

TEST_F(MailGatewayTest, StartTlsWithLoginAndAWrongPasswordWaits) {
    const TestCertificate certificate;
    ASSERT_TRUE(certificate.ok);
    SmtpSink::Options options;
    options.mode = QStringLiteral("starttls");
    options.certificatePath = certificate.certificatePath;
    options.keyPath = certificate.keyPath;
    options.authUser = QStringLiteral("gate");
    options.authPassword = QStringLiteral("s3cret pass");
    SmtpSink sink(options);
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();

    const QString passwordFile = appFile(QStringLiteral("smtp.pw"));
    // The file is closed, and so flushed, when the lambda returns, before bbsd is started to read
    // it. Truncating leaves nothing of the previous password behind.
    const auto writePassword = [&](const QByteArray& line) {
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(line);
    };
    writePassword("wrong\n");
    QStringList arguments = gatewayArguments(sink.port());
    arguments << QStringLiteral("--smtp-starttls") << QStringLiteral("--smtp-user")
              << QStringLiteral("gate") << QStringLiteral("--smtp-password-file") << passwordFile
              << QStringLiteral("--smtp-ca-file") << certificate.certificatePath;
    startBbs(arguments);
    const int id = postTo(QStringLiteral("sub@example.test"));
    // A 535 is a permanent reply too, but it concerns the gateway's login and not the message, so
    // the mail has to wait instead of failing like a refused recipient.
    EXPECT_TRUE(
        waitForLog([](const QString& log) { return log.contains(QLatin1String("trying again")); }));
    const QString refused = stateOf(id);
    EXPECT_TRUE(refused.contains(QLatin1String("535"))) << refused.toStdString();
    EXPECT_FALSE(m_bbs->log().contains(QLatin1String("wrong"))) << "the password is never logged";

    m_bbs->stop();
    // The sink expects "s3cret pass", so the login works only if the CR LF is taken off the line
    // and the space inside is kept.
    writePassword("s3cret pass\r\n");
    ASSERT_TRUE(m_bbs->start()) << m_bbs->error().toStdString();
    // The same id as before the restart: the pending state lives in the BBS and not in the bbsd
    // process that was stopped.
    EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].tls);
    EXPECT_EQ(mails[0].authLogin, QStringLiteral("gate"));
}

TEST_F(MailGatewayTest, WithoutSmtpInternetMailStaysPending) {
    startBbs({});
    const int id = postTo(QStringLiteral("sub@example.test"));
    // A local message for comparison: it must have an empty delivery state, while the internet
    // mail shows "pending".
    const int local = m_bbs->post(0, QStringLiteral("Alice Smith"), QStringLiteral("Sysop"),
                                  QStringLiteral("local"));
    ASSERT_GT(local, 0);
    for (const BbsServer::Listed& m : m_bbs->messages(0))
        EXPECT_EQ(m.delivery, m.id == id ? QStringLiteral("pending") : QString()) << m.id;
    EXPECT_TRUE(m_bbs->log().contains(QLatin1String("internet mail stays pending")));
}

// A BBS made before the gateway has no delivery states: its internet mail is
// queued when it is next opened, and goes out.
TEST_F(MailGatewayTest, AnOlderBbsGetsItsInternetMailQueued) {
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    startBbs(gatewayArguments(sink.port()));
    // bbsd is stopped before the posting, or the gateway could send the mail before its table is
    // dropped and there would be nothing left to queue.
    m_bbs->stop();
    const int id = postTo(QStringLiteral("sub@example.test"));
    ASSERT_GT(id, 0);
    // Dropping outbound_mail leaves a database like that of an older BBS: the message is there,
    // its delivery state is not. With -c, Python puts the first argument after the script in
    // sys.argv[1], here the database path.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); "
                                 "db.execute('DROP TABLE outbound_mail'); db.commit()"),
                  m_bbs->dataDir() + QStringLiteral("/bbs.db")});
    ASSERT_TRUE(python.waitForFinished(10000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    ASSERT_TRUE(m_bbs->start()) << m_bbs->error().toStdString();
    EXPECT_EQ(waitUntilDone(id), QStringLiteral("delivered"));
    EXPECT_EQ(sink.mails().size(), 1);
}

TEST(MailGatewayOptions, BadOptionsAreRefusedBeforeAnythingStarts) {
    QTemporaryDir directory;
    const QString passwordFile = directory.filePath(QStringLiteral("pw"));
    QFile file(passwordFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret\n");
    file.close();
    // The password file exists and is readable, so the cases using this list can be refused only
    // for the absence of TLS.
    const QStringList login{QStringLiteral("--smtp-user"), QStringLiteral("gate"),
                            QStringLiteral("--smtp-password-file"), passwordFile};
    const struct {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--smtp-tls")}, "--smtp-tls needs --smtp"},
        {{QStringLiteral("--smtp"), QStringLiteral("mail.test"), QStringLiteral("--smtp-tls"),
          QStringLiteral("--smtp-starttls")},
         "give one of"},
        {{QStringLiteral("--smtp"), QStringLiteral("mail.test"), QStringLiteral("--smtp-user"),
          QStringLiteral("gate")},
         "go together"},
        {{QStringLiteral("--smtp"), QStringLiteral("mail.test"), QStringLiteral("--smtp-from"),
          QStringLiteral("Sysop <bbs@x.test>")},
         "not a plain mail address"},
        {{QStringLiteral("--smtp"), QStringLiteral("mail.test:99999")}, "the port"},
        {{QStringLiteral("--smtp"), QStringLiteral("mail.test"), QStringLiteral("--smtp-user"),
          QStringLiteral("gate"), QStringLiteral("--smtp-password-file"),
          QStringLiteral("/nonexistent/pw")},
         "not a file"},
        {{QStringLiteral("--smtp"), QStringLiteral("mail.test"), QStringLiteral("--smtp-retry-ms"),
          QStringLiteral("0")},
         "positive"},
        // A password crosses the network only inside TLS.
        {QStringList{QStringLiteral("--smtp"), QStringLiteral("mail.test")} + login,
         "--smtp-user needs --smtp-starttls or --smtp-tls"},
        {QStringList{QStringLiteral("--smtp"), QStringLiteral("192.0.2.1:587")} + login,
         "--smtp-user needs --smtp-starttls or --smtp-tls"},
        {{QStringLiteral("--smtp"), QStringLiteral("mail.test"),
          QStringLiteral("--smtp-max-per-hour"), QStringLiteral("lots")},
         "0 or more"},
    };
    // The data directory does not exist either, yet each case expects the complaint about its
    // option. That shows the options are judged before the BBS is opened.
    for (const auto& c : cases) {
        QProcess bbsd;
        bbsd.start(builtFile(QStringLiteral("bbsd")),
                   QStringList{QStringLiteral("--data"), QStringLiteral("/nonexistent/bbs")} +
                       c.arguments);
        // Also fails when bbsd accepts the options and goes on running, since it would then not
        // finish within ten seconds.
        ASSERT_TRUE(bbsd.waitForFinished(10000));
        const QString err = QString::fromUtf8(bbsd.readAllStandardError());
        EXPECT_EQ(bbsd.exitCode(), 2) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.says))) << err.toStdString();
    }
}

TEST(MailGatewayHeaders, HeaderTextIsAsciiOnOneLineAndDecodesBack) {
    const QString cases[] = {
        QStringLiteral("Plain subject"),
        QStringLiteral("Grüße"),
        QStringLiteral("€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€"),
        QStringLiteral("mixed 😀 emoji 😀 across the cut 😀😀😀😀😀😀😀😀😀😀😀😀"),
    };
    static const QRegularExpression word(QStringLiteral("^=\\?UTF-8\\?B\\?([^?]*)\\?=$"));
    for (const QString& text : cases) {
        const QByteArray value = bbs::headerText(text);
        // The range excludes CR and LF, which keeps the value on one line. Bytes from 0x80 up fail
        // as well, whether char is signed or not.
        for (const char c : value)
            ASSERT_TRUE(c >= 0x20 && c < 0x7f) << value.constData();
        // Plain ASCII passes through unencoded and has nothing to decode. Text with other
        // characters cannot match here, because the value has just been shown to be ASCII.
        if (value == text.toLatin1())
            continue;
        QByteArray decoded;
        // Encoded words contain no spaces, so splitting yields whole words. A doubled separator
        // would give an empty part and fail the match.
        for (const QByteArray& part : value.split(' ')) {
            const auto m = word.match(QString::fromLatin1(part));
            ASSERT_TRUE(m.hasMatch()) << part.constData();
            EXPECT_LE(part.size(), 75);
            // Each word must decode by itself. If a cut left only E2 82 of a € (E2 82 AC),
            // fromUtf8() would put in a replacement character and the bytes would not come back
            // equal.
            const QByteArray bytes = QByteArray::fromBase64(m.captured(1).toLatin1());
            EXPECT_TRUE(QString::fromUtf8(bytes).toUtf8() == bytes)
                << "a word ends inside a character";
            // The spaces between the words are left out, as a mail reader ignores white space
            // between adjacent encoded words. Spaces of the text itself are inside the base64.
            decoded += bytes;
        }
        EXPECT_EQ(QString::fromUtf8(decoded), text);
    }
    // CR and LF each become one space, hence the two before "Bcc". The rest stays part of the
    // subject and cannot start a header line of its own.
    EXPECT_EQ(bbs::headerText(QStringLiteral("two\r\nBcc: x@evil.test")),
              QByteArray("two  Bcc: x@evil.test"));
}

} // namespace
