// ScanConfs and New_Postings against a live BBS: the activity files read back
// as bytes, the status lines, the failure path and the report mail.

#include "ForwardingFixture.h"

#include "core/SettingsKeys.h"
#include "engine/ActivityScan.h"
#include "server/WildcatLibrary.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillon::test {
namespace {

// Adds the setup that the scan tests share: files planted byte for byte in the application
// directory, and messages posted under chosen numbers. A test then calls ScanConfs directly, or
// goes through scan() when the report mail and the due flag matter as well.
class ActivityScanTest : public ForwardingTest {
protected:
    // Replaces whatever the file held. Without the Text flag the "\r\n" in the bytes is kept as
    // given, and the file is closed when the helper returns, so the scan that follows reads all of
    // it. A failed ASSERT leaves just this helper, not the calling test.
    void writeAppFile(const QString& name, const QByteArray& bytes) {
        QFile file(appFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Posts one message to `conference` whose number is `id`.
    void postNumbered(int conference, int id) {
        {
            // The inner block ends the life of the database handle and the query before
            // removeDatabase runs; Qt complains of a connection still in use if either is alive by
            // then. The connection has a name of its own so that it does not replace the default
            // one.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("bbs-numbering"));
            db.setDatabaseName(QDir(m_bbs.dataDir()).filePath(QStringLiteral("bbs.db")));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            q.prepare(QStringLiteral("UPDATE conferences SET last_id = ? WHERE number = ?"));
            // The next post takes the number after last_id, so one less is stored: for
            // postNumbered(2, 40001) the row gets 40000 and the post returns 40001. An UPDATE that
            // matches no row succeeds too, which is why the returned number is checked below.
            q.addBindValue(id - 1);
            q.addBindValue(conference);
            ASSERT_TRUE(q.exec());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bbs-numbering"));
        ASSERT_EQ(m_bbs.post(conference, QStringLiteral("Sysop"), QStringLiteral("Sysop"),
                             QStringLiteral("news")),
                  id);
    }

    // Read from the engine state at the time of the call, so a test that moves the engine to
    // another address must set Text3 along with the host name setting.
    QString server() const { return m_engine->state().Text3; }

    // The complete status list of a scan that succeeds. The count is of the conferences on the
    // server, not of those that grew: a scan of one conference without growth still says 1.
    QStringList scanLines(int conferences) const {
        return {QStringLiteral("Connected to ") + server(),
                QStringLiteral("Scanning all Conferences for new Mail"),
                QString::number(conferences) + QStringLiteral(" Total Conferences"),
                QStringLiteral("Disconnected from ") + server()};
    }
};

// An empty marks file reads as 0 for both conferences, so the numbers 1 and 3 both count as
// growth.
TEST_F(ActivityScanTest, FirstScanListsEveryConferenceHoldingMessages) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Programming")));
    postNumbered(1, 1);
    postNumbered(2, 3);
    writeAppFile(QStringLiteral("confs.dat"), QByteArray());
    // A line left by earlier work. The exact comparison below fails unless the scan clears the
    // list before it writes its own lines.
    m_window.statusLines << QStringLiteral("from before");

    m_engine->activityScan().ScanConfs();

    EXPECT_EQ(m_window.statusLines, scanLines(2));
    EXPECT_EQ(appFileBytes(QStringLiteral("msgs.tmp")),
              QByteArray("1,General\r\n2,Programming\r\n"));
    // A mark has a space on either side and carries no conference number: its line alone says
    // whose it is, the first line for the first conference and so on. The new marks go through
    // "confs.tmp", which must be gone afterwards.
    EXPECT_EQ(appFileBytes(QStringLiteral("confs.dat")), QByteArray(" 1 \r\n 3 \r\n"));
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("confs.tmp"))));
    EXPECT_TRUE(errorLogText().isEmpty());
}

