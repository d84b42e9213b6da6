#include "TestEnvironment.h"

#include "core/ErrorLog.h"
#include "core/ErrorRecords.h"

#include <QDir>
#include <QFile>

using namespace quillon;

namespace {

class ErrorLogTest : public test::TestEnvironment {};

TEST_F(ErrorLogTest, AppendsEachLineWithCrLfAndRecreatesADeletedLog) {
    ErrorLog log;
    EXPECT_EQ(log.filePath(), appFile(QStringLiteral("QNError.log")));
    EXPECT_TRUE(log.append(QStringLiteral("first")));
    EXPECT_TRUE(log.append(QStringList{QStringLiteral("second"), QStringLiteral("third é")}));
    EXPECT_EQ(errorLogText(), QStringLiteral("first\r\nsecond\r\nthird é\r\n"));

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

TEST(ErrorRecordTest, RecordsLetterForLetter) {
    using namespace ErrorRecord;
    const QString ts = QStringLiteral("12/14/98 9:25:07 PM");
    const QString desc = QStringLiteral("Type mismatch");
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
    EXPECT_EQ(bogusPassword(ts, QStringLiteral("AB"), QStringLiteral("ANN")),
              (QStringList{QStringLiteral("- 12/14/98 9:25:07 PM BOGUS PASSWORD "),
                           QStringLiteral("Password submitted: ** By: ANN")}));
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
    EXPECT_TRUE(log.append(QStringList{QStringLiteral("a"), QString(), QString()}));
    EXPECT_EQ(errorLogText(), QStringLiteral("a\r\n\r\n\r\n"));
}

} // namespace
