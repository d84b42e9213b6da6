/*
 * Drives MailSender with a scripted component in place of a real SMTP connection, so a test can
 * pick the answer of one protocol step and read back what was done. The fixture joins a settings
 * store, that component and a recording window: settings go into the store, a mail is sent, and
 * the recorded properties, calls and lines are compared. Component events reach the window through
 * the connection made in SetUp, while the outcome's own line arrives through the reporter handed
 * to MailSender. The tests without the fixture feed tables to the helpers for sender addresses,
 * local names, WinSock texts and refusals, or scan the mail sources for widget headers.
 */
#include "RecordingMainWindow.h"
#include "TestEnvironment.h"

#include "core/AppError.h"
#include "core/SettingsStore.h"
#include "core/Version.h"
#include "engine/MailReport.h"
#include "mail/LocalName.h"
#include "mail/MailSender.h"
#include "mail/SmtpComponent.h"
#include "mail/WinSockErrors.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <functional>

using namespace quillon;

namespace {

// A component that records what the mail sender does to it and answers each
// method from a table.
class FakeComponent final : public SmtpComponent {
public:
    // Repeated puts are kept in order instead of overwriting each other, so a test can compare the
    // exact sequence.
    void PutProperty(int dispId, const QVariant& value) override { puts.append({dispId, value}); }
    // The call is recorded before the hook runs, so a hook that throws still leaves its step in
    // calls. The result is looked up after the hook, so events the hook emits arrive before the
    // sender knows how the step ended.
    int Invoke(int dispId) override {
        calls.append(dispId);
        if (onInvoke)
            onInvoke(dispId);
        // Success is 1 for the connect call and 0 for the other steps, so a component with an
        // empty table lets a whole mail through. A test sets just the step that should go
        // differently, for example results[RCPT] = 550.
        return results.value(dispId, dispId == SmtpDispId::ConnectToSMTPServer ? 1 : 0);
    }

    QList<int> putIds() const {
        QList<int> ids;
        for (const auto& put : puts)
            ids.append(put.first);
        return ids;
    }
    // Gives the first value put, not the latest, and an invalid QVariant when the property was not
    // put at all.
    QVariant value(int dispId) const {
        for (const auto& put : puts) {
            if (put.first == dispId)
                return put.second;
        }
        return {};
    }

    QList<std::pair<int, QVariant>> puts;
    QList<int> calls;
    // Overrides by dispatch id; an id without an entry gets its success value.
    QMap<int, int> results;
    // Runs inside Invoke when set. Tests use it to emit events in the middle of a step or to throw
    // out of one.
    std::function<void(int)> onInvoke;
};

class MailSenderTest : public test::TestEnvironment {
protected:
    // The store is created here rather than with the other members so that it comes after the base
    // class's SetUp. The connection joins this fixture's component to its window; a FakeComponent
    // local to a test is not joined, so its events do not show up in window.
    void SetUp() override {
        TestEnvironment::SetUp();
        store = std::make_unique<SettingsStore>(nullptr);
        connectMailEvents(component, window);
    }

    // Values are stored as text, the port included; turning them into numbers is left to the
    // reading side.
    void set(const char* key, const QString& value) {
        store->WriteSetting(QStringLiteral("Setup"), QLatin1String(key), value);
    }

    // One mail with the stored settings, reported to the window as the engine does.
    MailOutcome send(bool headerFlag = true) {
        // Settings are read again at this point, so a set() between two calls takes effect in the
        // second mail.
        return sendWith(MailSettings::read(*store), headerFlag);
    }
    // The same with settings as given (the setup dialog's fields, unchecked).
    MailOutcome sendWith(const MailSettings& settings, bool headerFlag = true) {
        // The blank sender name has to reach the component unchanged, which the default-settings
        // test checks. The lambda lets the window count how often the sender has events processed.
        return MailSender(component, settings,
                          {QStringLiteral("user@example.org"), QStringLiteral(" "),
                           QStringLiteral("Subject"), QStringLiteral("Body"), headerFlag},
                          reportingTo(window, [this] { window.processEvents(); }));
    }

