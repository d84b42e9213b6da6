/*
 * Sends mail through the real sender and SMTP client to a sink server, then compares what the sink
 * stored with what was asked for and with what the operator was shown. A test starts a sink,
 * points the settings at its port with useSink(), changes further settings, sends, and reads the
 * result from sink.mails() and the window's line lists. The table tests rely on the sink keeping
 * mails in the order they were sent. The last group goes through the command line instead and
 * judges exit code and printed text.
 */
#include "BbsServer.h"
#include "MailFixture.h"
#include "NotifyCommandLine.h"
#include "SmtpSink.h"

#include "core/Version.h"
#include "mail/LocalName.h"
#include "mail/SmtpReply.h"

#include <QSslCertificate>
#include <QTcpServer>

using namespace quillon;
using test::SmtpSink;
using test::StoredMail;

namespace {

// The X-Mailer text of this version, written out.
const QString MailerName = QStringLiteral("Quillon Utils v. 1.0");

// The status line a successful send leaves. In the tables below a case whose expected lines are
// just this one is a case where the mail must arrive.
const QString Sent = QStringLiteral("- Mail Sent! -");

// The mail sender and our component against a real mail server.
class SinkTest : public test::MailFixture {
protected:
    // A fixed sender address keeps the tests independent of the machine's name, from which an
    // address is otherwise made up; the blank sender test clears it to reach that path.
    void SetUp() override {
        MailFixture::SetUp();
        set("MailFromAddress", QStringLiteral("notify@bbs.example"));
    }

    // Has to be called for each new sink before sending, because the port setting keeps its last
    // value. The port is written only if the sink really runs; otherwise its startup problem is
    // reported.
    void useSink(const SmtpSink& sink) {
        ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
        set("MailPort", QString::number(sink.port()));
    }

    // Replaces the list of authorities rather than adding to it, so the test certificate is the
    // only one accepted. The change stays on the shared client until another configuration is set.
    void trust(const test::TestCertificate& certificate) {
        QSslConfiguration configuration = SmtpClient::defaultTlsConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromPath(certificate.certificatePath));
        client.setTlsConfiguration(configuration);
    }

    // Recipient and sender name are fixed, so tests that vary those build an OutgoingMail
    // themselves. With headerFlag false the client keeps the additional headers it already holds.
    static OutgoingMail mail(const QString& subject, const QString& body, bool headerFlag = true) {
        return {QStringLiteral("user@example.org"), QStringLiteral("Quillon Notify"), subject, body,
                headerFlag};
    }

    // Everything shown to the operator.
    QString shownText() const {
        return (window.statusLines + window.mailerLines).join(QLatin1Char('\n'));
    }
};

TEST_F(SinkTest, TheServerGetsEachHeaderOnce) {
    SmtpSink sink;
    useSink(sink);
    set("MailFromAddress", QStringLiteral("notify@bbs.example"));
    set("AdminEmail", QStringLiteral("sysop@bbs.example"));
    ASSERT_TRUE(send(mail(QStringLiteral("You have mail"), QStringLiteral("Two messages wait."))));
    EXPECT_EQ(window.statusLines, QStringList{Sent});

    // Without this stop on a wrong count, first() below would be called on an empty list.
    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 1);
    const StoredMail& stored = mails.first();
    EXPECT_EQ(stored.mailFrom, QStringLiteral("notify@bbs.example"));
    EXPECT_EQ(stored.recipients, QStringList{QStringLiteral("user@example.org")});
    for (const char* name : {"Date", "From", "To", "Subject", "Message-ID", "MIME-Version",
                             "Content-Type", "Content-Transfer-Encoding", "Reply-To", "X-Mailer",
                             "Auto-Submitted"})
        EXPECT_EQ(stored.headerValues(QLatin1String(name)).size(), 1) << name;
    // The loop above finds each of the eleven names once, so a total of eleven leaves no room for
    // an unexpected header.
    EXPECT_EQ(stored.headers.size(), 11);
    EXPECT_EQ(stored.headerValues(QStringLiteral("Auto-Submitted")).value(0),
              QStringLiteral("auto-generated"));
    EXPECT_EQ(stored.headerValues(QStringLiteral("From")).value(0),
              QStringLiteral("Quillon Notify <notify@bbs.example>"));
    EXPECT_EQ(stored.headerValues(QStringLiteral("To")).value(0),
              QStringLiteral("user@example.org"));
    EXPECT_EQ(stored.headerValues(QStringLiteral("Reply-To")).value(0),
              QStringLiteral("sysop@bbs.example"));
    EXPECT_EQ(stored.headerValues(QStringLiteral("X-Mailer")).value(0), MailerName);
    EXPECT_TRUE(stored.headerValues(QStringLiteral("Content-Type"))
                    .value(0)
                    .startsWith(QStringLiteral("text/plain; charset=")));
    // The body was given without a line end; the stored one has gained exactly one.
    EXPECT_EQ(stored.body, QStringLiteral("Two messages wait.\n"));
}

