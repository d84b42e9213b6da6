// The outbox against a live bbsd and real mail servers: each kind of mail kept
// through a mail server's outage and delivered once when it is back; a relay
// that refuses the program's own setup, a mail that waited too long, a
// notification replaced by a newer one, and a stop that cut a mail short
// after its text had left.

#include "EngineFixture.h"

#include "ScriptedSmtpServer.h"

#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "engine/ActivityScan.h"
#include "engine/OutboxDelivery.h"
#include "engine/ScanScheduler.h"
#include "store/DeliveryQuery.h"
#include "store/Outbox.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>

#include <optional>

namespace quillon::test {
namespace {

using namespace std::chrono_literals;

const QString Notify = QStringLiteral("Quillon Notify");

class OutboxTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure())
            return;
        addNotifyAccount();
        setSetting(QString(Settings::Key::UseMail), QStringLiteral("1"));
    }

    void TearDown() override {
        Clock::setCurrent(nullptr);
        EngineTest::TearDown();
    }

    // The mail server goes away: its port refuses connections until `serveAgain`.
    void stopMailServer() {
        m_away.emplace(UnservedPort::RefusesConnections);
        ASSERT_TRUE(m_away->isValid());
        setMailPort(m_away->port());
    }
    // The mail server is back on the port it was away from.
    void serveAgain() {
        const quint16 port = m_away->port();
        m_away.reset();
        SmtpSink::Options options;
        options.port = port;
        m_sink = std::make_unique<SmtpSink>(options);
        ASSERT_TRUE(m_sink->isRunning()) << m_sink->startupProblem().toStdString();
    }

    std::vector<DeliveryEntry> ledger(std::optional<DeliveryOutcome> outcome = std::nullopt) {
        DeliveryFilter filter;
        filter.outcome = outcome;
        return DeliveryQuery(deliveryLedgerPath()).entries(filter);
    }
    std::vector<OutboxMail> waiting() { return Outbox(outboxPath(), Outbox::Mode::Read).waiting(); }
    void makeAllDue() { Outbox(outboxPath(), Outbox::Mode::Write).makeAllDue(); }

    QStringList logLinesWith(const QString& text) const {
        return errorLogText().split(QStringLiteral("\r\n")).filter(text);
    }

    // Recipients of the sink's mails, one entry per mail, sorted.
    QStringList delivered() const {
        QStringList recipients;
        for (const StoredMail& mail : m_sink->mails())
            recipients.append(mail.recipients.join(QLatin1Char(',')));
        recipients.sort();
        return recipients;
    }

    static QString messageIdOf(const QByteArray& data) {
        static const QRegularExpression id(QStringLiteral("Message-ID: (<[^>\r\n]+>)"),
                                           QRegularExpression::CaseInsensitiveOption);
        return id.match(QString::fromLatin1(data)).captured(1);
    }

    std::optional<UnservedPort> m_away;
};

class ClockAt final : public Clock {
public:
    explicit ClockAt(QDateTime time) : m_time(std::move(time)) {}
    QDateTime now() const override { return m_time; }

private:
    QDateTime m_time;
};

