// libwcsrv against a live bbsd: connecting, logins, records, posting, the
// server's files, and what one user may not do to another's mail.

#include "BbsServer.h"
#include "RawClient.h"
#include "WcsrvTestSupport.h"

#include "Protocol.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <vector>

using namespace quillon;
using namespace quillon::test;

namespace {

// Calls the client library against a running server and checks its answers, its error codes and,
// through m_bbs, what the server has stored afterwards. The calls carry no connection argument, so
// their order matters: connect, create a context, log in as a user or as the system, and only then
// ask for messages or files. Ann, Bob and Eve are the accounts that rights are tested between;
// conference 0 holds personal mail and conference 1 is public. Mail stored with m_bbs.post has no
// posting login behind it, unlike mail sent with vbAddMessage, and the tests on rights depend on
// that difference. TearDown releases the context, so no login reaches the next test.
class WcsrvTest : public BbsServerTest {
protected:
    void SetUp() override {
        BbsServerTest::SetUp();
        ASSERT_TRUE(m_bbs.addProfile(QStringLiteral("NORMAL"))) << m_bbs.error().toStdString();
        m_ann = m_bbs.addUser(QStringLiteral("Ann Smith"), QStringLiteral("annpw"),
                              QStringLiteral("NORMAL"));
        m_bob = m_bbs.addUser(QStringLiteral("Bob Jones"), QStringLiteral("bobpw"));
        m_eve = m_bbs.addUser(QStringLiteral("Eve Spy"), QStringLiteral("evepw"));
        ASSERT_GT(m_eve, 0) << m_bbs.error().toStdString();
        ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    }
    void TearDown() override {
        WildcatServerDeleteContext();
        BbsServerTest::TearDown();
    }

