#include "EngineFixture.h"

#include "NoFileOverride.h"
#include "ScriptedSmtpServer.h"

#include "core/AppError.h"
#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/Timestamp.h"
#include "engine/Notification.h"
#include "engine/SentIndex.h"
#include "server/WildcatLibrary.h"
#include "store/DeliveryLedger.h"
#include "store/DeliveryQuery.h"
#include "store/SubscriberTable.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillon::test {
namespace {

const QString Ann = QStringLiteral("Ann Lee");
const QString Bob = QStringLiteral("Bob Ray");
const QString Carol = QStringLiteral("Carol Fox");
const QString Sysop = QStringLiteral("Sysop");

class ScanTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The inbox has tests of its own; here the scan's walk is the subject.
        setSetting(QString(Settings::Key::UseMail), QStringLiteral("0"));
    }
    int mailCount() const { return int(m_sink->mails().size()); }
    QString personal() const { return stat(QString(Settings::Key::Personal)); }
    int post(int conference, const QString& to) {
        const int id = m_bbs.post(conference, Sysop, to, QStringLiteral("hello"));
        EXPECT_GT(id, 0) << m_bbs.error().toStdString();
        return id;
    }
    QStringList statusLines() const { return m_window.statusLines; }
};

TEST_F(ScanTest, EmptyTable) {
    setSetting(QString(Settings::Key::ScanForActivity), QStringLiteral("1"));
    m_engine->state().ActivityScanEnabled = True16;
    EXPECT_EQ(scan(), ScanOutcome::EmptyTable);
    EXPECT_EQ(statusLines().last(), QStringLiteral("No Users to Scan for!"));
    EXPECT_EQ(stat(QString(Settings::Key::Total)), QStringLiteral("1"));
    EXPECT_FALSE(
        m_settings->contains(QString(Settings::Stats), QString(Settings::Key::TotalSubscribers)));
    EXPECT_EQ(m_engine->state().ActivityScanDue, True16); // still due for the next scan
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_TRUE(m_window.exitEnabled);
    EXPECT_FALSE(m_engine->table().isOpen());
}

// A clock of the test's own, set forward by hand.
class SteppedClock final : public Clock {
public:
    explicit SteppedClock(QDateTime moment) : m_moment(std::move(moment)) {}
    QDateTime now() const override { return m_moment; }
    void advance(qint64 seconds) { m_moment = m_moment.addSecs(seconds); }

private:
    QDateTime m_moment;
};

// A subscriber whose BBS password changed: each scan says so in the status list
// and records the notification it could not check in the ledger; the error
// log names them once a day with the count of failed scans, also after a
// restart. A login that works again ends the count.
TEST_F(ScanTest, LoginThatKeepsFailingIsNamedOnceADayAndRecorded) {
    SteppedClock clock(QDateTime(QDate(2026, 3, 5), QTime(10, 0)));
    Clock::setCurrent(&clock);
    struct RestoreClock {
        ~RestoreClock() { Clock::setCurrent(nullptr); }
    } restore;
    ASSERT_GT(m_bbs.addUser(Ann, QStringLiteral("CHANGED")), 0);
    addSubscriber({.name = Ann, .password = QStringLiteral("OLDPW"), .onServer = false});
    post(0, Ann);
    const auto logLines = [this] {
        QStringList lines = errorLogText().split(QStringLiteral("\r\n"));
        lines.removeAll(QString());
        return lines;
    };

    // Few failures: bbsd answers each failed login of an account later than the last.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(scan(), ScanOutcome::Completed);
        EXPECT_TRUE(statusLines().contains(QStringLiteral("Could not Log In: ANN LEE")));
        clock.advance(15 * 60);
    }
    restartEngine();
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    const QString first = timestampText(QDateTime(QDate(2026, 3, 5), QTime(10, 0)));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("- COULD NOT LOG IN: ANN LEE ") + first +
                                      QStringLiteral(" (1 scans in a row since ") + first +
                                      QStringLiteral(")")});

    clock.advance(24 * 60 * 60);
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1],
              QStringLiteral("- COULD NOT LOG IN: ANN LEE ") + timestampText(clock.now()) +
                  QStringLiteral(" (4 scans in a row since ") + first + QStringLiteral(")"));

    DeliveryFilter filter;
    filter.outcome = DeliveryOutcome::SkippedCannotLogIn;
    const std::vector<DeliveryEntry> skipped = DeliveryQuery(deliveryLedgerPath()).entries(filter);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].count, 4);
    EXPECT_EQ(skipped[0].kind, DeliveryKind::Notification);
    EXPECT_EQ(skipped[0].subscriber, Ann);
    EXPECT_EQ(skipped[0].recipient, QStringLiteral("annlee@example.org"));
    EXPECT_EQ(skipped[0].reason,
              QStringLiteral("The BBS refuses the stored password at every scan since ") + first);
    EXPECT_EQ(mailCount(), 0);

    // The password is put right: the count ends, and a later failure starts afresh.
    SubscriberTable table;
    table.setDatabaseName(QStringLiteral("notify.mdb"));
    table.Refresh();
    table.FindFirst(Ann);
    table.Edit();
    table.setField(int(SubscriberField::Password), QStringLiteral("CHANGED"));
    table.Update();
    table.Close();
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(mailCount(), 1);
    table.setDatabaseName(QStringLiteral("notify.mdb"));
    table.Refresh();
    table.FindFirst(Ann);
    table.Edit();
    table.setField(int(SubscriberField::Password), QStringLiteral("OLDPW"));
    table.Update();
    table.Close();
    clock.advance(24 * 60 * 60);
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_TRUE(logLines().last().endsWith(QStringLiteral(" (1 scans in a row since ") +
                                           timestampText(clock.now()) + QStringLiteral(")")))
        << logLines().last().toStdString();
}

