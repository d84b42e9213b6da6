/*
 * Drives the mail sender through whole SMTP sessions with a scripted server and compares what the
 * user would see with what went over the wire. A test builds a Script that replaces chosen
 * answers, starts a ScriptedSmtpServer with it, and useServer writes that server's port into the
 * settings before send runs the session. Afterwards window.statusLines holds the outcome,
 * window.mailerLines the reply lines and notes, and server.verbs() the commands that arrived. The
 * client, window and store come from the fixture and outlive a loop pass, so the table-driven
 * tests clear the status lines before each send. A few tests go round the stored settings with
 * sendWith, or call the client's steps and properties directly.
 */
#include "BbsServer.h"
#include "MailFixture.h"
#include "ScriptedSmtpServer.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "mail/LocalName.h"
#include "mail/SmtpReply.h"

#include <QTcpServer>
#include <QTimer>

using namespace quillon;
using test::ScriptedSmtpServer;
using Script = ScriptedSmtpServer::Script;

namespace {

using Verbs = QList<QByteArray>;

// The one status line of a successful send; a case whose lines equal just this text also expects
// send to return true.
const QString Sent = QStringLiteral("- Mail Sent! -");
// The socket error texts come before the line of the step that failed, so the cause is read first
// and the step second.
const QString TimedOutLine = QStringLiteral("WinSock error 60, WSAETIMEDOUT: Connection timed out");
const QString ResetLine =
    QStringLiteral("WinSock error 54, WSAECONNRESET: Connection reset by peer");
const QString AbortedLine =
    QStringLiteral("WinSock error 53, WSAECONNABORTED: Software caused connection abort");
// In the cases below this is followed by AbortedLine: after bytes that cannot be parsed the client
// drops the connection itself and sends no QUIT.
const QString NotAReply = QStringLiteral("The server's answer is not an SMTP reply");

// The wait for a server that stays silent on purpose.
constexpr std::chrono::milliseconds ShortTimeout{1000};

// The mail sender and our component against the scripted server.
class SmtpClientTest : public test::MailFixture {
protected:
    // The base set-up has to run first, because the sender address is written on top of the
    // settings it prepares.
    void SetUp() override {
        MailFixture::SetUp();
        set("MailFromAddress", QStringLiteral("notify@bbs.example"));
    }

    // Must be called after the server is constructed and before send, since the port is read from
    // the running server. A loop that makes a new server per case has to call it again each time.
    void useServer(const ScriptedSmtpServer& server) {
        set("MailPort", QString::number(server.port()));
    }