    int m_ann = 0;
    int m_bob = 0;
    int m_eve = 0;
};

TEST_F(WcsrvTest, UserConnectionLooksUpLogsInAndAnswersItsNode) {
    // Connects to the address given here, where most tests leave the choice to openUserConnection.
    ASSERT_TRUE(openUserConnection(m_bbs.address().toUtf8().constData()));
    UserEntry entry{};
    ASSERT_TRUE(vbLookupName("ANN SMITH", &entry)); // names compare without letter case
    EXPECT_EQ(entry.userId, m_ann);
    EXPECT_EQ(trimmedField(entry.userName), QStringLiteral("Ann Smith"));

    UserRecord user{};
    ASSERT_TRUE(vbLoginUser(entry.userId, "ANNPW", &user)); // the program upper-cases passwords
    EXPECT_EQ(user.identity.userId, m_ann);
    EXPECT_EQ(trimmedField(user.securityProfiles[0]), QStringLiteral("NORMAL"));
    EXPECT_EQ(trimmedField(user.password), QString()) << "the password never leaves the server";
    EXPECT_GT(GetNode(), 0);
    // Logging out ends the login and not the context, so the release after it still has something
    // to release and succeeds.
    EXPECT_TRUE(LogoutUser());
    EXPECT_TRUE(WildcatServerDeleteContext());
}

TEST_F(WcsrvTest, RefusedLoginsAndLookups) {
    ASSERT_TRUE(openUserConnection());
    UserEntry entry{};
    EXPECT_FALSE(vbLookupName("Nobody", &entry));
    ASSERT_TRUE(vbLookupName("Ann Smith", &entry));
    UserRecord user{};
    EXPECT_FALSE(vbLoginUser(entry.userId, "WRONG", &user));
    // Read straight after the refused call, before another library call can set a different error.
    EXPECT_EQ(WcGetLastError(), protocol::Error::LogonFailure);
    EXPECT_FALSE(vbLoginUser(entry.userId, "", &user));
    // An id without an account is refused just as a wrong password is.
    EXPECT_FALSE(vbLoginUser(9999, "ANNPW", &user));
    // A refused login leaves no login behind, and the connection serves the next user.
    EXPECT_EQ(GetFirstUnread(0), -1);
    EXPECT_FALSE(LogoutUser());
    EXPECT_TRUE(logInAs("Bob Jones", "BOBPW"));
    EXPECT_TRUE(LogoutUser());
}

TEST_F(WcsrvTest, SystemConnectionReadsTheSystemsRecords) {
    // Added after the fixture's NORMAL, so it has index 1. Indexes count from 0, and with two
    // profiles index 2 is already out of range.
    ASSERT_TRUE(m_bbs.addProfile(QStringLiteral("SYSOP")));
    ASSERT_TRUE(m_bbs.addConference(2, QStringLiteral("Programming")));
    ASSERT_EQ(
        m_bbs.post(1, QStringLiteral("Sysop"), QStringLiteral("All"), QStringLiteral("rules")), 1);
    ASSERT_EQ(m_bbs.post(1, QStringLiteral("Sysop"), QStringLiteral("All"), QStringLiteral("more")),
              2);
    ASSERT_TRUE(openSystemConnection());

    SystemConfiguration config{};
    ASSERT_TRUE(vbGetMakewild(&config));
    EXPECT_EQ(trimmedField(config.bbsName), QStringLiteral("Test BBS"));
    EXPECT_EQ(trimmedField(config.sysopName), QStringLiteral("Sysop"));

    ASSERT_EQ(GetSecurityProfileCount(), 2);
    SecurityProfile profile{};
    ASSERT_TRUE(vbGetSecurityProfileByIndex(1, &profile));
    // Name fields are padded with spaces to their full width, here 24. RecordText::read keeps the
    // padding, trimmedField drops it.
    EXPECT_EQ(RecordText::read(profile.name), QStringLiteral("SYSOP").leftJustified(24));
    EXPECT_FALSE(vbGetSecurityProfileByIndex(2, &profile));

    // Conferences 0, 1 and 2 make a count of three, but the last number is 2: a loop over
    // conferences has to include GetLastConference's result.
    EXPECT_EQ(GetConferenceCount(), 3);
    EXPECT_EQ(GetLastConference(0, 0), 2);
    ConferenceDescription description{};
    ASSERT_TRUE(vbGetConfDesc(2, &description));
    EXPECT_EQ(trimmedField(description.name), QStringLiteral("Programming"));
    EXPECT_FALSE(vbGetConfDesc(5, &description));
    EXPECT_EQ(GetHighMessageNumber(1), 2);
    // A conference without messages answers 0, which is no message's number since numbering starts
    // at 1.
    EXPECT_EQ(GetHighMessageNumber(2), 0);
    EXPECT_EQ(GetFirstUnread(0), -1) << "the system has no mail of its own";
    EXPECT_TRUE(LogoutUser());
}

TEST_F(WcsrvTest, SystemLoginNeedsTheRightKey) {
    const QString wrongKey = appFile(QStringLiteral("wrong.key"));
    // Each key file is trusted with the pin beside it.
    const QString pin = QFileInfo(m_bbs.keyFile()).dir().filePath(QStringLiteral("server.pin"));
    // The pin is put beside each path used as a key file below, so that a case fails because of
    // its key and not for want of a pin.
    ASSERT_TRUE(QFile::copy(pin, appFile(QStringLiteral("server.pin"))));
    ASSERT_TRUE(
        QFile::copy(pin, QFileInfo(m_bbs.dataDir()).dir().filePath(QStringLiteral("server.pin"))));
    QFile file(wrongKey);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A key file that can be read but holds the wrong key gives LogonFailure; a path that is
    // missing or is a directory gives FileNotFound.
    file.write(QByteArray(64, 'a') + '\n');
    file.close();
    struct Case {
        const char* name;
        QByteArray keyFile;
        int32_t error;
    };
    const std::vector<Case> cases = {
        {"wrong key", QFile::encodeName(wrongKey), protocol::Error::LogonFailure},
        {"missing key file", QFile::encodeName(appFile(QStringLiteral("none.key"))),
         protocol::Error::FileNotFound},
        {"the BBS directory instead of the key", QFile::encodeName(m_bbs.dataDir()),
         protocol::Error::FileNotFound},
    };
    // The variable belongs to the whole test process, so the right value is kept and put back
    // before the test ends.
    const QByteArray rightKey = qgetenv("WCSRV_KEY_FILE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("WCSRV_KEY_FILE", c.keyFile);
        // Connecting and creating a context succeed in every case here; the key matters only at
        // LoginSystem.
        ASSERT_TRUE(vbWildcatServerConnect(nullptr));
        ASSERT_TRUE(WildcatServerCreateContext());
        EXPECT_FALSE(LoginSystem());
        EXPECT_EQ(WcGetLastError(), c.error);
        SystemConfiguration config{};
        EXPECT_FALSE(vbGetMakewild(&config)) << "no system rights without the key";
        UserRecord user{};
        RecordText::fill(user.identity.userName, QStringLiteral("INTRUDER"));
        RecordText::fill(user.password, QStringLiteral("X"));
        // A refused system login must not leave the right to create accounts behind either.
        EXPECT_FALSE(vbAddNewUser(&user));
        // The next case needs a new connection, made with its own key file.
        WildcatServerDeleteContext();
    }
    qputenv("WCSRV_KEY_FILE", rightKey);
    EXPECT_TRUE(openSystemConnection());
    // The key file named by XDG_CONFIG_HOME is the fallback.
    WildcatServerDeleteContext();
    // With the variable gone the library has to look in the configuration directory, where
    // wcsrv/system.key and its pin are put next.
    qunsetenv("WCSRV_KEY_FILE");
    ASSERT_TRUE(QDir(configDir()).mkpath(QStringLiteral("wcsrv")));
    ASSERT_TRUE(QFile::copy(m_bbs.keyFile(), configDir() + QStringLiteral("/wcsrv/system.key")));
    ASSERT_TRUE(QFile::copy(pin, configDir() + QStringLiteral("/wcsrv/server.pin")));
    EXPECT_TRUE(openSystemConnection());
    qputenv("WCSRV_KEY_FILE", rightKey);
}

// The library never proves an empty key, so a bare client tries: a server whose
// own key is missing or blank must not accept it.
TEST_F(WcsrvTest, AServerWithoutItsKeyRefusesEverySystemLogin) {
    struct Case {
        const char* name;
        std::optional<QByteArray> keyFileContent; // none: the file is removed
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"key file missing, empty key", std::nullopt, ""},
        {"key file missing, a key", std::nullopt, std::string(64, 'a')},
        {"key file blank, empty key", QByteArray(" \n"), ""},
        {"key file blank, blanks", QByteArray(" \n"), " "},
    };
    const QString keyFile = m_bbs.keyFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed at the start of each case, so content from the case before cannot remain; the
        // server is already running at this point.
        QFile::remove(keyFile);
        if (c.keyFileContent) {
            // The file is local to this block, so it is closed and its content written out before
            // the client logs in.
            QFile file(keyFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.keyFileContent);
        }
        RawClient client(m_bbs.port());
        // The greeting and the context must both succeed, otherwise the refusal below would say
        // nothing about the key.
        ASSERT_EQ(client
                      .exchange(request(protocol::Op::Hello,
                                        {protocol::Value::ofNumber(protocol::Version)}))
                      ->status,
                  0);
        ASSERT_EQ(client.exchange(request(protocol::Op::CreateContext))->status, 0);
        const auto login = client.loginSystem(c.sent);
        ASSERT_TRUE(login);
        EXPECT_EQ(login->status, protocol::Error::LogonFailure);
        // The answer has to arrive, with a status other than 0: the request is refused and the
        // connection is not just dropped.
        const auto makewild = client.exchange(request(protocol::Op::GetMakewild));
        ASSERT_TRUE(makewild);
        EXPECT_NE(makewild->status, 0) << "no system rights";
    }
}

