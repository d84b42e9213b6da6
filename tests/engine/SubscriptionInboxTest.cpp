// The subscription service as users meet it: messages posted to the notify
// account on a live bbsd, handled by one inbox check, answered through a real
// mail sink.

#include "EngineFixture.h"

#include "core/SettingsFile.h"
#include "core/SettingsKeys.h"
#include "core/Timestamp.h"
#include "engine/OutboxDelivery.h"
#include "engine/SubscriberCommands.h"
#include "engine/SubscriberScan.h"
#include "engine/SubscriptionInbox.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberTable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

#include <functional>

namespace quillon::test {
namespace {

// The names double as keys: a subscriber's row is found by the BBS name its messages come from.
// Notify is the account that send() addresses, and SetUp creates it.
const QString Notify = QStringLiteral("Quillon Notify");
const QString Ann = QStringLiteral("Ann Lee");
const QString Bob = QStringLiteral("Bob Stone");
const QString Carl = QStringLiteral("Carl Diaz");

// Tests mostly take one path: send() posts messages, check() runs the inbox once, and the
// assertions compare what it left behind, namely rows, mails, status lines, error log and the
// messages still on the server. Messages are handled in the order they were posted, so the order
// of the send() calls is part of what a test states.
class SubscriptionInboxTest : public EngineTest {
protected:
    // A fatal failure in the base SetUp returns from that function only, so it has to be looked
    // for here before the server and the table are used.
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure())
            return;
        // logLines() steps from this moment in whole seconds to replace timestamps. Starting one
        // second early leaves room for a stamp taken just before this line.
        m_start = QDateTime::currentDateTime().addSecs(-1);
        ASSERT_GT(m_bbs.addUser(Notify, QStringLiteral("BRAMBLE")), 0);
        openTable();
    }

    void TearDown() override {
        // The library object is shared by the whole process and outlives the test. An observer
        // left in place could still call a lambda that refers to locals of a finished test body,
        // so it goes first, before the table is closed and the base class tears down the rest.
        WildcatLibrary::shared().setCallObserver({});
        m_engine->table().Close();
        EngineTest::TearDown();
    }

    // A BBS user to send from (once per name). Hashed cheaply: hashing a real
    // password for every sender would make up most of a test's time.
    void user(const QString& name, const QString& password) {
        // The first call for a name decides its password and later ones change nothing. A test can
        // thus give a sender one password with user() and then send() another: Ann made with
        // "rightpw" keeps it when her message says "wrongpw".
        if (m_users.contains(name))
            return;
        // Messages with no usable first line, such as an empty text or a single blank, arrive here
        // with an empty password. The account is then made with UNUSED, so that the sender exists
        // and can post.
        const BbsServer::Result added =
            m_bbs.bbsctl({QStringLiteral("add-user"), name, QStringLiteral("--password"),
                          password.isEmpty() ? QStringLiteral("UNUSED") : password,
                          QStringLiteral("--cheap-hash-for-tests")});
        // This assertion leaves the helper only, not the test that called it. The name is appended
        // after it, so a failed creation is tried again at the next call instead of being taken as
        // done.
        ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
        m_users.append(name);
    }

    // A message to the notify account; returns its id.
    // A sender met here first gets the message's first line as BBS password,
    // so that a subscription is one the BBS would log in with.
    int send(const QString& from, const QString& subject, const QString& text, bool held = false) {
        // The text is cut the way a subscription reads it: up to the first CR, then up to the
        // first LF, then trimmed. "  letmein \r\nsee you\r\n" gives "letmein", and "pw-carl\nline
        // two\r\nend" gives "pw-carl".
        user(from, cutAtLineFeed(firstLineOf(text)).trimmed());
        BbsServer::Post post;
        post.from = from;
        post.to = Notify;
        post.subject = subject;
        post.text = text;
        post.held = held;
        const int id = m_bbs.post(post);
        // A fatal assertion cannot be used in a function that returns a value, so a failed post is
        // reported here and its id is still handed back.
        EXPECT_GT(id, 0) << m_bbs.error().toStdString();
        return id;
    }

    // A row of Names for a BBS user who can send.
    void subscriber(const QString& name, const QString& email = QString()) {
        // The account is made before the row, so a later send() from this name finds it and leaves
        // the password as SECRET. Refresh comes last, so that the engine's open table takes in a
        // row it did not add itself. The table must therefore be open when this is called.
        user(name, QStringLiteral("SECRET"));
        addSubscriber({.name = name, .email = email, .onServer = false});
        m_engine->table().Refresh();
    }

    // Runs the inbox alone, without the subscriber scan that can follow it. The call is
    // synchronous, so its results can be asserted as soon as it returns.
    void check() { m_engine->subscriptionInbox().CheckSubscribe(); }

    // The error log's lines; each must end in CR LF. Timestamps of this test's
    // run read "NOW".
    QStringList logLines() const {
        // An empty log is a valid result and returns early, because the CR LF expectation below
        // would fail on an empty text.
        QString text = errorLogText();
        if (text.isEmpty())
            return {};
        EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
        // Milliseconds are dropped so that each candidate is a whole second. The extra second at
        // the end is needed because the steps keep the fraction of m_start: from 03.7 with the
        // clock at 05.2, the steps are 03.7, 04.7 and 05.7, and the last, which covers second 05,
        // is reached only because the limit is 06.2.
        for (QDateTime t = m_start; t <= QDateTime::currentDateTime().addSecs(1); t = t.addSecs(1))
            text.replace(timestampText(t.addMSecs(-t.time().msec())), QStringLiteral("NOW"));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        // The text ends in CR LF, so the split leaves one empty piece after the last line, which
        // is dropped. Blank lines inside the log stay, and tests count them.
        lines.removeLast();
        // After splitting at CR LF, any CR or LF left in a piece is a lone one, meaning that
        // submitted text broke a log line in a way the log's format does not allow.
        for (const QString& line : std::as_const(lines))
            EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')));
        return lines;
    }

    // The status lines after the connection's own first line.
    QStringList statusAfterConnect() const {
        // Works on a copy, so the window's own list keeps its first line and this can be called
        // several times after one check.
        QStringList lines = m_window.statusLines;
        EXPECT_FALSE(lines.isEmpty());
        // The expectation above does not stop the function, and first() must not be called on an
        // empty list.
        if (!lines.isEmpty()) {
            EXPECT_EQ(lines.first(),
                      QStringLiteral("Connected to Wildcat Server: ") + m_engine->state().Text3);
            lines.removeFirst();
        }
        return lines;
    }

    QList<StoredMail> mailsTo(const QString& address) const {
        QList<StoredMail> found;
        for (const StoredMail& mail : m_sink->mails()) {
            if (mail.recipients.contains(address))
                found.append(mail);
        }
        return found;
    }

    // A mail without the header gives an empty string here, so the comparison in the test fails
    // instead of an index going out of range.
    static QString subjectOf(const StoredMail& mail) {
        return mail.headerValues(QStringLiteral("Subject")).value(0);
    }

    // Reads the rows afresh at each call, so a record taken before a check does not follow later
    // changes. Tests that dereference the result directly require the row to exist; where its
    // presence is in question they assert has_value() first.
    std::optional<SubscriberRecord> row(const QString& name) {
        for (const SubscriberRecord& r : subscriberRows()) {
            if (r[SubscriberField::Name] == name)
                return r;
        }
        return std::nullopt;
    }

    // What the notify account still has on the server: id -> read.
    QMap<int, bool> inbox() {
        QMap<int, bool> found;
        // The recipient is compared once more, so that a message addressed to somebody else never
        // counts as something left in the inbox.
        for (const BbsServer::Listed& m : m_bbs.messages(0, Notify)) {
            if (m.to == Notify)
                found.insert(m.id, m.read);
        }
        return found;
    }