TEST_F(SinkTest, NonAsciiSubjectNameAndBodyRoundTrip) {
    SmtpSink sink;
    useSink(sink);
    // One round is 23 characters, so six rounds less the last blank make 137. That is too long for
    // one 76 character line of encoded words, so the subject has to be split and joined again
    // without losing a character.
    const QString subject =
        QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u65e5\u672c\u8a9e \u2713 ")
            .repeated(6)
            .trimmed();
    // Each piece is hard to transport: an equals sign, blanks and a tab before a line end, 3000
    // letters of two UTF-8 bytes each (6000 octets in one line), a character outside the 16-bit
    // range, and lines made only of dots.
    const QString body = QStringLiteral("Z\u00fcrich = 100%\t \r\n") +
                         QString(3000, QChar(0x00e9)) +
                         QStringLiteral("\r\n\U0001F600 trailing blanks   \r\n.\r\n..\r\nend");
    ASSERT_TRUE(send({QStringLiteral("user@example.org"), QStringLiteral("J\u00f6rg M\u00fcller"),
                      subject, body, true}));
    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Subject")).value(0), subject);
    EXPECT_TRUE(mails[0]
                    .headerValues(QStringLiteral("From"))
                    .value(0)
                    .startsWith(QStringLiteral("J\u00f6rg M\u00fcller <")));
    // The sink's copy has bare line feeds, so the expected text is converted the same way and gets
    // the final line end that sending adds. Trailing blanks and dot lines must come back
    // unchanged.
    EXPECT_EQ(mails[0].body, QString(body).replace(QLatin1String("\r\n"), QLatin1String("\n")) +
                                 QLatin1Char('\n'));
    // Splitting at the line feed leaves the carriage return on each line, so the limit of 998
    // octets shows up here as 999.
    for (const QByteArray& line : mails[0].raw.split('\n')) {
        EXPECT_LE(line.size(), 999);
        // A line with encoded words: 76 characters and its CR.
        if (line.contains("=?")) {
            EXPECT_LE(line.size(), 77) << line.toStdString();
        }
    }
}

TEST_F(SinkTest, ReplyToOnlyForOneAddress) {
    SmtpSink sink;
    useSink(sink);
    // Only a single bare address may become a Reply-To. A list of two, an address with a display
    // name and plain words each give no header at all, which the empty lists stand for.
    const struct {
        QString adminEmail;
        QStringList replyTo;
    } cases[] = {
        {QStringLiteral("sysop@bbs.example"), {QStringLiteral("sysop@bbs.example")}},
        {QStringLiteral("sysop@bbs.example, boss@bbs.example"), {}},
        {QStringLiteral("Sysop <sysop@bbs.example>"), {}},
        {QStringLiteral("the sysop"), {}},
    };
    for (const auto& c : cases) {
        set("AdminEmail", c.adminEmail);
        // Sending must succeed in each case: an AdminEmail that is no use as a Reply-To does not
        // stop the mail.
        ASSERT_TRUE(send(mail(QStringLiteral("reply"), c.adminEmail)));
    }
    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), std::size(cases));
    // Comparing the whole list of values checks both things at once: that the header is missing
    // where it should be, and that it occurs once with the right address otherwise.
    for (qsizetype i = 0; i < mails.size(); ++i) {
        EXPECT_EQ(mails[i].headerValues(QStringLiteral("Reply-To")), cases[i].replyTo)
            << cases[i].adminEmail.toStdString();
    }
}

