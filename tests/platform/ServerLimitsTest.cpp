// bbsd under clients that ask for more than is fair: floods of bad logins,
// several handles on one attachment, reads of huge files, many open files,
// and connections that never greet. Each client pipelines its requests on
// loopback; the limits are checked by what other clients see and by what the
// server refuses, with thresholds generous enough for a loaded machine.

#include "BbsServer.h"
#include "BbsStore.h"
#include "RawClient.h"
#include "WcsrvTestSupport.h"

#include "Protocol.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quillon;
using namespace quillon::test;
using protocol::Op;
using protocol::Value;
namespace Error = protocol::Error;

namespace {

constexpr std::uint32_t AccessRead = 0x80000000u;
constexpr std::uint32_t AccessWrite = 0x40000000u;

Value text(const std::string& s) {
    return Value::ofBytes(s);
}

// A login proof for no exchange begun: refused, and counted as a failure.
protocol::Message loginRequest(int userId, const std::string& guess) {
    return request(Op::LoginUser, {Value::ofNumber(userId), text("c=biws,r=" + guess + ",p=AAAA")});
}

protocol::Message openRequest(const std::string& path, bool write) {
    return request(Op::CreateFile,
                   {text(path), Value::ofNumber(int32_t(write ? AccessWrite : AccessRead)),
                    Value::ofNumber(write ? 0 : 1), Value::ofNumber(write ? 2 : 3)});
}

// Greets and makes a context; logs in when a user is given. The status of the
// login, or 0.
int32_t begin(RawClient& client, int userId = 0, const std::string& password = {}) {
    const auto hello = client.exchange(request(Op::Hello, {Value::ofNumber(protocol::Version)}));
    const auto context = client.exchange(request(Op::CreateContext));
    if (!hello || hello->status != 0 || !context || context->status != 0)
        return -1;
    if (userId == 0)
        return 0;
    const auto login = client.loginUser(userId, password);
    return login ? login->status : -1;
}

// Peak resident memory of a process, in KiB (VmHWM).
qint64 peakMemoryKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class ServerLimitsTest : public TestEnvironment {
protected:
    void TearDown() override {
        WildcatServerDeleteContext();
        TestEnvironment::TearDown();
    }

    bool start(BbsServer::Options options = {}) {
        m_bbs.emplace(options);
        m_ann = m_bbs->addUser(QStringLiteral("Ann Smith"), QStringLiteral("annpw"));
        m_bob = m_bbs->addUser(QStringLiteral("Bob Jones"), QStringLiteral("bobpw"));
        return m_ann > 0 && m_bob > 0 && m_bbs->start();
    }

    // A message from Ann to Bob, put straight into the store (bypassing the
    // limits of bbsctl and of the protocol), with an attachment when given.
    int postDirectly(const QString& body, std::optional<QByteArray> attachment = std::nullopt) {
        bbs::BbsStore store(m_bbs->dataDir());
        bbs::NewMessage m;
        m.fromId = m_ann;
        m.fromName = QStringLiteral("Ann Smith");
        m.toId = m_bob;
        m.toName = QStringLiteral("Bob Jones");
        m.posterId = m_ann;
        m.subject = QStringLiteral("big");
        m.text = body;
        if (attachment) {
            m.attachmentName = QStringLiteral("big.bin");
            m.attachment = std::move(attachment);
        }
        return store.post(m);
    }

    std::optional<BbsServer> m_bbs;
    int m_ann = 0;
    int m_bob = 0;
};

TEST_F(ServerLimitsTest, AFloodOfBadLoginsNeitherDelaysOtherClientsNorGoesFast) {
    BbsServer::Options options;
    options.loginTimeoutSeconds = 120; // the delays may take longer than bbsd's own login time-out
    ASSERT_TRUE(start(options)) << m_bbs->error().toStdString();
    ASSERT_TRUE(openUserConnection());
    ASSERT_TRUE(logInAs("Bob Jones", "BOBPW"));

    RawClient attacker(m_bbs->port());
    ASSERT_EQ(begin(attacker), 0);
    constexpr int Flood = 8;
    std::string frames;
    for (int i = 0; i < Flood; ++i)
        frames += protocol::encodeFrame(loginRequest(m_ann, "GUESS" + std::to_string(i)));
    QElapsedTimer flood;
    flood.start();
    ASSERT_TRUE(attacker.send(frames));

    // The other client's calls go on as usual while the flood is answered.
    qint64 slowest = 0;
    int calls = 0;
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < 1500) {
        QElapsedTimer call;
        call.start();
        ASSERT_EQ(GetFirstUnread(0), -1);
        ASSERT_EQ(WcGetLastError(), 0);
        slowest = std::max(slowest, call.elapsed());
        ++calls;
        QThread::msleep(20);
    }
    EXPECT_LT(slowest, 500) << "another client's call waited for the password checks";
    EXPECT_GT(calls, 10);