    std::unique_ptr<SettingsStore> store;
    FakeComponent component;
    test::RecordingMainWindow window;
};

using namespace SmtpDispId;

TEST_F(MailSenderTest, DefaultSettingsInTheFixedOrder) {
    EXPECT_TRUE(send().sent());
    // Order counts as well as content, so a property added, dropped or moved in the sender fails
    // here. The total of 14 in the test without the header flag has to change along with this
    // list.
    EXPECT_EQ(component.putIds(),
              (QList<int>{HostName, HostAddress, Port, Recipient, Sender, Subject, MessageText,
                          AdditionalHeaders, SenderAddress, Security, AuthUser, AuthPassword,
                          MessageId, MailDate, ReturnPath}));
    // The mail is given no return path, yet the property is still put, as an empty string.
    EXPECT_EQ(component.value(ReturnPath), QString());
    EXPECT_EQ(component.value(HostName), QStringLiteral("Localhost"));
    // With nothing stored the address is the text "0", not an empty string, while the port is
    // compared as a number.
    EXPECT_EQ(component.value(HostAddress), QStringLiteral("0"));
    EXPECT_EQ(component.value(Port), 25);
    EXPECT_EQ(component.value(Recipient), QStringLiteral("user@example.org"));
    EXPECT_EQ(component.value(Sender), QStringLiteral(" "));
    // With no admin address stored the REPLY-TO line is still written and ends after its blank.
    EXPECT_EQ(component.value(AdditionalHeaders),
              QStringLiteral("Quillon Utils v. 1.0\r\nREPLY-TO: "));
    EXPECT_EQ(component.value(Security), QStringLiteral("none"));
    EXPECT_EQ(component.value(AuthUser), QString());
    EXPECT_EQ(component.calls, (QList<int>{ConnectToSMTPServer, HELO, MAIL, RCPT, DATA, Close}));
    EXPECT_EQ(window.statusLines, QStringList{QStringLiteral("- Mail Sent! -")});
    // Equal to the number of component calls above, with Close among them.
    EXPECT_EQ(window.processEventsCount, 6);
}

// The settings go in through sendWith, as typed and not yet stored, so the sender itself has to
// deal with the line break.
TEST_F(MailSenderTest, ALineBreakInTheAdminAddressAddsNoHeaderLine) {
    MailSettings typed = MailSettings::read(*store);
    typed.adminEmail = QStringLiteral("sysop@bbs.example\r\nBcc: victim@example.org");
    sendWith(typed);
    const QString text = component.value(AdditionalHeaders).toString();
    // The one break allowed is the separator in front of REPLY-TO, so the one inside the address
    // must be gone. The next check wants the part before it kept and leaves open what becomes of
    // the text behind it.
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 1) << text.toStdString();
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Quillon Utils v. 1.0\r\nREPLY-TO: sysop@bbs.example")));
}