// A short file reads 0 for the missing lines; a drop is recorded but not
// reported; numbers past 32767 are ordinary numbers.
TEST_F(ActivityScanTest, GrowthIsTheOnlyTestAndNumbersAre32Bit) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("Dropped")));
    ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Busy")));
    ASSERT_TRUE(m_bbs.addConference(3, QStringLiteral("New")));
    postNumbered(1, 12);
    postNumbered(2, 40001);
    postNumbered(3, 1);
    // Against these two lines, conference 1 falls from 900 to 12 and is not listed, conference 2
    // grows from 40000 to 40001 and is, and conference 3 has no line, so it grows from 0 to 1 and
    // is listed too.
    writeAppFile(QStringLiteral("confs.dat"), " 900 \r\n 40000 \r\n");

    m_engine->activityScan().ScanConfs();

    EXPECT_EQ(m_window.statusLines, scanLines(3));
    EXPECT_EQ(appFileBytes(QStringLiteral("msgs.tmp")), QByteArray("2,Busy\r\n3,New\r\n"));
    EXPECT_EQ(appFileBytes(QStringLiteral("confs.dat")), QByteArray(" 12 \r\n 40001 \r\n 1 \r\n"));
}

// Conferences were removed: the extra marks are dropped. Nothing grew, so the
// old list and the other leftovers are gone and no new list is written.
TEST_F(ActivityScanTest, NoGrowthLeavesNoListAndLongMarksFileIsCut) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    postNumbered(1, 5);
    // The first mark equals the current number 5, and equal is not growth. The lines with 9 and 11
    // have no conference left to belong to.
    writeAppFile(QStringLiteral("confs.dat"), " 5 \r\n 9 \r\n 11 \r\n");
    writeAppFile(QStringLiteral("msgs.tmp"), "1,General\r\n");
    writeAppFile(QStringLiteral("confs.tmp"), " 3 \r\n");
    writeAppFile(QStringLiteral("tmp.tmp"), "x");
    // The one planted file that must survive, to show that clearing the leftovers does not empty
    // the directory.
    writeAppFile(QStringLiteral("keep.txt"), "x");

    m_engine->activityScan().ScanConfs();

    EXPECT_EQ(m_window.statusLines, scanLines(1));
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("msgs.tmp"))));
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("tmp.tmp"))));
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("confs.tmp"))));
    EXPECT_TRUE(QFile::exists(appFile(QStringLiteral("keep.txt"))));
    EXPECT_EQ(appFileBytes(QStringLiteral("confs.dat")), QByteArray(" 5 \r\n"));
    EXPECT_TRUE(errorLogText().isEmpty());
}

// A failed connection is an outcome of its own: one status line, no error log record, and the
// marks as they were, so growth in the meantime is still found later.
TEST_F(ActivityScanTest, UnreachableServerChangesNothing) {
    UnservedPort port(UnservedPort::RefusesConnections);
    ASSERT_TRUE(port.isValid());
    setSetting(QString(Settings::Key::WChostname), port.address());
    m_engine->state().Text3 = port.address();
    writeAppFile(QStringLiteral("confs.dat"), " 3 \r\n");

    m_engine->activityScan().ScanConfs();

    EXPECT_EQ(m_window.statusLines,
              QStringList{QStringLiteral("Could not Connect to ") + port.address()});
    EXPECT_EQ(appFileBytes(QStringLiteral("confs.dat")), QByteArray(" 3 \r\n"));
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("msgs.tmp"))));
    EXPECT_TRUE(errorLogText().isEmpty());
}