// Three subscribers, the second unknown on the server, the third stored in lower
// case with blanks around: one connection, two logins, the lines in order.
TEST_F(ScanTest, ThreeSubscribersTheSecondUnknown) {
    addSubscriber({.name = Ann});
    addSubscriber({.name = QStringLiteral("Ghost"), .onServer = false});
    ASSERT_GT(m_bbs.addUser(Carol, QStringLiteral("SECRET")), 0);
    addSubscriber({.name = QStringLiteral(" carol fox "),
                   .password = QStringLiteral("secret"),
                   .onServer = false});
    QStringList calls;
    WildcatLibrary::shared().setCallObserver(
        [&](const char* name) { calls.append(QString::fromLatin1(name)); });
    const ScanOutcome outcome = scan();
    WildcatLibrary::shared().setCallObserver(nullptr);
    EXPECT_EQ(outcome, ScanOutcome::Completed);
    const QStringList lines = statusLines();
    const QString server = m_bbs.address().toUpper();
    ASSERT_GE(lines.size(), 6) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("Connected to Wildcat Server: ") + server);
    EXPECT_TRUE(lines[1].startsWith(Ann + QStringLiteral(" Logged in on Node ")));
    EXPECT_EQ(lines[2], Ann + QStringLiteral(" Logged Out!"));
    EXPECT_EQ(lines[3], QStringLiteral("Could not find: GHOST"));
    EXPECT_TRUE(lines[4].startsWith(Carol + QStringLiteral(" Logged in on Node ")));
    EXPECT_EQ(lines.last(), QStringLiteral("Disconnected from: ") + server);
    EXPECT_EQ(stat(QString(Settings::Key::TotalSubscribers)), QStringLiteral("2"));
    EXPECT_TRUE(errorLogText().contains(QStringLiteral("- COULD NOT FIND: GHOST ")));
    EXPECT_EQ(calls.count(QStringLiteral("vbWildcatServerConnectSpecific")), 1);
    EXPECT_EQ(calls.count(QStringLiteral("AllocateNode")), 1);
    EXPECT_EQ(calls.count(QStringLiteral("vbLoginUser")), 2);
    EXPECT_EQ(calls.count(QStringLiteral("LogoutUser")), 2);
    EXPECT_EQ(calls.count(QStringLiteral("WildcatServerDeleteContext")), 1);
    EXPECT_EQ(m_engine->state().ActivityScanDue, False16);
}

TEST_F(ScanTest, ServerDown) {
    addSubscriber({.name = Ann});
    m_bbs.stop();
    EXPECT_EQ(scan(), ScanOutcome::ServerUnreachable);
    EXPECT_EQ(statusLines().last(), QStringLiteral("No Wildcat Servers Available!"));
    EXPECT_EQ(stat(QString(Settings::Key::Total)), QStringLiteral("1"));
    EXPECT_EQ(errorLogText().count(QStringLiteral("- COULD NOT CONNECT TO WILDCAT! ")), 1);
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_TRUE(m_window.exitEnabled);
}

