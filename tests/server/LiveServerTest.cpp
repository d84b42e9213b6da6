/*
 * Runs the connection, the library binding and the file copy against a live server that each test
 * fills through m_bbs, and checks both the answers and the library calls behind them.
 * LiveServerTest sets the library path, builds the settings, log and connection, and collects call
 * names through an observer. LiveWrapperTest and LiveCopyTest build on it with their own users and
 * messages. A user session runs connect, context, node, look-up, login, logout, release, and later
 * steps depend on the earlier ones. The library's connection belongs to the process, so each test
 * must end with it released.
 */
#include "BbsServer.h"
#include "ServerTestSupport.h"

#include "RecordText.h"

#include "core/ErrorLog.h"
#include "core/SettingsStore.h"
#include "server/CopyServerFile.h"
#include "server/ServerConnection.h"
#include "server/ServerFileNames.h"
#include "server/WildcatLibrary.h"

#include <QFile>

#include <optional>

namespace quillon::test {
namespace {

// The program side against a live bbsd, through the real client library, with
// every library call written down by name.
class LiveServerTest : public BbsServerTest {
protected:
    // The path variable is set before the first library call, because the library is loaded only
    // when it is needed. The settings and the log are made after the base SetUp, so that they find
    // the test's own directories.
    void SetUp() override {
        BbsServerTest::SetUp();
        // A fatal ASSERT in the base SetUp returns from that function only. Without this check the
        // rest would run with no server behind it.
        if (HasFatalFailure())
            return;
        m_libraryPath.emplace(WildcatLibrary::PathVariable,
                              QFile::encodeName(builtFile(QStringLiteral("libwcsrv.so"))));
        settings.emplace();
        errorLog.emplace();
        connection.emplace(library, *settings, *errorLog);
        library.setCallObserver(
            [this](const char* name) { calls.append(QLatin1StringView(name)); });
    }
    // An early return from SetUp leaves `connection` empty, hence the test before release. Release
    // comes first, while the library path and the server of the base class are still in place.
    void TearDown() override {
        // The library's connection outlives this test's objects: leave none open.
        if (connection)
            connection->release();
        m_libraryPath.reset();
        BbsServerTest::TearDown();
    }

    QString server() const { return m_bbs.address(); }
    QString path(const QString& name) const { return appFile(name); }
    void writeFile(const QString& name, const QByteArray& content) const {
        ASSERT_TRUE(test::writeFile(path(name), content));
    }
    QByteArray readFile(const QString& name) const { return test::readFile(path(name)); }

    // A user connection logged in as `name`; false when any step fails.
    bool logInAs(const QString& name, const QString& password) {
        if (!connection->connectForUsers(server()))
            return false;
        // Context and node come after the connect and before the look-up, the same order that
        // scanSubscribers keeps. The caller is left logged in and has to log out and release, or
        // leave the release to TearDown.
        connection->createContext();
        connection->allocateNode();
        UserEntry entry{};
        UserRecord user{};
        return connection->findUser(name, entry) &&
               connection->logInUser(entry.userId, password, user);
    }