// "confs.tmp" cannot be written: one status line, one log record, the marks
// untouched, and the server context logged out and released.
TEST_F(ActivityScanTest, FailurePathReportsKeepsMarksAndReleasesTheServer) {
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    postNumbered(1, 2);
    writeAppFile(QStringLiteral("confs.dat"), " 1 \r\n");
    // A directory cannot be opened as a file for writing, whatever rights the test runs with, and
    // removing leftover files does not take it away. That makes the failure certain.
    ASSERT_TRUE(QDir(appDir()).mkdir(QStringLiteral("confs.tmp")));
    recordCalls();

    m_engine->activityScan().ScanConfs();

    // The failure line stands where "Disconnected from" would be; the three lines before it are
    // those of an ordinary scan.
    ASSERT_EQ(m_window.statusLines.size(), 4);
    EXPECT_EQ(m_window.statusLines.mid(0, 3), scanLines(1).mid(0, 3));
    const QString failure = m_window.statusLines[3];
    EXPECT_TRUE(failure.startsWith(QLatin1String("Error Scanning Conferences:  ")));
    // The prefix is 29 characters long, counting the two spaces after the colon, so position 29 is
    // where the reason starts. A third space there would mean that the prefix had changed.
    EXPECT_NE(failure.mid(29, 1), QStringLiteral(" ")) << failure.toStdString();
    // The log repeats the reason from the status line, but with one space after the colon.
    // Comparing the whole log also proves that there is a single record.
    EXPECT_EQ(errorLogText(), QStringLiteral("- ERROR Scanning Conferences: ") + failure.mid(29) +
                                  QStringLiteral(" Error: 75 Path/File access error: ") +
                                  appFile(QStringLiteral("confs.tmp")) + QStringLiteral("\r\n"));
    EXPECT_EQ(appFileBytes(QStringLiteral("confs.dat")), QByteArray(" 1 \r\n"));
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("msgs.tmp"))));
    // The size is asserted first because the last two calls are cut out by position. What was
    // called earlier is left open; the order of these two is not, since the logout must come
    // before its context is deleted.
    ASSERT_GE(m_calls.size(), 2);
    EXPECT_EQ(
        m_calls.mid(m_calls.size() - 2),
        (QStringList{QStringLiteral("LogoutUser"), QStringLiteral("WildcatServerDeleteContext")}));
}

// The server lost while the marks are read: the failure path, "confs.dat" as
// it was, no list to report from; the next activity scan reports the growth.
TEST_F(ActivityScanTest, ServerLostWhileReadingTheMarks) {
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(m_bbs.addConference(k, QStringLiteral("Conference %1").arg(k)));
        postNumbered(k, 2);
    }
    writeAppFile(QStringLiteral("confs.dat"), " 1 \r\n 1 \r\n 1 \r\n");
    // Killing the server from inside a library call puts the loss in the middle of the reading,
    // without any timing. The log must name the same call, which shows that the scan failed there
    // and not while connecting.
    onLibraryCall(
        QStringLiteral("GetHighMessageNumber"), [this] { m_bbs.kill(); }, 2);

    EXPECT_FALSE(m_engine->activityScan().ScanConfs());

    ASSERT_EQ(m_window.statusLines.size(), 4);
    EXPECT_TRUE(m_window.statusLines[3].startsWith(QLatin1String("Error Scanning Conferences:  ")));
    EXPECT_TRUE(errorLogText().startsWith(QStringLiteral("- ERROR Scanning Conferences: ")));
    EXPECT_TRUE(errorLogText().contains(QStringLiteral("GetHighMessageNumber")))
        << errorLogText().toStdString();
    EXPECT_EQ(appFileBytes(QStringLiteral("confs.dat")), QByteArray(" 1 \r\n 1 \r\n 1 \r\n"));
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("msgs.tmp"))));

    // The hook must be gone before the second scan, or it could kill the restarted server as well.
    WildcatLibrary::shared().setCallObserver(nullptr);
    ASSERT_TRUE(m_bbs.start()) << m_bbs.error().toStdString();
    // The address is asked for again after the restart, so the test does not rely on the server
    // coming back at the old one.
    setSetting(QString(Settings::Key::WChostname), m_bbs.address());
    m_engine->state().Text3 = m_bbs.address().toUpper();
    EXPECT_TRUE(m_engine->activityScan().ScanConfs());
    // The marks still say 1 for the three conferences, so the number 2 is growth in each of them,
    // including any that was read before the server went away.
    EXPECT_EQ(appFileBytes(QStringLiteral("msgs.tmp")),
              QByteArray("1,Conference 1\r\n2,Conference 2\r\n3,Conference 3\r\n"));
    EXPECT_EQ(appFileBytes(QStringLiteral("confs.dat")), QByteArray(" 2 \r\n 2 \r\n 2 \r\n"));
}