// One scan with the mail server away decides a welcome, an update and a
// forwarding confirmation, a notification and a pager alert; none is lost.
// The scan after, with the server back, delivers each exactly once (the
// notification as the newer decision that replaced the waiting one), and a
// third scan sends nothing more.
TEST_F(OutboxTest, EachKindOfMailLostForNowIsDeliveredOnceWhenTheServerIsBack) {
    ASSERT_GT(m_bbs.addUser(QStringLiteral("Ann Lee"), QStringLiteral("LETMEIN")), 0);
    addSubscriber({.name = QStringLiteral("Bob Ray")});
    addSubscriber({.name = QStringLiteral("Cat Fox")});
    addSubscriber({.name = QStringLiteral("Dan Oak")});
    addSubscriber(
        {.name = QStringLiteral("Sysop"), .password = QStringLiteral("SYSOP"), .onServer = false});
    setSetting(QString(Settings::Key::Pager), QStringLiteral("1"));
    setSetting(QString(Settings::Key::PgSubject), QStringLiteral("HIT ME!!"));
    setSetting(QString(Settings::Key::PgEmail), QStringLiteral("pager@example.org"));
    setSetting(QString(Settings::Key::SysopName), QStringLiteral("Sysop"));
    const auto post = [this](const QString& from, const QString& to, const QString& subject,
                             const QString& text) {
        ASSERT_GT(m_bbs.post(0, from, to, subject, text), 0) << m_bbs.error().toStdString();
    };
    post(QStringLiteral("Ann Lee"), Notify, QStringLiteral("ann@example.org"),
         QStringLiteral("letmein"));
    post(QStringLiteral("Bob Ray"), Notify, QStringLiteral("UPDATE"),
         QStringLiteral("bob@new.example"));
    post(QStringLiteral("Cat Fox"), Notify, QStringLiteral("FORWARD"),
         QStringLiteral("cat@fwd.example"));
    post(QStringLiteral("Bob Ray"), QStringLiteral("Dan Oak"), QStringLiteral("Hi"),
         QStringLiteral("hello"));
    post(QStringLiteral("Bob Ray"), QStringLiteral("Sysop"), QStringLiteral("HIT ME!! now"),
         QStringLiteral("server down"));

    stopMailServer();
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    const std::vector<OutboxMail> kept = waiting();
    EXPECT_EQ(kept.size(), 5u);
    EXPECT_TRUE(ledger(DeliveryOutcome::Sent).empty());
    // One line per cause for the scan, naming the relay and why.
    const QStringList waits = logLinesWith(QStringLiteral("MAIL WAITS IN THE OUTBOX"));
    ASSERT_EQ(waits.size(), 1) << errorLogText().toStdString();
    EXPECT_TRUE(waits[0].contains(QStringLiteral("Connection refused (relay 127.0.0.1:")))
        << waits[0].toStdString();

    serveAgain();
    makeAllDue();
    ASSERT_EQ(scan(), ScanOutcome::Completed);
    const QStringList expected = {
        QStringLiteral("ann@example.org"), QStringLiteral("bob@new.example"),
        QStringLiteral("cat@fwd.example"), QStringLiteral("danoak@example.org"),
        QStringLiteral("pager@example.org")};
    QStringList got = delivered();
    for (QString& r : got)
        r = r.toLower();
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(waiting().empty());
    EXPECT_EQ(ledger(DeliveryOutcome::Superseded).size(), 1u);
    EXPECT_EQ(ledger(DeliveryOutcome::Sent).size(), 5u);

    makeAllDue();
    scan();
    EXPECT_EQ(m_sink->mails().size(), 5);
}

// The activity report, decided by a scan of the conferences whose marks move
// on at once, is kept through the outage too.
TEST_F(OutboxTest, AnActivityReportWaitsAndIsDeliveredLater) {
    addSubscriber({.name = QStringLiteral("Eve Ash")});
    openTable();
    stopMailServer();
    SubscriberRecord eve = subscriberRows().value(0);
    m_engine->activityScan().New_Postings(eve, QStringLiteral("General: 3\r\n"));
    EXPECT_EQ(stat(QStringLiteral("Activity")), QStringLiteral("0"));
    ASSERT_EQ(waiting().size(), 1u);
    EXPECT_EQ(waiting()[0].kind, DeliveryKind::ActivityReport);

    serveAgain();
    makeAllDue();
    m_engine->outbox().retryDue();
    ASSERT_EQ(m_sink->mails().size(), 1);
    EXPECT_EQ(m_sink->mails()[0].headerValues(QStringLiteral("Subject")).value(0),
              QStringLiteral("New Postings in Forums!"));
    EXPECT_EQ(stat(QStringLiteral("Activity")), QStringLiteral("1"));
    EXPECT_TRUE(waiting().empty());
}

// A relay that refuses the program itself (it wants a login, it does not
// relay for this client) is no verdict on the subscriber: the notification
// waits, the error log says ATTENTION once for the scan however many mails
// meet it, and the scan after the operator mended the setting delivers it.
TEST_F(OutboxTest, ARefusalOfTheOperatorsSetupKeepsTheMailWaiting) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    addSubscriber({.name = QStringLiteral("Bob Ray")});
    ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"), QStringLiteral("a"),
                         QStringLiteral("x")),
              0);
    ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Bob Ray"), QStringLiteral("b"),
                         QStringLiteral("x")),
              0);
    {
        ScriptedSmtpServer relay(ScriptedSmtpServer::Script().on(
            "RCPT", "554 5.7.1 <x@example.org>: Relay access denied\r\n"));
        setMailPort(relay.port());
        scan();
    }
    EXPECT_TRUE(ledger(DeliveryOutcome::RefusedPermanent).empty());
    EXPECT_EQ(waiting().size(), 2u);
    const QStringList attention = logLinesWith(QStringLiteral("ATTENTION"));
    ASSERT_EQ(attention.size(), 1) << errorLogText().toStdString();
    EXPECT_TRUE(attention[0].contains(QStringLiteral("Relay access denied")));
    EXPECT_TRUE(attention[0].contains(QStringLiteral("127.0.0.1:")));

    setMailPort(m_sink->port());
    scan();
    EXPECT_EQ(m_sink->mails().size(), 2);
    EXPECT_TRUE(waiting().empty());
}