TEST_F(WcsrvTest, AddNewUserAsTheNotifyAccountCreationDoes) {
    ASSERT_TRUE(openSystemConnection());
    // Fills in the name, the password and the first profile; the other fields stay zero.
    auto account = [](const QString& name, const QString& password, const QString& profile) {
        UserRecord user{};
        RecordText::fill(user.identity.userName, name);
        RecordText::fill(user.password, password);
        RecordText::fill(user.securityProfiles[0], profile);
        return user;
    };
    UserEntry entry{};
    EXPECT_FALSE(vbLookupName("QUILLON NOTIFY", &entry));
    const UserRecord notify = account(QStringLiteral("QUILLON NOTIFY"), QStringLiteral("BRAMBLE"),
                                      QStringLiteral("NORMAL"));
    ASSERT_TRUE(vbAddNewUser(&notify));
    // The account was created in capitals and is looked up in mixed case, so the duplicate refused
    // next is a duplicate regardless of case.
    EXPECT_TRUE(vbLookupName("Quillon Notify", &entry));
    EXPECT_FALSE(vbAddNewUser(&notify)) << "a second account of the same name";
    EXPECT_EQ(WcGetLastError(), protocol::Error::UserExists);
    // No profile has this name, so the account is refused and none is created without a valid
    // profile.
    const UserRecord unchosen =
        account(QStringLiteral("SOMEONE"), QStringLiteral("PW"), QStringLiteral("< SELECT >"));
    EXPECT_FALSE(vbAddNewUser(&unchosen)) << "a profile the server does not have";
    const UserRecord noPassword =
        account(QStringLiteral("SOMEONE"), QString(), QStringLiteral("NORMAL"));
    EXPECT_FALSE(vbAddNewUser(&noPassword));
    // The system login has to be gone before the user connection opens, or the last refusal would
    // be tested with system rights.
    WildcatServerDeleteContext();

    ASSERT_TRUE(openUserConnection());
    // Shows that the password in the record was stored in a form the ordinary login accepts.
    EXPECT_TRUE(logInAs("Quillon Notify", "BRAMBLE"));
    const UserRecord byUser =
        account(QStringLiteral("SNEAKY"), QStringLiteral("PW"), QStringLiteral("NORMAL"));
    EXPECT_FALSE(vbAddNewUser(&byUser)) << "only the system creates accounts";
    EXPECT_EQ(WcGetLastError(), protocol::Error::AccessDenied);
}