    for (int i = 0; i < Flood; ++i) {
        const auto answer = attacker.receive(60000);
        ASSERT_TRUE(answer) << "answer " << i;
        EXPECT_EQ(answer->status, Error::LogonFailure) << "answer " << i;
    }
    // Growing delays: the flood is slowed, not served.
    EXPECT_GT(flood.elapsed(), 1000);
}

// Anyone on notify's address can fail logins on purpose: that slows the
// failing answers, but never keeps the right password out.
TEST_F(ServerLimitsTest, FailingOnPurposeSlowsTheGuessesButNeverKeepsTheRightPasswordOut) {
    BbsServer::Options options;
    options.loginTimeoutSeconds = 120; // the delays take longer than bbsd's own login time-out
    ASSERT_TRUE(start(options)) << m_bbs->error().toStdString();

    RawClient attacker(m_bbs->port());
    ASSERT_EQ(begin(attacker), 0);
    std::vector<qint64> answered;
    for (int i = 0; i < 8; ++i) {
        QElapsedTimer failing;
        failing.start();
        ASSERT_EQ(attacker.loginUser(m_ann, "WRONG")->status, Error::LogonFailure);
        answered.push_back(failing.elapsed());
    }
    EXPECT_LT(answered.front(), 1500);
    EXPECT_GE(answered.back(), 1500) << "each failure of the account is answered later";
    EXPECT_LT(answered.back(), 5000) << "up to a few seconds";

    // notify, on the same address, logs in as Ann at once.
    ASSERT_TRUE(openUserConnection());
    QElapsedTimer login;
    login.start();
    EXPECT_TRUE(logInAs("Ann Smith", "ANNPW"));
    EXPECT_LT(login.elapsed(), 1500) << "a right password is not held back";
    const auto right = attacker.loginUser(m_ann, "ANNPW");
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 0) << "nor refused";

    // A connection that proved the system key is never slowed.
    QFile keyFile(m_bbs->keyFile());
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    RawClient system(m_bbs->port());
    ASSERT_EQ(begin(system), 0);
    ASSERT_EQ(system.loginSystem(keyFile.readAll().trimmed().toStdString())->status, 0);
    for (int i = 0; i < 6; ++i) {
        QElapsedTimer failing;
        failing.start();
        ASSERT_EQ(system.loginUser(m_bob, "WRONG")->status, Error::LogonFailure);
        EXPECT_LT(failing.elapsed(), 1000) << "failure " << i + 1;
    }
}

TEST_F(ServerLimitsTest, AnAttachmentHasOneWriterAndNoReadersWhileItIsWritten) {
    ASSERT_TRUE(start()) << m_bbs->error().toStdString();
    const int id = postDirectly(QStringLiteral("see the file"), QByteArray("old"));
    const std::string path = messagePath(0, id, true);

    RawClient first(m_bbs->port());
    std::optional<RawClient> second;
    second.emplace(m_bbs->port());
    ASSERT_EQ(begin(first, m_ann, "ANNPW"), 0);
    ASSERT_EQ(begin(*second, m_ann, "ANNPW"), 0);
    const auto writer = first.exchange(openRequest(path, true));
    ASSERT_EQ(writer->status, 0);
    const int32_t handle = writer->values.at(0).number;

    struct Case {
        const char* name;
        RawClient* client;
        bool write;
    };
    for (const Case& c : {Case{"second writer, same connection", &first, true},
                          Case{"second writer, other connection", &*second, true},
                          Case{"reader while written", &*second, false}}) {
        SCOPED_TRACE(c.name);
        const auto answer = c.client->exchange(openRequest(path, c.write));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, Error::SharingViolation);
    }
    ASSERT_EQ(
        first.exchange(request(Op::WriteFile, {Value::ofNumber(handle), text("new")}))->status, 0);
    ASSERT_EQ(first.exchange(request(Op::CloseHandle, {Value::ofNumber(handle)}))->status, 0);

    // Closed: readers may come, and while one reads no one writes.
    const auto reader = second->exchange(openRequest(path, false));
    ASSERT_EQ(reader->status, 0);
    EXPECT_EQ(first.exchange(openRequest(path, true))->status, Error::SharingViolation);
    const auto block = second->exchange(request(
        Op::ReadFile, {Value::ofNumber(reader->values.at(0).number), Value::ofNumber(100)}));
    EXPECT_EQ(block->values.at(0).bytes, "new");
    // A connection that goes away gives its handles back.
    second.reset();
    const QDeadlineTimer deadline(30000);
    int32_t status = -1;
    while (!deadline.hasExpired()) {
        status = first.exchange(openRequest(path, true))->status;
        if (status == 0)
            break;
        QThread::msleep(50);
    }
    EXPECT_EQ(status, 0);
}