TEST_F(MailSenderTest, StoredSettingsAreReadAtEachMail) {
    set("MailHost", QStringLiteral("smtp.example.org"));
    set("HostAddress", QStringLiteral("192.0.2.7"));
    set("MailPort", QStringLiteral("587"));
    set("MailSecurity", QStringLiteral("starttls"));
    set("MailUser", QStringLiteral("relay-user"));
    set("MailAuthPass", QStringLiteral("s3cret"));
    set("AdminEmail", QStringLiteral("sysop@bbs.example"));
    send();
    EXPECT_EQ(component.value(HostName), QStringLiteral("smtp.example.org"));
    EXPECT_EQ(component.value(HostAddress), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(component.value(Port), 587);
    EXPECT_EQ(component.value(Security), QStringLiteral("starttls"));
    EXPECT_EQ(component.value(AuthUser), QStringLiteral("relay-user"));
    EXPECT_EQ(component.value(AuthPassword), QStringLiteral("s3cret"));
    EXPECT_TRUE(component.value(AdditionalHeaders)
                    .toString()
                    .endsWith(QStringLiteral("\r\nREPLY-TO: sysop@bbs.example")));

    // A stored port its type refuses reads as the catalogue's default.
    set("MailPort", QStringLiteral("smtp"));
    // value() finds the first put, so without this clear the check below would still see 587 from
    // the first mail.
    component.puts.clear();
    send();
    EXPECT_EQ(component.value(Port), 25);
}

TEST_F(MailSenderTest, WithoutTheHeaderFlagTheHeaderPropertyIsLeftAlone) {
    send(false);
    EXPECT_FALSE(component.putIds().contains(AdditionalHeaders));
    // The default mail's fifteen properties less AdditionalHeaders: switching the flag off must
    // neither drop nor add another one.
    EXPECT_EQ(component.putIds().size(), 14);
}

// Each case: the step's line, the calls made, and the outcome the callers
// decide from. Only a 5xx to RCPT or DATA refuses the mail itself for good; a
// 5xx earlier refuses the connection or the sender, which the operator can mend.
TEST_F(MailSenderTest, EachFailingStepGivesItsLineAndStops) {
    using Result = MailOutcome::Result;
    using Step = MailOutcome::Step;
    // One row sets the result of a single step. Connect succeeds with 1 or 2 and fails with 0 or
    // -1, while the other steps succeed with 0. Cut to 16 bits, 65536 becomes 0, so the same
    // number fails the connect row and lets the HELO row through.
    const struct {
        // The step that gets the result below. In two rows that result still counts as success,
        // and the mail runs to its end.
        int failing;
        int result;
        const char* line;
        // Close ends the list in every row, even after a failed connect, and no other step follows
        // the one that failed.
        QList<int> calls;
        Result outcome;
        // The step the mail ended at, with Close not counted. A sent mail reports Data, the same
        // as a mail refused at DATA, so callers need the result to tell them apart.
        Step step;
        // Carries the step's result when that is a server reply such as 450 or 554. Results like 1
        // or -1 are no such reply and give 0.
        int replyCode;
    } cases[] = {
        {ConnectToSMTPServer,
         0,
         "ConnectToSMTPServer method error",
         {ConnectToSMTPServer, Close},
         Result::TransientFailure,
         Step::Connect,
         0},
        {ConnectToSMTPServer,
         -1,
         "ConnectToSMTPServer method error",
         {ConnectToSMTPServer, Close},
         Result::TransientFailure,
         Step::Connect,
         0},
        // Results are read as 16-bit numbers.
        {ConnectToSMTPServer,
         65536,
         "ConnectToSMTPServer method error",
         {ConnectToSMTPServer, Close},
         Result::TransientFailure,
         Step::Connect,
         0},
        {ConnectToSMTPServer,
         2,
         "- Mail Sent! -",
         {ConnectToSMTPServer, HELO, MAIL, RCPT, DATA, Close},
         Result::Sent,
         Step::Data,
         0},
        {HELO,
         1,
         "HELO method error",
         {ConnectToSMTPServer, HELO, Close},
         Result::TransientFailure,
         Step::Hello,
         0},
        {HELO,
         535,
         "HELO method error",
         {ConnectToSMTPServer, HELO, Close},
         Result::TransientFailure,
         Step::Hello,
         535},
        {HELO,
         65536,
         "- Mail Sent! -",
         {ConnectToSMTPServer, HELO, MAIL, RCPT, DATA, Close},
         Result::Sent,
         Step::Data,
         0},
        {MAIL,
         550,
         "MAIL method Error",
         {ConnectToSMTPServer, HELO, MAIL, Close},
         Result::TransientFailure,
         Step::Mail,
         550},
        {RCPT,
         -1,
         "RCPT method Error",
         {ConnectToSMTPServer, HELO, MAIL, RCPT, Close},
         Result::TransientFailure,
         Step::Recipient,
         0},
        {RCPT,
         450,
         "RCPT method Error",
         {ConnectToSMTPServer, HELO, MAIL, RCPT, Close},
         Result::TransientFailure,
         Step::Recipient,
         450},
        {RCPT,
         553,
         "RCPT method Error",
         {ConnectToSMTPServer, HELO, MAIL, RCPT, Close},
         Result::PermanentRefusal,
         Step::Recipient,
         553},
        {DATA,
         554,
         "DATA method Error",
         {ConnectToSMTPServer, HELO, MAIL, RCPT, DATA, Close},
         Result::PermanentRefusal,
         Step::Data,
         554},
        {DATA,
         452,
         "DATA method Error",
         {ConnectToSMTPServer, HELO, MAIL, RCPT, DATA, Close},
         Result::TransientFailure,
         Step::Data,
         452},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << " / " << c.result);
        // A fresh component and recorder for each row keep the calls and lines of one case out of
        // the next. They are not joined by connectMailEvents, so the recorder gets the outcome's
        // line and nothing else.
        FakeComponent fake;
        fake.results[c.failing] = c.result;
        test::RecordingMainWindow recorder;
        // The mail itself is left empty: the fake answers from its table alone, so the steps run
        // even without a recipient.
        const MailOutcome outcome =
            MailSender(fake, MailSettings::read(*store), {}, reportingTo(recorder, [] {}));
        EXPECT_EQ(recorder.statusLines, QStringList{QLatin1String(c.line)});
        // The line can also be rebuilt from the outcome afterwards, with the same text that was
        // reported during the mail.
        EXPECT_EQ(mailOutcomeLine(outcome), QLatin1String(c.line));
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(outcome.result, c.outcome);
        EXPECT_EQ(outcome.step, c.step);
        EXPECT_EQ(outcome.replyCode, c.replyCode);
    }
}

