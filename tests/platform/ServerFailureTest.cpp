// What the library and the server do when the other side fails: no server, a
// server name that cannot be looked up, a server that never answers or hangs
// mid-session, a server killed or stopped mid-session, and clients that send
// garbage, stop half-way, fall silent or send many frames at once.

#include "BbsServer.h"
#include "RawClient.h"
#include "WcsrvTestSupport.h"

#include "Protocol.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gmock/gmock.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string_view>

using namespace quillon;
using namespace quillon::test;
using protocol::Op;
using protocol::Value;

namespace {

// The tests run a BbsServer as a separate process and hurt it or its connections on purpose. They
// work from two sides: calls of the client library, judged by their answer and by WcGetLastError,
// and RawClient, which sends frames built by hand that the library would not send. The library
// calls take no connection argument, so a test has one library connection at a time and uses
// RawClient for further ones. Where an answer alone does not show why a connection ended, the
// server's log is searched for the reason.
bool waitForLog(const BbsServer& bbs, const QString& text, int times = 1) {
    const QDeadlineTimer deadline(60000);
    // The count covers the whole log so far, not just new lines. A caller that has already seen
    // the text once must pass 2 to wait for the next one.
    while (bbs.log().count(text) < times) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The library's connection belongs to the process, not to the fixture, so each test has to leave
// none behind for the next.
class ServerFailureTest : public TestEnvironment {
protected:
    // This also runs after a failed ASSERT has left a test half-way. The result is ignored because
    // a test may have closed its connection already.
    void TearDown() override {
        WildcatServerDeleteContext();
        TestEnvironment::TearDown();
    }

    // A BBS with Ann and one message for her, served with the given limits.
    bool startBbs(BbsServer& bbs) {
        // The steps stop at the first failure. The message must get number 1 in conference 0,
        // because the tests later expect GetFirstUnread(0) to return exactly that.
        return bbs.start() &&
               bbs.addUser(QStringLiteral("Ann Smith"), QStringLiteral("annpw")) > 0 &&
               bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("Ann Smith"),
                        QStringLiteral("hi")) == 1;
    }
};

TEST_F(ServerFailureTest, ServerNotRunningFailsTheConnect) {
    const UnservedPort nobody(UnservedPort::RefusesConnections);
    ASSERT_TRUE(nobody.isValid());
    EXPECT_FALSE(vbWildcatServerConnectSpecific(nullptr, nobody.address().toUtf8().constData()));
    EXPECT_EQ(WcGetLastError(), protocol::Error::ConnectionRefused);
    // A failed connect leaves nothing to build on: there is no connection to make a context on and
    // none to delete.
    EXPECT_FALSE(WildcatServerCreateContext());
    EXPECT_FALSE(WildcatServerDeleteContext());
}

TEST_F(ServerFailureTest, ServerThatNeverAnswersFailsTheCallWithinItsTimeOut) {
    const UnservedPort listener(UnservedPort::NeverAnswers);
    ASSERT_TRUE(listener.isValid());
    const ScopedEnvironment timeout("WCSRV_TIMEOUT_MS", "1000");
    // With a pin to check the server against, the handshake is what waits.
    const QString pin = appFile(QStringLiteral("server.pin"));
    QFile file(pin);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The pin matches no server, which does not matter here: nothing answers, so it is never
    // compared.
    file.write(QByteArray(64, 'a') + '\n');
    // Closing writes out QFile's buffer, so the library finds the whole pin when it connects.
    file.close();
    const ScopedEnvironment key("WCSRV_KEY_FILE",
                                QFile::encodeName(appFile(QStringLiteral("system.key"))));
    EXPECT_FALSE(vbWildcatServerConnectSpecific(nullptr, listener.address().toUtf8().constData()));
    EXPECT_EQ(WcGetLastError(), protocol::Error::TimedOut);
}

TEST_F(ServerFailureTest, ServerHungMidSessionFailsTheCallAndDropsTheConnection) {
    BbsServer bbs;
    ASSERT_TRUE(startBbs(bbs)) << bbs.error().toStdString();
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));
    {
        const ScopedEnvironment timeout("WCSRV_TIMEOUT_MS", "1000");
        // A stopped process keeps its sockets open. The request goes out and neither an answer nor
        // a reset comes back, so only the time-out can end the call. The checks up to SIGCONT are
        // EXPECTs, so one that fails does not leave the server stopped.
        ASSERT_EQ(::kill(pid_t(bbs.processId()), SIGSTOP), 0);
        EXPECT_EQ(GetFirstUnread(0), -1);
        EXPECT_EQ(WcGetLastError(), protocol::Error::TimedOut);
        ASSERT_EQ(::kill(pid_t(bbs.processId()), SIGCONT), 0);
        // Once it runs again, the server may still answer the first request, with 1. The library
        // gave up the connection at the time-out, so this call fails with NotConnected instead of
        // reading that 1 as its own answer.
        EXPECT_EQ(GetFirstUnread(0), -1) << "a late answer must not be taken for the next call's";
        EXPECT_EQ(WcGetLastError(), protocol::Error::NotConnected);
    }
    // The usual time-out again: a password check may take a while on a busy machine.
    ASSERT_TRUE(openUserConnection());
    // The login went with the old connection, so the new one needs its own.
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW")) << "error " << WcGetLastError() << "\n"
                                               << bbs.log().toStdString();
    EXPECT_EQ(GetFirstUnread(0), 1);
}