TEST_F(SinkTest, HostileInputIsStoredHarmlessly) {
    SmtpSink sink;
    useSink(sink);
    // The subjects try to start a second header with CR LF, LF, NUL and CR. The bodies hold lone
    // dots, which would end the mail early if not stuffed, behind different kinds of line end;
    // each kind is stored as one line feed. QStringLiteral keeps the text after the NUL because it
    // takes the length from the literal.
    const struct {
        QString subject;
        QString body;
        QString storedBody;
    } cases[] = {
        {QStringLiteral("Hi\r\nBcc: x@y"), QStringLiteral("."), QStringLiteral(".\n")},
        {QStringLiteral("Hi\nBcc: x@y"), QStringLiteral(".x"), QStringLiteral(".x\n")},
        {QStringLiteral("Hi\0Bcc: x@y"), QStringLiteral("a\r\n.\r\nb"),
         QStringLiteral("a\n.\nb\n")},
        {QStringLiteral("Hi\rBcc: x@y"), QStringLiteral("a\n.\r\nb"), QStringLiteral("a\n.\nb\n")},
        {QStringLiteral("Plain"), QStringLiteral("a\r.\rb"), QStringLiteral("a\n.\nb\n")},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(send(mail(c.subject, c.body)));
    // A recipient that tries to add a second one is refused before a byte of it is sent.
    EXPECT_FALSE(send({QStringLiteral("a@b.c\nRCPT TO:<x@y>"), QStringLiteral(" "),
                       QStringLiteral("s"), QStringLiteral("b"), true}));

    const QList<StoredMail> mails = sink.mails();
    // The count also shows that the refused recipient left no mail behind.
    ASSERT_EQ(mails.size(), std::size(cases));
    for (qsizetype i = 0; i < mails.size(); ++i) {
        // Had a line break survived in the subject, the parser would find a Bcc header here. The
        // recipient check below does the same for the envelope.
        EXPECT_TRUE(mails[i].headerValues(QStringLiteral("Bcc")).isEmpty()) << i;
        const QStringList subjects = mails[i].headerValues(QStringLiteral("Subject"));
        ASSERT_EQ(subjects.size(), 1) << i;
        EXPECT_EQ(mails[i].body, cases[i].storedBody) << i;
        EXPECT_EQ(mails[i].recipients, QStringList{QStringLiteral("user@example.org")}) << i;
    }
    // CR and LF are replaced one by one, hence two blanks between "Hi" and "Bcc".
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Subject")).value(0),
              QStringLiteral("Hi  Bcc: x@y"));
}

// Texts that folding at a blank before a word cannot keep within a line: no
// header line of what the server received passes 998 octets, and a real
// parser (Python's email package, in the sink) reads each text back.
TEST_F(SinkTest, NoHeaderLineOver998OctetsWhateverTheText) {
    SmtpSink sink;
    useSink(sink);
    // One such word fits in a header line: "Subject: " and 890 letters make 899 octets. Two of
    // them joined by a tab are 1781, so a line break is needed at the tab, where there is no
    // blank.
    const QString longWord(890, QLatin1Char('w'));
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"blanks only", QString(1000, QLatin1Char(' ')) + QStringLiteral("end")},
        {"words joined by tabs", QStringLiteral("word\t").repeated(300) + QStringLiteral("end")},
        {"a run of blanks between two words",
         QStringLiteral("a") + QString(1200, QLatin1Char(' ')) + QStringLiteral("b")},
        {"long words joined by tabs", (longWord + QLatin1Char('\t')).repeated(3) + longWord},
        {"tabs and blanks mixed", QStringLiteral("ab\t \tcd ").repeated(200).trimmed()},
        {"an ordinary long subject", QStringLiteral("twelve words ").repeated(120).trimmed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the same text into a header line of our own, so that the folding of additional
        // headers is tested along with that of the subject. The mail is sent with the header flag
        // off, since otherwise the sender would replace this property.
        client.PutProperty(SmtpDispId::AdditionalHeaders,
                           MailerName + QStringLiteral("\r\nX-Note: ") + c.text);
        ASSERT_TRUE(send(mail(c.text, QStringLiteral("body"), false)))
            << window.statusLines.join(u'|').toStdString();
    }

    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), qsizetype(std::size(cases)));
    // Unfolding keeps every blank; a parser may drop those at either end.
    const auto unfolded = [](const QString& text) { return text.trimmed(); };
    for (qsizetype i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Only the part before the first empty line is header; the body is left out of the length
        // check.
        const QByteArray head = mails[i].raw.left(mails[i].raw.indexOf("\r\n\r\n"));
        for (const QByteArray& line : head.split('\n'))
            EXPECT_LE(line.size(), 999) << line.left(60).toStdString();
        EXPECT_EQ(unfolded(mails[i].headerValues(QStringLiteral("Subject")).value(0)),
                  unfolded(cases[i].text));
        EXPECT_EQ(unfolded(mails[i].headerValues(QStringLiteral("X-Note")).value(0)),
                  unfolded(cases[i].text));
    }
}