    // A change made to the BBS's own store behind the server's back, for the
    // states no command of bbsctl makes.
    void bbsSql(const QString& statement, const QVariantList& values = {}) {
        // Qt registers connections by name for the whole process. A fresh UUID keeps this one
        // apart from other connections and from earlier calls of this helper.
        const QString connection = QUuid::createUuid().toString();
        {
            // The inner block ends the lifetime of the database handle and the query before
            // removeDatabase(), because Qt requires that nothing still uses a connection when it
            // is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(QDir(m_bbs.dataDir()).filePath(QStringLiteral("bbs.db")));
            // The running server uses the same file. With this option a locked database is waited
            // for, up to 5000 ms, instead of failing at once. Connection options take effect only
            // if they are set before open().
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            ASSERT_TRUE(db.open());
            QSqlQuery query(db);
            ASSERT_TRUE(query.prepare(statement)) << statement.toStdString();
            // Values are bound by position, so their order in the list must match the order of the
            // placeholders in the statement.
            for (const QVariant& value : values)
                query.addBindValue(value);
            // From here on failures are not fatal, so the connection is still removed below. A
            // statement that changes no row counts as a failure too: a mistyped id or name would
            // otherwise leave the test running without the state it needs.
            EXPECT_TRUE(query.exec()) << statement.toStdString();
            EXPECT_GT(query.numRowsAffected(), 0) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase(connection);
    }

    // Runs `action` just before the library's first call of `function` from now.
    void onFirstLibraryCall(const QString& function, std::function<void()> action) {
        // The observer is held as a std::function, which may be copied. A shared flag makes all
        // copies agree on whether the action has run.
        auto done = std::make_shared<bool>(false);
        WildcatLibrary::shared().setCallObserver([function, action, done](const char* name) {
            // The flag is raised before the action, so a library call made from within the action
            // could not start it a second time. Setting this observer replaces the one before it,
            // so a test has one such hook at a time.
            if (!*done && function == QLatin1String(name)) {
                *done = true;
                action();
            }
        });
    }

    QDateTime m_start;
    // Names that user() has already created. Each test gets a new fixture object, so the list
    // starts empty every time, like the test's own server.
    QStringList m_users;
    // Every check logs in, which costs the server a password hash; on a busy
    // machine that can outlast the library's usual time-out.
    ScopedEnvironment m_timeout{"WCSRV_TIMEOUT_MS", "30000"};
};

// Covers the plain path with its clean-up rules: the address is trimmed but keeps its letter case,
// while the password is the first line alone, trimmed and stored in upper case. "  letmein \r\nsee
// you\r\n" is stored as LETMEIN, and the rest of the text is dropped.
TEST_F(SubscriptionInboxTest, SubscriptionStoresTheSenderAndWelcomesThem) {
    const int id = send(Ann, QStringLiteral("  Ann.Lee@Example.ORG "),
                        QStringLiteral("  letmein \r\nsee you\r\n"));
    // A scratch file left over from an earlier run is replaced, not read.
    {
        QFile stale(appFile(QStringLiteral("msg.tmp")));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("stale line\r\n");
    }
    // The window is sampled each time the engine processes events, since after the check only the
    // final Idle state can be seen. Exit has to stay disabled the whole time a message is in work.
    QStringList duringRun;
    m_window.onProcessEvents = [&] {
        duringRun.append(m_window.stateCaption + (m_window.exitEnabled
                                                      ? QStringLiteral("/exit")
                                                      : QStringLiteral("/no exit")));
    };
    check();

    const auto stored = row(Ann);
    ASSERT_TRUE(stored.has_value());
    // Starting from the defaults makes the comparison cover every field, so a subscription that
    // touched some other column would fail here as well.
    SubscriberRecord expected = SubscriberRecord::defaults();
    expected[SubscriberField::Name] = Ann;
    expected[SubscriberField::Password] = QStringLiteral("LETMEIN");
    expected[SubscriberField::Email] = QStringLiteral("Ann.Lee@Example.ORG");
    expected[SubscriberField::Scan_For_Newmail] = QStringLiteral("No");
    EXPECT_EQ(*stored, expected);
    EXPECT_EQ(subscriberRows().size(), 1);
    // The counter is kept apart from the rows, so both are checked: a row without the count, or a
    // count without the row, would go unnoticed otherwise.
    EXPECT_EQ(stat(QStringLiteral("Subscribers")), QStringLiteral("1"));
    // The binding was read afresh after the row was added.
    EXPECT_EQ(m_engine->table().RecordCount(), 1);
    EXPECT_EQ(m_engine->table().AbsolutePosition(), 0);

    const auto mails = mailsTo(QStringLiteral("Ann.Lee@Example.ORG"));
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(subjectOf(mails[0]), QStringLiteral("Subscription Sucessfull!"));
    EXPECT_EQ(mails[0].body, QStringLiteral("You have been sucessfully subscribed to be Notified\n"
                                            "when Personal Mail has been left for you.\n"));
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Reply-To")).value(0),
              QStringLiteral("sysop@example.org"));

    // The first two lines and the last frame every check that logs in: login, search and logout.
    // What stands between belongs to the messages, which is why later tests compare mid(2, size -
    // 3); here, 7 lines leave 4. The order also shows that the row is added before the welcome is
    // tried.
    EXPECT_EQ(statusAfterConnect(),
              (QStringList{Notify + QStringLiteral(" Logged In!"),
                           QStringLiteral("Checking for New Subscribers"),
                           QStringLiteral("New subscriber found..."),
                           QStringLiteral("Adding subscriber to Database"),
                           QStringLiteral("- Mail Sent! -"),
                           QStringLiteral("New Subscriber message sent to: Ann Lee"),
                           Notify + QStringLiteral(" Logged out")}));
    // The list is cleared once per check, so after a second check in the same test the status
    // lines are those of the second one only.
    EXPECT_EQ(m_window.clearCount, 1);
    EXPECT_TRUE(logLines().isEmpty());
    // Without a single sample the loop below would pass without having compared anything.
    ASSERT_FALSE(duringRun.isEmpty());
    for (const QString& moment : std::as_const(duringRun))
        EXPECT_EQ(moment, QStringLiteral("Checking Mail/no exit"));
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_EQ(m_window.stateColour, StateColour::Green);
    EXPECT_TRUE(m_window.exitEnabled);

    // The message is gone, the scratch file too.
    EXPECT_FALSE(inbox().contains(id));
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("msg.tmp"))));
}

TEST_F(SubscriptionInboxTest, SecondSubscriptionOfTheSameUserIsRefusedAndAnswered) {
    // Both messages carry the same password as the account, so the BBS accepts each login and the
    // refusal can only come from the row that is already there.
    send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("second"));
    check();
    // The address has to differ from the stored one. The same address sent again is taken as a
    // repeat of an unfinished subscription and welcomed once more, as the test of a close during
    // the welcome shows.
    send(Ann, QStringLiteral("ann2@example.org"), QStringLiteral("second"));
    // Removing the log between the checks makes the line count below that of the second check
    // alone.
    QFile::remove(appFile(QStringLiteral("QNError.log")));
    check();

    ASSERT_EQ(subscriberRows().size(), 1);
    EXPECT_EQ((*row(Ann))[SubscriberField::Email], QStringLiteral("ann@example.org"));
    EXPECT_EQ(stat(QStringLiteral("Subscribers")), QStringLiteral("1"));
    const QStringList log = logLines();
    // One refused subscription writes a record of eight lines: the heading, four lines of
    // submitted data, the error details and two blank lines. The password appears only as
    // asterisks, six of them for the six letters of "second". The heading carries two timestamps,
    // hence NOW twice.
    ASSERT_EQ(log.size(), 8);
    EXPECT_EQ(
        log.mid(0, 5),
        (QStringList{QStringLiteral("- NOW ERROR: Could not subscribe User NOW"),
                     QStringLiteral("Information Submitted: "),
                     QStringLiteral("User Name: Ann Lee"), QStringLiteral("User Password: ******"),
                     QStringLiteral("Email Address: ann2@example.org")}));
    // The number and the form of the line are fixed; the error text after the colon is left open.
    EXPECT_TRUE(log[5].startsWith(QStringLiteral("Error Details: 3022 : ")))
        << log[5].toStdString();
    EXPECT_EQ(log.mid(6), (QStringList{QString(), QString()}));

    const auto mails = mailsTo(QStringLiteral("ann2@example.org"));
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(subjectOf(mails[0]), QStringLiteral("Error Subscribing to Notify"));
    EXPECT_EQ(mails[0].body,
              QStringLiteral("There was an Error subscribing you for Notification of New Mail\n"
                             "Please try Again or Notify the System Administrator\n"));
    // A refused message is deleted as well. If it stayed unread, every later check would refuse
    // and answer it again.
    EXPECT_TRUE(inbox().isEmpty());
}