// "msgs.tmp" cannot be written: the marks do not advance, no watcher hears of
// a part of the growth, and the next scan, with the activity scan still due,
// reports it.
TEST_F(ActivityScanTest, UnwritableListKeepsTheMarksAndTheNextScanReports) {
    setSetting(QString(Settings::Key::UseMail), QStringLiteral("0"));
    setSetting(QString(Settings::Key::ScanForActivity), QStringLiteral("1"));
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Programming")));
    postNumbered(1, 3);
    postNumbered(2, 5);
    addSubscriber({.name = QStringLiteral("Ann Lee"),
                   .email = QStringLiteral("ann@example.org"),
                   .scanForNewmail = QStringLiteral("Yes"),
                   .conferences = {QStringLiteral("1"), QStringLiteral("2")}});
    writeAppFile(QStringLiteral("confs.dat"), " 1 \r\n 1 \r\n");
    // A directory in the place of the list, so that writing the list fails while the marks
    // themselves could still be written.
    ASSERT_TRUE(QDir(appDir()).mkdir(QStringLiteral("msgs.tmp")));

    // A failed activity scan does not fail the scan around it. The flag left at True16 is what
    // brings the activity scan back in the next one.
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_TRUE(errorLogText().startsWith(QStringLiteral("- ERROR Scanning Conferences: ")));
    EXPECT_EQ(appFileBytes(QStringLiteral("confs.dat")), QByteArray(" 1 \r\n 1 \r\n"));
    EXPECT_TRUE(m_sink->mails().isEmpty());
    EXPECT_EQ(m_engine->state().ActivityScanDue, True16);

    ASSERT_TRUE(QDir(appDir()).rmdir(QStringLiteral("msgs.tmp")));
    EXPECT_EQ(scan(), ScanOutcome::Completed);
    EXPECT_EQ(appFileBytes(QStringLiteral("confs.dat")), QByteArray(" 3 \r\n 5 \r\n"));
    const auto mails = m_sink->mails();
    // The sink keeps the mails of both scans, so a count of one also confirms that the first scan
    // sent none.
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Subject")),
              QStringList{QStringLiteral("New Postings in Forums!")});
    // The list has "\r\n" on disk, while the body read from the sink has "\n".
    EXPECT_TRUE(mails[0].body.endsWith(QStringLiteral("\n\n1,General\n2,Programming\n")))
        << mails[0].body.toStdString();
    EXPECT_EQ(m_engine->state().ActivityScanDue, False16);
}

// Only a subscriber who asked for reports ("Scan for New Mail") gets one,
// whatever conferences the record names.
TEST_F(ActivityScanTest, OnlyASubscriberWhoAskedGetsAReport) {
    setSetting(QString(Settings::Key::UseMail), QStringLiteral("0"));
    setSetting(QString(Settings::Key::ScanForActivity), QStringLiteral("1"));
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    postNumbered(1, 2);
    writeAppFile(QStringLiteral("confs.dat"), " 1 \r\n");
    const QStringList general{QStringLiteral("1")};
    addSubscriber({.name = QStringLiteral("Ann Lee"),
                   .email = QStringLiteral("ann@example.org"),
                   .scanForNewmail = QStringLiteral("Yes"),
                   .conferences = general});
    // Differs from the subscriber above in name, address and the answer to the scan question, but
    // watches the same conference, so the answer is what decides.
    addSubscriber({.name = QStringLiteral("Bob Ray"),
                   .email = QStringLiteral("bob@example.org"),
                   .scanForNewmail = QStringLiteral("No"),
                   .conferences = general});

    EXPECT_EQ(scan(), ScanOutcome::Completed);

    // Recipients are gathered over all mails, so a report to the wrong person fails the comparison
    // even if it went out in a mail of its own.
    QStringList recipients;
    for (const auto& mail : m_sink->mails())
        recipients += mail.recipients;
    EXPECT_EQ(recipients, QStringList{QStringLiteral("ann@example.org")});
}