// The walk over several conferences: held messages are passed over but
// followed; the ids in the order met, the names of the conferences counted in.
TEST_F(ScanTest, WalkAndNotificationBody) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Empty 2"))); // numbers have no gaps
    ASSERT_TRUE(m_bbs.addConference(3, QStringLiteral("Empty 3")));
    ASSERT_TRUE(m_bbs.addConference(4, QStringLiteral("Programming")));
    addSubscriber({.name = Ann, .email = QStringLiteral("ann@example.org")});
    ASSERT_GT(m_bbs.addUser(Bob, QStringLiteral("X")), 0);
    post(0, Ann);                  // 1
    const int held = post(0, Ann); // 2
    ASSERT_TRUE(m_bbs.markHeld(0, held));
    post(0, Ann); // 3
    post(0, Bob); // 4, not Ann's
    post(0, Ann); // 5
    ASSERT_TRUE(m_bbs.markHeld(1, post(1, Ann)));
    post(4, Ann); // 1
    setSetting(QString(Settings::Key::Subject), QStringLiteral("New BBS mail"));
    QFile text(appFile(QStringLiteral("message.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Read it on the BBS.\r\n  Second line\r\n");
    text.close();

    EXPECT_EQ(scan(), ScanOutcome::Completed);
    const ScanState& state = m_engine->state();
    EXPECT_EQ(state.NewMessageCount, 4);
    EXPECT_EQ(state.NewMailIds, QStringLiteral("5,3,1,1,"));
    EXPECT_EQ(state.NewMailConferences, QStringLiteral("Personal Mail\r\nProgramming\r\n"));
    EXPECT_EQ(state.NewMailKeys, (std::vector<MessageKey>{{0, 5}, {0, 3}, {0, 1}, {4, 1}}));
    EXPECT_TRUE(statusLines().contains(QStringLiteral("4 Messages Found!")));
    EXPECT_TRUE(statusLines().contains(QStringLiteral("- Mail Sent! -")));

    const auto mails = m_sink->mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("ann@example.org")});
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Subject")),
              QStringList{QStringLiteral("New BBS mail")});
    const QByteArray raw = mails[0].raw;
    const QByteArray body = raw.mid(raw.indexOf("\r\n\r\n") + 4);
    EXPECT_EQ(body, QByteArray("Number of Messages: 4\r\n\r\nIn Conference(s):\r\n"
                               "Personal Mail\r\nProgramming\r\n\r\n\r\n"
                               "Read it on the BBS.\r\n  Second line\r\n"))
        << raw.toStdString();
    EXPECT_EQ(appFileBytes(QStringLiteral("sent.lst")),
              QByteArray("ANN LEE,Personal Mail\r\nProgramming\r\n:5,3,1,1,\r\n"));
    EXPECT_EQ(personal(), QStringLiteral("1"));
}

TEST_F(ScanTest, MessageTextFromTheFile) {
    EXPECT_EQ(Notification::messageTextFrom(QByteArray()), QStringLiteral(" "));
    EXPECT_EQ(Notification::messageTextFrom("  a  \r\nb\r\n"), QStringLiteral("a  \r\nb\r\n"));
    EXPECT_EQ(Notification::messageTextFrom("\r\nx"), QStringLiteral("\r\nx\r\n"));
}

// Repeated scans: told once about each set of messages, told again when a
// message was never announced before, whatever other records say.
TEST_F(ScanTest, RepeatedScans) {
    for (int filler = 1; filler < 4; ++filler) // numbers have no gaps
        ASSERT_TRUE(m_bbs.addConference(filler, QStringLiteral("Empty %1").arg(filler)));
    ASSERT_TRUE(m_bbs.addConference(4, QStringLiteral("Programming")));
    addSubscriber({.name = Ann});
    addSubscriber({.name = Bob});
    ASSERT_GT(m_bbs.addUser(Carol, QStringLiteral("X")), 0);

    // Already notified.
    post(0, Ann); // 1
    post(0, Ann); // 2
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(mailCount(), 1);
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(mailCount(), 1);
    EXPECT_TRUE(statusLines().contains(QStringLiteral("- Already Notified! -")));
    EXPECT_EQ(personal(), QStringLiteral("1"));

    // One of two read: nothing new.
    ASSERT_TRUE(m_bbs.markRead(0, 1));
    scan();
    EXPECT_EQ(mailCount(), 1);

    // A third message arrives: told about all that wait.
    post(0, Ann); // 3
    scan();
    ASSERT_EQ(mailCount(), 2);
    EXPECT_TRUE(m_sink->mails()[1].body.startsWith(QStringLiteral("Number of Messages: 2")));

    // The same id number unread in another conference is another message.
    ASSERT_TRUE(m_bbs.markRead(0, 2));
    ASSERT_TRUE(m_bbs.markRead(0, 3));
    EXPECT_EQ(post(4, Ann), 1);
    scan();
    EXPECT_EQ(mailCount(), 3);

    // Another subscriber's ids, and an id list that is the tail of an earlier
    // one: Bob is told about 0:12, then Ann about 4:2 ("2," inside "12,").
    for (int id = 4; id < 12; ++id)
        post(0, Carol);
    EXPECT_EQ(post(0, Bob), 12);
    scan();
    EXPECT_EQ(mailCount(), 4);
    EXPECT_EQ(m_sink->mails().last().recipients, QStringList{QStringLiteral("bobray@example.org")});
    ASSERT_TRUE(m_bbs.markRead(4, 1));
    EXPECT_EQ(post(4, Ann), 2);
    scan();
    EXPECT_EQ(mailCount(), 5);
    EXPECT_EQ(m_sink->mails().last().recipients, QStringList{QStringLiteral("annlee@example.org")});
    scan();
    EXPECT_EQ(mailCount(), 5);
    EXPECT_EQ(personal(), QStringLiteral("5"));
    EXPECT_EQ(QString::fromUtf8(appFileBytes(QStringLiteral("sent.lst")))
                  .count(QStringLiteral("ANN LEE,")),
              4);
}