// A welcome that does not go out is not said to have been sent: the status list
// shows the mail's failed step and nothing more, the subscription stays stored
// and its message is done with, for a refusal for good and a passing one alike.
TEST_F(SubscriptionInboxTest, AWelcomeThatIsNotSentIsNotCalledSent) {
    struct Case {
        const char* name;
        QString refusal; // every recipient's reply; empty: no mail server at all
        QString failedLine;
    };
    const Case cases[] = {
        {"refused for good", QStringLiteral("550 5.1.1 No such mailbox"),
         QStringLiteral("RCPT method Error")},
        {"refused for now", QStringLiteral("450 4.2.1 Mailbox busy"),
         QStringLiteral("RCPT method Error")},
        {"no mail server", QString(), QStringLiteral("ConnectToSMTPServer method error")},
    };
    int subscribers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sender = QStringLiteral("Sub %1").arg(++subscribers);
        const QString address = QStringLiteral("sub%1@example.org").arg(subscribers);
        SmtpSink::Options options;
        options.refuseAllWith = c.refusal;
        // Both the refusing sink and the dead port exist in every case, and the branch below
        // chooses which one the engine is pointed at. They are declared out here because they have
        // to live until check() has returned.
        SmtpSink refusing(options);
        UnservedPort down(UnservedPort::RefusesConnections);
        if (c.refusal.isEmpty()) {
            ASSERT_TRUE(down.isValid());
            setMailPort(down.port());
        } else {
            ASSERT_NE(refusing.port(), 0);
            setMailPort(refusing.port());
        }
        const int id = send(sender, address, QStringLiteral("letmein"));
        m_window.statusLines.clear();
        check();

        const QStringList lines = m_window.statusLines;
        const qsizetype adding = lines.indexOf(QStringLiteral("Adding subscriber to Database"));
        ASSERT_GE(adding, 0) << lines.join(u'|').toStdString();
        // The search starts at the line about adding the row, so the failed step belongs to the
        // welcome and not to a mail tried earlier in the same check.
        EXPECT_TRUE(lines.mid(adding).contains(c.failedLine)) << lines.join(u'|').toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("New Subscriber message sent to: ") + sender))
            << lines.join(u'|').toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("- Mail Sent! -")));
        ASSERT_TRUE(row(sender).has_value());
        EXPECT_EQ((*row(sender))[SubscriberField::Email], address);
        // The count rises although the welcome failed, to 1, 2 and 3 over the cases: it follows
        // the stored row, not the mail.
        EXPECT_EQ(stat(QStringLiteral("Subscribers")), QString::number(subscribers));
        EXPECT_FALSE(inbox().contains(id));
    }
}

// A close asked for while the subscription is stored (events run inside
// AddDatabase) waits until the message is marked read and deleted; the scan
// ends after it, and its welcome waits in the outbox for the next start.
// The same subscription once more, as from a run that was cut before the delete,
// is welcomed again, not answered with an error.
TEST_F(SubscriptionInboxTest, CloseDuringTheWelcomeLeavesNoHalfDoneSubscription) {
    send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("letmein"));
    bool asked = false;
    // Events are processed at many points of a scan. Waiting for the status line picks the moment
    // when the row is being stored, and the flag makes the request go out once.
    m_window.onProcessEvents = [&] {
        if (!asked &&
            m_window.statusLines.contains(QStringLiteral("Adding subscriber to Database"))) {
            asked = true;
            m_engine->requestStop();
        }
    };
    // A whole scan is run here instead of check(), because the outcome Cancelled is part of what
    // is tested: the stop is honoured, but only after the message has been finished.
    EXPECT_EQ(scan(), ScanOutcome::Cancelled);
    m_window.onProcessEvents = {};
    ASSERT_TRUE(asked);

    EXPECT_TRUE(row(Ann).has_value());
    EXPECT_TRUE(inbox().isEmpty());
    EXPECT_EQ(stat(QStringLiteral("Subscribers")), QStringLiteral("1"));
    // The welcome is not tried while the program stops: it waits in the
    // outbox, and the first pass after the next start delivers it.
    EXPECT_TRUE(mailsTo(QStringLiteral("ann@example.org")).isEmpty());
    EXPECT_EQ(m_engine->outbox().waitingCount(), 1);

    // The stop request belongs to the engine that was asked to end, so a new one is needed to
    // deliver anything. The outbox pass comes before openTable(), which shows that a waiting mail
    // needs no open subscriber table.
    restartEngine();
    m_engine->outbox().retryDue();
    ASSERT_EQ(mailsTo(QStringLiteral("ann@example.org")).size(), 1);
    EXPECT_EQ(m_engine->outbox().waitingCount(), 0);
    openTable();
    // The address differs from the stored one in letter case only and still counts as the same.
    // The new welcome goes to the spelling in this message, while the row keeps the old spelling
    // and the subscriber count does not rise.
    send(Ann, QStringLiteral("ANN@example.org"), QStringLiteral("letmein"));
    m_window.statusLines.clear();
    check();
    const auto mails = mailsTo(QStringLiteral("ANN@example.org"));
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(subjectOf(mails[0]), QStringLiteral("Subscription Sucessfull!"));
    EXPECT_TRUE(
        statusAfterConnect().contains(QStringLiteral("New Subscriber message sent to: Ann Lee")));
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(subscriberRows().size(), 1);
    EXPECT_EQ((*row(Ann))[SubscriberField::Email], QStringLiteral("ann@example.org"));
    EXPECT_EQ(stat(QStringLiteral("Subscribers")), QStringLiteral("1"));
    EXPECT_TRUE(inbox().isEmpty());
}