TEST_F(ServerFailureTest, ServerKilledMidSessionFailsTheCallsAndComesBackWithItsData) {
    BbsServer bbs;
    ASSERT_TRUE(startBbs(bbs)) << bbs.error().toStdString();
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));
    // Shows that the session worked, so the failures below come from the kill.
    ASSERT_EQ(GetFirstUnread(0), 1);
    bbs.kill();
    MessageHeader header{};
    // The first call after the kill is the one that meets the broken connection. The calls after
    // it fail too, each with its own failure value: -1 for a number, false for a flag.
    EXPECT_FALSE(vbGetMessageById(0, 1, &header));
    EXPECT_EQ(WcGetLastError(), protocol::Error::ConnectionReset);
    EXPECT_EQ(GetFirstUnread(0), -1);
    EXPECT_FALSE(LogoutUser());
    WildcatServerDeleteContext();
    EXPECT_FALSE(vbWildcatServerConnect(nullptr));

    // Only start() is called, not startBbs(): Ann and her message must come from the data written
    // before the kill. Adding them again would hide a loss, and the message would no longer be
    // number 1.
    ASSERT_TRUE(bbs.start()) << bbs.error().toStdString();
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));
    EXPECT_EQ(GetFirstUnread(0), 1);
}

// An answer of 0 or -1 that means "none" leaves WcGetLastError at 0; the same
// answer after the connection was lost carries an error number. The caller
// tells "no mail" from "the walk failed" by it alone.
TEST_F(ServerFailureTest, ANoneAnswerAndAFailedCallDifferOnlyInTheLastError) {
    BbsServer bbs;
    // Started without Ann or any message, so that the calls below have nothing to find.
    ASSERT_TRUE(bbs.start()) << bbs.error().toStdString();
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t none;   // the answer that means "none"
        int32_t failed; // the answer of a failed call
    };
    // The lambdas below hold references to these two records, so they must live as long as the
    // table.
    MessageHeader header{};
    UserEntry entry{};
    // Two calls do differ in their answers: GetHighMessageNumber and GetLastConference give 0 for
    // none and -1 for a failure. The other five return the same value both times, so the error
    // number has to tell them apart.
    const std::vector<Case> cases = {
        {"GetSecurityProfileCount", [] { return GetSecurityProfileCount(); }, 0, 0},
        {"GetHighMessageNumber", [] { return GetHighMessageNumber(0); }, 0, -1},
        {"GetLastConference", [] { return GetLastConference(0, 0); }, 0, -1},
        {"GetFirstUnread", [] { return GetFirstUnread(0); }, -1, -1},
        {"GetNextConferenceUnread", [] { return GetNextConferenceUnread(0); }, -1, -1},
        {"vbGetMessageById", [&] { return int32_t(vbGetMessageById(0, 1, &header)); }, 0, 0},
        {"vbLookupName", [&] { return int32_t(vbLookupName("Nobody", &entry)); }, 0, 0},
    };
    ASSERT_TRUE(openSystemConnection());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConferenceDescription description{};
        ASSERT_FALSE(vbGetConfDesc(99, &description)); // leaves an error number behind
        // With an old error in place, a 0 read after the call proves that the call itself cleared
        // it.
        ASSERT_NE(WcGetLastError(), 0);
        EXPECT_EQ(c.call(), c.none);
        const int32_t error = WcGetLastError();
        // The name picks the rule, so it is more than a label. A "vb" call returns a flag and must
        // explain its 0, as vbLookupName does for "Nobody"; GetFirstUnread returns -1 with error
        // 0.
        const bool flagCall = std::string_view(c.name).starts_with("vb");
        if (flagCall)
            EXPECT_THAT(error,
                        ::testing::AnyOf(protocol::Error::NotFound, protocol::Error::NoSuchUser))
                << "a flag of 0 tells why";
        else
            EXPECT_EQ(error, 0) << "a count or number meaning none is no failure";
    }

    bbs.kill();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.failed);
        // Either error will do: one call finds the connection broken, and later ones find it gone.
        EXPECT_THAT(WcGetLastError(), ::testing::AnyOf(protocol::Error::ConnectionReset,
                                                       protocol::Error::NotConnected));
    }
    // The null name is reported as such even with the connection gone. It also replaces the last
    // error, so the NotConnected below must come from WildcatServerDeleteContext.
    ASSERT_FALSE(vbLookupName(nullptr, &entry));
    ASSERT_EQ(WcGetLastError(), protocol::Error::InvalidParameter);
    EXPECT_FALSE(WildcatServerDeleteContext()) << "harmless without a connection";
    EXPECT_EQ(WcGetLastError(), protocol::Error::NotConnected);
}