// A notification that was not delivered is tried again; a refusal for good is
// recorded and named, and not tried again.
TEST_F(ScanTest, FailedSendsAndRefusals) {
    addSubscriber({.name = Ann});
    post(0, Ann);
    {
        UnservedPort down(UnservedPort::RefusesConnections);
        setMailPort(down.port());
        scan();
    }
    EXPECT_TRUE(statusLines().contains(QStringLiteral("ConnectToSMTPServer method error")));
    {
        ScriptedSmtpServer later(
            ScriptedSmtpServer::Script().on("RCPT", "450 4.2.0 try later\r\n"));
        setMailPort(later.port());
        scan();
        EXPECT_TRUE(statusLines().contains(QStringLiteral("RCPT method Error")));
    }
    EXPECT_TRUE(appFileBytes(QStringLiteral("sent.lst")).isEmpty());
    EXPECT_EQ(personal(), QStringLiteral("0"));

    setMailPort(m_sink->port());
    scan();
    EXPECT_EQ(mailCount(), 1);
    scan();
    EXPECT_EQ(mailCount(), 1);
    EXPECT_EQ(QString::fromUtf8(appFileBytes(QStringLiteral("sent.lst")))
                  .count(QStringLiteral("ANN LEE,")),
              1);

    // A recipient refused for good.
    post(0, Ann);
    {
        ScriptedSmtpServer refusing(
            ScriptedSmtpServer::Script().on("RCPT", "550 5.1.1 no such user\r\n"));
        setMailPort(refusing.port());
        scan();
    }
    EXPECT_TRUE(statusLines().contains(Notification::refusedText(550, QStringLiteral("Ann Lee"))));
    EXPECT_TRUE(errorLogText().contains(Notification::refusedText(550, QStringLiteral("Ann Lee"))));
    EXPECT_EQ(personal(), QStringLiteral("1"));
    setMailPort(m_sink->port());
    scan();
    EXPECT_EQ(mailCount(), 1);
    EXPECT_TRUE(statusLines().contains(QStringLiteral("- Already Notified! -")));
}

TEST_F(ScanTest, MailNotifyOffSendsAndRecordsNothing) {
    addSubscriber({.name = Ann});
    post(0, Ann);
    setSetting(QString(Settings::Key::MailNotify), QStringLiteral("0"));
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_TRUE(statusLines().contains(QStringLiteral("1 Messages Found!")));
    EXPECT_EQ(mailCount(), 0);
    EXPECT_TRUE(appFileBytes(QStringLiteral("sent.lst")).isEmpty());
    setSetting(QString(Settings::Key::MailNotify), QStringLiteral("1"));
    scan();
    EXPECT_EQ(mailCount(), 1) << statusLines().join(QLatin1Char('|')).toStdString();
}

// A server that goes away under the walk is an error, never "no mail".
TEST_F(ScanTest, LostServerIsNotNoMail) {
    addSubscriber({.name = Ann});
    post(0, Ann);
    m_window.onProcessEvents = [&] {};
    bool killed = false;
    WildcatLibrary::shared().setCallObserver([&](const char* name) {
        if (!killed && QByteArray(name) == "GetLastConference") {
            killed = true;
            m_bbs.kill();
        }
    });
    scan();
    WildcatLibrary::shared().setCallObserver(nullptr);
    EXPECT_TRUE(killed);
    const QStringList lines = statusLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Error Checking Mail at: "));
    })) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("1 Messages Found!")));
    EXPECT_TRUE(errorLogText().contains(QStringLiteral("- ERROR in CheckMail Sub at:")));
}