TEST_F(WcsrvTest, AddMessageNumbersItAndSetsConferenceAndId) {
    // Takes number 1 in conference 0, so the message Ann posts must become number 2.
    m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Bob Jones"), QStringLiteral("first"));
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));

    MessageHeader header{};
    header.conference = 0;
    // A user cannot post to the BBS's users in someone else's name: the sender is the login.
    header.sender = {1, {}, {}};
    RecordText::fill(header.sender.userName, QStringLiteral("Sysop"));
    // Written in lower case on purpose: the server finds the account and stores Bob's id and his
    // name as registered.
    RecordText::fill(header.addressee.userName, QStringLiteral("bob jones"));
    RecordText::fill(header.subject, QStringLiteral("Lunch?"));
    header.flag = -1;
    ASSERT_TRUE(vbAddMessage(&header, "Noon at the usual place.\r\n"));
    // vbAddMessage writes the conference and the new number back into the caller's header, which
    // later calls use to address the message.
    EXPECT_EQ(header.conference, 0);
    EXPECT_EQ(header.messageId, 2);

    MessageHeader read{};
    ASSERT_TRUE(vbGetMessageById(0, 2, &read));
    EXPECT_EQ(trimmedField(read.sender.userName), QStringLiteral("Ann Smith"));
    EXPECT_EQ(read.senderUserId, m_ann);
    EXPECT_EQ(read.addressee.userId, m_bob);
    EXPECT_EQ(trimmedField(read.addressee.userName), QStringLiteral("Bob Jones"));
    EXPECT_EQ(RecordText::read(read.subject), QStringLiteral("Lunch?").leftJustified(72));
    EXPECT_EQ(read.flag, -1);
    char text[64];
    // The length is 24 characters plus carriage return and line feed, without the terminating
    // zero.
    EXPECT_EQ(vbGetText(messagePath(0, 2).c_str(), text, sizeof text), 26);
    EXPECT_STREQ(text, "Noon at the usual place.\r\n");

    // Has no addressee, which a public conference accepts and conference 0 refuses below.
    MessageHeader publicPost{};
    publicPost.conference = 1;
    RecordText::fill(publicPost.subject, QStringLiteral("Hello all"));
    ASSERT_TRUE(vbAddMessage(&publicPost, "hi"));
    EXPECT_EQ(publicPost.conference, 1);
    EXPECT_EQ(publicPost.messageId, 1) << "numbered per conference from 1";

    MessageHeader nowhere{};
    nowhere.conference = 0;
    EXPECT_FALSE(vbAddMessage(&nowhere, "no addressee")) << "personal mail needs an addressee";
    nowhere.conference = 42;
    // With the addressee filled in, the conference that does not exist is the one reason left for
    // a refusal.
    RecordText::fill(nowhere.addressee.userName, QStringLiteral("Bob Jones"));
    EXPECT_FALSE(vbAddMessage(&nowhere, "no such conference"));
}