    using MailFixture::send;
    // Declaring this overload would hide the base class's send, which the using line above keeps
    // reachable. The values start with the recipient, and the third and fourth are subject and
    // body.
    bool send() {
        return send({QStringLiteral("user@example.org"), QStringLiteral("Quillon Notify"),
                     QStringLiteral("Subject"), QStringLiteral("Body"), true});
    }
};

// Each case bends one or two answers and leaves the rest at the server's defaults. The verbs show
// whether the connection still counted as usable: after an ordinary refusal QUIT ends the session,
// while after a 421, a closed socket or an unparsable answer nothing more is sent.
TEST_F(SmtpClientTest, EachStepFailsWithItsLineAndTheClosingCallFollows) {
    struct Case {
        const char* name;
        ScriptedSmtpServer::Script script;
        QStringList lines;
        Verbs verbs;
    };
    // Appended to an answer, this makes the server close the socket once the answer is out. As a
    // QByteArray it can be joined to the literals with +.
    const QByteArray close = ScriptedSmtpServer::Close;
    // An empty script is the plain successful session. Read a row as name, script, status lines
    // and verbs: "MAIL 550" changes the answer to MAIL, so the session stops there with the MAIL
    // line, RCPT never arrives, and QUIT follows.
    const Case cases[] = {
        {"all well", {}, {Sent}, {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}},
        {"greeting 554",
         Script().withGreeting("554 go away\r\n"),
         {QStringLiteral("ConnectToSMTPServer method error")},
         {"QUIT"}},
        {"greeting 421",
         Script().withGreeting("421 busy\r\n" + close),
         {QStringLiteral("ConnectToSMTPServer method error")},
         {}},
        {"EHLO refused, HELO taken",
         Script().on("EHLO", "502 no\r\n"),
         {Sent},
         {"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT"}},
        {"EHLO and HELO refused",
         Script().on("EHLO", "500 what\r\n").on("HELO", "501 no\r\n"),
         {QStringLiteral("HELO method error")},
         {"EHLO", "HELO", "QUIT"}},
        {"EHLO 421",
         Script().on("EHLO", "421 closing\r\n" + close),
         {QStringLiteral("HELO method error")},
         {"EHLO"}},
        {"MAIL 550",
         Script().on("MAIL", "550 no such sender\r\n"),
         {QStringLiteral("MAIL method Error")},
         {"EHLO", "MAIL", "QUIT"}},
        {"MAIL 421",
         Script().on("MAIL", "421 closing\r\n" + close),
         {QStringLiteral("MAIL method Error")},
         {"EHLO", "MAIL"}},
        {"RCPT 550",
         Script().on("RCPT", "550 no such user\r\n"),
         {QStringLiteral("RCPT method Error")},
         {"EHLO", "MAIL", "RCPT", "QUIT"}},
        {"RCPT 421",
         Script().on("RCPT", "421 closing\r\n" + close),
         {QStringLiteral("RCPT method Error")},
         {"EHLO", "MAIL", "RCPT"}},
        // "User not local; will forward" is a success.
        {"RCPT 251",
         Script().on("RCPT", "251 2.1.5 user not local; will forward\r\n"),
         {Sent},
         {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}},
        // A server that says it is closing but leaves the socket open gets
        // nothing more on it, not even QUIT.
        {"RCPT 421, left open",
         Script().on("RCPT", "421 4.3.2 shutting down\r\n"),
         {QStringLiteral("RCPT method Error")},
         {"EHLO", "MAIL", "RCPT"}},
        {"DATA 421, left open",
         Script().on("DATA", "421 4.3.2 shutting down\r\n"),
         {QStringLiteral("DATA method Error")},
         {"EHLO", "MAIL", "RCPT", "DATA"}},
        {"DATA 554",
         Script().on("DATA", "554 no\r\n"),
         {QStringLiteral("DATA method Error")},
         {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}},
        {"end of data 552",
         Script().withEndOfData("552 too big\r\n"),
         {QStringLiteral("DATA method Error")},
         {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}},
        {"end of data 421",
         Script().withEndOfData("421 closing\r\n" + close),
         {QStringLiteral("DATA method Error")},
         {"EHLO", "MAIL", "RCPT", "DATA"}},
        {"close after greeting",
         Script().withGreeting("220 hi\r\n" + close),
         {ResetLine, QStringLiteral("HELO method error")},
         {}},
        {"not a reply",
         Script().on("MAIL", "hello there\r\n"),
         {NotAReply, AbortedLine, QStringLiteral("MAIL method Error")},
         {"EHLO", "MAIL"}},
        // A code the steps could take for their own "done" is no reply at all.
        {"EHLO 000",
         Script().on("EHLO", "000 fine\r\n"),
         {NotAReply, AbortedLine, QStringLiteral("HELO method error")},
         {"EHLO"}},
        {"end of data 000",
         Script().withEndOfData("000 accepted\r\n"),
         {NotAReply, AbortedLine, QStringLiteral("DATA method Error")},
         {"EHLO", "MAIL", "RCPT", "DATA"}},
        // Replies that never end are cut off at a bounded size.
        {"endless continuation",
         Script().on("EHLO", QByteArrayLiteral("250-more\r\n").repeated(20000)),
         {NotAReply, AbortedLine, QStringLiteral("HELO method error")},
         {"EHLO"}},
        {"line of megabytes",
         Script().on("MAIL", "250 " + QByteArray(4 * 1024 * 1024, 'x') + "\r\n"),
         {NotAReply, AbortedLine, QStringLiteral("MAIL method Error")},
         {"EHLO", "MAIL"}},
        {"byte by byte, multi-line",
         Script()
             .on("EHLO", "250-scripted.test\r\n250-PIPELINING\r\n250-SIZE 1000000\r\n"
                         "250-8BITMIME\r\n250 HELP\r\n")
             .slowly(),
         {Sent},
         {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}},
    };
    // The server is new for every case but the client is the same object throughout, so a case
    // also shows that the failure before it left nothing behind that disturbs the next session.
    for (const Case& c : cases) {
        ScriptedSmtpServer server(c.script);
        useServer(server);
        // Without this the lines of the previous case would still be in the list and the exact
        // comparison would fail.
        window.statusLines.clear();
        const bool sent = send();
        EXPECT_EQ(window.statusLines, c.lines) << c.name;
        EXPECT_EQ(server.verbs(), c.verbs) << c.name;
        // The expected return value is derived from the lines: "RCPT 251" expects just Sent and so
        // true, "RCPT 550" expects an error line and so false.
        EXPECT_EQ(sent, c.lines == QStringList{Sent}) << c.name;
    }
}

// A multi-line reply is shown line by line with its code and hyphen kept, and the replies to the
// steps that follow are shown too, down to the one for QUIT.
TEST_F(SmtpClientTest, EveryLineOfAReplyReachesTheMailerLine) {
    // Sending slowly splits the lines across reads, so a line has to be put together before it is
    // shown; a client that passed on raw reads would produce fragments here.
    ScriptedSmtpServer server(Script()
                                  .on("EHLO", "250-scripted.test\r\n250-PIPELINING\r\n"
                                              "250 8BITMIME\r\n")
                                  .slowly());
    useServer(server);
    ASSERT_TRUE(send());
    // Seven replies make nine lines: one for the greeting, three for EHLO, and one each for MAIL,
    // RCPT, DATA, the end of the data and QUIT.
    const QStringList expected{QStringLiteral("220 scripted.test ESMTP"),
                               QStringLiteral("250-scripted.test"),
                               QStringLiteral("250-PIPELINING"),
                               QStringLiteral("250 8BITMIME"),
                               QStringLiteral("250 ok"),
                               QStringLiteral("250 ok"),
                               QStringLiteral("354 go ahead"),
                               QStringLiteral("250 2.0.0 accepted"),
                               QStringLiteral("221 bye")};
    EXPECT_EQ(window.mailerLines, expected);
}

TEST_F(SmtpClientTest, NulsControlsAndBrokenUtf8NeverReachTheMailerLine) {
    // The length is given because the text contains a NUL, at which a plain C string would end.
    // The 20 bytes count the NUL, the escapes as one byte each, and the closing CR LF.
    ScriptedSmtpServer server(
        Script().on("MAIL", QByteArray("250 a\0b\x1b[2J\x07\x85\xff\xfe c\x7f\r\n", 20)));
    useServer(server);
    ASSERT_TRUE(send());
    // Stops the test before the index below could run past the end of a list that came out too
    // short.
    ASSERT_GE(window.mailerLines.size(), 5);
    EXPECT_EQ(window.mailerLines[4], QStringLiteral("250 a?b?[2J?\ufffd\ufffd\ufffd c?"));
    // Checks all the lines and not just the doctored one. The Other_Control category covers the C0
    // range, DEL and the C1 range, so a decoded U+0085 would be caught as well.
    for (const QString& line : std::as_const(window.mailerLines)) {
        for (const QChar c : line)
            EXPECT_FALSE(c.category() == QChar::Other_Control) << line.toStdString();
    }
}

// Checks that a silent step ends in a timeout, that the error names that step, and that the event
// loop keeps turning meanwhile.
TEST_F(SmtpClientTest, ASilentServerTimesOutThatStepWhileEventsRun) {
    // The steps before the silent one keep the patient wait; the short one
    // starts with the last reply the server gives.
    const struct {
        // An empty answer means that the server says nothing at that step. The MAIL case does send
        // bytes, but a bare CR does not end a line, so no reply is ever complete and the wait runs
        // out just the same.
        const char* name;
        ScriptedSmtpServer::Script script;
        QString lastReply;
        QString outcome;
        Verbs verbs;
    } cases[] = {
        {"greeting",
         Script().withGreeting(""),
         QString(),
         QStringLiteral("ConnectToSMTPServer method error"),
         {}},
        {"EHLO",
         Script().on("EHLO", ""),
         QStringLiteral("220 scripted.test ESMTP"),
         QStringLiteral("HELO method error"),
         {"EHLO"}},
        {"MAIL answered without a line end",
         Script().on("MAIL", "250 ok\r250 ok\r250 ok"),
         QStringLiteral("250 8BITMIME"),
         QStringLiteral("MAIL method Error"),
         {"EHLO", "MAIL"}},
        {"RCPT",
         Script().on("RCPT", ""),
         QStringLiteral("250 ok"),
         QStringLiteral("RCPT method Error"),
         {"EHLO", "MAIL", "RCPT"}},
        {"end of data",
         Script().withEndOfData(""),
         QStringLiteral("354 go ahead"),
         QStringLiteral("DATA method Error"),
         {"EHLO", "MAIL", "RCPT", "DATA"}},
    };
    for (const auto& c : cases) {
        ScriptedSmtpServer server(c.script);
        useServer(server);
        window.statusLines.clear();
        // With no reply to wait for, as in the greeting case, nothing would ever trigger the slot
        // below, so the short wait has to be in force from the start.
        client.setStepTimeout(c.lastReply.isEmpty() ? ShortTimeout : PatientTimeout);
        // The slot runs while send is still inside the session, which is the one chance to change
        // the wait between two steps. Setting the short wait for the whole session would let a
        // slow machine time out at an earlier step and report the wrong one.
        const QMetaObject::Connection shorten = QObject::connect(
            &client, &SmtpComponent::PacketReceived, &client, [&](const QString& text) {
                // For the RCPT case this is the "250 ok" that answers MAIL, so the short wait
                // applies from RCPT on; for the end of data it is the 354 that invites the text.
                if (text == c.lastReply)
                    client.setStepTimeout(ShortTimeout);
            });
        // A zero timer fires only when an event loop runs. It is set before send, so a true value
        // afterwards proves that send processed events while it waited instead of blocking the
        // thread.
        bool timerRan = false;
        QTimer::singleShot(0, [&] { timerRan = true; });
        EXPECT_FALSE(send()) << c.name;
        // The slot refers to this pass's case and would otherwise stay connected, shortening the
        // wait at the wrong reply in later cases.
        QObject::disconnect(shorten);
        // The socket error comes first and the failing step last; a silent end of data puts one
        // more line in front of both.
        QStringList expected{TimedOutLine, c.outcome};
        // Without an answer after the whole text the server may have the mail.
        if (QByteArray(c.name) == "end of data")
            expected.prepend(
                QStringLiteral("The server took the mail's text but gave no answer to it"));
        EXPECT_EQ(window.statusLines, expected) << c.name;
        // A connection that timed out gets no QUIT: its state is unknown.
        EXPECT_EQ(server.verbs(), c.verbs) << c.name;
        EXPECT_TRUE(timerRan) << c.name;
    }
}

// Proves the length of the waits per step by delaying answers to just under or over them, with the
// clock scaled down to keep the test short.
TEST_F(SmtpClientTest, EachStepWaitsAsLongAsMailServersAreGiven) {
    // The client's clock runs 150 times fast: one second here is 2.5 minutes.
    // A command may take five minutes, DATA two, the end of the data ten.
    using std::chrono::milliseconds;
    const struct {
        // A delay of 1300 ms stands for 195 seconds, or 3.25 minutes. Scaled, DATA may take 800
        // ms, other commands 2000 ms and the end of the data 4000 ms, so the same 1300 ms passes
        // at RCPT and fails at DATA. The 3000 ms at the end of data would be too long for any
        // other step, which shows that it has its own limit.
        const char* name;
        ScriptedSmtpServer::Script script;
        QStringList lines;
    } cases[] = {
        {"RCPT in 3.25 min, end of data in 7.5 min",
         Script()
             .after("RCPT", milliseconds(1300))
             .after(ScriptedSmtpServer::EndOfData, milliseconds(3000)),
         {Sent}},
        {"MAIL in 6.5 min",
         Script().after("MAIL", milliseconds(2600)),
         {TimedOutLine, QStringLiteral("MAIL method Error")}},
        {"DATA in 3.25 min",
         Script().after("DATA", milliseconds(1300)),
         {TimedOutLine, QStringLiteral("DATA method Error")}},
    };
    // Set once for all the cases, since the client lives as long as the test. Dividing the real
    // default values, and not writing new ones, is what ties the results to the minutes named
    // above.
    client.setTimeouts(SmtpClient::StepTimeouts().dividedBy(150));
    for (const auto& c : cases) {
        ScriptedSmtpServer server(c.script);
        useServer(server);
        window.statusLines.clear();
        // The return value is left alone because the status lines already tell success from
        // timeout.
        send();
        EXPECT_EQ(window.statusLines, c.lines) << c.name;
    }
}

// A refused connection is reported at once with its own socket error, not as a timeout.
TEST_F(SmtpClientTest, ClosedPortIsConnectionRefused) {
    // Held for the whole test, so no other test can start serving on it.
    const test::UnservedPort closed(test::UnservedPort::RefusesConnections);
    // If no port could be reserved, the number would mean nothing and the send below might reach
    // some other listener.
    ASSERT_TRUE(closed.isValid());
    set("MailPort", QString::number(closed.port()));
    EXPECT_FALSE(send());
    // Nothing was connected, so the failing step is the connect itself and no later step adds a
    // line.
    EXPECT_EQ(window.statusLines,
              (QStringList{QStringLiteral("WinSock error 61, WSAECONNREFUSED: Connection refused"),
                           QStringLiteral("ConnectToSMTPServer method error")}));
}

// The text "0" in HostAddress counts as not set, which leaves the host name as the only way to the
// server.
TEST_F(SmtpClientTest, AddressZeroMeansTheHostNameIsResolved) {
    ScriptedSmtpServer server({});
    useServer(server);
    set("HostAddress", QStringLiteral("0"));
    set("MailHost", QStringLiteral("localhost"));
    EXPECT_TRUE(send());
    // Success alone could come from elsewhere; the count ties it to this server and shows that
    // there was no second attempt.
    EXPECT_EQ(server.connectionCount(), 1);
}

// Fixes the order of the two settings: a usable host name wins, and the address is tried when the
// name is missing, "0" or cannot be resolved.
TEST_F(SmtpClientTest, MailGoesToTheHostNameAndTheAddressOnlyStandsIn) {
    // The server listens on 127.0.0.1 only; nothing answers on 127.0.0.2.
    const QString nowhere = QStringLiteral("no-such-host.invalid");
    // The .invalid domain is reserved so that it never resolves, which makes this the expected
    // error on any network.
    const QString notFound =
        QStringLiteral("WinSock error 1001, WSAHOST_NOT_FOUND: Host not found");
    const QString connectError = QStringLiteral("ConnectToSMTPServer method error");
    const struct {
        const char* name;
        QString hostName;
        QString hostAddress;
        QStringList lines;
        int connections;
    } cases[] = {
        {"name beats a real address",
         QStringLiteral("localhost"),
         QStringLiteral("127.0.0.2"),
         {Sent},
         1},
        {"no name", QString(), QStringLiteral("127.0.0.1"), {Sent}, 1},
        {"name 0", QStringLiteral("0"), QStringLiteral("127.0.0.1"), {Sent}, 1},
        {"name not resolved", nowhere, QStringLiteral("127.0.0.1"), {Sent}, 1},
        {"name not resolved, no address",
         nowhere,
         QStringLiteral("0"),
         {notFound, connectError},
         0},
        {"name not resolved, address 0.0.0.0",
         nowhere,
         QStringLiteral("0.0.0.0"),
         {notFound, connectError},
         0},
    };
    for (const auto& c : cases) {
        ScriptedSmtpServer server({});
        useServer(server);
        set("MailHost", c.hostName);
        set("HostAddress", c.hostAddress);
        window.statusLines.clear();
        send();
        EXPECT_EQ(window.statusLines, c.lines) << c.name;
        // The count separates an address that was never tried from one that was tried and failed,
        // which the status lines alone might not show.
        EXPECT_EQ(server.connectionCount(), c.connections) << c.name;
    }
}

// With name and address both "0" there is nothing to connect to, and the note to the user has to
// say so.
TEST_F(SmtpClientTest, NoServerAtAllIsSaidBeforeAnyConnection) {
    set("MailHost", QStringLiteral("0"));
    set("HostAddress", QStringLiteral("0"));
    EXPECT_FALSE(send());
    EXPECT_EQ(window.statusLines.last(), QStringLiteral("ConnectToSMTPServer method error"));
    // value(0) gives an empty string for an empty list, so a missing note fails the check instead
    // of stopping the program.
    EXPECT_TRUE(window.mailerLines.value(0).startsWith(QStringLiteral("No mail server is set")));
}

// Covers the name given in EHLO: the full machine name where there is one, and otherwise the
// address in square brackets.
TEST_F(SmtpClientTest, TheGreetingNamesThisMachineFullyOrByAddress) {
    // Gives the first command with its argument, or an empty text if none arrived, so a failed
    // session shows up as a mismatch and not as an access to an empty list.
    const auto greeting = [&](const ScriptedSmtpServer& server) {
        const QList<QByteArray> commands = server.commands();
        return commands.isEmpty() ? QByteArray() : commands.first();
    };
    {
        // The override ends with the enclosing block, so each block sees its own machine name and
        // the last part of the test sees the real one.
        const LocalName::ScopedOverride machine(QStringLiteral("bbs.example.org"));
        ScriptedSmtpServer server({});
        useServer(server);
        ASSERT_TRUE(send());
        EXPECT_EQ(greeting(server), "EHLO bbs.example.org");
    }
    {
        // An empty name stands for a machine without a usable one. The braces matter: with round
        // brackets the line would declare a function.
        const LocalName::ScopedOverride machine{QString()};
        ScriptedSmtpServer server(Script().on("EHLO", "502 no\r\n"));
        useServer(server);
        ASSERT_TRUE(send());
        // EHLO is refused here so that HELO is sent too, and both have to carry the same bracketed
        // address.
        EXPECT_EQ(server.commands().mid(0, 2),
                  (QList<QByteArray>{"EHLO [127.0.0.1]", "HELO [127.0.0.1]"}));
    }
    // This machine as it is: never a bare name without a domain.
    ScriptedSmtpServer server({});
    useServer(server);
    ASSERT_TRUE(send());
    // Skips the five characters of "EHLO " and leaves the name alone.
    const QByteArray name = greeting(server).mid(5);
    EXPECT_TRUE(name == "[127.0.0.1]" || LocalName::isFullyQualified(QString::fromLatin1(name)))
        << name.toStdString();
}

// An address that could smuggle in another command or parameter stops the session at its own step,
// before that command is written.
TEST_F(SmtpClientTest, HostileAddressesNeverReachTheWire) {
    const QString badRecipient =
        QStringLiteral("The recipient address is not a plain mail address; nothing was sent");
    const QString badSender =
        QStringLiteral("The sender address is not a plain mail address; nothing was sent");
    const struct {
        // A bad recipient is found at RCPT, so EHLO and MAIL have already gone out; a bad sender
        // is found at MAIL, so only EHLO has. In both cases QUIT still follows, because the
        // connection itself is in order. The NUL case gives its length of 7 explicitly, or the
        // text would end at the NUL and become a harmless address.
        const char* name;
        QString recipient;
        QString mailFrom;
        QString outcome;
        Verbs verbs;
    } cases[] = {
        {"recipient with a second command",
         QStringLiteral("a@b.c\nRCPT TO:<x@y>"),
         QStringLiteral("notify@bbs.example"),
         QStringLiteral("RCPT method Error"),
         {"EHLO", "MAIL", "QUIT"}},
        {"recipient with CR LF",
         QStringLiteral("a@b.c\r\nDATA"),
         QStringLiteral("notify@bbs.example"),
         QStringLiteral("RCPT method Error"),
         {"EHLO", "MAIL", "QUIT"}},
        {"recipient with brackets",
         QStringLiteral("a@b.c> NOTIFY=NEVER <x@y"),
         QStringLiteral("notify@bbs.example"),
         QStringLiteral("RCPT method Error"),
         {"EHLO", "MAIL", "QUIT"}},
        {"recipient without a dotted domain",
         QStringLiteral("bob@example"),
         QStringLiteral("notify@bbs.example"),
         QStringLiteral("RCPT method Error"),
         {"EHLO", "MAIL", "QUIT"}},
        {"recipient with NUL",
         QString::fromUtf16(u"a@b.c\0x", 7),
         QStringLiteral("notify@bbs.example"),
         QStringLiteral("RCPT method Error"),
         {"EHLO", "MAIL", "QUIT"}},
        {"sender with a second command",
         QStringLiteral("user@example.org"),
         QStringLiteral("a@b\r\nRCPT TO:<x@y>"),
         QStringLiteral("MAIL method Error"),
         {"EHLO", "QUIT"}},
        {"sender with a blank",
         QStringLiteral("user@example.org"),
         QStringLiteral("a b@c"),
         QStringLiteral("MAIL method Error"),
         {"EHLO", "QUIT"}},
    };
    for (const auto& c : cases) {
        ScriptedSmtpServer server({});
        useServer(server);
        // As typed in the setup dialog's fields: a stored address is checked
        // by its type already.
        MailSettings typed = MailSettings::read(*store);
        // Changes the copy that was read, not the store, so the next case starts again from the
        // stored values.
        typed.fromAddress = c.mailFrom;
        window.statusLines.clear();
        EXPECT_FALSE(sendWith(typed, {c.recipient, QStringLiteral(" "), QStringLiteral("s"),
                                      QStringLiteral("b"), true}))
            << c.name;
        // The step named in the expected outcome decides which of the two explanations has to come
        // before it.
        const QString& explanation =
            c.outcome.startsWith(QLatin1String("RCPT")) ? badRecipient : badSender;
        EXPECT_EQ(window.statusLines, (QStringList{explanation, c.outcome})) << c.name;
        EXPECT_EQ(server.verbs(), c.verbs) << c.name;
        // The second half of the smuggled text must not appear anywhere in the raw bytes, which
        // also covers text hidden inside a command that verbs() would list under a valid name.
        EXPECT_FALSE(server.wire().contains("x@y")) << c.name;
    }
}

// An address no mail server would take is refused at RCPT before the server is
// asked, and the answer is a refusal for good (5xx): the caller records it
// instead of trying again with a new connection at every scan.
TEST_F(SmtpClientTest, RecipientRefusedLocallyIsAPermanentRefusal) {
    // Covers no dotted domain, no address at all, a line break, a display name around a good
    // address, and the empty text.
    const QString refused[] = {
        QStringLiteral("bob@example"),
        QStringLiteral("Bob Smith"),
        QStringLiteral("a@b.c\nRCPT TO:<x@y>"),
        QStringLiteral("Bob <bob@example.org>"),
        QString(),
    };
    for (const QString& recipient : refused) {
        ScriptedSmtpServer server({});
        useServer(server);
        // The steps are called one by one here to see their return codes, so the properties that
        // send would otherwise fill in have to be set by hand before the connect.
        client.PutProperty(SmtpDispId::HostName, QStringLiteral("127.0.0.1"));
        client.PutProperty(SmtpDispId::Port, int(server.port()));
        client.PutProperty(SmtpDispId::SenderAddress, QStringLiteral("notify@bbs.example"));
        client.PutProperty(SmtpDispId::Security, QStringLiteral("none"));
        client.PutProperty(SmtpDispId::Recipient, recipient);
        // The connect reports success with a value of at least 1, while HELO and MAIL report it
        // with 0, so the checks differ.
        ASSERT_GE(client.ConnectToSMTPServer(), 1);
        ASSERT_EQ(client.HELO(), 0);
        ASSERT_EQ(client.MAIL(), 0);
        // The 553 is the client's own: the verbs checked below contain no RCPT, so the server
        // cannot have given it.
        EXPECT_EQ(client.RCPT(), 553) << recipient.toStdString();
        // Close sends the QUIT expected in the next check, so it has to come first.
        client.Close();
        EXPECT_EQ(server.verbs(), (Verbs{"EHLO", "MAIL", "QUIT"})) << recipient.toStdString();
    }
}

// Whatever the body and subject hold, the server must see one message, ended by the client's own
// dot line and by nothing before it.
TEST_F(SmtpClientTest, HostileSubjectAndBodyCannotEndTheDataEarly) {
    // The bodies try a lone dot at the start, after CR LF, after a bare LF and after a bare CR,
    // followed by text that looks like commands. The run of 5000 dots needs both line folding and
    // care for dots that land at the start of a folded line.
    const QString bodies[] = {
        QStringLiteral("."),
        QStringLiteral(".x"),
        QStringLiteral("\r\n.\r\n"),
        QStringLiteral("\n.\r\n"),
        QStringLiteral("a\r.\rQUIT"),
        QStringLiteral("a\n.\nRSET\n.\n"),
        QString(5000, QLatin1Char('.')),
    };
    for (const QString& body : bodies) {
        ScriptedSmtpServer server({});
        useServer(server);
        ASSERT_TRUE(send({QStringLiteral("user@example.org"), QStringLiteral("Quillon Notify"),
                          QStringLiteral("Hi\r\nBcc: x@y"), body, true}))
            << body.toStdString();
        // An early end of the data would turn the rest of the body into commands, and QUIT or RSET
        // would show up as extra verbs.
        EXPECT_EQ(server.verbs(), (Verbs{"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}));
        const QByteArray data = server.lastData();
        // The first end marker has to be the last five bytes: in data of 300 bytes it must be
        // found at 295, and any earlier hit means that the body ended the message.
        EXPECT_EQ(data.indexOf("\r\n.\r\n"), data.size() - 5) << body.toStdString();
        qsizetype subjects = 0;
        for (const QByteArray& line : data.split('\n')) {
            // Splitting at LF leaves the CR on the line, so 999 is the SMTP limit of 998
            // characters plus that CR.
            EXPECT_LE(line.size(), 999) << body.toStdString();
            // The subject carries a line break and a Bcc header; the text may stay within the
            // subject but must not begin a header line of its own.
            EXPECT_FALSE(line.startsWith("Bcc:"));
            subjects += line.startsWith("Subject:") ? 1 : 0;
        }
        EXPECT_EQ(subjects, 1);
        // Only CR LF pairs: no bare CR or LF anywhere in the data.
        EXPECT_EQ(data.count('\r'), data.count('\n'));
        // Together with the check above, this makes the numbers of CR, LF and CR LF pairs equal,
        // so neither character can occur alone.
        EXPECT_EQ(data.count('\n'), data.count("\r\n"));
    }
}

// With starttls demanded, a session that cannot be encrypted must end in the HELO step, before any
// address or text is sent.
TEST_F(SmtpClientTest, StartTlsRefusedOrTamperedStopsBeforeMail) {
    const QByteArray offersTls = "250-scripted.test\r\n250-STARTTLS\r\n250 8BITMIME\r\n";
    const struct {
        // Bytes sent after the 220 but before the handshake came unencrypted, and reading them
        // later as part of the TLS session would let someone on the line forge replies. The
        // connection is therefore dropped without QUIT, whereas a plain refusal or a missing offer
        // still ends with one.
        const char* name;
        ScriptedSmtpServer::Script script;
        QStringList lines;
        Verbs verbs;
    } cases[] = {
        {"not offered",
         {},
         {QStringLiteral("The server does not offer STARTTLS; nothing is sent without TLS"),
          QStringLiteral("HELO method error")},
         {"EHLO", "QUIT"}},
        {"refused",
         Script().on("EHLO", offersTls).on("STARTTLS", "454 not now\r\n"),
         {QStringLiteral("HELO method error")},
         {"EHLO", "STARTTLS", "QUIT"}},
        {"junk after 220",
         Script().on("EHLO", offersTls).on("STARTTLS", "220 go ahead\r\n250-junk\r\n250 more\r\n"),
         {QStringLiteral("The server sent more than its reply to STARTTLS; connection dropped"),
          AbortedLine, QStringLiteral("HELO method error")},
         {"EHLO", "STARTTLS"}},
    };
    set("MailSecurity", QStringLiteral("starttls"));
    for (const auto& c : cases) {
        ScriptedSmtpServer server(c.script);
        useServer(server);
        window.statusLines.clear();
        // The last mailer line is checked below, so lines from the case before must not be left in
        // the list.
        window.mailerLines.clear();
        EXPECT_FALSE(send()) << c.name;
        EXPECT_EQ(window.statusLines, c.lines) << c.name;
        EXPECT_EQ(server.verbs(), c.verbs) << c.name;
        // Our explanation, where there is one, is not replaced by the reply to QUIT.
        if (c.lines.size() > 1) {
            // When STARTTLS is not offered, QUIT is still answered with a 221, and that answer
            // must not be shown after the note. The refused case has a single status line and no
            // note, so it skips this check.
            EXPECT_EQ(window.mailerLines.value(window.mailerLines.size() - 1), c.lines.first())
                << c.name;
        }
    }
}

// The server offers both login methods on a plain connection, so nothing but the client's own rule
// keeps the name and password back.
TEST_F(SmtpClientTest, CredentialsAreNeverSentWithoutTls) {
    ScriptedSmtpServer server(Script().on("EHLO", "250-scripted.test\r\n250 AUTH PLAIN LOGIN\r\n"));
    useServer(server);
    set("MailUser", QStringLiteral("relay-user"));
    set("MailAuthPass", QStringLiteral("s3cret-pass"));
    EXPECT_FALSE(send());
    EXPECT_EQ(
        window.statusLines,
        (QStringList{QStringLiteral(
                         "Credentials are sent only over TLS: set the security to starttls or tls"),
                     QStringLiteral("HELO method error")}));
    EXPECT_EQ(server.verbs(), (Verbs{"EHLO", "QUIT"}));
    EXPECT_FALSE(server.wire().contains("relay-user"));
    // The name is looked for in clear text and in Base64, because a login would send it encoded
    // and the clear-text check alone would miss it.
    EXPECT_FALSE(server.wire().contains(SmtpAuth::loginText(QStringLiteral("relay-user"))));
}

// A user name in the settings makes the login a condition: if it cannot take place, the mail is
// not sent anonymously instead.
TEST_F(SmtpClientTest, WithAUserNameSetNoMailGoesWithoutALogin) {
    const struct {
        // The note repeats the methods as the server listed them. No STARTTLS is among the verbs,
        // yet the note is about the methods, so the offer is looked at before the demand for TLS.
        const char* name;
        QByteArray ehlo;
        QString note;
    } cases[] = {
        {"only methods we lack", "250-scripted.test\r\n250 AUTH CRAM-MD5 GSSAPI\r\n",
         QStringLiteral("The server offers only login methods this program does not have "
                        "(CRAM-MD5 GSSAPI); nothing was sent")},
        {"no login at all", "250-scripted.test\r\n250 8BITMIME\r\n",
         QStringLiteral("The server offers no login although a user name is set; nothing was "
                        "sent")},
    };
    set("MailUser", QStringLiteral("relay-user"));
    set("MailAuthPass", QStringLiteral("s3cret-pass"));
    for (const auto& c : cases) {
        ScriptedSmtpServer server(Script().on("EHLO", c.ehlo));
        useServer(server);
        window.statusLines.clear();
        EXPECT_FALSE(send()) << c.name;
        EXPECT_EQ(window.statusLines, (QStringList{c.note, QStringLiteral("HELO method error")}))
            << c.name;
        EXPECT_EQ(server.verbs(), (Verbs{"EHLO", "QUIT"})) << c.name;
    }
}

// Stored settings are checked by their types before they get here; the fields
// of the setup dialog's test mail come as typed.
TEST_F(SmtpClientTest, BadSettingsFailTheConnectWithANote) {
    const struct {
        // "smtp" is not a number and 70000 is above 65535, the highest port; both end up as 0,
        // which is why the two notes read alike.
        const char* key;
        QString value;
        QString note;
    } cases[] = {
        {"MailSecurity", QStringLiteral("ssl"),
         QStringLiteral("Unknown TLS setting \"ssl\": use none, starttls or tls")},
        {"MailPort", QStringLiteral("smtp"), QStringLiteral("0 is not a port number")},
        {"MailPort", QStringLiteral("70000"), QStringLiteral("0 is not a port number")},
    };
    for (const auto& c : cases) {
        ScriptedSmtpServer server({});
        useServer(server);
        // The line below picks the field to spoil: the port for a MailPort case, the security for
        // any other key.
        MailSettings typed = MailSettings::read(*store);
        (c.key == QLatin1String("MailPort") ? typed.port : typed.security) = c.value;
        window.statusLines.clear();
        window.mailerLines.clear();
        EXPECT_FALSE(
            sendWith(typed, {QStringLiteral("user@example.org"), QStringLiteral("Quillon Notify"),
                             QStringLiteral("Subject"), QStringLiteral("Body"), true}))
            << c.key;
        EXPECT_EQ(window.statusLines,
                  (QStringList{c.note, QStringLiteral("ConnectToSMTPServer method error")}));
        // No server was reached, so the note is the only line here; a reply line would mean that a
        // connection had been made.
        EXPECT_EQ(window.mailerLines, QStringList{c.note}) << c.key;
        EXPECT_EQ(server.connectionCount(), 0) << c.key;
    }
}

// Since events run during a wait, a slot can call back into the client in the middle of a step.
// Such a call has to raise an error and leave the running session as it was.
TEST_F(SmtpClientTest, AStepCalledWhileAnotherWaitsIsRefused) {
    ScriptedSmtpServer server({});
    useServer(server);
    int refusals = 0;
    QObject::connect(&client, &SmtpComponent::PacketReceived, &client, [&] {
        // The error must be caught inside the slot, because Qt does not support exceptions that
        // pass through a signal.
        try {
            client.PutProperty(SmtpDispId::Recipient, QStringLiteral("other@example.org"));
        } catch (const AppError& error) {
            EXPECT_EQ(error.number(), ErrorNumber::MailComponentBusy);
            ++refusals;
        }
    });
    EXPECT_TRUE(send());
    // Guards against a test that passes because the signal never came and the slot never ran.
    EXPECT_GT(refusals, 0);
    EXPECT_FALSE(server.wire().contains("other@example.org"));
}

// Covers the error numbers for unknown identifiers and wrong value types, and steps called without
// a connection, which return a value instead of raising.
TEST_F(SmtpClientTest, UnknownIdentifiersAndWrongTypesRaise) {
    // Returns the number of the error raised, or 0 if the call went through, so a missing error
    // shows up as a plain mismatch.
    const auto numberOf = [&](auto&& call) {
        try {
            call();
        } catch (const AppError& error) {
            return error.number();
        }
        return 0;
    };
    EXPECT_EQ(numberOf([&] { client.PutProperty(99, QStringLiteral("x")); }),
              ErrorNumber::ObjectDoesNotSupport);
    EXPECT_EQ(numberOf([&] { client.Invoke(26); }), ErrorNumber::ObjectDoesNotSupport);
    EXPECT_EQ(numberOf([&] { client.PutProperty(SmtpDispId::Port, QStringLiteral("x")); }),
              ErrorNumber::TypeMismatch);
    // Out of order: nothing to talk to yet.
    EXPECT_EQ(client.Invoke(SmtpDispId::MAIL), -1);
    // Close without a connection succeeds, so callers may close in every case without asking
    // first.
    EXPECT_EQ(client.Invoke(SmtpDispId::Close), 0);
}

} // namespace