// A close during a scan ends it at the next point where events run, with the
// server and the database let go.
// One scan reads the settings as they were at its start: a subject saved by
// another program (notify --set) after the first subscriber is not half taken
// by this scan; the next scan takes it.
TEST_F(ScanTest, ASettingChangedDuringAScanIsTakenByTheNextScan) {
    setSetting(QString(Settings::Key::Subject), QStringLiteral("Old subject"));
    addSubscriber({.name = Ann});
    addSubscriber({.name = Bob});
    post(0, Ann);
    post(0, Bob);
    bool changed = false;
    m_window.onProcessEvents = [&] {
        if (!changed && m_window.statusLines.contains(Ann + QStringLiteral(" Logged Out!"))) {
            changed = true;
            SettingsStore(nullptr).WriteSetting(QString(Settings::Setup),
                                                QString(Settings::Key::Subject),
                                                QStringLiteral("New subject"));
        }
    };
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_TRUE(changed);
    m_window.onProcessEvents = nullptr;
    post(0, Ann);
    scan();
    QStringList subjects;
    for (const StoredMail& mail : m_sink->mails())
        subjects += mail.headerValues(QStringLiteral("Subject"));
    EXPECT_EQ(subjects, (QStringList{QStringLiteral("Old subject"), QStringLiteral("Old subject"),
                                     QStringLiteral("New subject")}));
}

TEST_F(ScanTest, CloseDuringAScan) {
    addSubscriber({.name = Ann});
    addSubscriber({.name = Bob});
    post(0, Ann);
    int finished = 0;
    QObject::connect(m_engine.get(), &Engine::scanFinished, [&] { ++finished; });
    m_window.onProcessEvents = [&] {
        if (m_window.statusLines.contains(Ann + QStringLiteral(" Logged Out!")))
            m_engine->requestStop();
    };
    QStringList calls;
    WildcatLibrary::shared().setCallObserver(
        [&](const char* name) { calls.append(QString::fromLatin1(name)); });
    EXPECT_EQ(scan(), ScanOutcome::Cancelled);
    WildcatLibrary::shared().setCallObserver(nullptr);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(m_engine->isScanning());
    EXPECT_FALSE(m_engine->table().isOpen());
    EXPECT_EQ(calls.last(), QStringLiteral("WildcatServerDeleteContext"));
    EXPECT_FALSE(calls.contains(QStringLiteral("vbLookupName")) &&
                 statusLines().contains(QStringLiteral("Bob Ray Logged in on Node 0")));
    EXPECT_EQ(mailCount(), 1);
    // Closing: no further scan starts.
    EXPECT_EQ(scan(), ScanOutcome::NotRun);
}

// The notification names the conference the walk met each message in, also
// when the personal mail conference holds nothing.
TEST_F(ScanTest, ConferenceNamedWhereTheMessageWasFound) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Empty 2")));
    ASSERT_TRUE(m_bbs.addConference(3, QStringLiteral("Empty 3")));
    ASSERT_TRUE(m_bbs.addConference(4, QStringLiteral("Programming")));
    addSubscriber({.name = Ann, .email = QStringLiteral("ann@example.org")});
    addSubscriber({.name = Bob, .email = QStringLiteral("bob@example.org")});
    EXPECT_EQ(post(4, Ann), 1);
    EXPECT_EQ(post(1, Bob), 1);
    EXPECT_EQ(post(4, Bob), 2);

    EXPECT_EQ(scan(), ScanOutcome::Completed);

    const struct {
        QString recipient;
        QString conferences;
    } expected[] = {
        {QStringLiteral("ann@example.org"), QStringLiteral("Programming\r\n")},
        {QStringLiteral("bob@example.org"), QStringLiteral("General\r\nProgramming\r\n")}};
    const auto mails = m_sink->mails();
    ASSERT_EQ(mails.size(), 2);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(mails[qsizetype(i)].recipients, QStringList{expected[i].recipient});
        const QByteArray raw = mails[qsizetype(i)].raw;
        EXPECT_TRUE(
            raw.contains(("In Conference(s):\r\n" + expected[i].conferences + "\r\n\r\n").toUtf8()))
            << raw.toStdString();
    }
    EXPECT_EQ(appFileBytes(QStringLiteral("sent.lst")),
              QByteArray("ANN LEE,Programming\r\n:1,\r\n"
                         "BOB RAY,General\r\nProgramming\r\n:1,2,\r\n"));
}