TEST_F(WcsrvTest, GetTextReportsTheFullLengthAndCutsLikeSnprintf) {
    const int id = m_bbs.post(0, QStringLiteral("Bob Jones"), QStringLiteral("Ann Smith"),
                              QStringLiteral("s"), QStringLiteral("0123456789"));
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));
    const std::string path = messagePath(0, id);
    char buffer[8];
    // Filled with a marker, so that a write past the size given to vbGetText shows.
    std::memset(buffer, 'x', sizeof buffer);
    // Size 4 leaves room for "012" and the terminator; the result is still the full 10, which
    // tells the caller that the text was cut.
    EXPECT_EQ(vbGetText(path.c_str(), buffer, 4), 10);
    EXPECT_STREQ(buffer, "012");
    EXPECT_EQ(buffer[4], 'x');
    // Size 0 with no buffer only asks for the length, so a caller can allocate that plus one for
    // the terminator.
    EXPECT_EQ(vbGetText(path.c_str(), nullptr, 0), 10);
    EXPECT_EQ(vbGetText(messagePath(0, 99).c_str(), buffer, sizeof buffer), -1);
    EXPECT_TRUE(WcExistFile(path.c_str()));
    // With true as its third argument messagePath names the message's attachment and not its text.
    EXPECT_FALSE(WcExistFile(messagePath(0, id, true).c_str())) << "no attachment";
}

TEST_F(WcsrvTest, ServerFileNamesAreParsedStrictly) {
    const int id = m_bbs.post(0, QStringLiteral("Bob Jones"), QStringLiteral("Ann Smith"),
                              QStringLiteral("s"));
    ASSERT_EQ(id, 1);
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));
    // The one accepted spelling, checked first so that the refusals below come from the spelling
    // and not from a missing message.
    ASSERT_TRUE(WcExistFile("wc:\\conf(0)\\message(1)"));
    // Variants of the accepted name in letter case, leading zero, outer spaces, sign and slashes,
    // then a name that tries to climb out of the attachment and a path of the local system.
    for (const char* name :
         {"WC:\\conf(0)\\message(1)", "wc:\\conf(0)\\message(01)", "wc:\\conf(0)\\message(1) ",
          " wc:\\conf(0)\\message(1)", "wc:\\conf(0)\\message(+1)", "wc:/conf(0)/message(1)",
          "wc:\\conf(0)\\message(1)\\attach\\..", "/etc/passwd", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(WcExistFile(name));
        EXPECT_EQ(WcGetLastError(), protocol::Error::InvalidName);
        // Opening has to refuse the same names as the existence check, or one call would reach
        // what the other denies.
        EXPECT_EQ(WcCreateFile(name, 0x80000000u, 1, 3), -1);
    }
}