TEST_F(SinkTest, ReplyToAndMailerFollowTheHeaderProperty) {
    SmtpSink sink;
    useSink(sink);
    // No administrator address: the header text ends with "REPLY-TO: " and
    // the message has no Reply-To.
    ASSERT_TRUE(send(mail(QStringLiteral("first"), QStringLiteral("1"))));
    // A mail without the header flag keeps what the component holds.
    set("AdminEmail", QStringLiteral("sysop@bbs.example"));
    // The first of these mails writes the new Reply-To into the client. The second has the flag
    // off, so finding the same address in it shows that the value was kept from the mail before.
    ASSERT_TRUE(send(mail(QStringLiteral("second"), QStringLiteral("2"))));
    ASSERT_TRUE(send(mail(QStringLiteral("pager"), QStringLiteral("3"), false)));

    // A client that has never had a mail with the header flag holds no additional headers. Neither
    // Reply-To nor X-Mailer may appear in its mail, which shows that both come from the property
    // and not from the client itself.
    SmtpClient fresh;
    fresh.setStepTimeout(PatientTimeout);
    ASSERT_TRUE(MailSender(fresh, MailSettings::read(*store),
                           mail(QStringLiteral("fresh"), QStringLiteral("4"), false))
                    .sent());

    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 4);
    EXPECT_TRUE(mails[0].headerValues(QStringLiteral("Reply-To")).isEmpty());
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("X-Mailer")), QStringList{MailerName});
    EXPECT_EQ(mails[1].headerValues(QStringLiteral("Reply-To")),
              QStringList{QStringLiteral("sysop@bbs.example")});
    EXPECT_EQ(mails[2].headerValues(QStringLiteral("Reply-To")),
              QStringList{QStringLiteral("sysop@bbs.example")});
    EXPECT_EQ(mails[2].headerValues(QStringLiteral("X-Mailer")), QStringList{MailerName});
    EXPECT_TRUE(mails[3].headerValues(QStringLiteral("Reply-To")).isEmpty());
    EXPECT_TRUE(mails[3].headerValues(QStringLiteral("X-Mailer")).isEmpty());
}

TEST_F(SinkTest, ABlankSenderGivesABareAddressOnAFullyQualifiedMachine) {
    SmtpSink sink;
    useSink(sink);
    set("MailFromAddress", QString());
    // The sender name is a single blank, which counts as no name: the From header is then the bare
    // address, without angle brackets.
    const OutgoingMail blankSender{QStringLiteral("user@example.org"), QStringLiteral(" "),
                                   QStringLiteral("s"), QStringLiteral("b"), true};
    {
        // The override ends with this block, so the machine name set here does not reach the
        // second half of the test, which sets an empty one.
        const LocalName::ScopedOverride machine(QStringLiteral("bbs.example.org"));
        ASSERT_TRUE(send(blankSender));
    }
    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].mailFrom, QStringLiteral("quillon@bbs.example.org"));
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("From")),
              QStringList{QStringLiteral("quillon@bbs.example.org")});
    EXPECT_TRUE(mails[0].raw.contains("\r\nFrom: quillon@bbs.example.org\r\n"));

    // A machine without a domain name makes up no sender address.
    const LocalName::ScopedOverride machine{QString()};
    // The first mail left its success line here, and the comparison below expects just the two
    // lines of the failed attempt.
    window.statusLines.clear();
    EXPECT_FALSE(send(blankSender));
    EXPECT_EQ(window.statusLines,
              (QStringList{QStringLiteral("No sender address: set the mail account's address "
                                          "(MailFromAddress) or the administrator's (AdminEmail); "
                                          "nothing was sent"),
                           QStringLiteral("MAIL method Error")}));
    // Still the one mail from the first half: the refusal came before anything was stored.
    EXPECT_EQ(sink.mails().size(), 1);
}