// A mail the server took is recorded in the index whatever happens to
// "sent.lst": a failed append is reported and the mail does not go again.
TEST_F(ScanTest, NotificationSentButSentListUnwritable) {
    addSubscriber({.name = Ann});
    const QString sentList = appFile(QStringLiteral("sent.lst"));
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"a directory in its place", [&] { ASSERT_TRUE(QDir().mkdir(sentList)); }},
        {"a full disk", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), sentList)); }},
        {"a read-only file",
         [&] {
             QFile file(sentList);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.close();
             ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
         }},
    };
    int mails = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(sentList));
        c.spoil();
        ASSERT_TRUE(QFileInfo(sentList).exists() || QFileInfo(sentList).isSymLink());
        post(0, Ann);
        QFile::remove(appFile(QStringLiteral("QNError.log")));
        {
            ScopedNoFileOverride readOnlyMeansReadOnly;
            EXPECT_EQ(scan(), ScanOutcome::Completed);
            ASSERT_EQ(mailCount(), ++mails);
            const QStringList lines = statusLines();
            EXPECT_TRUE(lines.contains(QStringLiteral("- Mail Sent! -")));
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
                return line.startsWith(QStringLiteral("Error Recording Notification at: "));
            })) << lines.join(QLatin1Char('|')).toStdString();
            EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
                return line.startsWith(QStringLiteral("Error Checking Mail at: "));
            }));
            EXPECT_TRUE(errorLogText().startsWith(
                QStringLiteral("- ERROR Recording Notification for ANN LEE at:")))
                << errorLogText().toStdString();
            EXPECT_EQ(errorLogText().count(QStringLiteral("\r\n")), 1);
            EXPECT_EQ(personal(), QString::number(mails));

            EXPECT_EQ(scan(), ScanOutcome::Completed);
            EXPECT_EQ(mailCount(), mails);
            EXPECT_TRUE(statusLines().contains(QStringLiteral("- Already Notified! -")));
        }
        // Back to an ordinary file for the next case.
        if (QFileInfo(sentList).isDir()) {
            ASSERT_TRUE(QDir().rmdir(sentList));
        } else {
            ASSERT_TRUE(QFile::remove(sentList));
        }
        QFile fresh(sentList);
        ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
    }
}

// A server lost while a subscriber is looked up ends the scan through its
// failure path: not "could not find", no partial count, the activity scan
// still due.
TEST_F(ScanTest, ServerLostAtLookupEndsTheScan) {
    addSubscriber({.name = Ann});
    addSubscriber({.name = Bob});
    addSubscriber({.name = Carol});
    m_settings->WriteSetting(QString(Settings::Stats), QString(Settings::Key::TotalSubscribers),
                             QStringLiteral("7"));
    onLibraryCall(
        QStringLiteral("vbLookupName"), [this] { m_bbs.kill(); }, 2);

    EXPECT_EQ(scan(), ScanOutcome::Failed);

    const QStringList lines = statusLines();
    EXPECT_TRUE(lines.contains(Ann + QStringLiteral(" Logged Out!")));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("ERROR: ")))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral("vbLookupName")));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Could not find:"));
    }));
    EXPECT_EQ(errorLogText(), QStringLiteral("- ") + lines.last() + QStringLiteral("\r\n"));
    EXPECT_EQ(stat(QString(Settings::Key::TotalSubscribers)), QStringLiteral("7"));
    EXPECT_EQ(m_engine->state().ActivityScanDue, True16);
    EXPECT_EQ(m_window.stateCaption, QStringLiteral("Idle"));
    EXPECT_TRUE(m_window.exitEnabled);
}

// The server lost in the middle of the unread messages: the reads that fail
// look like the end of the chain, but the set counted so far is not the whole
// set, so nothing is announced and the next scan walks again.
TEST_F(ScanTest, ServerLostInTheMiddleOfTheUnreadAnnouncesNoPartialSet) {
    addSubscriber({.name = Ann});
    for (int i = 0; i < 4; ++i)
        post(0, Ann);
    onLibraryCall(
        QStringLiteral("vbGetMessageById"), [this] { m_bbs.kill(); }, 4);

    scan();

    WildcatLibrary::shared().setCallObserver(nullptr);
    const QStringList lines = statusLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Error Checking Mail at: "));
    })) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.endsWith(QStringLiteral(" Messages Found!"));
    }));
    EXPECT_EQ(mailCount(), 0);
    EXPECT_TRUE(appFileBytes(QStringLiteral("sent.lst")).isEmpty());
}