TEST_F(WcsrvTest, AttachmentCopiedThroughFileHandles) {
    QByteArray content;
    for (int i = 0; i < 20000; ++i)
        content += char(i * 7);
    BbsServer::Post post;
    post.from = QStringLiteral("Bob Jones");
    post.to = QStringLiteral("Ann Smith");
    post.subject = QStringLiteral("the report");
    post.attachName = QStringLiteral("report.bin");
    post.attachContent = content;
    const int source = m_bbs.post(post);
    ASSERT_EQ(source, 1);

    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));
    MessageHeader header{};
    ASSERT_TRUE(vbGetMessageById(0, source, &header));
    EXPECT_EQ(trimmedField(header.attachmentName), QStringLiteral("report.bin"));
    // Forward it: a copy to an outside address, then the attachment block by block.
    MessageHeader copy{};
    copy.sender = header.sender;
    copy.addressee = header.addressee;
    RecordText::fill(copy.addressee.userName, QStringLiteral("ann@example.org"));
    // Copies the whole fixed-width field, padding included, so the copy carries the same
    // attachment name.
    std::memcpy(copy.attachmentName, header.attachmentName, sizeof copy.attachmentName);
    ASSERT_TRUE(vbAddMessage(&copy, "forwarded"));
    // Naming an attachment in the header does not create it; it exists only once its content has
    // been written.
    EXPECT_FALSE(WcExistFile(messagePath(0, copy.messageId, true).c_str()));

    // The handle opened with 0x80000000 is the one read from, the one opened with 0x40000000 the
    // one written to.
    const int32_t in = WcCreateFile(messagePath(0, source, true).c_str(), 0x80000000u, 1, 3);
    const int32_t out =
        WcCreateFile(messagePath(0, copy.messageId, true).c_str(), 0x40000000u, 0, 2);
    ASSERT_NE(in, -1);
    ASSERT_NE(out, -1);
    // Not a multiple of 256, the period of the content, so a block that was repeated or out of
    // place would not match.
    std::vector<char> block(8073);
    std::vector<uint32_t> reads;
    for (;;) {
        uint32_t got = 0;
        // Reading at the end succeeds with 0 bytes; that, and not a failed call, ends the loop.
        ASSERT_TRUE(WcReadFile(in, block.data(), uint32_t(block.size()), &got));
        reads.push_back(got);
        if (got == 0)
            break;
        uint32_t written = 0;
        ASSERT_TRUE(WcWriteFile(out, block.data(), got, &written));
        EXPECT_EQ(written, got);
    }
    // Two full blocks are 16146 bytes, which leaves 3854 of the 20000, then the empty read at the
    // end.
    EXPECT_EQ(reads, (std::vector<uint32_t>{8073, 8073, 3854, 0}));
    EXPECT_TRUE(WcCloseHandle(in));
    EXPECT_TRUE(WcCloseHandle(out));
    EXPECT_FALSE(WcCloseHandle(out)) << "a handle closes once";
    EXPECT_EQ(WcGetLastError(), protocol::Error::InvalidHandle);

    // Larger than the content, since vbGetText also needs room for a terminating zero.
    std::vector<char> whole(content.size() + 10);
    EXPECT_EQ(vbGetText(messagePath(0, copy.messageId, true).c_str(), whole.data(),
                        int32_t(whole.size())),
              content.size());
    // Compared with an explicit length, because the content has zero bytes at which a string
    // comparison would stop.
    EXPECT_EQ(QByteArray(whole.data(), content.size()), content);
    EXPECT_TRUE(
        m_bbs.showMessage(0, copy.messageId).contains(QStringLiteral("report.bin (20000 bytes)")));

    // Writing again replaces the content from the start.
    const int32_t again =
        WcCreateFile(messagePath(0, copy.messageId, true).c_str(), 0x40000000u, 0, 2);
    uint32_t written = 0;
    // After this the length must be 4: content that was overwritten in place or appended to would
    // still be 20000 bytes or more.
    ASSERT_TRUE(WcWriteFile(again, "tiny", 4, &written));
    ASSERT_TRUE(WcCloseHandle(again));
    EXPECT_EQ(vbGetText(messagePath(0, copy.messageId, true).c_str(), whole.data(),
                        int32_t(whole.size())),
              4);
    // A message's text and another's attachment cannot be written.
    EXPECT_EQ(WcCreateFile(messagePath(0, source).c_str(), 0x40000000u, 0, 2), -1);
    // Ann is the addressee of this message, but that gives her only the right to read its
    // attachment; the copy above she could write because she posted it.
    EXPECT_EQ(WcCreateFile(messagePath(0, source, true).c_str(), 0x40000000u, 0, 2), -1);
    EXPECT_EQ(WcGetLastError(), protocol::Error::AccessDenied);
}