TEST_F(SinkTest, TlsIsVerifiedAgainstTheHostName) {
    test::TestCertificate certificate;
    ASSERT_TRUE(certificate.ok);
    // Certificate trust and host name are varied separately. A case succeeds only if the
    // certificate is trusted and hostName is the name it was made for, whatever hostAddress says.
    const struct {
        const char* name;
        const char* mode;
        bool trusted;
        QString hostName;
        QStringList lines;
        QString hostAddress = QStringLiteral("127.0.0.1");
    } cases[] = {
        {"starttls, trusted", "starttls", true, QStringLiteral("localhost"), {Sent}},
        // Nothing listens on 127.0.0.2: the name is what counts.
        {"tls, trusted, address elsewhere",
         "tls",
         true,
         QStringLiteral("localhost"),
         {Sent},
         QStringLiteral("127.0.0.2")},
        {"tls, trusted", "tls", true, QStringLiteral("localhost"), {Sent}},
        {"starttls, system trust only",
         "starttls",
         false,
         QStringLiteral("localhost"),
         {QStringLiteral("WinSock error 53, WSAECONNABORTED: Software caused connection abort"),
          QStringLiteral("HELO method error")}},
        // The address stands in for a name that cannot be resolved; the
        // certificate is still checked against the name.
        {"starttls, other host name",
         "starttls",
         true,
         QStringLiteral("mail.example.invalid"),
         {QStringLiteral("WinSock error 53, WSAECONNABORTED: Software caused connection abort"),
          QStringLiteral("HELO method error")}},
        {"tls, system trust only",
         "tls",
         false,
         QStringLiteral("localhost"),
         {QStringLiteral("WinSock error 53, WSAECONNABORTED: Software caused connection abort"),
          QStringLiteral("ConnectToSMTPServer method error")}},
    };
    for (const auto& c : cases) {
        SmtpSink::Options options;
        options.mode = QLatin1String(c.mode);
        options.certificatePath = certificate.certificatePath;
        options.keyPath = certificate.keyPath;
        // Each case needs a sink of its own because the TLS mode is fixed when it starts. It also
        // gets a new port, which useSink() passes on.
        SmtpSink sink(options);
        useSink(sink);
        set("MailSecurity", QLatin1String(c.mode));
        set("MailHost", c.hostName);
        set("HostAddress", c.hostAddress);
        // The client is shared by the cases. Without this reset the trust given in the third case
        // would still hold in the fourth, and its expected failure would turn into a sent mail.
        client.setTlsConfiguration(SmtpClient::defaultTlsConfiguration());
        if (c.trusted)
            trust(certificate);
        window.statusLines.clear();
        window.mailerLines.clear();
        // The return value is not used, as some cases must fail; status lines and stored mails
        // decide.
        send(mail(QStringLiteral("over TLS"), QStringLiteral("secret body")));
        const bool sent = c.lines == QStringList{Sent};
        if (sent) {
            EXPECT_EQ(window.statusLines, c.lines) << c.name;
        } else {
            // Why TLS failed comes first and stays on the mailer line.
            ASSERT_EQ(window.statusLines.size(), c.lines.size() + 1) << c.name;
            EXPECT_TRUE(window.statusLines.first().contains(QStringLiteral(": TLS failed: ")))
                << c.name;
            // Skips the reason checked just above: two expected lines and the reason make three in
            // the window.
            EXPECT_EQ(window.statusLines.mid(1), c.lines) << c.name;
            // value() gives an empty string for the index -1, so an empty mailer list fails the
            // comparison instead of stopping the program.
            EXPECT_EQ(window.mailerLines.value(window.mailerLines.size() - 1),
                      window.statusLines.first())
                << c.name;
        }
        const QList<StoredMail> mails = sink.mails();
        ASSERT_EQ(mails.size(), sent ? 1 : 0) << c.name;
        if (sent) {
            EXPECT_TRUE(mails[0].tls) << c.name;
        }
    }
}