// The scan fails after the list of grown conferences is written (the marks
// cannot be replaced): the marks stay, and no list is left for the
// subscribers of this scan to be told of growth the marks do not show.
TEST_F(ActivityScanTest, AScanFailedAfterWritingTheListLeavesNoneBehind) {
    setSetting(QString(Settings::Key::UseMail), QStringLiteral("0"));
    setSetting(QString(Settings::Key::ScanForActivity), QStringLiteral("1"));
    ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    postNumbered(1, 3);
    addSubscriber({.name = QStringLiteral("Ann Lee"),
                   .email = QStringLiteral("ann@example.org"),
                   .scanForNewmail = QStringLiteral("Yes"),
                   .conferences = {QStringLiteral("1")}});
    writeAppFile(QStringLiteral("confs.dat"), " 1 \r\n");
    // Once the marks are read, a directory takes the place of "confs.dat".
    onLibraryCall(QStringLiteral("vbGetConfDesc"), [this] {
        // The file has to go first, since a directory cannot be made under a name in use. Renaming
        // a file onto a directory then fails, which puts the failure after the list has been
        // written.
        ASSERT_TRUE(QFile::remove(appFile(QStringLiteral("confs.dat"))));
        ASSERT_TRUE(QDir(appDir()).mkdir(QStringLiteral("confs.dat")));
    });

    EXPECT_EQ(scan(), ScanOutcome::Completed);

    EXPECT_TRUE(errorLogText().startsWith(QStringLiteral("- ERROR Scanning Conferences: ")))
        << errorLogText().toStdString();
    // The list was complete by then, but leaving it would report the growth from 1 to 3 now and
    // again after the next scan.
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("msgs.tmp"))));
    EXPECT_TRUE(m_sink->mails().isEmpty());
    EXPECT_EQ(m_engine->state().ActivityScanDue, True16);
}

// Hands New_Postings a ready list, so the report mail is tested without a conference scan before
// it.
class ActivityReportTest : public ForwardingTest {
protected:
    // The same conference twice, to show that the list goes into the mail as it is, with repeated
    // lines kept.
    const QString ActivityList = QStringLiteral("7,Programming\r\n7,Programming\r\n");

    void SetUp() override {
        ForwardingTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be
        // checked here before the subscriber is set.
        if (HasFatalFailure())
            return;
        setSubscriber(QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"), QString());
    }
};

TEST_F(ActivityReportTest, ReportMailAsTheSinkReceivedIt) {
    m_engine->activityScan().New_Postings(m_subscriber, ActivityList);

    EXPECT_EQ(m_window.statusLines, QStringList{QStringLiteral("- Mail Sent! -")});
    const auto mails = m_sink->mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("ann@example.org")});
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Subject")),
              QStringList{QStringLiteral("New Postings in Forums!")});
    // value(0) gives an empty string when the header is missing, so the test fails there instead
    // of reading past the end of the list.
    EXPECT_TRUE(mails[0]
                    .headerValues(QStringLiteral("From"))
                    .value(0)
                    .contains(QLatin1String("Quillon Utils")));
    EXPECT_EQ(mails[0].headerValues(QStringLiteral("Reply-To")),
              QStringList{QStringLiteral("sysop@example.org")});
    EXPECT_EQ(mails[0].body, QStringLiteral("There have been new postings in the Forums listed "
                                            "below:\n\n7,Programming\n7,Programming\n"));
    // The statistic counts mails, not lines: two lines in the list make 1.
    EXPECT_EQ(stat(QString(Settings::Key::Activity)), QStringLiteral("1"));
}

// Only reports that went out are counted.
TEST_F(ActivityReportTest, FailedReportIsNotCounted) {
    UnservedPort port(UnservedPort::RefusesConnections);
    ASSERT_TRUE(port.isValid());
    // The port changes after the fixture is set up, so nothing but the connection to the mail
    // server fails.
    setSetting(QString(Settings::Key::MailPort), QString::number(port.port()));

    m_engine->activityScan().New_Postings(m_subscriber, ActivityList);

    EXPECT_TRUE(m_window.statusLines.contains(QStringLiteral("ConnectToSMTPServer method error")));
    EXPECT_EQ(stat(QString(Settings::Key::Activity)), QStringLiteral("0"));
}

} // namespace
} // namespace quillon::test