// What an operator can act on reaches QNError.log, with the most specific
// reason known and the relay named: the server's final answer to AUTH, and
// the client's own words about a certificate it cannot trust (the server's
// last line, "220 ... Ready to start TLS", says nothing of it).
TEST_F(OutboxTest, ARelayThatRefusesTheLoginOrTheCertificateIsNamedInTheErrorLog) {
    test::TestCertificate certificate;
    ASSERT_TRUE(certificate.ok);
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    const struct {
        const char* name;
        bool trusted;
        QString logHolds;
        QString reasonHolds;
    } cases[] = {
        {"wrong password", true, QStringLiteral("ATTENTION"), QStringLiteral("535 5.7.8")},
        {"untrusted certificate", false, QStringLiteral("MAIL WAITS IN THE OUTBOX"),
         QStringLiteral("TLS failed")},
    };
    int message = 0;
    for (const auto& c : cases) {
        SmtpSink::Options options;
        options.mode = QStringLiteral("starttls");
        options.certificatePath = certificate.certificatePath;
        options.keyPath = certificate.keyPath;
        options.authUser = QStringLiteral("relay-user");
        options.authPassword = QStringLiteral("right");
        SmtpSink relay(options);
        ASSERT_TRUE(relay.isRunning()) << relay.startupProblem().toStdString();
        QSslConfiguration tls = SmtpClient::defaultTlsConfiguration();
        if (c.trusted)
            tls.setCaCertificates(QSslCertificate::fromPath(certificate.certificatePath));
        m_smtp->setTlsConfiguration(tls);
        setSetting(QString(Settings::Key::MailHost), QStringLiteral("localhost"));
        setSetting(QString(Settings::Key::MailSecurity), QStringLiteral("starttls"));
        setSetting(QString(Settings::Key::MailUser), QStringLiteral("relay-user"));
        setSetting(QString(Settings::Key::MailAuthPass), QStringLiteral("wrong"));
        setMailPort(relay.port());
        ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"),
                             QStringLiteral("m%1").arg(++message), QStringLiteral("x")),
                  0);
        scan();

        const QStringList lines = logLinesWith(c.logHolds);
        ASSERT_EQ(lines.size(), 1) << c.name << errorLogText().toStdString();
        EXPECT_TRUE(lines[0].contains(c.reasonHolds)) << c.name << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("(relay localhost:%1)").arg(relay.port())))
            << c.name << lines[0].toStdString();
        EXPECT_FALSE(lines[0].contains(QStringLiteral("wrong"))) << c.name;
        const auto failed = ledger(DeliveryOutcome::FailedTransient);
        ASSERT_FALSE(failed.empty()) << c.name;
        EXPECT_TRUE(failed.front().reason.contains(c.reasonHolds))
            << c.name << failed.front().reason.toStdString();
        EXPECT_EQ(waiting().size(), 1u) << c.name;
        QFile::remove(appFile(QStringLiteral("QNError.log")));
    }
}

// A mail older than Setup/OutboxHours is given up: recorded "expired" with
// its last reason, one error-log line, and gone from the outbox.
TEST_F(OutboxTest, AMailThatWaitedTooLongExpires) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    setSetting(QString(Settings::Key::OutboxHours), QStringLiteral("2"));
    ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"), QStringLiteral("a"),
                         QStringLiteral("x")),
              0);
    stopMailServer();
    scan();
    ASSERT_EQ(waiting().size(), 1u);

    const ClockAt later(QDateTime::currentDateTime().addSecs(2 * 3600 + 60));
    Clock::setCurrent(&later);
    serveAgain();
    m_engine->outbox().retryDue();
    EXPECT_TRUE(m_sink->mails().isEmpty());
    EXPECT_TRUE(waiting().empty());
    const auto expired = ledger(DeliveryOutcome::Expired);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_TRUE(expired[0].reason.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << expired[0].reason.toStdString();
    EXPECT_EQ(logLinesWith(QStringLiteral("EXPIRED")).size(), 1);
}

