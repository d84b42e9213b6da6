// The library against a server that answers wrongly on purpose: answers of the
// wrong shape or for another call, more bytes than the caller's buffer holds,
// counts beyond what was asked, a frame cut off or trickled for ever, a greeting
// that never ends, and answers nobody asked for.

#include "BbsServer.h"
#include "WcsrvTestSupport.h"

#include "FrameCodec.h"
#include "Protocol.h"
#include "TlsIdentity.h"

#include <QDir>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using namespace quillon::test;
using protocol::Message;
using protocol::Op;
using protocol::Value;
namespace Error = protocol::Error;

namespace {

// What the server does with one request.
struct Reply {
    // Stay waits for the next request on the same connection, Close hangs up after the bytes are
    // sent, and TrickleForEver goes on sending single bytes so that the answer never completes.
    enum class Then { Stay, Close, TrickleForEver };
    // Sent exactly as given, with no check that it is a valid frame. That lets a script send a
    // cut-off frame, two frames at once, or nothing.
    std::string bytes;
    Then then = Then::Stay;
};
using Script = std::function<Reply(const Message& request)>;

// Encodes a correct frame. Scripts spoil it by choosing the wrong op or values, or by cutting the
// resulting bytes.
std::string frame(Op op, std::vector<Value> values, std::int32_t status = Error::None) {
    return protocol::encodeFrame({std::uint16_t(op), status, std::move(values)});
}

Reply answer(Op op, std::vector<Value> values) {
    return {frame(op, std::move(values)), Reply::Then::Stay};
}

// A server on 127.0.0.1 that greets properly (unless the script answers Hello
// itself) and answers every other request from its script, one connection at a
// time, in a thread of its own. It holds a TLS identity that the library is
// made to trust, so that what is tested is what it does after the handshake.
class HostileServer final {
public:
    explicit HostileServer(Script script, bool scriptsHello = false)
        : m_script(std::move(script)), m_scriptsHello(scriptsHello) {
        // Each server makes its identity in a temporary directory of its own. WCSRV_KEY_FILE then
        // points the library at the key in that directory for as long as this object lives.
        bbs::ensureTlsIdentity(m_identity.path());
        QString error;
        m_tls = bbs::makeServerContext(m_identity.path(), error);
        m_keyFile.emplace("WCSRV_KEY_FILE",
                          QFile::encodeName(QDir(m_identity.path()).filePath("system.key")));
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Binding with port 0 lets the kernel choose a free port, and getsockname() reads back
        // which one it was. On failure no thread is started and the port stays 0, so the ASSERT on
        // connect() in the tests reports it.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Started last, because serve() uses the listener and the TLS context at once.
        m_thread = std::thread([this] { serve(); });
    }
    ~HostileServer() {
        // The order matters: the flag ends the thread's waiting loops, join() waits until it has
        // left, and only then are the listener and the TLS context released that the thread was
        // using.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
        SSL_CTX_free(m_tls);
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    bool connect() const { return vbWildcatServerConnectSpecific(nullptr, address().c_str()) != 0; }

private:
    bool readable(SSL* ssl) const {
        // OpenSSL may have decrypted more than was asked for. After the frame header is read, the
        // payload can already lie in its buffer, where poll() on the socket would not see it and
        // would wait for bytes that never come.
        if (SSL_pending(ssl) > 0)
            return true;
        return readable(SSL_get_fd(ssl));
    }
    bool readable(int fd) const {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of 20 ms so that m_stop is noticed soon. A closed connection also
            // ends the wait, and the read that follows then reports it.
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    // Collects bytes until `wanted` are there in total, counting what `bytes` held before.
    // request() uses this to add the payload behind the header in the same string.
    bool receive(SSL* fd, std::string& bytes, std::size_t wanted) const {
        while (bytes.size() < wanted) {
            char chunk[4096];
            if (!readable(fd))
                return false;
            // Never asks for more than is missing, so the start of a following request is left for
            // the next call.
            const int n = SSL_read(fd, chunk, int(std::min(sizeof chunk, wanted - bytes.size())));
            if (n <= 0)
                return false;
            bytes.append(chunk, std::size_t(n));
        }
        return true;
    }
    // Reads one whole frame: the header with the payload length, then that many bytes. No message
    // comes back when the client hangs up, the server is stopping or the payload cannot be
    // decoded, and serve() then ends the connection.
    std::optional<Message> request(SSL* fd) const {
        std::string bytes;
        if (!receive(fd, bytes, protocol::FrameHeaderBytes))
            return std::nullopt;
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data(), 4); // little-endian host, as the tests run
        if (!receive(fd, bytes, protocol::FrameHeaderBytes + length))
            return std::nullopt;
        const auto payload =
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 4, length);
        return protocol::decodePayload(payload).message;
    }
    bool send(SSL* fd, const std::string& bytes) const {
        // An empty reply counts as sent without calling SSL_write(), so a script can hang up
        // without a word.
        return bytes.empty() || SSL_write(fd, bytes.data(), int(bytes.size())) == int(bytes.size());
    }
    // Sends a byte every 50 ms, so the client is never idle for long and yet gets only about 40
    // bytes in its 2000 ms. It ends when the client hangs up or the server is stopped.
    void trickle(SSL* fd) const {
        while (!m_stop && send(fd, "x"))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    void serve() {
        while (readable(m_listener)) {
            const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0)
                continue;
            SSL* fd = SSL_new(m_tls);
            SSL_set_fd(fd, socket);
            // A failed handshake gives no message, so the loop is skipped and the connection is
            // released like any other.
            const bool secured = SSL_accept(fd) == 1;
            while (const auto message = secured ? request(fd) : std::nullopt) {
                // Hello is answered here with the proper version unless the script asked for it.
                // The other scripts therefore see only the calls under test, which the request
                // count in the last test relies on.
                const Reply reply = message->op == std::uint16_t(Op::Hello) && !m_scriptsHello
                                        ? answer(Op::Hello, {Value::ofNumber(protocol::Version)})
                                        : m_script(*message);
                if (!send(fd, reply.bytes) || reply.then == Reply::Then::Close)
                    break;
                if (reply.then == Reply::Then::TrickleForEver) {
                    trickle(fd);
                    break;
                }
            }
            // Freed without SSL_shutdown(), so the client sees the connection end without a TLS
            // goodbye. SSL_set_fd() does not hand over the socket, which is why it is closed
            // separately.
            SSL_free(fd);
            ::close(socket);
        }
    }