// Thirty messages of one sender in one check: every one handled, one reply of
// each kind, the rest logged without mail. The next check may answer again.
TEST_F(SubscriptionInboxTest, OneReplyPerSenderAndKindPerCheck) {
    subscriber(Ann, QStringLiteral("ann@example.org"));
    // The first message subscribes Bob. The other three repeat the same address, so each would
    // earn another welcome; the limit lets one out and holds three back.
    for (int i = 0; i < 4; ++i)
        send(Bob, QStringLiteral("victim@example.org"), QStringLiteral("pw-bob"));
    // All three updates are carried out, but only the first is confirmed. The mail therefore goes
    // to victim0 while the row ends with victim2.
    for (int i = 0; i < 3; ++i)
        send(Ann, QStringLiteral("UPDATE"), QStringLiteral("victim%1@example.org").arg(i));
    for (int i = 0; i < 2; ++i)
        send(Ann, QStringLiteral("FORWARD"), QStringLiteral("victim@example.org"));
    // Carl gives the address Bob has already used and still gets his welcome: the limit counts by
    // sender and kind of reply, not by the address the mail goes to.
    send(Carl, QStringLiteral("victim@example.org"), QStringLiteral("pw-carl"));
    check();

    EXPECT_TRUE(inbox().isEmpty());
    QStringList subjects;
    for (const StoredMail& mail : m_sink->mails())
        subjects << mail.recipients.join(QLatin1Char(',')) + QLatin1Char(' ') + subjectOf(mail);
    // The mails leave in the order of the messages that caused them, with each kind of reply to
    // Ann counted separately.
    EXPECT_EQ(subjects,
              (QStringList{QStringLiteral("victim@example.org Subscription Sucessfull!"),
                           QStringLiteral("victim0@example.org Update Sucessfull!"),
                           QStringLiteral("victim@example.org Forwarding Setup"),
                           QStringLiteral("victim@example.org Subscription Sucessfull!")}));
    // The commands themselves all ran.
    EXPECT_EQ((*row(Ann))[SubscriberField::Email], QStringLiteral("victim2@example.org"));
    EXPECT_EQ((*row(Ann))[SubscriberField::Forward], QStringLiteral("Yes"));
    EXPECT_TRUE(row(Carl).has_value());
    const QStringList held = {
        QStringLiteral(
            "- NOW INBOX: Reply to Bob Stone held back, one subscription reply per check"),
        QStringLiteral("- NOW INBOX: Reply to Ann Lee held back, one update reply per check"),
        QStringLiteral("- NOW INBOX: Reply to Ann Lee held back, one forwarding reply per check")};
    const QStringList log = logLines();
    // The held replies are the messages of each kind less the one that was answered: 4 - 1 for
    // Bob's subscriptions, 3 - 1 for Ann's updates and 2 - 1 for her forwards.
    EXPECT_EQ(log.count(held[0]), 3);
    EXPECT_EQ(log.count(held[1]), 2);
    EXPECT_EQ(log.count(held[2]), 1);
    EXPECT_EQ(statusAfterConnect().count(
                  QStringLiteral("Reply held back for Ann Lee: one update reply per check")),
              2);

    // No mail has gone to this address so far in the test, since subscriber() writes the row
    // without a welcome. The single mail found below is thus the reply of the new check.
    send(Ann, QStringLiteral("UPDATE"), QStringLiteral("ann@example.org"));
    check();
    EXPECT_EQ(mailsTo(QStringLiteral("ann@example.org")).size(), 1);
}

// A password the BBS refuses for the sender stores nothing and gets the error
// reply with one line in the log; the notify account is logged in again at
// once, so the next message is handled as usual, and the accepted password of
// another sender is stored.
TEST_F(SubscriptionInboxTest, SubscriptionWhosePasswordCannotLogInIsRefused) {
    // Creating the account here first keeps send() from giving it the password of the message, so
    // the two really differ.
    user(Ann, QStringLiteral("rightpw"));
    const int wrong = send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("wrongpw"));
    const int right = send(Bob, QStringLiteral("bob@example.org"), QStringLiteral("bobspw"));
    check();

    EXPECT_FALSE(row(Ann).has_value());
    ASSERT_TRUE(row(Bob).has_value());
    EXPECT_EQ((*row(Bob))[SubscriberField::Password], QStringLiteral("BOBSPW"));
    EXPECT_EQ(stat(QStringLiteral("Subscribers")), QStringLiteral("1"));
    // A refused password leaves this one line, without the eight-line record that a failed
    // database insert writes and without the submitted password, even as asterisks.
    EXPECT_EQ(logLines(),
              QStringList{QStringLiteral(
                  "- NOW SUBSCRIBE: Password refused by the BBS for Ann Lee, not subscribed")});
    EXPECT_TRUE(m_window.statusLines.contains(
        QStringLiteral("Subscription refused for Ann Lee: the BBS did not accept the password")));
    const auto toAnn = mailsTo(QStringLiteral("ann@example.org"));
    ASSERT_EQ(toAnn.size(), 1);
    EXPECT_EQ(subjectOf(toAnn[0]), QStringLiteral("Error Subscribing to Notify"));
    const auto toBob = mailsTo(QStringLiteral("bob@example.org"));
    ASSERT_EQ(toBob.size(), 1);
    EXPECT_EQ(subjectOf(toBob[0]), QStringLiteral("Subscription Sucessfull!"));
    EXPECT_FALSE(inbox().contains(wrong));
    EXPECT_FALSE(inbox().contains(right));
}

// The server goes away while it checks a password: nothing is decided, so the
// message stays unread for the next scan, which subscribes the sender.
TEST_F(SubscriptionInboxTest, PasswordCheckTheServerDoesNotAnswerLeavesTheMessage) {
    const int id = send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("annspw"));
    // The second login: the notify account's own was the first.
    onLibraryCall(
        QStringLiteral("vbLoginUser"), [this] { m_bbs.kill(); }, 2);
    check();
    // The check further down logs in again and has to run undisturbed, so the hook is taken out
    // before the server is started anew.
    WildcatLibrary::shared().setCallObserver({});

    EXPECT_FALSE(row(Ann).has_value());
    EXPECT_TRUE(m_sink->mails().isEmpty());
    ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
    // The message is still there and still unread. Unread is what counts, since a message marked
    // read would not be picked up by the next check.
    EXPECT_EQ(inbox(), (QMap<int, bool>{{id, false}}));

    // The engine takes the server's address from Text3, in upper case. It is set again because the
    // restarted server need not have the address it had before.
    m_engine->state().Text3 = m_bbs.address().toUpper();
    check();
    ASSERT_TRUE(row(Ann).has_value());
    EXPECT_EQ(mailsTo(QStringLiteral("ann@example.org")).size(), 1);
    EXPECT_TRUE(inbox().isEmpty());
}