// The outcome carries the server's last line of the step it ended at and the
// component's own explanation; the closing call's reply changes neither, and
// the outcome's line stands before anything the closing call brings.
TEST_F(MailSenderTest, TheOutcomeKeepsTheReplyLineAndTheExplanation) {
    component.results[RCPT] = 550;
    component.onInvoke = [this](int dispId) {
        if (dispId == MAIL)
            Q_EMIT component.PacketReceived(QStringLiteral("250 2.1.0 Ok"));
        // A reply of two lines, the hyphen after 550 meaning that more follows. The second line
        // has to replace the first, just as both replace the 250 that came with MAIL.
        if (dispId == RCPT) {
            Q_EMIT component.PacketReceived(QStringLiteral("550-5.1.1 No such user"));
            Q_EMIT component.PacketReceived(QStringLiteral("550 5.1.1 Try another"));
        }
        // By now the outcome is settled, so neither text may end up in it. The notice still
        // reaches the window through the fixture's connection.
        if (dispId == Close) {
            Q_EMIT component.PacketReceived(QStringLiteral("221 Bye"));
            Q_EMIT component.Notice(QStringLiteral("closed"));
        }
    };
    const MailOutcome refused = send();
    EXPECT_TRUE(refused.refusedForGood());
    EXPECT_EQ(refused.replyLine, QStringLiteral("550 5.1.1 Try another"));
    EXPECT_TRUE(refused.explanation.isEmpty());
    // The outcome's line is reported before Close is invoked, so "closed" comes second.
    EXPECT_EQ(window.statusLines,
              (QStringList{QStringLiteral("RCPT method Error"), QStringLiteral("closed")}));

    // The opposite case: the component fails MAIL by itself with -1 and a notice, and no server
    // line arrives. The outcome must then have an explanation and an empty reply line. No reporter
    // is passed, so the outcome is the sole source of both.
    FakeComponent silent;
    silent.results[MAIL] = -1;
    silent.onInvoke = [&silent](int dispId) {
        if (dispId == MAIL)
            Q_EMIT silent.Notice(QStringLiteral("No sender address"));
    };
    const MailOutcome unexplained = MailSender(silent, MailSettings::read(*store), {});
    EXPECT_EQ(unexplained.result, MailOutcome::Result::TransientFailure);
    EXPECT_EQ(unexplained.step, MailOutcome::Step::Mail);
    EXPECT_EQ(unexplained.explanation, QStringLiteral("No sender address"));
    EXPECT_TRUE(unexplained.replyLine.isEmpty());
    // Nothing of the finished mail listens any more: a listener left behind
    // would be used after its end here (the sanitizer's catch).
    Q_EMIT silent.Notice(QStringLiteral("later"));
    Q_EMIT silent.PacketReceived(QStringLiteral("later"));
}