// A server lost at a call of the walk is an error, never "no mail".
TEST_F(ScanTest, ServerLostUnderTheWalkIsAnError) {
    for (const char* function : {"GetFirstUnread", "GetNextConferenceUnread"}) {
        SCOPED_TRACE(function);
        ASSERT_TRUE(m_bbs.isRunning() || m_bbs.start()) << m_bbs.error().toStdString();
        setSetting(QString(Settings::Key::WChostname), m_bbs.address());
        m_engine->state().Text3 = m_bbs.address().toUpper();
        if (subscriberRows().isEmpty())
            addSubscriber({.name = Ann});
        post(0, Ann);
        QFile::remove(appFile(QStringLiteral("QNError.log")));
        onLibraryCall(QString::fromLatin1(function), [this] { m_bbs.kill(); });
        scan();
        WildcatLibrary::shared().setCallObserver(nullptr);
        const QStringList lines = statusLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Error Checking Mail at: "));
        })) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.endsWith(QStringLiteral(" Messages Found!"));
        }));
        EXPECT_TRUE(errorLogText().startsWith(QStringLiteral("- ERROR in CheckMail Sub at:")))
            << errorLogText().toStdString();
        EXPECT_TRUE(errorLogText().contains(QString::fromLatin1(function)));
        EXPECT_TRUE(appFileBytes(QStringLiteral("sent.lst")).isEmpty());
        EXPECT_EQ(mailCount(), 0);
    }
}

// Forwarding consumes every unread message: the walk meets the anchor with
// nothing unread behind it and ends. A walk that went on would run here
// forever; the bound ends it as a close would, and the outcome says so.
TEST_F(ScanTest, WalkEndsWhenForwardingConsumedEveryMessage) {
    ASSERT_GT(m_bbs.addUser(Bob, QStringLiteral("X")), 0);
    addSubscriber({.name = Ann,
                   .forward = QStringLiteral("Yes"),
                   .fwdMail = QStringLiteral("ann@outside.example")});
    setSetting(QString(Settings::Key::MailForward), QStringLiteral("1"));
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(m_bbs.post(0, Bob, Ann, QStringLiteral("note %1").arg(i)), 0);
    int eventRuns = 0;
    m_window.onProcessEvents = [&] {
        if (++eventRuns == 1000)
            m_engine->requestStop();
    };

    EXPECT_EQ(scan(), ScanOutcome::Completed);

    EXPECT_LT(eventRuns, 1000);
    EXPECT_TRUE(m_bbs.unread(0, Ann).isEmpty());
    EXPECT_EQ(statusLines().count(QStringLiteral("Message Forward Successful!")), 3);
    EXPECT_FALSE(statusLines().contains(QStringLiteral("3 Messages Found!")));
    EXPECT_EQ(mailCount(), 0);
}

class SentIndexTest : public TestEnvironment {};

TEST_F(SentIndexTest, CaseBlindNamesExactKeysAndRestarts) {
    const QString path = appFile(QStringLiteral("sent.idx"));
    {
        SentIndex index(path);
        index.record(QStringLiteral("ANN LEE"), {{0, 12}, {4, 1}});
    }
    SentIndex index(path); // as after a restart
    struct Case {
        const char* name;
        std::vector<MessageKey> asked;
        std::vector<MessageKey> fresh;
    };
    const Case cases[] = {
        {"ann lee", {{0, 12}, {4, 1}}, {}}, {"ANN LEE", {{4, 1}, {0, 12}, {4, 1}}, {}},
        {"ANN LEE", {{0, 2}}, {{0, 2}}},    {"ANN LEE", {{0, 1}, {0, 12}}, {{0, 1}}},
        {"ANN LEE", {{4, 12}}, {{4, 12}}},  {"BOB RAY", {{0, 12}}, {{0, 12}}},
        {"ANN LE", {{0, 12}}, {{0, 12}}},   {"ANN", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index.unannounced(QString::fromLatin1(c.name), c.asked), c.fresh);
    }
}

