/*
 * Checks the error log byte by byte on disk, together with the texts that go into it. The log
 * tests append through ErrorLog in the fixture's directory and read the files back: QNError.log is
 * the current log, and a higher number after the name means an older one. A test that needs quick
 * rotation gives the constructor a small size in bytes; otherwise the size comes from a setting.
 * The record tests compare the builders' text without any log, and the last test sends the
 * builders' output through the log as well.
 */
#include "TestEnvironment.h"

#include "LineText.h"

#include "core/ErrorLog.h"
#include "core/ErrorRecords.h"
#include "core/StatusTexts.h"

#include "core/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/wait.h>
#include <unistd.h>

using namespace quillon;
using namespace Qt::StringLiterals;

namespace {

class ErrorLogTest : public test::TestEnvironment {
protected:
    // A file that cannot be opened gives a marker text, so a failed comparison tells a missing log
    // from an empty one.
    QByteArray bytesOf(const QString& name) const {
        QFile file(appFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    void writeBytes(const QString& name, const QByteArray& bytes) const {
        // WriteOnly truncates, so the file holds exactly these bytes whatever was there before.
        QFile file(appFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The logs from the oldest to the current one, end to end, and how many there are.
    std::pair<QByteArray, int> allLogs() const {
        QByteArray all;
        int count = 0;
        // Starts above the number of logs that may be kept, so one that was moved on too far is
        // found and fails the check below. Zero stands for the current log, and gaps in the
        // numbering are skipped.
        for (int n = 9; n >= 0; --n) {
            const QString name = n ? u"QNError.log.%1"_s.arg(n) : u"QNError.log"_s;
            if (!QFile::exists(appFile(name)))
                continue;
            EXPECT_LE(n, ErrorLog::KeptOlderLogs);
            all += bytesOf(name);
            ++count;
        }
        return {all, count};
    }
};

// The bytes the log should hold for records first to last, both included. The number is padded to
// three digits as in the appended lines: "record 001" with its line end makes 12 bytes.
QByteArray numberedRecords(int first, int last, const char* prefix = "record ") {
    QByteArray bytes;
    for (int n = first; n <= last; ++n)
        bytes += prefix + QByteArray::number(n).rightJustified(3, '0') + "\r\n";
    return bytes;
}

TEST_F(ErrorLogTest, AppendsEachLineWithCrLfAndRecreatesADeletedLog) {
    ErrorLog log;
    EXPECT_EQ(log.filePath(), appFile(QStringLiteral("QNError.log")));
    EXPECT_TRUE(log.append(QStringLiteral("first")));
    EXPECT_TRUE(log.append(QStringList{QStringLiteral("second"), QStringLiteral("third é")}));
    EXPECT_EQ(errorLogText(), QStringLiteral("first\r\nsecond\r\nthird é\r\n"));

    // The same log object has to find the file by name again. A descriptor kept open since the
    // earlier appends would, on POSIX systems, write into the removed file, and the new line would
    // be lost.
    ASSERT_TRUE(QFile::remove(log.filePath()));
    EXPECT_TRUE(log.append(QStringLiteral("again")));
    EXPECT_EQ(errorLogText(), QStringLiteral("again\r\n"));
}

TEST_F(ErrorLogTest, AnUnwritableLogLosesTheRecordWithoutThrowing) {
    // A directory in the log's place cannot be opened for appending, even by root.
    ASSERT_TRUE(QDir(appDir()).mkdir(QStringLiteral("QNError.log")));
    ErrorLog log;
    EXPECT_NO_THROW(EXPECT_FALSE(log.append(QStringLiteral("lost"))));

    ErrorLog missingDirectory(appDir() + QStringLiteral("/no/such/dir"));
    EXPECT_NO_THROW(EXPECT_FALSE(missingDirectory.append(QStringLiteral("lost"))));
}

// Each record is 12 bytes, so a 100-byte log holds eight of them.
TEST_F(ErrorLogTest, AFullLogMovesToAnOlderNameAndEveryRecordIsKeptInOrder) {
    // Eight records take 96 bytes and a ninth would make 108, so the log moves on before the ninth
    // is written. Forty records therefore fill five logs, with 1 to 8 in the oldest and 33 to 40
    // in the current one.
    const ErrorLog log(appDir(), 100);
    for (int n = 1; n <= 40; ++n)
        ASSERT_TRUE(log.append(u"record %1"_s.arg(n, 3, 10, QLatin1Char('0'))));
    EXPECT_EQ(allLogs(), std::make_pair(numberedRecords(1, 40), 5));
    EXPECT_EQ(bytesOf(u"QNError.log.4"_s), numberedRecords(1, 8));
    EXPECT_EQ(bytesOf(u"QNError.log"_s), numberedRecords(33, 40));

    // Past five older logs the oldest goes, and only whole logs go.
    for (int n = 41; n <= 70; ++n)
        ASSERT_TRUE(log.append(u"record %1"_s.arg(n, 3, 10, QLatin1Char('0'))));
    // Records 1 to 64 filled eight logs and 65 to 70 are in the current one. Five older logs are
    // kept, holding 25 to 64, so the three with records 1 to 24 are gone.
    EXPECT_EQ(allLogs(), std::make_pair(numberedRecords(25, 70), 6));

    // A record longer than the size still gets a log of its own.
    const QString longLine(300, u'x');
    // The current log has only 72 bytes but no room for 302 more, so it moves on first. The long
    // record is neither cut nor split.
    ASSERT_TRUE(log.append(longLine));
    EXPECT_EQ(bytesOf(u"QNError.log"_s), longLine.toLatin1() + "\r\n");
    EXPECT_EQ(bytesOf(u"QNError.log.1"_s), numberedRecords(65, 70));
}

TEST_F(ErrorLogTest, TheSizeComesFromTheSettingInMebibytes) {
    // Four bytes short of 1 MiB. The three appends below add three bytes each and end five bytes
    // past it, so the log would have rotated had any of the bad values been taken as 1 MiB.
    const QByteArray nearlyFull(1024 * 1024 - 4, 'o');
    writeBytes(u"QNError.log"_s, nearlyFull);
    SettingsStore settings(nullptr);
    // Not a size: the default of 10 MiB.
    for (const char* value : {"junk", "0", "-1"}) {
        settings.WriteSetting(u"Setup"_s, u"ErrorLogMaxMiB"_s, QString::fromLatin1(value));
        ASSERT_TRUE(ErrorLog().append(u"a"_s));
    }
    EXPECT_EQ(bytesOf(u"QNError.log"_s), nearlyFull + "a\r\na\r\na\r\n");
    EXPECT_FALSE(QFile::exists(appFile(u"QNError.log.1"_s)));

    settings.WriteSetting(u"Setup"_s, u"ErrorLogMaxMiB"_s, u"1"_s);
    // A new ErrorLog, made after the setting was written. The file is already over 1 MiB, so it
    // moves on whole before the line is added.
    ASSERT_TRUE(ErrorLog().append(u"new"_s));
    EXPECT_EQ(bytesOf(u"QNError.log.1"_s), nearlyFull + "a\r\na\r\na\r\n");
    EXPECT_EQ(bytesOf(u"QNError.log"_s), "new\r\n");
}

// An older log that cannot be moved on (a directory in the way) stops the
// rotation before anything is overwritten; the log grows instead.
TEST_F(ErrorLogTest, ARotationThatCannotBeDoneWholeLosesNothing) {
    // The first round blocks the place the oldest kept log would occupy, the second a log in the
    // middle of the chain. In the second, the log numbered 5 is an ordinary file and must survive,
    // although a rotation that worked would have dropped it.
    for (const char* blocked : {"QNError.log.5", "QNError.log.4"}) {
        SCOPED_TRACE(blocked);
        // Clears what the round before left behind, the blocking directory included.
        for (const QString& name :
             QDir(appDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            ASSERT_TRUE(QFileInfo(appFile(name)).isDir() ? QDir(appFile(name)).removeRecursively()
                                                         : QFile::remove(appFile(name)));
        }
        // The directory is given something inside, so that it can be neither removed as an empty
        // one nor replaced by a rename.
        ASSERT_TRUE(QDir(appDir()).mkpath(QString::fromLatin1(blocked) + u"/inside"_s));
        for (int n = 1; n <= ErrorLog::KeptOlderLogs; ++n) {
            const QString name = u"QNError.log.%1"_s.arg(n);
            if (!QFile::exists(appFile(name)))
                writeBytes(name, "older " + QByteArray::number(n) + "\r\n");
        }
        // 96 bytes of the 100 allowed, so the very next append asks for a rotation. Both appends
        // must still succeed, leaving 120 bytes in the current log.
        writeBytes(u"QNError.log"_s, numberedRecords(1, 8));
        const ErrorLog log(appDir(), 100);
        ASSERT_TRUE(log.append(u"record 009"_s));
        ASSERT_TRUE(log.append(u"record 010"_s));
        EXPECT_EQ(bytesOf(u"QNError.log"_s), numberedRecords(1, 10));
        for (int n = 1; n <= ErrorLog::KeptOlderLogs; ++n) {
            const QString name = u"QNError.log.%1"_s.arg(n);
            // Passes over the blocking directory; the other numbers must still hold their own
            // text, which shows that none was shifted by one place.
            if (QFileInfo(appFile(name)).isFile()) {
                EXPECT_EQ(bytesOf(name), "older " + QByteArray::number(n) + "\r\n") << n;
            }
        }
    }
}

// Two programs writing at once (notify and a `notify --set` beside it) never
// lose a record to each other's rotation.
TEST_F(ErrorLogTest, WritersOfTwoProcessesRotateInTurn) {
    // A line takes 21 bytes, so 2048 bytes hold 97 of them and the 300 lines need four logs. That
    // is enough to rotate several times and few enough that no log is dropped, which would look
    // like a lost record.
    constexpr int PerWriter = 150;
    pid_t writers[2] = {};
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            // Each child makes its own log after the fork, so the two share nothing but the files.
            const ErrorLog log(appDir(), 2048);
            bool ok = true;
            // The append stands before the && so that it runs even after an earlier failure; the
            // other way round, the first failure would stop all further writing.
            for (int n = 1; n <= PerWriter; ++n)
                ok = log.append(u"writer %1 record %2"_s.arg(w).arg(n, 3, 10, QLatin1Char('0'))) &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    // Both children must have ended before the logs are read, or a rotation could move files
    // during the reading.
    for (pid_t writer : writers) {
        int status = -1;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto [all, count] = allLogs();
    EXPECT_GT(count, 2);
    EXPECT_LE(count, ErrorLog::KeptOlderLogs + 1);
    const QList<QByteArray> lines = all.split('\n');
    // The two writers may interleave in any way, but the lines of each must be complete, in order
    // and without doubles. Splitting at the line feed leaves the carriage return on each line,
    // hence the "\r" in the expected ones.
    for (int w = 0; w < 2; ++w) {
        QByteArrayList own;
        for (const QByteArray& line : lines) {
            if (line.startsWith("writer " + QByteArray::number(w)))
                own.append(line);
        }
        QByteArrayList expected;
        for (int n = 1; n <= PerWriter; ++n)
            expected.append("writer " + QByteArray::number(w) + " record " +
                            QByteArray::number(n).rightJustified(3, '0') + "\r");
        EXPECT_EQ(own, expected) << "writer " << w;
    }
}

TEST(ErrorRecordTest, RecordsLetterForLetter) {
    using namespace ErrorRecord;
    const QString ts = QStringLiteral("12/14/98 9:25:07 PM");
    const QString desc = QStringLiteral("Type mismatch");
    // The spacing is uneven from one record to the next and has to stay so: the CheckMail record,
    // for one, has no space after "at:" or before "Error:". The time is passed in as text, so no
    // case depends on the clock.
    const std::pair<QString, const char*> cases[] = {
        {couldNotConnect(ts), "- COULD NOT CONNECT TO WILDCAT! 12/14/98 9:25:07 PM"},
        {couldNotLogIn(QStringLiteral("JOHN DOE"), ts),
         "- COULD NOT LOG IN: JOHN DOE 12/14/98 9:25:07 PM"},
        {couldNotFind(QStringLiteral("JOHN DOE"), ts),
         "- COULD NOT FIND: JOHN DOE 12/14/98 9:25:07 PM"},
        {scanError(13, desc), "- ERROR: 13 Type mismatch"},
        {scanError(-2147221504, desc), "- ERROR: -2147221504 Type mismatch"},
        {checkMailError(ts, 5, QStringLiteral("Invalid procedure call")),
         "- ERROR in CheckMail Sub at:12/14/98 9:25:07 PMError:5 Invalid procedure call"},
        {conferenceScanError(ts, 53, QStringLiteral("File not found")),
         "- ERROR Scanning Conferences: 12/14/98 9:25:07 PM Error: 53 File not found"},
        {commandError(ts, CommandAction::Deleting, QStringLiteral("JOHN DOE"), 3021,
                      QStringLiteral("No current record.")),
         "- 12/14/98 9:25:07 PM ERROR: Deleting: JOHN DOE 3021 No current record."},
        {commandError(ts, CommandAction::Updating, QStringLiteral("A"), 1, QStringLiteral("d")),
         "- 12/14/98 9:25:07 PM ERROR: Updating: A 1 d"},
        {commandError(ts, CommandAction::SettingUpForward, QStringLiteral("A"), 1,
                      QStringLiteral("d")),
         "- 12/14/98 9:25:07 PM ERROR: Setting up Forward for: A 1 d"},
        {commandError(ts, CommandAction::StoppingForward, QStringLiteral("A"), 1,
                      QStringLiteral("d")),
         "- 12/14/98 9:25:07 PM ERROR: Stopping Forward for: A 1 d"},
        {setupError(ts, 91, QStringLiteral("Object variable not set")),
         "- 12/14/98 9:25:07 PM ERROR: Setup Program 91 Object variable not set"},
        {databaseError(QStringLiteral("Couldn't find file 'x'.")),
         "- DATABASE ERROR, Data error event hit err:Couldn't find file 'x'."},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, QString::fromUtf8(expected));
}

TEST(ErrorRecordTest, SubscriptionRecordsLineByLineWithPasswordsMasked) {
    using namespace ErrorRecord;
    const QString ts = QStringLiteral("12/14/98 9:25:07 PM");
    EXPECT_EQ(bogusSubscription(ts, QStringLiteral("no address"), QStringLiteral("ANN")),
              (QStringList{QStringLiteral("- 12/14/98 9:25:07 PM BOGUS SUBSCRIBE MESSAGE "),
                           QStringLiteral("Email address submitted: no address By: ANN")}));
    // The password is replaced by one asterisk for each character, so its length remains visible:
    // "AB" gives two.
    EXPECT_EQ(bogusPassword(ts, QStringLiteral("AB"), QStringLiteral("ANN")),
              (QStringList{QStringLiteral("- 12/14/98 9:25:07 PM BOGUS PASSWORD "),
                           QStringLiteral("Password submitted: ** By: ANN")}));
    // The time appears twice in the first line, and the record closes with two empty lines that
    // belong to it, eight lines in all.
    EXPECT_EQ(
        subscriptionError(ts, QStringLiteral("O'Brien"), QStringLiteral("SECRET"),
                          QStringLiteral("ob@example.org"), 3022, QStringLiteral("Duplicate name"),
                          0),
        (QStringList{
            QStringLiteral(
                "- 12/14/98 9:25:07 PM ERROR: Could not subscribe User 12/14/98 9:25:07 PM"),
            QStringLiteral("Information Submitted: "), QStringLiteral("User Name: O'Brien"),
            QStringLiteral("User Password: ******"),
            QStringLiteral("Email Address: ob@example.org"),
            QStringLiteral("Error Details: 3022 : Duplicate name : 0"), QString(), QString()}));
}

TEST_F(ErrorLogTest, AnEmptyLineOfARecordStillEndsInCrLf) {
    ErrorLog log;
    // Empty strings in the list count as lines, which the blank lines closing a subscription
    // record rely on.
    EXPECT_TRUE(log.append(QStringList{QStringLiteral("a"), QString(), QString()}));
    EXPECT_EQ(errorLogText(), QStringLiteral("a\r\n\r\n\r\n"));
}

// Outside texts (a sender, a subject, an address, a description) cannot forge
// a record or a status line: each builder gives exactly the lines it owns.
TEST_F(ErrorLogTest, OutsideTextsCannotForgeARecordOrAStatusLine) {
    // A line break followed by the start of a genuine record, then a Unicode line separator and an
    // escape character.
    const QString evil = u"Eve\r\n- COULD NOT CONNECT TO WILDCAT! \u2028x\x1b"_s;
    const QString ts = u"1/2/26 3:04:05 AM"_s;
    using namespace ErrorRecord;
    const QStringList records[] = {
        {couldNotLogIn(evil, ts)},
        {couldNotFind(evil, ts)},
        {scanError(1, evil)},
        {checkMailError(ts, 1, evil)},
        {conferenceScanError(ts, 1, evil)},
        {commandError(ts, CommandAction::Updating, evil, 1, evil)},
        {setupError(ts, 1, evil)},
        {databaseError(evil)},
        bogusSubscription(ts, evil, evil),
        bogusPassword(ts, evil, evil),
        subscriptionError(ts, evil, evil, evil, 1, evil, 0),
    };
    const QStringList statusLines = {
        StatusText::connectedTo(evil),
        StatusText::loggedInOnNode(evil, 1),
        StatusText::loggedOut(evil),
        StatusText::couldNotLogIn(evil),
        StatusText::couldNotFind(evil),
        StatusText::disconnectedFrom(evil),
        StatusText::error(1, evil),
        StatusText::commandError(CommandAction::Deleting, evil, 1, evil),
    };
    // A line passes if cleaning it again changes nothing and the outside text is still in it. The
    // two spaces after "Eve" are the carriage return and the line feed, each turned into a space.
    const auto isOneLine = [](const QString& line) {
        return safeLineText(line) == line && line.contains(u"Eve  - COULD NOT"_s);
    };
    int lines = 0;
    for (const QStringList& record : records) {
        // Not every line of a record carries the outside text, but at least one has to; otherwise
        // a builder that simply left it out would pass.
        bool named = false;
        for (const QString& line : record) {
            EXPECT_EQ(safeLineText(line), line) << line.toStdString();
            named = named || isOneLine(line);
        }
        EXPECT_TRUE(named) << record.join(u'|').toStdString();
        lines += int(record.size());
    }
    for (const QString& line : statusLines)
        EXPECT_TRUE(isOneLine(line)) << line.toStdString();

    // The log keeps one line per line given, also when a caller builds its own.
    ErrorLog log;
    for (const QStringList& record : records)
        log.append(record);
    // This line was not made by a builder, so its line breaks have to be dealt with by append
    // itself.
    log.append(QStringList{u"- OWN RECORD: "_s + evil});
    // One more than the builders' lines, for the record added by hand. Counting line feeds alone
    // must give the same number, which shows that none stands without its carriage return.
    EXPECT_EQ(errorLogText().count(u"\r\n"_s), lines + 1);
    EXPECT_EQ(errorLogText().count(QLatin1Char('\n')), lines + 1);
    EXPECT_FALSE(errorLogText().contains(u"\r\n- COULD NOT CONNECT"_s));
}

} // namespace
