/*
 * Checks which library calls the connection makes, with which arguments and in what order, and
 * what it reports when a step fails. Each call goes through the binding into the stub, whose text
 * record is compared as a whole, so an extra, missing or reordered call fails the test. The record
 * lives in the stub and not in the fixture, so it is reset before each test. Settings and error
 * log are real and lie in the test's own directories.
 */
#include "ServerTestSupport.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/SettingsStore.h"
#include "server/ServerConnection.h"
#include "server/WildcatLibrary.h"

#include <optional>

namespace quillon::test {
namespace {

// The connection against the stub library, which records each call with its
// arguments.
class ServerConnectionTest : public StubLibraryTest {
protected:
    void SetUp() override {
        StubLibraryTest::SetUp();
        // Made only now, inside the test's own settings and application directories.
        settings.emplace();
        errorLog.emplace();
        connection.emplace(library, *settings, *errorLog);
        // resetStub only finds a stub that is already loaded, and the binding loads it at its
        // first call. The reset also removes the "getNode;" that this call records.
        library.GetNode(); // load the stub so that its record can be reset
        resetStub(stubLibraryA());
    }
    QString calls() const { return stubCalls(stubLibraryA()); }
    void setReserveNode(const QString& value) {
        settings->WriteSetting(QStringLiteral("Setup"), QStringLiteral("ReserveNode"), value);
    }

    WildcatLibrary library;
    QStringList statusLines;
    std::optional<SettingsStore> settings;
    std::optional<ErrorLog> errorLog;
    std::optional<ServerConnection> connection;
};

TEST_F(ServerConnectionTest, AScanConnectsOnceAllocatesOneNodeAndSkipsAnUnknownUser) {
    const QStringList loggedIn =
        scanSubscribers(*connection, QStringLiteral("BBS1"),
                        {QStringLiteral("ALICE"), QStringLiteral("BOB"), QStringLiteral("CAROL")},
                        QStringLiteral("SECRET"), statusLines);

    // The stub knows ALICE as user 1 and CAROL as user 3, and stub A answers 101 as its node.
    // BOB's look-up fails, so no login follows it in the record.
    EXPECT_EQ(loggedIn, (QStringList{"Alice@101", "Carol@101"}));
    EXPECT_EQ(calls(), QStringLiteral("connect(BBS1);context;node(0,1,Network);"
                                      "lookup(ALICE);login(1,SECRET);getNode;logout;"
                                      "lookup(BOB);"
                                      "lookup(CAROL);login(3,SECRET);getNode;logout;"
                                      "release;"));
    EXPECT_EQ(statusLines, QStringList{"Connected to Wildcat Server: BBS1"});
    EXPECT_TRUE(errorLogText().isEmpty());
}

TEST_F(ServerConnectionTest, AnUnreachableServerGivesOneLogLineAndOneStatusLine) {
    const UserConnection connected = connection->connectForUsers(QStringLiteral("UNREACHABLE"));
    EXPECT_FALSE(connected);
    EXPECT_EQ(connected.statusLine, QStringLiteral("No Wildcat Servers Available!"));
    const QStringList log = errorLogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("- COULD NOT CONNECT TO WILDCAT! ")));
    // The line must be longer than its fixed beginning: some detail of the failure has to follow
    // it.
    EXPECT_GT(log[0].size(), QStringLiteral("- COULD NOT CONNECT TO WILDCAT! ").size());
    // After a failed connect there is nothing to release, so the record ends with the connect.
    EXPECT_EQ(calls(), QStringLiteral("connect(UNREACHABLE);"));
}

TEST_F(ServerConnectionTest, ASystemConnectionReportsNothingItself) {
    // Unlike connectForUsers, connect leaves the reporting to its caller: the failure comes back
    // as false and the error log stays empty.
    EXPECT_FALSE(connection->connect(QStringLiteral("UNREACHABLE")));
    // The blank at the end of the name must reach the library unchanged, as the record below shows
    // with "connect(BBS1 )".
    EXPECT_TRUE(connection->connect(QStringLiteral("BBS1 ")));
    connection->createContext();
    connection->loginSystem();
    connection->logout();
    connection->release();
    EXPECT_TRUE(connection->connectToDefaultServer());
    EXPECT_EQ(calls(), QStringLiteral("connect(UNREACHABLE);connect(BBS1 );context;system;logout;"
                                      "release;connectDefault;"));
    EXPECT_TRUE(errorLogText().isEmpty());
}

TEST_F(ServerConnectionTest, TheNodeSettingIsReadAtEachAllocation) {
    // Without a setting node 0 is asked for. Each later change counts at the next allocation, with
    // no new connection object: "7" gives 7, " 12 " loses its blanks and gives 12, and 32767
    // passes as it is.
    connection->allocateNode();
    setReserveNode(QStringLiteral("7"));
    connection->allocateNode();
    setReserveNode(QStringLiteral(" 12 "));
    connection->allocateNode();
    setReserveNode(QStringLiteral("32767"));
    connection->allocateNode();
    EXPECT_EQ(calls(), QStringLiteral("node(0,1,Network);node(7,1,Network);node(12,1,Network);"
                                      "node(32767,1,Network);"));
}

// A node setting its type refuses (a hand edit) does not stop the scans: it is
// read as the default node.
TEST_F(ServerConnectionTest, ANodeSettingThatIsNoNodeNumberIsReadAsTheDefault) {
    // 2147483648 is one more than a signed 32-bit number can hold, and -3 is a number but not a
    // node. Every value here must end as node 0, without an exception.
    for (const char* value : {"abc", "", "1.5", "2147483648", "-3"}) {
        SCOPED_TRACE(value);
        setReserveNode(QString::fromLatin1(value));
        connection->allocateNode();
    }
    EXPECT_EQ(calls(), QStringLiteral("node(0,1,Network);").repeated(5));
}

TEST_F(ServerConnectionTest, ReleaseWithoutAContextIsHarmless) {
    // The library is loaded here, so each release reaches it, even though no context was created.
    connection->release();
    connection->release();
    EXPECT_EQ(calls(), QStringLiteral("release;release;"));

    // With no library loaded there can be no context: nothing is loaded for it.
    WildcatLibrary unloaded;
    ServerConnection idle(unloaded, *settings, *errorLog);
    idle.release();
    EXPECT_FALSE(unloaded.isLoaded());
}

TEST_F(ServerConnectionTest, AMissingLibraryIsAnErrorOfTheStepButNotOfRelease) {
    qputenv("QUILLON_WCSRV_LIBRARY", QFile::encodeName(appFile(QStringLiteral("none.so"))));
    WildcatLibrary missing;
    ServerConnection broken(missing, *settings, *errorLog);
    // A library that cannot be loaded raises AppError, while a server that does not answer gives a
    // false result. Release stays quiet because without a library no context can be open.
    EXPECT_THROW(broken.connectForUsers(QStringLiteral("BBS1")), AppError);
    EXPECT_NO_THROW(broken.release());
}

} // namespace
} // namespace quillon::test