// Personal mail is for its sender and addressee: another user can neither
// read, mark, delete nor fetch it, and the message is as it was afterwards.
TEST_F(WcsrvTest, AnotherUsersMailIsRefused) {
    BbsServer::Post post;
    post.from = QStringLiteral("Bob Jones");
    post.to = QStringLiteral("Ann Smith");
    post.subject = QStringLiteral("private");
    post.text = QStringLiteral("for Ann only");
    post.attachName = QStringLiteral("a.txt");
    post.attachContent = "secret attachment";
    const int id = m_bbs.post(post);
    ASSERT_EQ(id, 1);

    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Eve Spy", "EVEPW"));
    MessageHeader header{};
    EXPECT_FALSE(vbGetMessageById(0, id, &header));
    EXPECT_EQ(WcGetLastError(), protocol::Error::AccessDenied);
    // Filled in by hand, since the refused read supplied nothing to go on: Eve knows the numbers
    // and must still be turned away.
    header.conference = 0;
    header.messageId = id;
    EXPECT_FALSE(vbMarkMessageRead(&header));
    EXPECT_FALSE(vbDeleteMessage(&header));
    char text[64] = {};
    EXPECT_EQ(vbGetText(messagePath(0, id).c_str(), text, sizeof text), -1);
    // A refused read must leave the caller's buffer without any of the text.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(vbGetText(messagePath(0, id, true).c_str(), text, sizeof text), -1);
    EXPECT_FALSE(WcExistFile(messagePath(0, id).c_str()));
    EXPECT_EQ(WcCreateFile(messagePath(0, id, true).c_str(), 0x80000000u, 1, 3), -1);
    EXPECT_EQ(WcCreateFile(messagePath(0, id, true).c_str(), 0x40000000u, 0, 2), -1);
    EXPECT_EQ(GetFirstUnread(0), -1);
    // The anchor is readable for any login, but its link covers only that login's own unread mail.
    ASSERT_TRUE(vbGetMessageById(0, 0, &header));
    EXPECT_EQ(header.linkId, 0) << "the anchor tells nothing of others' mail";
    ASSERT_TRUE(LogoutUser());

    // The sender it names did not post it (bbsctl did): that gives Bob no right to it.
    ASSERT_TRUE(logInAs("Bob Jones", "BOBPW"));
    EXPECT_FALSE(vbGetMessageById(0, id, &header));
    EXPECT_EQ(WcGetLastError(), protocol::Error::AccessDenied);
    // The login that posted a message may read it, but only the addressee's
    // marking makes it read.
    MessageHeader own{};
    RecordText::fill(own.addressee.userName, QStringLiteral("Ann Smith"));
    RecordText::fill(own.subject, QStringLiteral("mine"));
    ASSERT_TRUE(vbAddMessage(&own, "from Bob's own login"));
    ASSERT_TRUE(vbGetMessageById(0, own.messageId, &header));
    // Marking succeeds for Bob as the poster, yet the message must still be listed as unread for
    // Ann below.
    EXPECT_TRUE(vbMarkMessageRead(&header));
    ASSERT_TRUE(LogoutUser());
    // Both are still unread, so neither Eve's attempts nor Bob's marking changed anything for Ann.
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Smith")), (QList<int>{id, own.messageId}));
    // 17 bytes is the full length of "secret attachment", so Eve's attempt to open it for writing
    // did not empty it.
    EXPECT_TRUE(m_bbs.showMessage(0, id).contains(QStringLiteral("a.txt (17 bytes)")));

    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));
    EXPECT_EQ(GetFirstUnread(0), id);
    ASSERT_TRUE(vbGetMessageById(0, id, &header));
    EXPECT_EQ(vbGetText(messagePath(0, id).c_str(), text, sizeof text), 12);
    EXPECT_TRUE(vbMarkMessageRead(&header));
    // Ann's own marking does count: the first message leaves the list and Bob's second one stays.
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Smith")), QList<int>{own.messageId});
}

// A forwarded copy keeps the original sender's entry, as forwarding posts it
// under the subscriber's login: the original sender gets no right to it, the
// forwarding subscriber keeps every right.
TEST_F(WcsrvTest, TheSenderAForwardedCopyNamesCannotReadDeleteOrRewriteIt) {
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Bob Jones", "BOBPW"));
    MessageHeader copy{};
    // Names Eve as the sender while Bob is logged in. The addressee is an outside address, so the
    // server keeps this sender, but the rights stay with Bob's login.
    copy.sender.userId = m_eve;
    RecordText::fill(copy.sender.userName, QStringLiteral("Eve Spy"));
    copy.addressee.userId = m_bob;
    RecordText::fill(copy.addressee.userName, QStringLiteral("bob.private@example.test"));
    RecordText::fill(copy.subject, QStringLiteral(":Fwd: hello"));
    RecordText::fill(copy.attachmentName, QStringLiteral("a.txt"));
    copy.flag = -1;
    ASSERT_TRUE(vbAddMessage(&copy, "Eve's text, forwarded"));
    const int id = copy.messageId;
    // Posting the header gave the copy an attachment name only; its content is written separately
    // by the login that posted it.
    const int32_t out = WcCreateFile(messagePath(0, id, true).c_str(), 0x40000000u, 0, 2);
    ASSERT_NE(out, -1) << "the poster writes the copy's attachment";
    uint32_t written = 0;
    ASSERT_TRUE(WcWriteFile(out, "bob's file", 10, &written));
    ASSERT_TRUE(WcCloseHandle(out));
    ASSERT_TRUE(LogoutUser());

    ASSERT_TRUE(logInAs("Eve Spy", "EVEPW"));
    MessageHeader header{};
    EXPECT_FALSE(vbGetMessageById(0, id, &header));
    EXPECT_EQ(WcGetLastError(), protocol::Error::AccessDenied);
    // The refused read left no usable header, so the numbers are set directly to make the delete
    // attempt a real one.
    header.conference = 0;
    header.messageId = id;
    EXPECT_FALSE(vbDeleteMessage(&header));
    char text[64] = {};
    EXPECT_EQ(vbGetText(messagePath(0, id).c_str(), text, sizeof text), -1);
    EXPECT_EQ(WcCreateFile(messagePath(0, id, true).c_str(), 0x80000000u, 1, 3), -1);
    EXPECT_EQ(WcCreateFile(messagePath(0, id, true).c_str(), 0x40000000u, 0, 2), -1)
        << "the attachment cannot be rewritten";
    ASSERT_TRUE(LogoutUser());
    // Checked in the server's own store: the message is still there, and its attachment still has
    // the 10 bytes Bob wrote.
    EXPECT_EQ(m_bbs.messages(0).size(), 1);
    EXPECT_TRUE(m_bbs.showMessage(0, id).contains(QStringLiteral("a.txt (10 bytes)")));

    ASSERT_TRUE(logInAs("Bob Jones", "BOBPW"));
    ASSERT_TRUE(vbGetMessageById(0, id, &header));
    // The whole text has 21 characters, so Bob still reads what he posted although the copy names
    // Eve.
    EXPECT_EQ(vbGetText(messagePath(0, id).c_str(), text, sizeof text), 21);
    EXPECT_TRUE(vbDeleteMessage(&header)) << "the poster may cancel the copy";
    EXPECT_TRUE(m_bbs.messages(0).isEmpty());
}