    // `connection` is built from the library, the settings and the log, and is declared after
    // them. Members are destroyed in reverse order, so it goes before the objects it was given.
    WildcatLibrary library;
    QStringList statusLines;
    std::optional<SettingsStore> settings;
    std::optional<ErrorLog> errorLog;
    std::optional<ServerConnection> connection;
    QStringList calls;

private:
    std::optional<ScopedEnvironment> m_libraryPath;
};

TEST_F(LiveServerTest, AScanWithTheSecondSubscriberMissingConnectsOnceAndLogsInTwice) {
    ASSERT_GT(m_bbs.addUser(QStringLiteral("Alice"), QStringLiteral("secret")), 0);
    ASSERT_GT(m_bbs.addUser(QStringLiteral("Carol"), QStringLiteral("secret")), 0);
    // The scan allocates the node named by this setting, so the logins below are noted with "@5".
    settings->WriteSetting(QStringLiteral("Setup"), QStringLiteral("ReserveNode"),
                           QStringLiteral("5"));

    const QStringList loggedIn =
        scanSubscribers(*connection, server(),
                        {QStringLiteral("ALICE"), QStringLiteral("BOB"), QStringLiteral("CAROL")},
                        QStringLiteral("SECRET"), statusLines);

    // The names are asked for in capitals, but the result carries the spelling from the server's
    // user entry: "ALICE" comes back as "Alice". Bob has no account and leaves no trace.
    EXPECT_EQ(loggedIn, (QStringList{"Alice@5", "Carol@5"}));
    // One connect, context and node serve all three names. The two look-ups in a row are Bob's,
    // which fails and so has no login after it, and then Carol's. GetNode comes from noting the
    // login, before the logout.
    EXPECT_EQ(calls, (QStringList{"vbWildcatServerConnectSpecific", "WildcatServerCreateContext",
                                  "AllocateNode", "vbLookupName", "vbLoginUser", "GetNode",
                                  "LogoutUser", "vbLookupName", "vbLookupName", "vbLoginUser",
                                  "GetNode", "LogoutUser", "WildcatServerDeleteContext"}));
    EXPECT_EQ(statusLines, QStringList{QStringLiteral("Connected to Wildcat Server: ") + server()});
    EXPECT_TRUE(errorLogText().isEmpty());
}

TEST_F(LiveServerTest, ARefusedLoginLeavesTheConnectionOpenForTheNextUser) {
    ASSERT_GT(m_bbs.addUser(QStringLiteral("Alice"), QStringLiteral("secret")), 0);
    ASSERT_TRUE(connection->connectForUsers(server()));
    connection->createContext();
    connection->allocateNode();
    UserEntry entry{};
    UserRecord user{};
    ASSERT_TRUE(connection->findUser(QStringLiteral("ALICE"), entry));
    EXPECT_EQ(RecordText::read(entry.userName).trimmed(), QStringLiteral("Alice"));
    // The refused login must cost neither the context nor the node: the next login uses the same
    // user id without a new connect or look-up. A scan relies on this when it moves on to the next
    // subscriber.
    EXPECT_FALSE(connection->logInUser(entry.userId, QStringLiteral("WRONG"), user));
    EXPECT_TRUE(connection->logInUser(entry.userId, QStringLiteral("SECRET"), user));
    EXPECT_EQ(RecordText::read(user.identity.userName).trimmed(), QStringLiteral("Alice"));
    EXPECT_NE(connection->logout(), 0);
    connection->release();
}

TEST_F(LiveServerTest, AnUnreachableServerGivesOneLogLineOneStatusLineAndNoRelease) {
    const UnservedPort nobody(UnservedPort::RefusesConnections);
    ASSERT_TRUE(nobody.isValid());
    EXPECT_TRUE(scanSubscribers(*connection, nobody.address(), {QStringLiteral("ALICE")},
                                QStringLiteral("SECRET"), statusLines)
                    .isEmpty());
    // The failed connect is the only call. No context was made, so scanSubscribers returns before
    // its release and WildcatServerDeleteContext must not appear.
    EXPECT_EQ(calls, QStringList{"vbWildcatServerConnectSpecific"});
    EXPECT_EQ(statusLines, QStringList{"No Wildcat Servers Available!"});
    // Log lines end in CR LF, so a plain split would give an empty last part and a count of 2 for
    // a single line.
    const QStringList log = errorLogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("- COULD NOT CONNECT TO WILDCAT! ")));

    // The next attempt, to a server that answers, goes through.
    EXPECT_TRUE(connection->connectForUsers(server()));
    connection->release();
}

TEST_F(LiveServerTest, ASystemConnectionReadsTheConfigurationAndReleaseIsHarmlessAfterwards) {
    connection->release(); // nothing open yet: no effect
    ASSERT_TRUE(connection->connect(server()));
    EXPECT_NE(connection->createContext(), 0);
    // The system login takes the place of a user's look-up and login, and no node is allocated for
    // it. The configuration is read after it, inside the same context.
    connection->loginSystem();
    SystemConfiguration config{};
    EXPECT_NE(library.vbGetMakewild(config), 0);
    EXPECT_EQ(RecordText::read(config.bbsName).trimmed(), QStringLiteral("Test BBS"));
    EXPECT_EQ(RecordText::read(config.sysopName).trimmed(), QStringLiteral("Sysop"));
    EXPECT_NE(connection->logout(), 0);
    // The first release closes the context and the second finds nothing open. Neither may leave
    // the process unable to connect again, which the last connect proves.
    connection->release();
    connection->release();

    // And the process can connect again.
    ASSERT_TRUE(connection->connect(server()));
    connection->release();
}