TEST_F(ServerFailureTest, MalformedFramesCloseOnlyTheirOwnConnection) {
    BbsServer bbs;
    ASSERT_TRUE(startBbs(bbs)) << bbs.error().toStdString();
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));

    // Cases that test the values of a request need this greeting in front, or they would be
    // refused for coming before it.
    const std::string hello =
        protocol::encodeFrame(request(Op::Hello, {Value::ofNumber(protocol::Version)}));
    auto raw = [](std::initializer_list<int> bytes) {
        std::string s;
        for (int b : bytes)
            s += char(b);
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    // A frame starts with its length, lowest byte first, not counting those four bytes: 12, 0, 0,
    // 0 announces the 12 bytes that follow. FF FF FF 7F is 2147483647. The byte value in the
    // fourth case claims 255 bytes, but the frame ends there.
    const std::vector<Case> cases = {
        {"length beyond the limit", raw({0xFF, 0xFF, 0xFF, 0x7F}), "exceeds the limit"},
        {"length shorter than the fixed part", raw({3, 0, 0, 0, 1, 0, 0}),
         "shorter than its fixed part"},
        {"unknown value kind", raw({12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 9, 1, 0, 0, 0}),
         "unknown value kind"},
        {"byte value longer than the frame",
         raw({12, 0, 0, 0, 7, 0, 0, 0, 0, 0, 1, 2, 0xFF, 0, 0, 0}), "truncated"},
        {"unknown operation", protocol::encodeFrame(request(Op(999))), "unknown operation"},
        {"request before the greeting", protocol::encodeFrame(request(Op::CreateContext)),
         "before the greeting"},
        {"values that do not fit",
         hello + protocol::encodeFrame(request(Op::LookupName, {Value::ofNumber(1)})),
         "do not fit"},
        {"a record of the wrong size",
         hello + protocol::encodeFrame(
                     request(Op::MarkMessageRead, {Value::ofBytes(std::string(100, 'x'))})),
         "do not fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh connection, since the server closes the one it was sent on.
        RawClient client(bbs.port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.bytes));
        EXPECT_TRUE(client.closedByServer());
        EXPECT_TRUE(bbs.log().contains(QLatin1String(c.logged))) << bbs.log().toStdString();
    }
    // Trailing bytes inside a frame: a greeting with one byte too many.
    {
        std::string padded = hello + "x";
        // Raising the length by one makes the extra byte part of this frame. Otherwise it would
        // count as the start of a next, unfinished frame.
        padded[0] = char(padded[0] + 1);
        RawClient client(bbs.port());
        ASSERT_TRUE(client.send(padded));
        EXPECT_TRUE(client.closedByServer());
        EXPECT_TRUE(bbs.log().contains(QLatin1String("bytes after the last value")));
    }
    // The well-behaved connection opened before all this still works.
    EXPECT_EQ(GetFirstUnread(0), 1);
    EXPECT_TRUE(bbs.isRunning());
}