TEST_F(WcsrvTest, PublicConferencesAreReadableByAllButDeletableOnlyByTheirParties) {
    // Addressed to All and sent by Bob, so Eve is neither its sender nor its addressee: she may
    // read it and not delete it.
    const int id =
        m_bbs.post(1, QStringLiteral("Bob Jones"), QStringLiteral("All"), QStringLiteral("news"));
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Eve Spy", "EVEPW"));
    MessageHeader header{};
    ASSERT_TRUE(vbGetMessageById(1, id, &header));
    EXPECT_EQ(trimmedField(header.sender.userName), QStringLiteral("Bob Jones"));
    EXPECT_FALSE(vbDeleteMessage(&header));
    // Counted on the server, so a delete that reported failure but removed the message would still
    // be caught.
    EXPECT_EQ(m_bbs.messages(1).size(), 1);
}

TEST_F(WcsrvTest, CallsWithoutConnectionContextOrLoginFailHarmlessly) {
    // Nothing has been connected yet in this test, so each call here has to fail by its return
    // value: false or -1.
    EXPECT_FALSE(WildcatServerDeleteContext()) << "nothing to release, and no harm done";
    EXPECT_EQ(GetFirstUnread(0), -1);
    EXPECT_EQ(WcGetLastError(), protocol::Error::NotConnected);
    EXPECT_EQ(GetNode(), -1);
    UserEntry entry{};
    EXPECT_FALSE(vbLookupName("Ann Smith", &entry));

    // A connection alone is not enough for a lookup; the context has to be created on it first.
    ASSERT_TRUE(vbWildcatServerConnect(nullptr));
    EXPECT_FALSE(vbLookupName("Ann Smith", &entry)) << "no context yet";
    ASSERT_TRUE(WildcatServerCreateContext());
    // Works without a login, and has to, because logging in needs the user id that the lookup
    // returns.
    EXPECT_TRUE(vbLookupName("Ann Smith", &entry));
    MessageHeader header{};
    EXPECT_FALSE(vbGetMessageById(0, 0, &header)) << "no login yet";
    // Without a login the count is 0 and not -1, so a loop over the conferences simply does
    // nothing.
    EXPECT_EQ(GetConferenceCount(), 0);
    EXPECT_EQ(GetNode(), -1) << "no node allocated";
    // GetNode answers with a positive number only after this call, and with -1 again once the
    // context is released.
    EXPECT_TRUE(AllocateNode(0, 1, "Network"));
    EXPECT_GT(GetNode(), 0);
    EXPECT_TRUE(WildcatServerDeleteContext());
    // The first release left nothing behind, so a second one reports false and does nothing more.
    EXPECT_FALSE(WildcatServerDeleteContext());
    EXPECT_EQ(GetNode(), -1);
    // An empty address, a null one and one whose port is not a number are each refused by the
    // return value.
    EXPECT_FALSE(vbWildcatServerConnectSpecific(nullptr, ""));
    EXPECT_FALSE(vbWildcatServerConnectSpecific(nullptr, nullptr));
    EXPECT_FALSE(vbWildcatServerConnectSpecific(nullptr, "127.0.0.1:notaport"));
}

} // namespace