    QTemporaryDir m_identity;
    SSL_CTX* m_tls = nullptr;
    // Optional because the path is known only once the identity exists. Declared after m_identity,
    // it is destroyed first, so the variable is restored before the directory goes.
    std::optional<ScopedEnvironment> m_keyFile;
    Script m_script;
    bool m_scriptsHello;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    // Set by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

class HostileServerTest : public TestEnvironment {
protected:
    void TearDown() override {
        // The library's context outlives a single call, so it is deleted here to keep one test's
        // connection out of the next.
        WildcatServerDeleteContext();
        TestEnvironment::TearDown();
    }
    // Generous for a loaded machine, short enough for the cases that must run into it.
    const ScopedEnvironment m_timeout{"WCSRV_TIMEOUT_MS", "2000"};
};

TEST_F(HostileServerTest, MalformedAnswersFailTheCallAndLeaveTheRecordAlone) {
    // Exactly as long as the record, so it would be accepted in a proper answer. Each case using
    // it changes one thing: a byte less, a byte more, an extra value, another op or a cut.
    const std::string header(sizeof(MessageHeader), 'h');
    const struct Case {
        const char* name;
        Script script;
        std::int32_t error;
    } cases[] = {
        {"number where a record belongs",
         [](const Message&) { return answer(Op::GetMessageById, {Value::ofNumber(7)}); },
         Error::InvalidData},
        {"record one byte short",
         [&](const Message&) {
             return answer(Op::GetMessageById, {Value::ofBytes(header.substr(1))});
         },
         Error::InvalidData},
        {"record one byte long",
         [&](const Message&) { return answer(Op::GetMessageById, {Value::ofBytes(header + 'x')}); },
         Error::InvalidData},
        {"record and an extra value",
         [&](const Message&) {
             return answer(Op::GetMessageById, {Value::ofBytes(header), Value::ofNumber(1)});
         },
         Error::InvalidData},
        {"answer to another call",
         [&](const Message&) { return answer(Op::GetUserById, {Value::ofBytes(header)}); },
         Error::InvalidData},
        {"frame beyond the limit",
         [](const Message&) {
             // Read as little-endian, these four bytes announce 0x7fffffff bytes of payload. The
             // call has to fail on the length alone, since nothing follows it.
             return Reply{std::string("\xff\xff\xff\x7f", 4), Reply::Then::Stay};
         },
         Error::InvalidData},
        {"payload that is not a message",
         [](const Message&) {
             // The length 7 matches the seven letters, so the frame is complete and only its
             // content is wrong. The explicit 11 is needed because the string contains zero bytes:
             // 4 for the header and 7 for the payload.
             return Reply{std::string("\x07\0\0\0garbage", 11), Reply::Then::Stay};
         },
         Error::InvalidData},
        {"connection closed mid-answer",
         [&](const Message&) {
             return Reply{frame(Op::GetMessageById, {Value::ofBytes(header)}).substr(0, 100),
                          Reply::Then::Close};
         },
         Error::ConnectionReset},
        {"answer trickled for ever",
         [](const Message&) {
             // Announces 0x1000, or 4096, bytes and then trickles. A limit that started afresh
             // with each byte would never run out, so this case needs one that covers the whole
             // answer.
             return Reply{std::string("\x00\x10\x00\x00", 4), Reply::Then::TrickleForEver};
         },
         Error::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.script);
        ASSERT_TRUE(server.connect());
        MessageHeader out{};
        // Fills the record with a known pattern, so that even a partly copied answer shows in the
        // memcmp() below.
        std::memset(&out, 0x5a, sizeof out);
        const MessageHeader untouched = out;
        EXPECT_FALSE(vbGetMessageById(1, 1, &out));
        EXPECT_EQ(WcGetLastError(), c.error);
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
        // The broken link is dropped: the next call cannot read what is left of it.
        EXPECT_EQ(GetNode(), -1);
        EXPECT_EQ(WcGetLastError(), Error::NotConnected);
    }
}

TEST_F(HostileServerTest, GreetingThatNeverEndsOrIsWrongFailsTheConnect) {
    const struct Case {
        const char* name;
        Script script;
        std::int32_t error;
    } cases[] = {
        {"trickled for ever",
         [](const Message&) {
             return Reply{std::string("\x00\x10\x00\x00", 4), Reply::Then::TrickleForEver};
         },
         Error::TimedOut},
        {"answers another call",
         [](const Message&) { return answer(Op::GetNode, {Value::ofNumber(1)}); },
         Error::InvalidData},
        {"wrong shape", [](const Message&) { return answer(Op::Hello, {Value::ofBytes("1")}); },
         Error::InvalidData},
        {"closes at once",
         [](const Message&) {
             return Reply{{}, Reply::Then::Close};
         },
         Error::ConnectionReset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With true the script also gets the Hello, so the failure falls into connect() itself.
        HostileServer server(c.script, true);
        EXPECT_FALSE(server.connect());
        EXPECT_EQ(WcGetLastError(), c.error);
        // After a failed connect there must be no half-open connection left on which a context
        // could be created.
        EXPECT_FALSE(WildcatServerCreateContext());
    }
}

TEST_F(HostileServerTest, TextLongerThanTheBufferIsCutLikeSnprintf) {
    const std::string text(protocol::MaxTextBytes, 'T');
    HostileServer server(
        [&](const Message&) { return answer(Op::GetText, {Value::ofBytes(text)}); });
    ASSERT_TRUE(server.connect());
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    // The size passed is 16 although the buffer has 32 bytes. The result is the full length of the
    // text, while the buffer gets 15 characters and the closing zero.
    EXPECT_EQ(vbGetText("wc:\\conf(0)\\message(1)", buffer, 16), int32_t(text.size()));
    EXPECT_EQ(std::string(buffer), std::string(15, 'T'));
    // The upper half lies beyond the size that was passed, so its marks must survive.
    EXPECT_EQ(std::string(buffer + 16, 16), std::string(16, '#'));
    // With no buffer and size 0, the call only asks how long the text is.
    EXPECT_EQ(vbGetText("wc:\\conf(0)\\message(1)", nullptr, 0), int32_t(text.size()));
}

TEST_F(HostileServerTest, FileBlocksAndCountsBeyondTheRequestFailTheCall) {
    const struct Case {
        const char* name;
        Reply reply;
        bool reading;
    } cases[] = {
        {"read block longer than asked",
         answer(Op::ReadFile, {Value::ofBytes(std::string(64, 'r'))}), true},
        {"write count beyond the block", answer(Op::WriteFile, {Value::ofNumber(9)}), false},
        {"write count below zero", answer(Op::WriteFile, {Value::ofNumber(-3)}), false},
        {"write count zero", answer(Op::WriteFile, {Value::ofNumber(0)}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server([&](const Message&) { return c.reply; });
        ASSERT_TRUE(server.connect());
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        // Starts above the 8 bytes asked for, so the check below also fails if the call leaves the
        // count untouched.
        uint32_t done = 77;
        const int16_t result =
            c.reading ? WcReadFile(1, buffer, 8, &done) : WcWriteFile(1, "12345678", 8, &done);
        EXPECT_FALSE(result);
        EXPECT_EQ(WcGetLastError(), Error::InvalidData);
        EXPECT_LE(done, 8u);
        // Only the first 8 bytes were offered to the call. The server sent 64, and none of them
        // may land behind that.
        EXPECT_EQ(std::string(buffer + 8, 8), std::string(8, '#'));
    }
    // An empty write asks nothing of the server's count.
    HostileServer server(
        [](const Message&) { return answer(Op::WriteFile, {Value::ofNumber(-5)}); });
    ASSERT_TRUE(server.connect());
    uint32_t done = 77;
    EXPECT_FALSE(WcWriteFile(1, "", 0, &done));
    // The count becomes 0 and not the server's -5, which as an unsigned number would read
    // 4294967291.
    EXPECT_EQ(done, 0u);
}

TEST_F(HostileServerTest, AnAnswerNobodyAskedForIsNeverTakenForTheNextOne) {
    // Two answers to the first call: the second must not pass for the answer
    // to the next call of the same kind.
    int calls = 0;
    HostileServer server([&](const Message&) {
        ++calls;
        const std::string first = frame(Op::GetFirstUnread, {Value::ofNumber(5)});
        const std::string stale = frame(Op::GetFirstUnread, {Value::ofNumber(9)});
        // Both frames go out in one write, so the second is on its way to the client before the
        // next call is made.
        return Reply{calls == 1 ? first + stale : first, Reply::Then::Stay};
    });
    ASSERT_TRUE(server.connect());
    EXPECT_EQ(GetFirstUnread(0), 5);
    // Has to fail instead of returning the 9 that is waiting. The script has still seen one
    // request, so the call ended without an exchange with the server.
    EXPECT_EQ(GetFirstUnread(0), -1);
    EXPECT_EQ(WcGetLastError(), Error::InvalidData);
    EXPECT_EQ(calls, 1);
    // A new connection starts in step again.
    ASSERT_TRUE(server.connect());
    // By now `calls` is past 1, so the script sends a single answer and the new connection yields
    // 5.
    EXPECT_EQ(GetFirstUnread(0), 5);
}

} // namespace