TEST_F(ServerLimitsTest, AFileTooLargeIsRefusedBeforeItIsLoaded) {
    ASSERT_TRUE(start()) << m_bbs->error().toStdString();
    const int id = postDirectly(QStringLiteral("huge"), QByteArray(20 * 1024 * 1024, 'x'));
    RawClient client(m_bbs->port());
    ASSERT_EQ(begin(client, m_bob, "BOBPW"), 0);
    const qint64 before = peakMemoryKiB(m_bbs->processId());

    std::string frames;
    for (int i = 0; i < 6; ++i) {
        frames += protocol::encodeFrame(openRequest(messagePath(0, id, true), false));
        frames += protocol::encodeFrame(request(Op::GetText, {text(messagePath(0, id, true))}));
    }
    ASSERT_TRUE(client.send(frames));
    for (int i = 0; i < 12; ++i) {
        const auto answer = client.receive(60000);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, Error::FileTooLarge) << "answer " << i;
    }
    const qint64 after = peakMemoryKiB(m_bbs->processId());
    EXPECT_LT(after - before, 16 * 1024) << "KiB of peak memory for refusals";
}

TEST_F(ServerLimitsTest, OpenFilesShareOneServerWideMemoryLimit) {
    ASSERT_TRUE(start()) << m_bbs->error().toStdString();
    const QByteArray content = pattern(16 * 1024 * 1024);
    const int withFile = postDirectly(QStringLiteral("file"), content);
    const int longText = postDirectly(QString(qsizetype(protocol::MaxTextBytes), QLatin1Char('t')));

    // Attachments are read block by block: every connection may hold all its
    // handles on the largest one.
    constexpr int Clients = 6;
    constexpr int Handles = 16;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.push_back(std::make_unique<RawClient>(m_bbs->port()));
        ASSERT_EQ(begin(*clients.back(), m_bob, "BOBPW"), 0);
    }
    // Measured after the logins: the sanitizer keeps what password hashing frees
    // for a while, which is no memory of the open files.
    const qint64 before = peakMemoryKiB(m_bbs->processId());
    for (auto& client : clients) {
        std::string frames;
        for (int h = 0; h < Handles; ++h)
            frames += protocol::encodeFrame(openRequest(messagePath(0, withFile, true), false));
        ASSERT_TRUE(client->send(frames));
    }
    for (auto& client : clients) {
        std::vector<int32_t> handles;
        for (int h = 0; h < Handles; ++h) {
            const auto opened = client->receive(60000);
            ASSERT_TRUE(opened);
            ASSERT_EQ(opened->status, 0) << "handle " << h;
            handles.push_back(opened->values.at(0).number);
        }
        std::string frames;
        for (const int32_t handle : handles)
            frames += protocol::encodeFrame(
                request(Op::ReadFile, {Value::ofNumber(handle), Value::ofNumber(8073)}));
        ASSERT_TRUE(client->send(frames));
        for (int h = 0; h < Handles; ++h) {
            const auto block = client->receive(60000);
            ASSERT_TRUE(block);
            ASSERT_EQ(block->values.at(0).bytes, content.left(8073).toStdString());
        }
    }
    const qint64 after = peakMemoryKiB(m_bbs->processId());
    EXPECT_LT(after - before, 128 * 1024)
        << "KiB of peak memory for " << Clients * Handles << " handles on a 16 MiB file";
    clients.clear();

    // Message texts are held whole while open, within one limit for all.
    int opened = 0;
    for (int c = 0; c < 4; ++c) {
        clients.push_back(std::make_unique<RawClient>(m_bbs->port()));
        ASSERT_EQ(begin(*clients.back(), m_bob, "BOBPW"), 0);
        std::string frames;
        for (int h = 0; h < Handles; ++h)
            frames += protocol::encodeFrame(openRequest(messagePath(0, longText), false));
        ASSERT_TRUE(clients.back()->send(frames));
        for (int h = 0; h < Handles; ++h) {
            const auto answer = clients.back()->receive(60000);
            ASSERT_TRUE(answer);
            if (answer->status == 0)
                ++opened;
            else
                EXPECT_EQ(answer->status, Error::NoSystemResources);
        }
    }
    EXPECT_EQ(opened, 32) << "32 MiB of open texts for the whole server";
}