TEST_F(MailSenderTest, EventsDuringAStepComeBeforeTheOutcome) {
    component.results[ConnectToSMTPServer] = 0;
    // The events are emitted while the connect call is still running, so the WinSock line stands
    // before the step's own error line. The server's text goes to the mailer line instead, which
    // is why two lists are compared.
    component.onInvoke = [this](int dispId) {
        if (dispId == ConnectToSMTPServer) {
            Q_EMIT component.PacketReceived(QStringLiteral("554 go away"));
            Q_EMIT component.WSAError(61);
        }
    };
    EXPECT_FALSE(send().sent());
    EXPECT_EQ(window.statusLines,
              (QStringList{QStringLiteral("WinSock error 61, WSAECONNREFUSED: Connection refused"),
                           QStringLiteral("ConnectToSMTPServer method error")}));
    EXPECT_EQ(window.mailerLines, QStringList{QStringLiteral("554 go away")});
}

TEST_F(MailSenderTest, ErrorsRaisedByTheComponentPassToTheCaller) {
    // The connect succeeds and HELO throws. The sender must let the exception through without
    // turning it into an outcome or writing a status line, so reporting it is up to the caller.
    component.onInvoke = [](int dispId) {
        if (dispId == HELO)
            throw AppError(438, QStringLiteral("Object doesn't support this property or method"));
    };
    EXPECT_THROW(send(), AppError);
    EXPECT_TRUE(window.statusLines.isEmpty());
}