// Every wrapper of the binding on a path where the call succeeds, with
// arguments that differ from one another, so that a wrapper passing them in the
// wrong order or to the wrong function gets a different answer.
class LiveWrapperTest : public LiveServerTest {
protected:
    // Profiles come before the users because Bob is created with GOLD. The two conferences get
    // different message counts, 2 and 3, so that an answer for the wrong conference shows up as a
    // wrong number.
    void SetUp() override {
        LiveServerTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_bbs.addProfile(QStringLiteral("NORMAL")));
        ASSERT_TRUE(m_bbs.addProfile(QStringLiteral("GOLD")));
        ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
        ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Chat")));
        m_alice = m_bbs.addUser(QStringLiteral("Alice"), QStringLiteral("secret"));
        m_bob =
            m_bbs.addUser(QStringLiteral("Bob"), QStringLiteral("secret"), QStringLiteral("GOLD"));
        ASSERT_GT(m_bob, 0) << m_bbs.error().toStdString();
        // Conference 1: a public message, then one to Alice (id 2, high 2);
        // conference 2: three to Alice (high 3); conference 0: one with a file.
        ASSERT_EQ(
            m_bbs.post(1, QStringLiteral("Bob"), QStringLiteral("All"), QStringLiteral("c1 m1")),
            1);
        ASSERT_EQ(
            m_bbs.post(1, QStringLiteral("Bob"), QStringLiteral("Alice"), QStringLiteral("c1 m2")),
            2);
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(m_bbs.post(2, QStringLiteral("Bob"), QStringLiteral("Alice"),
                                 QStringLiteral("c2 m%1").arg(i)),
                      i);
        // No conference is set here. The user test finds the attachment under conference 0,
        // message 1.
        BbsServer::Post withFile;
        withFile.from = QStringLiteral("Bob");
        withFile.to = QStringLiteral("Alice");
        withFile.subject = QStringLiteral("c0 m1");
        withFile.attachName = QStringLiteral("a.bin");
        withFile.attachContent = "data";
        ASSERT_EQ(m_bbs.post(withFile), 1);
    }

    int m_alice = 0;
    int m_bob = 0;
};

TEST_F(LiveWrapperTest, SystemCallsAnswerForTheArgumentsGiven) {
    ASSERT_TRUE(connection->connect(server()));
    connection->createContext();
    connection->loginSystem();

    EXPECT_EQ(library.GetSecurityProfileCount(), 2);
    SecurityProfile profile{};
    // Index 1 is asked for before index 0, into the same record. An ignored index, or a record
    // left as it was by the second call, would give the wrong name. The conference descriptions
    // below are asked for in reverse for the same reason.
    ASSERT_NE(library.vbGetSecurityProfileByIndex(1, profile), 0);
    EXPECT_EQ(RecordText::read(profile.name).trimmed(), QStringLiteral("GOLD"));
    ASSERT_NE(library.vbGetSecurityProfileByIndex(0, profile), 0);
    EXPECT_EQ(RecordText::read(profile.name).trimmed(), QStringLiteral("NORMAL"));

    // Two conferences were added, and conference 0 exists without being added. That makes the
    // count 3 and the last number 2.
    EXPECT_EQ(library.GetConferenceCount(), 3);
    EXPECT_EQ(library.GetLastConference(0, 0), 2);
    ConferenceDescription description{};
    ASSERT_NE(library.vbGetConfDesc(2, description), 0);
    EXPECT_EQ(RecordText::read(description.name).trimmed(), QStringLiteral("Chat"));
    ASSERT_NE(library.vbGetConfDesc(1, description), 0);
    EXPECT_EQ(RecordText::read(description.name).trimmed(), QStringLiteral("General"));
    EXPECT_EQ(library.GetHighMessageNumber(1), 2);
    EXPECT_EQ(library.GetHighMessageNumber(2), 3);

    UserRecord user{};
    ASSERT_NE(library.vbGetUserById(m_bob, user), 0);
    EXPECT_EQ(RecordText::read(user.identity.userName).trimmed(), QStringLiteral("Bob"));
    EXPECT_EQ(user.identity.userId, m_bob);
    EXPECT_EQ(RecordText::read(user.securityProfiles[0]).trimmed(), QStringLiteral("GOLD"));

    // The record's text fields are filled through RecordText rather than assigned as strings. The
    // account is added as "CAROL" and looked up as "Carol", so the look-up must not depend on
    // case.
    UserRecord account{};
    RecordText::fill(account.identity.userName, QStringLiteral("CAROL"));
    RecordText::fill(account.password, QStringLiteral("PW"));
    RecordText::fill(account.securityProfiles[0], QStringLiteral("NORMAL"));
    ASSERT_NE(library.vbAddNewUser(account), 0);
    UserEntry entry{};
    EXPECT_NE(library.vbLookupName(QStringLiteral("Carol"), entry), 0);
    EXPECT_EQ(library.WcGetLastError(), 0);
    connection->logout();
    connection->release();
}