TEST_F(SinkTest, CredentialsGoOnlyOverTlsAndAreNeverShown) {
    test::TestCertificate certificate;
    ASSERT_TRUE(certificate.ok);
    const QString user = QStringLiteral("relay-user");
    // The colon and the letter outside ASCII check that the password reaches the server whole and
    // in an encoding both sides agree on.
    const QString password = QStringLiteral("pa55:w\u00f6rd");
    // storedPassword is what the server accepts, while the client sends the same password each
    // time. Only the third case differs, so its login must be refused. loginOnly keeps PLAIN off
    // the offer and forces the LOGIN exchange.
    const struct {
        const char* name;
        bool loginOnly;
        QString storedPassword;
        QStringList lines;
    } cases[] = {
        {"PLAIN", false, password, {Sent}},
        {"LOGIN", true, password, {Sent}},
        {"wrong password", false, QStringLiteral("other"), {QStringLiteral("HELO method error")}},
    };
    for (const auto& c : cases) {
        SmtpSink::Options options;
        options.mode = QStringLiteral("starttls");
        options.certificatePath = certificate.certificatePath;
        options.keyPath = certificate.keyPath;
        options.authUser = user;
        options.authPassword = c.storedPassword;
        options.loginOnly = c.loginOnly;
        SmtpSink sink(options);
        useSink(sink);
        set("MailSecurity", QStringLiteral("starttls"));
        set("MailUser", user);
        set("MailAuthPass", password);
        trust(certificate);
        // The lines of the case before must go, or the search for secrets and the comparison of
        // status lines would look at old text too.
        window.statusLines.clear();
        window.mailerLines.clear();
        send(mail(QStringLiteral("authenticated"), QStringLiteral("body")));
        EXPECT_EQ(window.statusLines, c.lines) << c.name;
        const QList<StoredMail> mails = sink.mails();
        ASSERT_EQ(mails.size(), c.lines == QStringList{Sent} ? 1 : 0) << c.name;
        if (!mails.isEmpty()) {
            // The user name the server recorded proves that the mail came after a login, not
            // merely that it arrived.
            EXPECT_EQ(mails[0].authLogin, user) << c.name;
        }
        const QString shown = shownText();
        // Looks for the password as typed and also in the forms in which PLAIN and LOGIN send it,
        // since showing one of those would give it away just as well.
        for (const QString& secret :
             {password, QString::fromLatin1(SmtpAuth::plainResponse(user, password)),
              QString::fromLatin1(SmtpAuth::loginText(password)),
              QString::fromLatin1(SmtpAuth::loginText(user))})
            EXPECT_FALSE(shown.contains(secret)) << c.name;
        // The server's challenges stay hidden; its final answer says why a login failed.
        EXPECT_EQ(shown.contains(QStringLiteral("(authentication exchange)")), c.loginOnly)
            << c.name;
        if (c.lines != QStringList{Sent}) {
            EXPECT_TRUE(shown.contains(QStringLiteral("535 5.7.8")))
                << c.name << shown.toStdString();
        }
    }
}

TEST_F(SinkTest, AServerWithoutALoginWeHaveFailsTheGreetingStep) {
    test::TestCertificate certificate;
    ASSERT_TRUE(certificate.ok);
    SmtpSink::Options options;
    options.mode = QStringLiteral("starttls");
    options.certificatePath = certificate.certificatePath;
    options.keyPath = certificate.keyPath;
    options.authUser = QStringLiteral("relay-user");
    options.authPassword = QStringLiteral("secret");
    // Leaves the client no login method it could use. It has to give up before the mail is sent,
    // name the method offered, and report the failure as one of the greeting step.
    options.cramMd5Only = true;
    SmtpSink sink(options);
    useSink(sink);
    set("MailSecurity", QStringLiteral("starttls"));
    set("MailUser", QStringLiteral("relay-user"));
    set("MailAuthPass", QStringLiteral("secret"));
    trust(certificate);
    EXPECT_FALSE(send(mail(QStringLiteral("no login"), QStringLiteral("body"))));
    EXPECT_EQ(window.statusLines,
              (QStringList{QStringLiteral("The server offers only login methods this program "
                                          "does not have (CRAM-MD5); nothing was sent"),
                           QStringLiteral("HELO method error")}));
    EXPECT_TRUE(sink.mails().isEmpty());
}