TEST_F(ServerLimitsTest, AConnectionThatNeverGreetsIsClosedSoon) {
    BbsServer::Options options;
    options.helloTimeoutSeconds = 1;
    ASSERT_TRUE(start(options)) << m_bbs->error().toStdString();
    RawClient greeted(m_bbs->port());
    ASSERT_EQ(begin(greeted), 0);
    QElapsedTimer waited;
    waited.start();
    RawClient silent(m_bbs->port());
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.closedByServer(15000)) << "held a slot for the idle time-out";
    EXPECT_GE(waited.elapsed(), 800);
    EXPECT_TRUE(m_bbs->log().contains(QLatin1String("closed: no greeting in time")));
    // One that greeted stays, silent or not, until the idle time-out: it was
    // opened first, so its own time to greet ran out before the silent one's.
    const auto answer = greeted.exchange(request(Op::GetNode));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, Error::NotFound);
}

// Another local user without an account opens connections without end, and
// reopens each one the server closes: notify's connections still get in and
// log in, since each owner has a share of the connections not logged in and
// one that has not logged in in time is closed.
TEST_F(ServerLimitsTest, ALocalUserWithoutAnAccountCannotTakeEveryConnection) {
    BbsServer::Options options;
    options.loginTimeoutSeconds = 2;
    ASSERT_TRUE(start(options)) << m_bbs->error().toStdString();
    QProcess hog;
    QStringList command = {QStringLiteral("/usr/bin/python3"),
                           QStringLiteral(QUILLON_SOURCE_DIR "/tests/support/connection_hog.py"),
                           QString::number(m_bbs->port()), QStringLiteral("80")};
    const bool otherUser = ::geteuid() == 0 && QFile::exists(QStringLiteral("/usr/bin/setpriv"));
    if (otherUser)
        command = QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                              QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                  command;
    hog.start(command.takeFirst(), command);
    ASSERT_TRUE(hog.waitForReadyRead(60000)) << hog.readAllStandardError().toStdString();
    ASSERT_TRUE(hog.readAllStandardOutput().startsWith("READY"));

    QElapsedTimer during;
    during.start();
    int rounds = 0;
    while (during.elapsed() < 3000) { // past the hog's login time-outs
        ASSERT_TRUE(openSystemConnection()) << "round " << rounds << ", error " << WcGetLastError();
        WildcatServerDeleteContext();
        ASSERT_TRUE(openUserConnection()) << "round " << rounds;
        ASSERT_TRUE(logInAs("Ann Smith", "ANNPW")) << "round " << rounds;
        WildcatServerDeleteContext();
        ++rounds;
    }
    hog.kill();
    hog.waitForFinished();
    const QString log = m_bbs->log();
    EXPECT_TRUE(log.contains(QLatin1String("past its share"))) << "the hog was held to its share";
    if (!otherUser)
        std::printf("the hog ran as this same user: no second local user could be made\n");
}

// The login time-out runs from connecting: requests do not restart it.
TEST_F(ServerLimitsTest, AConnectionThatNeverLogsInIsClosedWhateverItAsks) {
    BbsServer::Options options;
    options.loginTimeoutSeconds = 1;
    ASSERT_TRUE(start(options)) << m_bbs->error().toStdString();
    RawClient asking(m_bbs->port());
    RawClient user(m_bbs->port());
    ASSERT_EQ(begin(asking), 0);
    ASSERT_EQ(begin(user, m_ann, "ANNPW"), 0);
    QElapsedTimer waited;
    waited.start();
    bool answered = true;
    while (answered && waited.elapsed() < 5000) {
        const auto node = asking.exchange(request(Op::GetNode), 1000);
        answered = node.has_value();
        QThread::msleep(100);
    }
    EXPECT_FALSE(answered) << "still served after " << waited.elapsed() << " ms";
    EXPECT_TRUE(m_bbs->log().contains(QLatin1String("closed: no login in time")));
    const auto node = user.exchange(request(Op::GetNode));
    ASSERT_TRUE(node) << "a logged-in connection stays";
}

// Logged-in users fill the connections bbsd allows; a system login still gets in.
TEST_F(ServerLimitsTest, WhenUsersFillEveryPlaceASystemConnectionStillFindsOne) {
    BbsServer::Options options;
    options.maxConnections = 2;
    ASSERT_TRUE(start(options)) << m_bbs->error().toStdString();
    RawClient first(m_bbs->port());
    RawClient second(m_bbs->port());
    RawClient third(m_bbs->port());
    ASSERT_EQ(begin(first, m_ann, "ANNPW"), 0);
    ASSERT_EQ(begin(second, m_bob, "BOBPW"), 0);
    EXPECT_EQ(begin(third, m_ann, "ANNPW"), Error::NoSystemResources);
    ASSERT_TRUE(openSystemConnection()) << WcGetLastError();
    GetConferenceCount();
    EXPECT_EQ(WcGetLastError(), 0);
}

} // namespace