TEST_F(ServerFailureTest, UnfinishedFramesAndSilentClientsAreCutOff) {
    BbsServer::Options options;
    // The two limits differ, and so do their log lines, so each client below can be shown to have
    // hit its own limit.
    options.frameTimeoutSeconds = 1;
    options.idleTimeoutSeconds = 2;
    BbsServer bbs(options);
    ASSERT_TRUE(startBbs(bbs)) << bbs.error().toStdString();

    RawClient half(bbs.port());
    const std::string hello =
        protocol::encodeFrame(request(Op::Hello, {Value::ofNumber(protocol::Version)}));
    // Six bytes are the full length and two bytes of the rest, so the server knows how much is
    // still to come and waits for it.
    ASSERT_TRUE(half.send(hello.substr(0, 6)));
    EXPECT_TRUE(half.closedByServer());
    EXPECT_TRUE(waitForLog(bbs, QStringLiteral("frame not completed in time")));

    RawClient silent(bbs.port());
    // A complete exchange leaves no frame open, so only the idle limit can end this connection.
    ASSERT_TRUE(silent.exchange(request(Op::Hello, {Value::ofNumber(protocol::Version)})));
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_TRUE(waitForLog(bbs, QStringLiteral("idle time-out")));

    // The library notices at its next call and can connect afresh.
    ASSERT_TRUE(openUserConnection());
    // The first such line came from the silent client. Waiting for the second makes sure the
    // library's connection is cut before the next call uses it.
    ASSERT_TRUE(waitForLog(bbs, QStringLiteral("idle time-out"), 2));
    EXPECT_EQ(GetFirstUnread(0), -1);
    ASSERT_TRUE(openUserConnection());
    EXPECT_TRUE(logInAs("Ann Smith", "ANNPW"));
}

TEST_F(ServerFailureTest, EachClientHasItsOwnContextLoginAndNode) {
    BbsServer bbs;
    ASSERT_TRUE(startBbs(bbs)) << bbs.error().toStdString();
    ASSERT_TRUE(vbWildcatServerConnect(nullptr));
    ASSERT_TRUE(WildcatServerCreateContext());
    // The library's client holds node 5 from here on; the second client will ask for the same one.
    ASSERT_TRUE(AllocateNode(5, 1, "Network"));
    ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));

    RawClient other(bbs.port());
    ASSERT_EQ(other.exchange(request(Op::Hello, {Value::ofNumber(protocol::Version)}))->status, 0);
    EXPECT_NE(other.exchange(request(Op::GetFirstUnread, {Value::ofNumber(0)}))->status, 0)
        << "another connection has no context and no login of its own yet";
    ASSERT_EQ(other.exchange(request(Op::CreateContext))->status, 0);
    // Node 5 is taken, so asking for it by number is refused. Asking for node 0 below leaves the
    // choice to the server, which gives node 1.
    const auto taken =
        other.exchange(request(Op::AllocateNode, {Value::ofNumber(5), Value::ofNumber(1),
                                                  Value::ofBytes(std::string("Network"))}));
    EXPECT_EQ(taken->status, protocol::Error::NoSystemResources);
    ASSERT_EQ(other
                  .exchange(request(Op::AllocateNode, {Value::ofNumber(0), Value::ofNumber(1),
                                                       Value::ofBytes(std::string("Network"))}))
                  ->status,
              0);
    const auto node = other.exchange(request(Op::GetNode));
    EXPECT_EQ(node->values.at(0).number, 1);
    // Neither the refused request nor the granted one has changed the library's own node.
    EXPECT_EQ(GetNode(), 5);
    EXPECT_EQ(GetFirstUnread(0), 1) << "still logged in as Ann";
}