// Uses the sink and settings of SinkTest but starts the notify command line, so results come from
// captured output and the exit code instead of the window.
class SendTestMailCommand : public SinkTest {
protected:
    using Result = test::CapturedOutput;

    static Result run(const QStringList& arguments) { return test::runNotify(arguments); }
};

TEST_F(SendTestMailCommand, SendsOneMailAndPrintsAsItGoes) {
    SmtpSink sink;
    useSink(sink);
    set("From", QStringLiteral("Quillon Notify"));
    set("AdminEmail", QStringLiteral("sysop@bbs.example"));
    const Result result =
        run({QStringLiteral("--send-test-mail"), QStringLiteral("op@example.org")});
    EXPECT_EQ(result.code, 0) << result.err.toStdString();
    // The output ends with a line feed; dropping empty parts makes last() the final printed line
    // and not an empty string.
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Greeting, success line and goodbye are the least that must be there. The server's 221 comes
    // last, so the dialogue was finished properly.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("220 ")));
    EXPECT_TRUE(lines.contains(Sent));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("221 ")));

    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("op@example.org")});
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Subject")),
              QStringList{QStringLiteral("Quillon Utils test mail")});
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Reply-To")),
              QStringList{QStringLiteral("sysop@bbs.example")});
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("X-Mailer")), QStringList{MailerName});
    EXPECT_FALSE(mails[0].body.isEmpty());
}

TEST_F(SendTestMailCommand, FailureExitsOneAndSaysWhy) {
    // Held for the whole test, so no other test can start serving on it.
    const test::UnservedPort closed(test::UnservedPort::RefusesConnections);
    ASSERT_TRUE(closed.isValid());
    set("MailPort", QString::number(closed.port()));
    const Result result =
        run({QStringLiteral("--send-test-mail"), QStringLiteral("op@example.org")});
    EXPECT_EQ(result.code, 1);
    // The whole output is compared, so nothing else may be printed when the connection is refused.
    EXPECT_EQ(result.out, QStringLiteral("WinSock error 61, WSAECONNREFUSED: Connection refused\n"
                                         "ConnectToSMTPServer method error\n"));
}

// What a server says reaches the terminal without anything that could redraw
// it or hide and reorder text.
TEST_F(SendTestMailCommand, AServersTextIsPrintedWithoutControlOrFormatCharacters) {
    SmtpSink::Options options;
    // The 554 turns the client away at once, which makes this greeting the text that explains the
    // failure. It carries a direction override, a line separator, a zero width space and an escape
    // sequence.
    options.greeting = QStringLiteral("554 5.3.2 No\u202e service\u2028here\u200b\x1b[2K now");
    SmtpSink sink(options);
    useSink(sink);
    const Result result =
        run({QStringLiteral("--send-test-mail"), QStringLiteral("op@example.org")});
    EXPECT_EQ(result.code, 1);
    // The first three special characters become blanks, which gives two blanks after "No", and the
    // escape character becomes a question mark. The rest of its sequence is then plain text.
    EXPECT_TRUE(result.out.contains(QStringLiteral("554 5.3.2 No  service here ?[2K now")))
        << result.out.toStdString();
    for (const char16_t c : {u'\u202e', u'\u2028', u'\u200b', u'\x1b'})
        EXPECT_FALSE(result.out.contains(QChar(c))) << result.out.toStdString();
}

// Wrong usage gives exit code 2, apart from the 1 of a failed send. The last call shows that --get
// with the same key works alone, so the first is refused for combining two actions. The second
// lacks its address.
TEST_F(SendTestMailCommand, TakesOneAddressAndNoOtherAction) {
    EXPECT_EQ(run({QStringLiteral("--send-test-mail"), QStringLiteral("a@b.c"),
                   QStringLiteral("--get"), QStringLiteral("Setup/MailHost")})
                  .code,
              2);
    EXPECT_EQ(run({QStringLiteral("--send-test-mail")}).code, 2);
    EXPECT_EQ(run({QStringLiteral("--get"), QStringLiteral("Setup/MailHost")}).code, 0);
}

} // namespace