// A subscriber has at most one notification waiting: the unread set of a
// later scan replaces it, and only the newest is ever sent.
TEST_F(OutboxTest, ANewerNotificationReplacesTheWaitingOne) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    const auto postToAnn = [this] {
        ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"),
                             QStringLiteral("a"), QStringLiteral("x")),
                  0);
    };
    postToAnn();
    stopMailServer();
    scan();
    postToAnn();
    scan();
    const std::vector<OutboxMail> kept = waiting();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].messages.size(), 2u);
    const auto superseded = ledger(DeliveryOutcome::Superseded);
    ASSERT_EQ(superseded.size(), 1u);
    EXPECT_EQ(superseded[0].messages.size(), 1u);

    serveAgain();
    makeAllDue();
    m_engine->outbox().retryDue();
    ASSERT_EQ(m_sink->mails().size(), 1);
    EXPECT_TRUE(m_sink->mails()[0].body.contains(QStringLiteral("Number of Messages: 2")));
    // Told once: the next scan finds the set announced.
    scan();
    EXPECT_EQ(m_sink->mails().size(), 1);
}

// A stop while the server sits on the end of the data ends the mail within
// the grace of a few seconds; the mail is kept "uncertain" and sent once more
// at the next start with the same Message-ID and Date.
TEST_F(OutboxTest, AStopAfterTheTextLeftKeepsTheMailUncertainAndSendsItOnceMore) {
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    ASSERT_GT(m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Lee"), QStringLiteral("a"),
                         QStringLiteral("x")),
              0);
    ScriptedSmtpServer stalling(
        ScriptedSmtpServer::Script().after(ScriptedSmtpServer::EndOfData, 10min));
    setMailPort(stalling.port());
    bool asked = false;
    QElapsedTimer sinceStop;
    m_window.onProcessEvents = [&] {
        if (!asked && stalling.wire().contains("\r\n.\r\n")) {
            asked = true;
            sinceStop.start();
            m_engine->requestStop();
        }
    };
    scan();
    m_window.onProcessEvents = {};
    ASSERT_TRUE(asked);
    EXPECT_LT(sinceStop.elapsed(), 15000);
    const std::vector<OutboxMail> kept = waiting();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].uncertain);
    EXPECT_EQ(ledger(DeliveryOutcome::Uncertain).size(), 1u);
    const QString firstId = messageIdOf(stalling.lastData());
    ASSERT_FALSE(firstId.isEmpty());

    restartEngine();
    setMailPort(m_sink->port());
    m_engine->outbox().retryDue();
    ASSERT_EQ(m_sink->mails().size(), 1);
    EXPECT_EQ(m_sink->mails()[0].headerValues(QStringLiteral("Message-ID")).value(0), firstId);
    EXPECT_TRUE(waiting().empty());
}

// An outbox that cannot be opened (here a directory in its place) never
// stops a mail: each mail gets its one try, as before there was an outbox,
// and the error log says why nothing is kept, once per scan.
TEST_F(OutboxTest, AnOutboxThatCannotBeWrittenCostsNoMail) {
    ASSERT_TRUE(QDir().mkpath(outboxPath()));
    addSubscriber({.name = QStringLiteral("Ann Lee")});
    addSubscriber({.name = QStringLiteral("Bob Ray")});
    for (const QString& name : {QStringLiteral("Ann Lee"), QStringLiteral("Bob Ray")}) {
        ASSERT_GT(
            m_bbs.post(0, QStringLiteral("Sysop"), name, QStringLiteral("a"), QStringLiteral("x")),
            0);
    }
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(m_sink->mails().size(), 2);
    EXPECT_EQ(ledger(DeliveryOutcome::Sent).size(), 2u);
    EXPECT_EQ(logLinesWith(QStringLiteral("Outbox error")).size(), 1)
        << errorLogText().toStdString();
}

// The back-off doubles from one scan interval and stops at four hours.
TEST(OutboxBackOff, DoublesFromOneIntervalUpToFourHours) {
    const struct {
        int tries;
        std::chrono::milliseconds wait;
    } cases[] = {{1, 15min}, {2, 30min}, {3, 60min}, {4, 120min}, {5, 240min}, {12, 240min}};
    for (const auto& c : cases)
        EXPECT_EQ(OutboxDelivery::backOff(15min, c.tries), c.wait) << c.tries;
}

} // namespace
} // namespace quillon::test