// However long the first line, the log shows at most as many asterisks as the
// password field holds.
TEST_F(SubscriptionInboxTest, PasswordRecordsShowAtMostAFieldOfAsterisks) {
    // The two messages take different ways into the log. Ann's single line is 100,000 characters
    // long and ends in the record of a failed subscription, with asterisks capped at 16. Bob's is
    // cut at the LF to "ab", which is too short and is logged as a bogus password with two
    // asterisks.
    const QString huge(100 * 1000, QLatin1Char('x'));
    send(Ann, QStringLiteral("ann@example.org"), huge);
    send(Bob, QStringLiteral("bob@example.org"), QStringLiteral("ab\n") + huge);
    check();

    const QStringList log = logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("User Password: ") + QString(16, QLatin1Char('*'))));
    EXPECT_TRUE(log.contains(QStringLiteral("Password submitted: ** By: Bob Stone")));
    // With about 200,000 characters submitted, a log under 2000 bytes shows that the text did not
    // get in by some other line either.
    EXPECT_LT(appFileBytes(QStringLiteral("QNError.log")).size(), 2000);
    EXPECT_TRUE(subscriberRows().isEmpty());
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(SubscriptionInboxTest, BogusSubscriptionsStoreAndMailNothing) {
    struct Case {
        QString sender;
        QString subject;
        QString text;
        QStringList record; // after the first line "- NOW " + heading
        QString heading;
    };
    // These two helpers build the second log line of a case. Keeping sender, subject and asterisks
    // as arguments lets the table below state what is expected without repeating the wording.
    const auto bogusSubject = [](const QString& subject, const QString& sender) {
        return QStringList{QStringLiteral("Email address submitted: ") + subject +
                           QStringLiteral(" By: ") + sender};
    };
    const auto bogusPassword = [](const QString& stars, const QString& sender) {
        return QStringList{QStringLiteral("Password submitted: ") + stars +
                           QStringLiteral(" By: ") + sender};
    };
    // The blanks at both ends belong to the log line: the leading one separates the heading from
    // the timestamp, the trailing one ends the line. The comparison is exact, so both have to
    // stay.
    const QString subscribe = QStringLiteral(" BOGUS SUBSCRIBE MESSAGE ");
    const QString password = QStringLiteral(" BOGUS PASSWORD ");
    const QList<Case> cases = {
        // No at sign, however good the password.
        {QStringLiteral("U One"), QStringLiteral("please subscribe me"), QStringLiteral("goodpass"),
         bogusSubject(QStringLiteral("please subscribe me"), QStringLiteral("U One")), subscribe},
        {QStringLiteral("U Two"), QStringLiteral("REMOVE me"), QStringLiteral("goodpass"),
         bogusSubject(QStringLiteral("REMOVE me"), QStringLiteral("U Two")), subscribe},
        // An at sign, but not one plain mailbox.
        {QStringLiteral("U Three"), QStringLiteral("a@b@example.org"), QStringLiteral("goodpass"),
         bogusSubject(QStringLiteral("a@b@example.org"), QStringLiteral("U Three")), subscribe},
        {QStringLiteral("U Four"), QStringLiteral("ann lee@example.org"),
         QStringLiteral("goodpass"),
         bogusSubject(QStringLiteral("ann lee@example.org"), QStringLiteral("U Four")), subscribe},
        {QStringLiteral("U Five"), QStringLiteral("@example.org"), QStringLiteral("goodpass"),
         bogusSubject(QStringLiteral("@example.org"), QStringLiteral("U Five")), subscribe},
        // Passwords under three characters, blanks trimmed first.
        {QStringLiteral("U Six"), QStringLiteral("six@example.org"), QStringLiteral("ab\r\nmore"),
         bogusPassword(QStringLiteral("**"), QStringLiteral("U Six")), password},
        {QStringLiteral("U Seven"), QStringLiteral("seven@example.org"), QString(),
         bogusPassword(QString(), QStringLiteral("U Seven")), password},
        {QStringLiteral("U Eight"), QStringLiteral("eight@example.org"), QStringLiteral(" "),
         bogusPassword(QString(), QStringLiteral("U Eight")), password},
        {QStringLiteral("U Nine"), QStringLiteral("nine@example.org"), QStringLiteral("xy\nz"),
         bogusPassword(QStringLiteral("**"), QStringLiteral("U Nine")), password},
    };
    QStringList expectedLog;
    QStringList expectedStatus;
    for (const Case& c : cases) {
        send(c.sender, c.subject, c.text);
        // Each case adds two log lines and two status lines. Nine cases make 18 of each, and the
        // status list has 21 with the login, search and logout lines around them.
        expectedLog << QStringLiteral("- NOW") + c.heading << c.record;
        expectedStatus << QStringLiteral("New subscriber found...")
                       << (c.heading == subscribe ? QStringLiteral("Bogus Subscribe Message...")
                                                  : QStringLiteral("Bogus Password..."));
    }
    check();

    EXPECT_EQ(logLines(), expectedLog);
    const QStringList status = statusAfterConnect();
    EXPECT_EQ(status.mid(2, status.size() - 3), expectedStatus);
    EXPECT_TRUE(subscriberRows().isEmpty());
    // A bogus message gets no reply at all, not even the error mail that a refused password or a
    // failed insert is answered with.
    EXPECT_TRUE(m_sink->mails().isEmpty());
    EXPECT_EQ(stat(QStringLiteral("Subscribers")), QStringLiteral("0"));
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(SubscriptionInboxTest, RemoveDeletesOnlyTheSendersRow) {
    // Two rows are needed to show that the delete is limited to the sender: Ann's has to survive
    // Bob's command.
    subscriber(Ann);
    subscriber(Bob);
    send(Bob, QStringLiteral("  remove  "), QStringLiteral("bye"));
    check();

    const auto rows = subscriberRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][SubscriberField::Name], Ann);
    // This status line is the only sign of a successful removal. No mail confirms it and nothing
    // is written to the error log.
    EXPECT_EQ(statusAfterConnect().mid(2, 1), QStringList{QStringLiteral("Deleted Bob Stone")});
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_TRUE(m_sink->mails().isEmpty());
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(SubscriptionInboxTest, UpdateStoresAndConfirmsTheAddressInLowerCase) {
    subscriber(Bob, QStringLiteral("bob@old.example.org"));
    // A lone LF ends the address as it ends a password.
    send(Bob, QStringLiteral("Update"), QStringLiteral(" Bob.Stone@New.Example.ORG\nthanks\r\n"));
    check();

    EXPECT_EQ((*row(Bob))[SubscriberField::Email], QStringLiteral("bob.stone@new.example.org"));
    const auto mails = m_sink->mails();
    // The whole sink is counted, not only the mails to the new address, so a copy to the old
    // address would fail here.
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("bob.stone@new.example.org")});
    EXPECT_EQ(subjectOf(mails[0]), QStringLiteral("Update Sucessfull!"));
    EXPECT_EQ(mails[0].body,
              QStringLiteral("Your Email address for being Notified of New Personal mail has been\n"
                             "sucessfully updated to: bob.stone@new.example.org\n"));
    EXPECT_EQ(statusAfterConnect().mid(2, 3),
              (QStringList{QStringLiteral("Updated Bob Stone"), QStringLiteral("- Mail Sent! -"),
                           QStringLiteral("Update Message sent to Bob Stone")}));
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(SubscriptionInboxTest, ForwardStopAndForwardAgain) {
    subscriber(Bob);
    // Both commands are handled in one check, so the row shows the state after the second. The
    // switch is off again, but the forwarding address is kept.
    send(Bob, QStringLiteral("forward"), QStringLiteral("Bob@Forward.Example.ORG"));
    send(Bob, QStringLiteral("STOPFWD"), QStringLiteral("whatever"));
    check();

    auto stored = *row(Bob);
    EXPECT_EQ(stored[SubscriberField::Forward], QStringLiteral("No"));
    EXPECT_EQ(stored[SubscriberField::Fwd_Mail], QStringLiteral("bob@forward.example.org"));
    auto mails = m_sink->mails();
    // Only FORWARD is confirmed by mail; STOPFWD shows a status line and sends nothing.
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("bob@forward.example.org")});
    EXPECT_EQ(subjectOf(mails[0]), QStringLiteral("Forwarding Setup"));
    // The sender text from the settings goes straight between "on " and "is now", with no blank
    // added. The same rule turns the default of one blank into "on  is now" in the second half of
    // this test.
    EXPECT_EQ(mails[0].body, QStringLiteral("Your Email on Quillon Utilsis now being Forwarded\n"
                                            "to this Email Address.\n"));
    EXPECT_EQ(statusAfterConnect().mid(2, 4),
              (QStringList{QStringLiteral("Forward setup for Bob Stone"),
                           QStringLiteral("- Mail Sent! -"),
                           QStringLiteral("Forward Message sent to Bob Stone"),
                           QStringLiteral("Forward stopped for Bob Stone")}));

    // With the sender text never set, its default of one blank fills the gap.
    removeSetting(QString(Settings::Key::From));
    send(Bob, QStringLiteral("FORWARD"), QStringLiteral("bob@second.example.org\nthanks"));
    check();
    stored = *row(Bob);
    EXPECT_EQ(stored[SubscriberField::Forward], QStringLiteral("Yes"));
    EXPECT_EQ(stored[SubscriberField::Fwd_Mail], QStringLiteral("bob@second.example.org"));
    // The subscriber was made without an address, so this is the one the fixture filled in.
    // Forwarding uses a field of its own and must leave it alone.
    EXPECT_EQ(stored[SubscriberField::Email], QStringLiteral("bobstone@example.org"));
    mails = mailsTo(QStringLiteral("bob@second.example.org"));
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].body.startsWith(QStringLiteral("Your Email on  is now being Forwarded")));
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(SubscriptionInboxTest, CommandsFromANonSubscriberChangeNothingAndAreLogged) {
    // Another user's row is present, so a command that missed its sender and changed whatever row
    // was current would be noticed.
    subscriber(Ann);
    struct Case {
        const char* subject;
        const char* logAction;
        const char* statusAction; // the forwarding commands word it apart
    };
    const Case cases[] = {
        {"REMOVE", "Deleting: ", "Deleting: "},
        {"UPDATE", "Updating: ", "Updating: "},
        {"FORWARD", "Setting up Forward for: ", "Setup Forward: "},
        {"STOPFWD", "Stopping Forward for: ", "Stopping Forward: "},
    };
    QStringList expectedLog;
    QStringList expectedStatus;
    for (const Case& c : cases) {
        // The text is a valid address in every case, so UPDATE and FORWARD fail for want of a row
        // and not because of the address check.
        send(Carl, QString::fromLatin1(c.subject), QStringLiteral("carl@example.org"));
        // The name is followed by an error number and its text. No database error occurred, so the
        // number is 0 and the text is empty, which leaves the blank at the end of the line.
        expectedLog << QStringLiteral("- NOW ERROR: ") + QString::fromLatin1(c.logAction) +
                           QStringLiteral("Carl Diaz 0 ");
        expectedStatus << QStringLiteral("ERROR: ") + QString::fromLatin1(c.statusAction) +
                              QStringLiteral("Carl Diaz 0 ");
    }
    check();

    EXPECT_EQ(logLines(), expectedLog);
    const QStringList status = statusAfterConnect();
    EXPECT_EQ(status.mid(2, status.size() - 3), expectedStatus);
    const auto rows = subscriberRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][SubscriberField::Name], Ann);
    EXPECT_TRUE(m_sink->mails().isEmpty());
    EXPECT_TRUE(inbox().isEmpty());
}