TEST_F(LiveWrapperTest, UserCallsReadMarkDeleteAndPostTheMessagesNamed) {
    ASSERT_TRUE(logInAs(QStringLiteral("ALICE"), QStringLiteral("SECRET")));
    // In conference 1 the first message is to "All", so Alice's first unread one is 2. In
    // conference 2 all three are hers, so it is 1.
    EXPECT_EQ(library.GetFirstUnread(1), 2);
    EXPECT_EQ(library.GetFirstUnread(2), 1);
    // The search starts after the conference given: 0 leads to 1 although conference 0 itself
    // holds an unread message for Alice, and 1 leads to 2.
    EXPECT_EQ(library.GetNextConferenceUnread(0), 1);
    EXPECT_EQ(library.GetNextConferenceUnread(1), 2);

    MessageHeader header{};
    // Conference 2 and message 3 are chosen so that swapped arguments fail: there is no conference
    // 3 to hold a message 2.
    ASSERT_NE(library.vbGetMessageById(2, 3, header), 0);
    EXPECT_EQ(header.conference, 2);
    EXPECT_EQ(header.messageId, 3);
    EXPECT_EQ(RecordText::read(header.subject).trimmed(), QStringLiteral("c2 m3"));

    // Marking and deleting take a header, not a number, so the message is fetched first and the
    // header handed back as the library filled it.
    ASSERT_NE(library.vbGetMessageById(2, 1, header), 0);
    ASSERT_NE(library.vbMarkMessageRead(header), 0);
    EXPECT_EQ(m_bbs.unread(2, QStringLiteral("Alice")), (QList<int>{2, 3}));
    EXPECT_EQ(library.GetFirstUnread(2), 2);

    ASSERT_NE(library.vbGetMessageById(2, 2, header), 0);
    ASSERT_NE(library.vbDeleteMessage(header), 0);
    // Deleting message 2 leaves a gap: messages 1 and 3 keep their numbers.
    QList<int> left;
    for (const BbsServer::Listed& m : m_bbs.messages(2))
        left.append(m.id);
    EXPECT_EQ(left, (QList<int>{1, 3}));

    MessageHeader post{};
    post.conference = 1;
    RecordText::fill(post.addressee.userName, QStringLiteral("Bob"));
    RecordText::fill(post.subject, QStringLiteral("a reply"));
    // The call writes the new number back into `post`. Conference 1 already held two messages, so
    // it is 3, and the server's own listing is then asked for that number.
    ASSERT_NE(library.vbAddMessage(post, QStringLiteral("the reply's text")), 0);
    EXPECT_EQ(post.conference, 1);
    EXPECT_EQ(post.messageId, 3);
    const QString shown = m_bbs.showMessage(1, 3);
    EXPECT_TRUE(shown.contains(QStringLiteral("Subject: a reply"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("To: Bob")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\n\nthe reply's text\n")));

    // The order matters here, since WcGetLastError answers for the call before it. The missing
    // attachment leaves an error, and the next successful call brings it back to 0.
    EXPECT_NE(library.WcExistFile(ServerFileName::attachment(0, 1)), 0);
    EXPECT_EQ(library.WcExistFile(ServerFileName::attachment(2, 1)), 0);
    EXPECT_NE(library.WcGetLastError(), 0);
    EXPECT_NE(library.WcExistFile(ServerFileName::messageText(2, 3)), 0);
    EXPECT_EQ(library.WcGetLastError(), 0);
    connection->logout();
    connection->release();
}

// Copies run inside Alice's user connection, as forwarding runs them: a message
// from Bob to Alice, with an attachment of the size under test.
class LiveCopyTest : public LiveServerTest {
protected:
    void SetUp() override {
        LiveServerTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Alice"), QStringLiteral("secret")), 0);
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Bob"), QStringLiteral("secret")), 0);
    }

    // Returns the new message's number, which the server file names below are built from. Callers
    // check that it is above 0 before they use it.
    int postWithAttachment(const QByteArray& content, const QString& from = QStringLiteral("Bob"),
                           const QString& to = QStringLiteral("Alice")) {
        BbsServer::Post post;
        post.from = from;
        post.to = to;
        post.subject = QStringLiteral("with a file");
        post.text = QStringLiteral("Here it is.");
        post.attachName = QStringLiteral("upload.bin");
        post.attachContent = content;
        return m_bbs.post(post);
    }
    // The copy's result; its close problems are collected.
    std::int16_t copy(const QString& source, const QString& destination) {
        const FileCopy copied = CopyServerFile(source, destination, library);
        closeProblems += copied.closeProblems;
        return copied.result;
    }

    QStringList closeProblems;
};

TEST_F(LiveCopyTest, AMessageTextAndItsAttachmentCopyToLocalFiles) {
    const int id = postWithAttachment(pattern(1000));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(logInAs(QStringLiteral("ALICE"), QStringLiteral("SECRET")));

    EXPECT_EQ(copy(ServerFileName::messageText(0, id), path(QStringLiteral("text.txt"))), -1);
    // The library's own reading of the text is the measure for the copied file. Only its beginning
    // is fixed here, and the whole of it is then compared with the file in Latin-1 bytes.
    const auto text = library.vbGetText(ServerFileName::messageText(0, id));
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->startsWith(QStringLiteral("Here it is."))) << text->toStdString();
    EXPECT_EQ(readFile(QStringLiteral("text.txt")), text->toLatin1());

    EXPECT_EQ(copy(ServerFileName::attachment(0, id), path(QStringLiteral("file.bin"))), -1);
    EXPECT_EQ(readFile(QStringLiteral("file.bin")), pattern(1000));
    EXPECT_TRUE(closeProblems.isEmpty());
}

TEST_F(LiveCopyTest, AttachmentsOfTheEdgeSizesArriveWhole) {
    // The copy reads blocks of 8073 bytes. The sizes are an empty file, a single byte, exactly one
    // block, one byte more than a block, and three blocks with a short rest.
    for (const int size : {0, 1, 8073, 8074, 3 * 8073 + 5}) {
        SCOPED_TRACE(size);
        const int id = postWithAttachment(pattern(size));
        ASSERT_GT(id, 0) << m_bbs.error().toStdString();
        ASSERT_TRUE(logInAs(QStringLiteral("ALICE"), QStringLiteral("SECRET")));
        // Cleared after the login, so that the count below covers this copy alone and not the
        // rounds before it.
        calls.clear();
        EXPECT_EQ(copy(ServerFileName::attachment(0, id), path(QStringLiteral("file.bin"))), -1);
        EXPECT_EQ(readFile(QStringLiteral("file.bin")), pattern(size));
        // One read per block and the empty read that ends it.
        EXPECT_EQ(calls.count(QStringLiteral("WcReadFile")),
                  size / 8073 + 1 + (size % 8073 ? 1 : 0));
        connection->release();
    }
}

TEST_F(LiveCopyTest, AnExistingDestinationIsOverwrittenAndAMissingSourceLeavesItAlone) {
    const int id = postWithAttachment("short");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(logInAs(QStringLiteral("ALICE"), QStringLiteral("SECRET")));
    // The old file is far longer than the 5 bytes that replace it, so a copy that wrote over it
    // without cutting it off would leave a tail of the pattern.
    writeFile(QStringLiteral("dest.bin"), pattern(20000));

    EXPECT_EQ(copy(ServerFileName::attachment(0, id), path(QStringLiteral("dest.bin"))), -1);
    EXPECT_EQ(readFile(QStringLiteral("dest.bin")), QByteArray("short"));

    // No message has the number id + 100. The failed copy must neither empty the file already
    // there nor leave a new empty one behind.
    EXPECT_EQ(copy(ServerFileName::attachment(0, id + 100), path(QStringLiteral("dest.bin"))), 0);
    EXPECT_EQ(copy(ServerFileName::attachment(0, id + 100), path(QStringLiteral("new.bin"))), 0);
    EXPECT_EQ(readFile(QStringLiteral("dest.bin")), QByteArray("short"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("new.bin"))));
}

TEST_F(LiveCopyTest, BlanksAroundASourceAreTrimmedAndCapitalWcIsALocalName) {
    const int id = postWithAttachment("payload");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(logInAs(QStringLiteral("ALICE"), QStringLiteral("SECRET")));

    EXPECT_EQ(copy(QStringLiteral("  ") + ServerFileName::attachment(0, id) + QStringLiteral("  "),
                   path(QStringLiteral("a.bin"))),
              -1);
    EXPECT_EQ(readFile(QStringLiteral("a.bin")), QByteArray("payload"));

    // The first copy did open a server file, so its calls must go before the absence of
    // WcCreateFile can mean anything.
    calls.clear();
    // Replaces the leading "wc" by "WC". The prefix is matched with case, so this name is taken
    // for a local file, which does not exist, and the copy fails without asking the server.
    const QString capital = ServerFileName::attachment(0, id).replace(0, 2, QStringLiteral("WC"));
    EXPECT_EQ(copy(capital, path(QStringLiteral("b.bin"))), 0);
    EXPECT_FALSE(calls.contains(QStringLiteral("WcCreateFile")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("b.bin"))));
}