// A record is written mid-scan on the window's thread, so its commit must not
// wait for the disk: the index runs with write-ahead logging. Another reader
// sees a record at once, and a closed index leaves no log files beside it.
TEST_F(SentIndexTest, RecordsInWriteAheadModeAndLeavesNothingBesideItOnClose) {
    const QString path = appFile(QStringLiteral("sent.idx"));
    {
        SentIndex writer(path);
        writer.record(QStringLiteral("ANN"), {{0, 1}});
        SentIndex reader(path);
        EXPECT_TRUE(reader.unannounced(QStringLiteral("ANN"), {{0, 1}}).empty());
        writer.record(QStringLiteral("ANN"), {{0, 2}});
        EXPECT_TRUE(reader.unannounced(QStringLiteral("ANN"), {{0, 2}}).empty());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("sent-index-look"));
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            QSqlQuery mode(QStringLiteral("PRAGMA journal_mode"), db);
            ASSERT_TRUE(mode.next());
            EXPECT_EQ(mode.value(0).toString(), QStringLiteral("wal"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("sent-index-look"));
    }
    EXPECT_EQ(QDir(appDir()).entryList({QStringLiteral("sent.idx*")}, QDir::Files),
              QStringList{QStringLiteral("sent.idx")});
}

TEST_F(SentIndexTest, DamagedFileIsSetAsideAndStartedAfresh) {
    const QString path = appFile(QStringLiteral("sent.idx"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    SentIndex index(path);
    EXPECT_EQ(index.unannounced(QStringLiteral("ANN"), {{0, 1}}).size(), 1u);
    index.record(QStringLiteral("ANN"), {{0, 1}});
    EXPECT_TRUE(index.unannounced(QStringLiteral("ANN"), {{0, 1}}).empty());
    const QStringList aside =
        QDir(appDir()).entryList({QStringLiteral("sent.idx.unusable-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), 1);
}

// Another program writing to the index: while it lives, it holds the write
// lock past the index's busy wait, so every write of the index fails.
class IndexWriter final {
public:
    explicit IndexWriter(const QString& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        db.setDatabaseName(path);
        m_locked = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~IndexWriter() {
        {
            QSqlDatabase db = QSqlDatabase::database(name(), false);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name());
    }
    Q_DISABLE_COPY_MOVE(IndexWriter)
    bool holdsTheLock() const { return m_locked; }

private:
    static QString name() { return QStringLiteral("sent-index-writer"); }
    bool m_locked = false;
};

// A record that cannot be written (here another writer holds the file past the
// busy wait, as a full disk would refuse it) is reported, yet still counts:
// the mail it stands for is never sent again, and it reaches the file with
// the next write that gets through.
TEST_F(SentIndexTest, UnwritableRecordsStillCountAndAreWrittenLater) {
    const QString path = appFile(QStringLiteral("sent.idx"));
    SentIndex index(path);
    index.record(QStringLiteral("ANN"), {{0, 1}});
    EXPECT_FALSE(index.wasForwarded(QStringLiteral("ANN"), {0, 9}));
    {
        const IndexWriter blocker(path);
        ASSERT_TRUE(blocker.holdsTheLock());
        EXPECT_THROW(index.record(QStringLiteral("ANN"), {{0, 2}}), AppError);
        EXPECT_THROW(index.recordForwarded(QStringLiteral("ANN"), {0, 9}), AppError);
        EXPECT_TRUE(index.unannounced(QStringLiteral("ann"), {{0, 1}, {0, 2}}).empty());
        EXPECT_TRUE(index.wasForwarded(QStringLiteral("ann"), {0, 9}));
    }
    index.record(QStringLiteral("BOB"), {{0, 3}});
    index.recordForwarded(QStringLiteral("BOB"), {0, 10});

    SentIndex restarted(path);
    EXPECT_TRUE(restarted.unannounced(QStringLiteral("ANN"), {{0, 1}, {0, 2}}).empty());
    EXPECT_TRUE(restarted.wasForwarded(QStringLiteral("ANN"), {0, 9}));
    EXPECT_TRUE(restarted.unannounced(QStringLiteral("BOB"), {{0, 3}}).empty());
}

// A program that ends once the file takes writes again leaves them written.
TEST_F(SentIndexTest, UnwrittenRecordsAreWrittenWhenTheProgramEnds) {
    const QString path = appFile(QStringLiteral("sent.idx"));
    {
        SentIndex index(path);
        index.record(QStringLiteral("ANN"), {{0, 1}});
        const IndexWriter blocker(path);
        ASSERT_TRUE(blocker.holdsTheLock());
        EXPECT_THROW(index.record(QStringLiteral("ANN"), {{0, 2}}), AppError);
        EXPECT_THROW(index.recordForwarded(QStringLiteral("ANN"), {0, 9}), AppError);
    }
    SentIndex restarted(path);
    EXPECT_TRUE(restarted.unannounced(QStringLiteral("ANN"), {{0, 2}}).empty());
    EXPECT_TRUE(restarted.wasForwarded(QStringLiteral("ANN"), {0, 9}));
}

} // namespace
} // namespace quillon::test