TEST(SenderAddress, FromMustCarryAnAddress) {
    // A plain name such as "Quillon Notify" or a single blank does not count as an address. The
    // first row takes mailFrom ahead of the admin's address, the second takes the sender's own,
    // and the third has just the admin's left. With all three blank, quillon@ is joined to the
    // machine name.
    const struct {
        const char* sender;
        const char* mailFrom;
        const char* admin;
        const char* expected;
    } cases[] = {
        {"Quillon Notify", "relay@isp.example", "sysop@bbs.example", "relay@isp.example"},
        {"notify@bbs.example", "", "sysop@bbs.example", "notify@bbs.example"},
        {"Quillon Notify", "", "sysop@bbs.example", "sysop@bbs.example"},
        {" ", " ", " ", "quillon@bbs.example.org"},
        {" ", "", "", "quillon@bbs.example.org"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(senderAddressFor(QString::fromUtf8(c.sender), QString::fromUtf8(c.mailFrom),
                                   QString::fromUtf8(c.admin), QStringLiteral("bbs.example.org")),
                  QString::fromUtf8(c.expected))
            << c.sender << " / " << c.mailFrom << " / " << c.admin;
    }
    // Without a fully qualified machine name there is no last resort.
    for (const char* machine : {"", "bbs-host", "localhost", "192.0.2.1"}) {
        // None of these four counts as fully qualified, so no quillon@ address is built. The empty
        // string tells the caller that no sender address could be found.
        EXPECT_EQ(
            senderAddressFor(QStringLiteral(" "), QString(), QString(), QString::fromUtf8(machine)),
            QString())
            << machine;
    }
}

TEST(LocalName, FullyQualifiedOrAnAddressLiteral) {
    const struct {
        const char* name;
        bool fullyQualified;
    } names[] = {
        {"bbs.example.org", true}, {"bbs.example.org.", true},
        {"a-1.b2", true},          {"bbs", false},
        {"localhost", false},      {"", false},
        {"192.0.2.1", false},      {"bbs..org", false},
        {"-bbs.org", false},       {"bbs-.org", false},
        {"bbs_1.org", false},      {"b\u00e4r.org", false},
        {".org", false},
    };
    for (const auto& c : names) {
        EXPECT_EQ(LocalName::isFullyQualified(QString::fromUtf8(c.name)), c.fullyQualified)
            << c.name;
    }
    // The bare bbs is passed over for the second candidate, which also loses its trailing dot.
    // When neither qualifies the result is empty.
    EXPECT_EQ(LocalName::pickFullyQualified(QStringLiteral("bbs"), QStringLiteral("bbs.lan.")),
              QStringLiteral("bbs.lan"));
    EXPECT_EQ(LocalName::pickFullyQualified(QStringLiteral("bbs"), QStringLiteral("bbs")),
              QString());

    // Without a usable name the greeting falls back to the local address in brackets, which SMTP
    // calls an address literal. An IPv4 address mapped into IPv6 is written as plain IPv4, and a
    // real IPv6 address gets the IPv6: tag. The scope %1 is dropped, as it has a meaning on this
    // machine alone.
    const struct {
        const char* fullyQualified;
        QHostAddress local;
        QByteArray greeting;
    } greetings[] = {
        {"bbs.example.org", QHostAddress(QStringLiteral("192.0.2.1")), "bbs.example.org"},
        {"", QHostAddress(QStringLiteral("192.0.2.1")), "[192.0.2.1]"},
        {"bbs", QHostAddress(QStringLiteral("::ffff:192.0.2.1")), "[192.0.2.1]"},
        {"", QHostAddress(QStringLiteral("2001:db8::1")), "[IPv6:2001:db8::1]"},
        {"", QHostAddress(QStringLiteral("fe80::1%1")), "[IPv6:fe80::1]"},
    };
    for (const auto& c : greetings) {
        EXPECT_EQ(LocalName::greetingName(QString::fromUtf8(c.fullyQualified), c.local), c.greeting)
            << c.greeting.toStdString();
    }
}

TEST(WinSockError, StatusLines) {
    // An unknown code such as 0 has an empty name, which leaves the comma and colon with nothing
    // but a blank between them. The lowest code, -10000, still fits into qint16.
    const struct {
        qint16 code;
        const char* line;
    } cases[] = {
        {61, "WinSock error 61, WSAECONNREFUSED: Connection refused"},
        {1004, "WinSock error 1004, WSANO_DATA or WSANO_ADDRESS: Valid name, no data record of "
               "requested type *OR* No address, look for MX record"},
        {-10000, "WinSock error -10000, WSABASEERR: No Error"},
        {0, "WinSock error 0, : Unknown Error"},
        {60, "WinSock error 60, WSAETIMEDOUT: Connection timed out"},
        {1001, "WinSock error 1001, WSAHOST_NOT_FOUND: Host not found"},
    };
    for (const auto& c : cases) {
        // A new window for each code, so the list holds exactly the one line under test.
        test::RecordingMainWindow window;
        CISMTP1_WSAError(window, c.code);
        EXPECT_EQ(window.statusLines, QStringList{QString::fromLatin1(c.line)});
    }
}

// Every row of the table, word for word.
TEST(WinSockError, TableRows) {
    const struct {
        qint16 code;
        const char* name;
        const char* description;
    } rows[] = {
        {-10000, "WSABASEERR", "No Error"},
        {4, "WSAEINTR", "Interrupted system call"},
        {9, "WSAEBADF", "Bad file number"},
        {13, "WSAEACCES", "Permission denied"},
        {14, "WSAEFAULT", "Bad address"},
        {22, "WSAEINVAL", "Invalid argument"},
        {24, "WSAEMFILE", "Too many open files"},
        {35, "WSAEWOULDBLOCK", "Operation would block"},
        {36, "WSAEINPROGRESS", "Operation now in progress"},
        {37, "WSAEALREADY", "Operation already in progress"},
        {38, "WSAENOTSOCK", "Socket operation on non-socket"},
        {39, "WSAEDESTADDRREQ", "Destination address required"},
        {40, "WSAEMSGSIZE", "Message too long"},
        {41, "WSAEPROTOTYPE", "Protocol wrong type for socket"},
        {42, "WSAENOPROTOOPT", "Bad protocol option"},
        {43, "WSAEPROTONOSUPPORT", "Protocol not supported"},
        {44, "WSAESOCKTNOSUPPORT", "Socket type not supported"},
        {45, "WSAEOPNOTSUPP", "Operation not supported on socket"},
        {46, "WSAEPFNOSUPPORT", "Protocol family not supported"},
        {47, "WSAEAFNOSUPPORT", "Address family not supported by protocol family"},
        {48, "WSAEADDRINUSE", "Address already in use"},
        {49, "WSAEADDRNOTAVAIL", "Can't assign requested address"},
        {50, "WSAENETDOWN", "Network is down"},
        {51, "WSAENETUNREACH", "Network is unreachable"},
        {52, "WSAENETRESET", "Net dropped connection or reset"},
        {53, "WSAECONNABORTED", "Software caused connection abort"},
        {54, "WSAECONNRESET", "Connection reset by peer"},
        {55, "WSAENOBUFS", "No buffer space available"},
        {56, "WSAEISCONN", "Socket is already connected"},
        {57, "WSAENOTCONN", "Socket is not connected"},
        {58, "WSAESHUTDOWN", "Can't send after socket shutdown"},
        {59, "WSAETOOMANYREFS", "Too many references, can't splice"},
        {60, "WSAETIMEDOUT", "Connection timed out"},
        {61, "WSAECONNREFUSED", "Connection refused"},
        {62, "WSAELOOP", "Too many levels of symbolic links"},
        {63, "WSAENAMETOOLONG", "File name too long"},
        {64, "WSAEHOSTDOWN", "Host is down"},
        {65, "WSAEHOSTUNREACH", "No Route to Host"},
        {66, "WSAENOTEMPTY", "Directory not empty"},
        {67, "WSAEPROCLIM", "Too many processes"},
        {68, "WSAEUSERS", "Too many users"},
        {69, "WSAEDQUOT", "Disc Quota Exceeded"},
        {70, "WSAESTALE", "Stale NFS file handle"},
        {71, "WSAEREMOTE", "Too many levels of remote in path"},
        {91, "WSASYSNOTREADY", "Network SubSystem is unavailable"},
        {92, "WSAVERNOTSUPPORTED", "WINSOCK DLL Version out of range"},
        {93, "WSANOTINITIALISED", "Successful WSASTARTUP not yet performed"},
        {1001, "WSAHOST_NOT_FOUND", "Host not found"},
        {1002, "WSATRY_AGAIN", "Non-Authoritative Host not found"},
        {1003, "WSANO_RECOVERY", "Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
        {1004, "WSANO_DATA or WSANO_ADDRESS",
         "Valid name, no data record of requested type *OR* No address, look for MX record"},
    };
    // Starts with text that is no error name, so a lookup that left the argument untouched would
    // fail on the first row.
    QString name = QStringLiteral("stale");
    for (const auto& row : rows) {
        EXPECT_EQ(WinSockErrorText(row.code, &name), QString::fromLatin1(row.description))
            << row.code;
        EXPECT_EQ(name, QString::fromLatin1(row.name)) << row.code;
    }
    EXPECT_EQ(std::size(rows), 51u);

    // The rows all lie between -10000 and 1010, so finding exactly 51 known codes in that range
    // means that no code outside the rows has a text of its own.
    int known = 0;
    for (int code = -10000; code <= 1010; ++code) {
        // Two stretches between rows of the table. Checking them by number makes a failure name
        // the code instead of just upsetting the total.
        const bool gap = (code >= 25 && code <= 34) || (code >= 72 && code <= 90);
        // The same name variable serves the whole scan, so an unknown code right after a known
        // one, such as 5 after 4, shows that the old name is cleared and not left standing.
        const QString description = WinSockErrorText(qint16(code), &name);
        if (description != QStringLiteral("Unknown Error")) {
            ++known;
            EXPECT_FALSE(gap) << code;
            EXPECT_TRUE(name.startsWith(QStringLiteral("WSA"))) << code;
        } else {
            EXPECT_TRUE(name.isEmpty()) << code;
        }
    }
    EXPECT_EQ(known, 51);
}

TEST(PacketReceived, EachTextReplacesTheMailerLine) {
    test::RecordingMainWindow window;
    // The recorder keeps a list, which makes both texts visible: the second is passed on its own,
    // not joined to the first.
    CISMTP1_PacketReceived(window, QStringLiteral("220 ready"));
    CISMTP1_PacketReceived(window, QStringLiteral("221 bye"));
    EXPECT_EQ(window.mailerLines,
              (QStringList{QStringLiteral("220 ready"), QStringLiteral("221 bye")}));
}

} // namespace

namespace {

// The mail layer sits below the windows: no widget header may creep in.
TEST(MailLayer, IncludesNoWidgets) {
    // The build defines QUILLON_SOURCE_DIR as a string literal, so the source tree has to be
    // present when the test runs. entryList looks into this one directory and not below it;
    // sources in a subdirectory would not be covered.
    const QDir sources(QStringLiteral(QUILLON_SOURCE_DIR "/src/mail"));
    const QStringList files = sources.entryList({QStringLiteral("*.h"), QStringLiteral("*.cpp")});
    // A wrong path gives an empty list, and the loop would then pass without having read a file.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile file(sources.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray text = file.readAll();
        // The raw text is searched, comments included. "<QWidget" is left without its closing
        // bracket and so also matches longer names such as <QWidgetAction>.
        for (const char* forbidden : {"QtWidgets", "<QWidget", "<QApplication", "<QMessageBox"})
            EXPECT_FALSE(text.contains(forbidden)) << name.toStdString() << ": " << forbidden;
    }
}

// Whose fault a refusal is: the operator's setup (the mail keeps waiting and
// the error log says ATTENTION) or this mail's recipient (refused for good).
TEST(SetupRefusal, NamesTheClientOrTheSenderNotTheMailbox) {
    using Step = MailOutcome::Step;
    // In the rows before RCPT a 5xx counts as setup whatever it says. At RCPT the reply decides:
    // 530 and 5.7.8 point to the login or encryption, but 5.7.1 is not enough, since "Relay access
    // denied" is setup and "Recipient address rejected: Access denied" is not. The 451 row has the
    // relay wording too, but a 4xx is temporary and no refusal.
    const struct {
        Step step;
        int code;
        const char* line;
        bool setup;
    } cases[] = {
        {Step::Connect, 554, "554 5.3.2 No service for you", true},
        {Step::Hello, 550, "550 Access denied", true},
        {Step::Hello, 535, "535 5.7.8 Error: authentication failed", true},
        {Step::Mail, 530, "530 5.7.0 Authentication required", true},
        {Step::Mail, 553, "553 5.7.1 Sender refused", true},
        {Step::Recipient, 554, "554 5.7.1 <a@b.example>: Relay access denied", true},
        {Step::Recipient, 554, "554 Relay access denied", true},
        {Step::Recipient, 550, "550 5.7.1 Client host [10.0.0.1] rejected", true},
        {Step::Recipient, 530, "530 5.7.0 Must issue a STARTTLS command first", true},
        {Step::Recipient, 550, "550 5.7.8 authentication credentials invalid", true},
        {Step::Recipient, 550, "550 5.1.1 <a@b.example>: Recipient address rejected", false},
        {Step::Recipient, 550, "550 5.7.1 <a@b.example>: Recipient address rejected: Access denied",
         false},
        {Step::Recipient, 552, "552 5.2.2 Mailbox full", false},
        {Step::Data, 554, "554 5.7.1 Message rejected as spam", false},
        {Step::Recipient, 451, "451 4.7.1 Relay access denied for now", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSetupRefusal(c.step, c.code, QString::fromLatin1(c.line)), c.setup) << c.line;
    }
    // The code must stand right behind the three digits and their separator, which may be a blank
    // or a hyphen. One further along in the text is not picked up, so the last case gives an empty
    // string.
    EXPECT_EQ(enhancedStatusCode(QStringLiteral("554 5.7.1 Relay access denied")),
              QStringLiteral("5.7.1"));
    EXPECT_EQ(enhancedStatusCode(QStringLiteral("250-2.0.0 ok")), QStringLiteral("2.0.0"));
    EXPECT_EQ(enhancedStatusCode(QStringLiteral("550 no such user 5.1.1")), QString());
}

} // namespace