TEST_F(ServerFailureTest, ManyFramesSentAtOnceAreAnsweredInOrder) {
    BbsServer bbs;
    ASSERT_TRUE(startBbs(bbs)) << bbs.error().toStdString();
    constexpr int Count = 3000;
    // All 3002 frames go out before any answer is read, so the server must split them itself and
    // keep their order.
    std::string burst =
        protocol::encodeFrame(request(Op::Hello, {Value::ofNumber(protocol::Version)})) +
        protocol::encodeFrame(request(Op::CreateContext));
    // Even requests ask for Sysop and odd ones for Ann, so a lost or swapped answer shows up as
    // the wrong name: answer 7 must be Ann's.
    for (int i = 0; i < Count; ++i)
        burst += protocol::encodeFrame(
            request(Op::LookupName, {Value::ofBytes(i % 2 ? "Ann Smith" : "Sysop")}));
    RawClient client(bbs.port());
    ASSERT_TRUE(client.send(burst));
    ASSERT_EQ(client.receive()->op, std::uint16_t(Op::Hello));
    ASSERT_EQ(client.receive()->status, 0);
    for (int i = 0; i < Count; ++i) {
        const auto answer = client.receive();
        ASSERT_TRUE(answer) << "answer " << i;
        ASSERT_EQ(answer->status, 0) << "answer " << i;
        UserEntry entry{};
        // The record is copied out because the bytes of a message need not be aligned for a
        // UserEntry.
        std::memcpy(&entry, answer->values.at(0).bytes.data(), sizeof entry);
        ASSERT_EQ(trimmedField(entry.userName),
                  i % 2 ? QStringLiteral("Ann Smith") : QStringLiteral("Sysop"))
            << "answer " << i;
    }
}

TEST_F(ServerFailureTest, TermAndInterruptSignalsShutTheServerDownCleanly) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Each signal gets a new server with an empty log, so the lines found below belong to this
        // round.
        BbsServer bbs;
        ASSERT_TRUE(startBbs(bbs)) << bbs.error().toStdString();
        ASSERT_TRUE(openUserConnection());
        bbs.stop(signal);
        EXPECT_FALSE(bbs.isRunning());
        EXPECT_TRUE(bbs.exitedCleanly());
        EXPECT_TRUE(bbs.log().contains(QLatin1String("signal received, shutting down")));
        // This is a different line from the one above, whose text does not contain "server
        // shutting down".
        EXPECT_TRUE(bbs.log().contains(QLatin1String("server shutting down")))
            << "the open connection is closed, not dropped";
        EXPECT_TRUE(bbs.log().contains(QLatin1String("stopped")));
        EXPECT_EQ(GetFirstUnread(0), -1);
        // Drops the dead connection so that the next round connects afresh.
        WildcatServerDeleteContext();
    }
}

TEST_F(ServerFailureTest, ServerNamesAreLookedUpWithinTheCallsTimeOut) {
    BbsServer bbs;
    ASSERT_TRUE(startBbs(bbs)) << bbs.error().toStdString();
    // A name instead of a number for the address sends the connect through the lookup.
    const std::string byName = "localhost:" + std::to_string(bbs.port());
    ASSERT_TRUE(openUserConnection(byName.c_str()));
    EXPECT_TRUE(logInAs("Ann Smith", "ANNPW"));
    WildcatServerDeleteContext();

    // Whether the resolver says no at once or its name server never answers,
    // the connect fails, and within its time-out.
    const ScopedEnvironment timeout("WCSRV_TIMEOUT_MS", "1000");
    // Names under .invalid are reserved and never exist, so the lookup cannot succeed on any
    // network.
    EXPECT_FALSE(vbWildcatServerConnectSpecific(nullptr, "no-such-bbs.invalid:4632"));
    EXPECT_THAT(WcGetLastError(),
                ::testing::AnyOf(protocol::Error::HostNotFound, protocol::Error::TimedOut));
}

} // namespace