// The whole subject, blanks trimmed and letter case ignored, names the
// command; anything near it is a subscription, here a bogus one.
TEST_F(SubscriptionInboxTest, CommandWordsAndNearMisses) {
    const QString subscription = QStringLiteral("New subscriber found...");
    // Carl is not a subscriber, so each recognised command leaves its own error line and shows
    // which one was chosen without any row being set up. A near miss has no at sign in its subject
    // and leaves the two lines of a bogus subscription. Four commands and six near misses make 4 +
    // 12 = 16 lines.
    const struct {
        const char* subject;
        QStringList status;
    } cases[] = {
        {"remove", {QStringLiteral("ERROR: Deleting: Carl Diaz 0 ")}},
        {"  Update  ", {QStringLiteral("ERROR: Updating: Carl Diaz 0 ")}},
        {"forward", {QStringLiteral("ERROR: Setup Forward: Carl Diaz 0 ")}},
        {"StopFwd", {QStringLiteral("ERROR: Stopping Forward: Carl Diaz 0 ")}},
        {"REMOVES", {subscription, QStringLiteral("Bogus Subscribe Message...")}},
        {"RE MOVE", {subscription, QStringLiteral("Bogus Subscribe Message...")}},
        {"STOP FWD", {subscription, QStringLiteral("Bogus Subscribe Message...")}},
        {"Re: UPDATE", {subscription, QStringLiteral("Bogus Subscribe Message...")}},
        {"FORWARD me", {subscription, QStringLiteral("Bogus Subscribe Message...")}},
        {"STOPFWD.", {subscription, QStringLiteral("Bogus Subscribe Message...")}},
    };
    QStringList expectedStatus;
    for (const auto& c : cases) {
        send(Carl, QString::fromLatin1(c.subject), QStringLiteral("carl@example.org"));
        expectedStatus << c.status;
    }
    check();

    const QStringList status = statusAfterConnect();
    EXPECT_EQ(status.mid(2, status.size() - 3), expectedStatus);
    EXPECT_TRUE(subscriberRows().isEmpty());
    EXPECT_TRUE(m_sink->mails().isEmpty());
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(SubscriptionInboxTest, DatabaseFailuresAreReportedByTheCommandAndTheMessageStillGoes) {
    subscriber(Bob);
    send(Bob, QStringLiteral("REMOVE"), QString());
    send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("pw-ann"));
    // The table is closed only after the setup, because subscriber() refreshes it. From here on
    // both commands run into a closed table.
    m_engine->table().Close();
    check();

    const QStringList log = logLines();
    // One line for the failed REMOVE and eight for the record of the failed subscription.
    ASSERT_EQ(log.size(), 9);
    const QString removeLine = QStringLiteral("- NOW ERROR: Deleting: Bob Stone 3420 ");
    // The size comparison requires some error text after the number, without fixing its wording.
    // With error number 0, as for a sender without a row, that text is empty.
    EXPECT_TRUE(log[0].startsWith(removeLine) && log[0].size() > removeLine.size())
        << log[0].toStdString();
    EXPECT_EQ(log[1], QStringLiteral("- NOW ERROR: Could not subscribe User NOW"));
    EXPECT_TRUE(log[6].startsWith(QStringLiteral("Error Details: 3420 : ")))
        << log[6].toStdString();
    const QStringList status = statusAfterConnect();
    // The status line is the log line without its first six characters, "- NOW ".
    EXPECT_EQ(status[2], log[0].mid(6));
    // The failed subscription is answered, while the failed REMOVE is only logged. Both messages
    // are deleted all the same, so a database failure here does not bring the commands back at the
    // next check.
    const auto mails = mailsTo(QStringLiteral("ann@example.org"));
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(subjectOf(mails[0]), QStringLiteral("Error Subscribing to Notify"));
    // The rows are read without the engine's table, so Bob's can still be counted although that
    // table is closed.
    EXPECT_EQ(subscriberRows().size(), 1);
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(SubscriptionInboxTest, AddressesThatAreNotOnePlainMailboxAreRefused) {
    subscriber(Bob, QStringLiteral("bob@example.org"));
    const QStringList refused = {QStringLiteral("not an address"),
                                 QStringLiteral("bob@example.org extra"),
                                 QStringLiteral("bob@x@example.org"), QString()};
    QStringList expectedLog;
    QStringList expectedStatus;
    // Each address goes through both commands, which makes eight messages and eight errors. Number
    // 0 marks them as no database error, and the log names the reason without repeating the
    // submitted text.
    for (const QString& address : refused) {
        send(Bob, QStringLiteral("UPDATE"), address);
        send(Bob, QStringLiteral("FORWARD"), address);
        expectedLog << QStringLiteral("- NOW ERROR: Updating: Bob Stone 0 Not a valid address")
                    << QStringLiteral(
                           "- NOW ERROR: Setting up Forward for: Bob Stone 0 Not a valid address");
        expectedStatus << QStringLiteral("ERROR: Updating: Bob Stone 0 Not a valid address")
                       << QStringLiteral("ERROR: Setup Forward: Bob Stone 0 Not a valid address");
    }
    check();

    const auto stored = *row(Bob);
    EXPECT_EQ(stored[SubscriberField::Email], QStringLiteral("bob@example.org"));
    EXPECT_EQ(stored[SubscriberField::Forward], QStringLiteral("No"));
    // The value the row had from the start: a refused FORWARD neither stores the address nor
    // switches forwarding on.
    EXPECT_EQ(stored[SubscriberField::Fwd_Mail], QStringLiteral("0"));
    EXPECT_TRUE(m_sink->mails().isEmpty());
    EXPECT_EQ(logLines(), expectedLog);
    const QStringList status = statusAfterConnect();
    EXPECT_EQ(status.mid(2, status.size() - 3), expectedStatus);
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(SubscriptionInboxTest, SenderNameWithAnApostropheIsHandledLikeAnyOther) {
    // An apostrophe ends a string in SQL, so a name pasted into a statement would break it.
    // Subscribing, updating, forwarding and removing each look the name up or store it, hence all
    // four are run.
    const QString pat = QStringLiteral("Pat O'Brien");
    send(pat, QStringLiteral("pat@example.org"), QStringLiteral("shamrock"));
    send(pat, QStringLiteral("UPDATE"), QStringLiteral("pat@new.example.org"));
    send(pat, QStringLiteral("FORWARD"), QStringLiteral("pat@fwd.example.org"));
    // The second and third message depend on the row that the first one adds in this same check.
    // Their replies are of different kinds, so none is held back.
    check();
    auto stored = row(pat);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)[SubscriberField::Email], QStringLiteral("pat@new.example.org"));
    EXPECT_EQ((*stored)[SubscriberField::Fwd_Mail], QStringLiteral("pat@fwd.example.org"));

    send(pat, QStringLiteral("REMOVE"), QString());
    check();
    EXPECT_TRUE(subscriberRows().isEmpty());
    EXPECT_EQ(statusAfterConnect().mid(2, 1), QStringList{QStringLiteral("Deleted Pat O'Brien")});
    EXPECT_TRUE(logLines().isEmpty());
    // Three confirmations, for the subscription, the update and the forward. REMOVE adds none.
    EXPECT_EQ(m_sink->mails().size(), 3);
}