TEST_F(LiveCopyTest, AnAttachmentCopiesOverToAMessageTheUserPosted) {
    // 9000 bytes need two blocks, 8073 and 927, so the copy between two server files has to go on
    // past its first write.
    const int source = postWithAttachment(pattern(9000));
    ASSERT_GT(source, 0);
    ASSERT_TRUE(logInAs(QStringLiteral("ALICE"), QStringLiteral("SECRET")));
    // Alice's own message to Bob, posted by her login, which is to carry the same file.
    MessageHeader post{};
    RecordText::fill(post.addressee.userName, QStringLiteral("Bob"));
    RecordText::fill(post.subject, QStringLiteral("with a file"));
    RecordText::fill(post.attachmentName, QStringLiteral("upload.bin"));
    // The message must exist before its attachment can be written, because the target's file name
    // is built from the number that this call puts into `post`.
    ASSERT_NE(library.vbAddMessage(post, QStringLiteral("Here it is too.")), 0);
    const int target = post.messageId;

    EXPECT_EQ(copy(ServerFileName::attachment(0, source), ServerFileName::attachment(0, target)),
              -1);
    // Copying the target back to a local file shows what the server actually stored for the new
    // message.
    EXPECT_EQ(copy(ServerFileName::attachment(0, target), path(QStringLiteral("back.bin"))), -1);
    EXPECT_EQ(readFile(QStringLiteral("back.bin")), pattern(9000));
}

TEST_F(LiveCopyTest, AnotherUsersAttachmentIsNotCopied) {
    ASSERT_GT(m_bbs.addUser(QStringLiteral("Carol"), QStringLiteral("secret")), 0);
    // Alice is neither sender nor addressee of this message. The server's refusal must reach the
    // caller as 0, with no local file created.
    const int id = postWithAttachment("private", QStringLiteral("Bob"), QStringLiteral("Carol"));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(logInAs(QStringLiteral("ALICE"), QStringLiteral("SECRET")));
    EXPECT_EQ(copy(ServerFileName::attachment(0, id), path(QStringLiteral("stolen.bin"))), 0);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("stolen.bin"))));
}

} // namespace
} // namespace quillon::test