TEST_F(SubscriptionInboxTest, ThreeMessagesInTheServersOrderLeaveAnEmptyInbox) {
    // Lines ending in LF only: the first line runs to the first CR, and the
    // subscription cuts it at its first LF.
    send(Carl, QStringLiteral("carl@example.org"),
         QStringLiteral("pw-carl\nline two\nline three\r\nend"));
    send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("pw-ann"));
    send(Bob, QStringLiteral("bob@example.org"), QStringLiteral("pw-bob"));
    check();

    QStringList names;
    for (const SubscriberRecord& r : subscriberRows())
        names << r[SubscriberField::Name];
    // The rows stand in the order of the messages. Carl comes first on purpose, as an alphabetical
    // order would put Ann there.
    EXPECT_EQ(names, (QStringList{Carl, Ann, Bob}));
    EXPECT_EQ((*row(Carl))[SubscriberField::Password], QStringLiteral("PW-CARL"));
    QStringList recipients;
    for (const StoredMail& mail : m_sink->mails())
        recipients << mail.recipients;
    EXPECT_EQ(recipients,
              (QStringList{QStringLiteral("carl@example.org"), QStringLiteral("ann@example.org"),
                           QStringLiteral("bob@example.org")}));
    EXPECT_EQ(stat(QStringLiteral("Subscribers")), QStringLiteral("3"));
    EXPECT_TRUE(inbox().isEmpty());
    EXPECT_TRUE(m_bbs.unread(0, Notify).isEmpty());
}

TEST_F(SubscriptionInboxTest, HeldAndTextlessMessagesArePutAsideAndTheLoopEnds) {
    // The held message comes first and is put aside before its text is looked for. The first
    // lookup the observer sees therefore belongs to the message after it.
    const int held = send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("pw-ann"), true);
    const int textless = send(Carl, QStringLiteral("REMOVE"), QString());
    send(Bob, QStringLiteral("bob@example.org"), QStringLiteral("pw-bob"));
    // The text of the second message vanishes while it is looked for, and
    // comes back before it is marked read.
    const QString hide = QStringLiteral("UPDATE messages SET id = 9999 WHERE conference = 0 AND "
                                        "id = %1")
                             .arg(textless);
    const QString restore =
        QStringLiteral("UPDATE messages SET id = %1 WHERE conference = 0 AND id = 9999")
            .arg(textless);
    bool hidden = false;
    bool restored = false;
    // Changing the id makes the server find no text under the number being asked for. The restore
    // waits until the message has been hidden, because the held message is marked read before
    // that, and it runs just before the mark so that there is a message to mark.
    WildcatLibrary::shared().setCallObserver([&](const char* name) {
        if (!hidden && QLatin1String(name) == QLatin1String("WcExistFile")) {
            bbsSql(hide);
            hidden = true;
        } else if (hidden && !restored &&
                   QLatin1String(name) == QLatin1String("vbMarkMessageRead")) {
            bbsSql(restore);
            restored = true;
        }
    });
    check();

    const QStringList status = statusAfterConnect();
    EXPECT_EQ(
        status.mid(2, 2),
        (QStringList{QStringLiteral("Put aside message %1: held on the server").arg(held),
                     QStringLiteral("Put aside message %1: no text on the server").arg(textless)}));
    EXPECT_TRUE(status.contains(QStringLiteral("New Subscriber message sent to: Bob Stone")));
    EXPECT_EQ(logLines(),
              (QStringList{
                  QStringLiteral("- NOW INBOX: Message %1 put aside, held on the server").arg(held),
                  QStringLiteral("- NOW INBOX: Message %1 put aside, no text on the server")
                      .arg(textless)}));
    // Both stay on the server, read; the subscription was handled.
    EXPECT_EQ(inbox(), (QMap<int, bool>{{held, true}, {textless, true}}));
    EXPECT_EQ(subscriberRows().size(), 1);

    // The next check finds nothing to do.
    m_window.statusLines.clear();
    check();
    // Only login, search and logout are left. Messages put aside are marked read, and a check asks
    // for unread ones, so they do not come up again and the loop can end.
    EXPECT_EQ(statusAfterConnect().size(), 3);
}

TEST_F(SubscriptionInboxTest, MessageOfADeletedSenderIsPutAsideNotRunForAnother) {
    subscriber(Ann);
    subscriber(QStringLiteral("Gone User"));
    // Ann's valid command stands directly before the orphan. If the sender of the previous message
    // were kept when the lookup fails, the REMOVE would hit her row.
    send(Ann, QStringLiteral("UPDATE"), QStringLiteral("ann@new.example.org"));
    const int orphan = send(QStringLiteral("Gone User"), QStringLiteral("REMOVE"), QString());
    // The subscriber's row and the message both outlive the user, which is the state wanted: a
    // message whose sender id leads to nobody.
    bbsSql(QStringLiteral("DELETE FROM users WHERE name = 'Gone User'"));
    check();

    // Ann's row is not removed in the name of the sender before.
    EXPECT_EQ((*row(Ann))[SubscriberField::Email], QStringLiteral("ann@new.example.org"));
    // The row stays, because the command is not run for the missing sender either.
    EXPECT_TRUE(row(QStringLiteral("Gone User")).has_value());
    EXPECT_TRUE(statusAfterConnect().contains(
        QStringLiteral("Put aside message %1: sender not on the server").arg(orphan)));
    EXPECT_EQ(
        logLines(),
        QStringList{QStringLiteral("- NOW INBOX: Message %1 put aside, sender not on the server")
                        .arg(orphan)});
    EXPECT_EQ(inbox(), (QMap<int, bool>{{orphan, true}}));
}

TEST_F(SubscriptionInboxTest, FailuresOutsideTheCommandsLeaveTheMessageForTheNextScan) {
    const int id = send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("pw-ann"));

    // The scratch file cannot be written.
    ASSERT_TRUE(QDir(appDir()).mkdir(QStringLiteral("msg.tmp")));
    check();
    QStringList status = statusAfterConnect();
    // The server is still there in this part, so the check logs out after the error, which makes
    // four lines. Once the server has been killed the logout line is missing and three remain.
    ASSERT_EQ(status.size(), 4);
    EXPECT_TRUE(status[2].startsWith(QStringLiteral("ERROR: 75 Path/File access error: msg.tmp")))
        << status[2].toStdString();
    EXPECT_EQ(status[3], Notify + QStringLiteral(" Logged out"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("- ") + status[2]});
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_EQ(inbox(), (QMap<int, bool>{{id, false}}));
    ASSERT_TRUE(QDir(appDir()).rmdir(QStringLiteral("msg.tmp")));

    // The server goes away while the sender is read.
    QFile::remove(appFile(QStringLiteral("QNError.log")));
    onFirstLibraryCall(QStringLiteral("vbGetUserById"), [this] { m_bbs.kill(); });
    check();
    status = statusAfterConnect();
    ASSERT_EQ(status.size(), 3);
    EXPECT_TRUE(status[2].startsWith(QStringLiteral("ERROR: ")));
    EXPECT_TRUE(
        status[2].endsWith(QStringLiteral(" Cannot read the sender of message %1").arg(id)));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("- ") + status[2]});
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_TRUE(m_window.exitEnabled);
    // The server is still down here, so the listing shows what it left stored: the message, not
    // marked read.
    EXPECT_EQ(inbox(), (QMap<int, bool>{{id, false}}));
    EXPECT_TRUE(subscriberRows().isEmpty());
    EXPECT_TRUE(m_sink->mails().isEmpty());

    // The next scan handles it.
    ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
    // The new address is put in both places, the stored setting and the engine's running state.
    setSetting(QString(Settings::Key::WChostname), m_bbs.address());
    m_engine->state().Text3 = m_bbs.address().toUpper();
    check();
    EXPECT_TRUE(row(Ann).has_value());
    EXPECT_TRUE(inbox().isEmpty());
}

// A server lost as the inbox asks for its first unread message is a failure,
// reported as one, not an empty inbox.
TEST_F(SubscriptionInboxTest, ServerLostAtTheFirstUnreadIsReportedNotAnEmptyInbox) {
    const int id = send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("pw-ann"));
    // The login has succeeded by then, so the loss falls on the question for messages itself. An
    // empty answer at that point would look just like an inbox with nothing in it.
    onFirstLibraryCall(QStringLiteral("GetFirstUnread"), [this] { m_bbs.kill(); });
    check();

    const QStringList status = statusAfterConnect();
    // Connected, logged in and searched, then the error: it takes the place of the logout line.
    ASSERT_EQ(status.size(), 3);
    EXPECT_TRUE(status[2].startsWith(QStringLiteral("ERROR: "))) << status[2].toStdString();
    EXPECT_TRUE(status[2].contains(QStringLiteral("GetFirstUnread failed")))
        << status[2].toStdString();
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("- ") + status[2]});
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_EQ(inbox(), (QMap<int, bool>{{id, false}}));
}

TEST_F(SubscriptionInboxTest, SwitchedOffWithoutAccountOrServerNothingIsRead) {
    const int id = send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("pw-ann"));

    // UseMail "0": not even the status list is touched.
    setSetting(QString(Settings::Key::UseMail), QStringLiteral("0"));
    m_window.addStatus(QStringLiteral("earlier line"));
    int calls = 0;
    WildcatLibrary::shared().setCallObserver([&](const char*) { ++calls; });
    check();
    // The observer refers to the local counter and has done its work; the checks below run without
    // it.
    WildcatLibrary::shared().setCallObserver({});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(m_window.statusLines, QStringList{QStringLiteral("earlier line")});
    EXPECT_EQ(m_window.clearCount, 0);
    EXPECT_EQ(m_window.processEventsCount, 0);
    setSetting(QString(Settings::Key::UseMail), QStringLiteral("1"));

    // No such account: the login is tried all the same and the loop reads nothing.
    setSetting(QString(Settings::Key::MailTo), QStringLiteral("Nobody Here"));
    check();
    // The line about checking for subscribers is absent: without a login the search for messages
    // is not begun.
    EXPECT_EQ(statusAfterConnect(), (QStringList{QStringLiteral("User Nobody Here not found!!!"),
                                                 QStringLiteral("Could not Login Nobody Here")}));
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_TRUE(m_window.exitEnabled);

    // A password the server refuses is named, with what to do, on the status
    // list (the terminal of --scan-once) and in the error log.
    const QString refused = QStringLiteral(
        "The BBS refused the password of the notify account Quillon Notify (Setup/MailPasswd): "
        "subscription messages wait unread until it is set right in the setup dialog or with "
        "notify --set Setup/MailPasswd=-");
    setSetting(QString(Settings::Key::MailTo), Notify);
    setSetting(QString(Settings::Key::MailPasswd), QStringLiteral("wrong"));
    check();
    EXPECT_EQ(statusAfterConnect(),
              (QStringList{QStringLiteral("Could not Login Quillon Notify"), refused}));
    // One line in total also shows that neither the switched-off check nor the unknown account
    // wrote to the error log.
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith(QStringLiteral("- ") + refused))
        << logLines()[0].toStdString();
    EXPECT_EQ(inbox(), (QMap<int, bool>{{id, false}}));

    // No password stored: there is no built-in one to guess with, whatever
    // password the account was made with.
    removeSetting(QString(Settings::Key::MailPasswd));
    // An absent password is treated like a wrong one: the same two lines, and the message stays
    // unread.
    check();
    EXPECT_EQ(statusAfterConnect(),
              (QStringList{QStringLiteral("Could not Login Quillon Notify"), refused}));
    EXPECT_EQ(inbox(), (QMap<int, bool>{{id, false}}));

    // The server down.
    m_bbs.stop();
    check();
    // The list is compared directly, because without a connection there is no first line for
    // statusAfterConnect() to strip.
    EXPECT_EQ(m_window.statusLines, QStringList{QStringLiteral("No Wildcat Servers Available!")});
    // One line for the wrong password, one for the absent one and one for the failed connection.
    EXPECT_EQ(logLines().size(), 3);
    EXPECT_EQ(logLines().last(), QStringLiteral("- COULD NOT CONNECT TO WILDCAT! NOW"));
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_EQ(m_window.stateColour, StateColour::Green);
    EXPECT_TRUE(m_window.exitEnabled);
    EXPECT_TRUE(subscriberRows().isEmpty());
}

// Needs the subscriber scan, which lands separately: the scan runs the inbox
// first, so a user subscribed by message is told about their mail at once.
TEST_F(SubscriptionInboxTest, SubscriberAddedByTheInboxIsScannedInTheSameScan) {
    user(Ann, QStringLiteral("BRAMBLE"));
    // Bob posts directly through the server object here, not through send(), so his account has to
    // be made by hand.
    user(Bob, QStringLiteral("BRAMBLE"));
    m_bbs.post(0, Bob, Ann, QStringLiteral("hello"), QStringLiteral("for you"));
    // The account was made with BRAMBLE and the message says "bramble": the letter case of a
    // password does not keep a subscription from being accepted.
    send(Ann, QStringLiteral("ann@example.org"), QStringLiteral("bramble"));
    // The scan starts with the table closed and has to open it before the inbox runs; otherwise
    // the subscription would fail as it does in the test with the closed table.
    m_engine->table().Close();
    m_engine->subscriberScan().LogonUser();

    ASSERT_TRUE(row(Ann).has_value());
    const auto mails = mailsTo(QStringLiteral("ann@example.org"));
    // The welcome comes first and the notice about Bob's message second, because the row has to
    // exist before the scan can reach it.
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(subjectOf(mails[0]), QStringLiteral("Subscription Sucessfull!"));
    EXPECT_NE(subjectOf(mails[1]), QStringLiteral("Subscription Sucessfull!"));
    EXPECT_TRUE(m_bbs.unread(0, Notify).isEmpty());
}

} // namespace
} // namespace quillon::test
