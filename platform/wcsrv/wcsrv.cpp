// The exported calls: each checks its arguments, makes one exchange with the
// server under the process-wide lock, and turns the answer into the flag or
// number and records the caller expects.

#include "wcsrv.h"

#include "Crypto.h"
#include "Scram.h"
#include "ServerLink.h"
#include "SystemLogin.h"
#include "TlsPin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace {

using quillon::protocol::Message;
using quillon::protocol::Op;
using quillon::protocol::Value;
using quillon::wcsrv::ServerLink;
namespace Error = quillon::protocol::Error;
namespace protocol = quillon::protocol;

// Gives C callers a blocking client for the BBS over one shared link. Arguments are packed into
// protocol values and sent through call, which takes the lock, records the outcome in the thread's
// lastError and hands back the answer; flag, numberOr and fill shape that answer for the simpler
// exports. The two logins take two exchanges each and drop the link when the server cannot prove
// itself, while a file write repeats exchanges until all its bytes are accepted. A connect must
// come first, since nothing here reopens a closed link.
constexpr int DefaultTimeoutMs = 5000;
constexpr int16_t Failure = 0;
constexpr int16_t Success = 1;

// Guards every use of link. It is not recursive, so no function may use call, channelBinding or
// untrusted while holding it.
std::mutex linkMutex;
ServerLink link;
// One per thread, so a failure on another thread cannot replace the number a caller is about to
// read.
thread_local int32_t lastError = Error::None;

// Read afresh for each connect and each exchange, so a login of two exchanges may take twice this
// long. Text that is no number parses as 0 and gets the default, as does anything outside 1 to
// 600000: "250" gives 250 ms, "700000" gives 5000 ms.
std::chrono::milliseconds timeout() {
    const char* text = std::getenv("WCSRV_TIMEOUT_MS");
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::milliseconds(value > 0 && value <= 600000 ? value : DefaultTimeoutMs);
}

// A NUL-terminated argument, if it is there and fits the protocol's limit.
std::optional<std::string> argument(const char* text, std::size_t limit) {
    if (!text)
        return std::nullopt;
    // Looking one byte past the limit tells a text that just fits from one too long without
    // scanning further. With a limit of 3, "abc" measures 3 and passes, while "abcdef" measures 4
    // and is refused.
    const std::size_t length = ::strnlen(text, limit + 1);
    if (length > limit)
        return std::nullopt;
    return std::string(text, length);
}

Value number(int32_t n) {
    return Value::ofNumber(n);
}
Value bytes(std::string b) {
    return Value::ofBytes(std::move(b));
}
// Sends the record's bytes as they lie in memory, so the struct layout is the wire format. The
// pointer must not be null; the exports check that first.
template <typename Record> Value record(const Record* r) {
    return Value::ofBytes(r, sizeof *r);
}

// One exchange; the answer when the server carried the call out.
std::optional<Message> call(Op op, std::vector<Value> values = {}) {
    // Held for this one exchange only, so calls from several threads take turns on the link and
    // never mix their frames.
    std::lock_guard lock(linkMutex);
    int32_t error = Error::None;
    const auto answer =
        link.exchange({uint16_t(op), Error::None, std::move(values)}, timeout(), error);
    if (!answer) {
        lastError = error;
        return std::nullopt;
    }
    // A refusal by the server is a complete answer: the link stays open and only the status is
    // passed on.
    if (answer->status != Error::None) {
        lastError = answer->status;
        return std::nullopt;
    }
    lastError = Error::None;
    return answer;
}

int16_t flag(Op op, std::vector<Value> values = {}) {
    return call(op, std::move(values)) ? Success : Failure;
}

// The server may answer with the same number as the fallback, for instance -1 for "none"; only
// lastError, 0 in that case, tells the two apart.
int32_t numberOr(int32_t fallback, Op op, std::vector<Value> values = {}) {
    const auto answer = call(op, std::move(values));
    return answer ? answer->values[0].number : fallback;
}

// Tests the destination before the exchange, so a null pointer costs no round trip. On failure the
// caller's record is left untouched.
template <typename Record> int16_t fill(Record* out, Op op, std::vector<Value> values = {}) {
    if (!out) {
        lastError = Error::InvalidParameter;
        return Failure;
    }
    const auto answer = call(op, std::move(values));
    if (!answer)
        return Failure;
    std::memcpy(out, answer->values[0].bytes.data(), sizeof *out);
    return Success;
}

// Records the error and returns Failure in one step, for calls that end without a usable answer;
// callers that report failure as -1 ignore the returned value.
int16_t invalid(int32_t error = Error::InvalidParameter) {
    lastError = error;
    return Failure;
}

// A variable that is set but empty counts as unset. With only HOME=/home/bbs set, the result is
// /home/bbs/.config/wcsrv/system.key. The pin path is derived from this one too, so moving the key
// file also moves the place where the pin is looked for.
std::string keyFilePath() {
    if (const char* file = std::getenv("WCSRV_KEY_FILE"); file && *file)
        return file;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/wcsrv/system.key";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/wcsrv/system.key";
}

int16_t connectTo(const char* server) {
    const auto name = argument(server, protocol::MaxNameBytes);
    const auto address = name ? quillon::wcsrv::parseServerAddress(*name) : std::nullopt;
    std::lock_guard lock(linkMutex);
    // Closing comes before the address check, so even a bad name ends the earlier connection, and
    // later calls cannot reach the old server by mistake.
    link.close();
    if (!address) {
        lastError = Error::HostNotFound;
        return Failure;
    }
    int32_t error = Error::None;
    if (!link.open(*address, protocol::pinPathBeside(keyFilePath()), timeout(), error)) {
        lastError = error;
        return Failure;
    }
    lastError = Error::None;
    return Success;
}

std::optional<std::string> readSystemKey() {
    std::ifstream in(keyFilePath(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string key(protocol::MaxNameBytes, '\0');
    in.read(key.data(), std::streamsize(key.size()));
    // A file shorter than the buffer ends the read early, so gcount, not the stream state, gives
    // the real length.
    key.resize(std::size_t(in.gcount()));
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!key.empty() && blank(key.back()))
        key.pop_back();
    // Only the ends are trimmed; blanks inside the key are part of it. A trailing newline left by
    // an editor therefore does no harm, and a file of blanks counts as having no key.
    key.erase(key.begin(), std::find_if_not(key.begin(), key.end(), blank));
    if (key.empty())
        return std::nullopt;
    return key;
}

std::string channelBinding() {
    std::lock_guard lock(linkMutex);
    return link.channelBinding();
}

// A server whose answer to a login does not prove that it holds the key or the
// password's stored keys is not the BBS: the link is dropped.
int16_t untrusted() {
    std::lock_guard lock(linkMutex);
    link.close();
    lastError = Error::ServerNotTrusted;
    return Failure;
}

// The client's proof answers the server's challenge and mixes in a fresh nonce and the TLS
// binding, so it fits this login on this connection only. Both exchanges must therefore run over
// the same link. The expected server proof is computed beforehand and compared with what comes
// back.
int16_t loginSystem(const std::string& key) {
    const auto challenge = call(Op::BeginSystemLogin);
    if (!challenge)
        return Failure;
    const std::string clientNonce = protocol::crypto::randomBytes(protocol::LoginNonceBytes);
    const auto proofs =
        protocol::systemLoginProofs(key, challenge->values[0].bytes, clientNonce, channelBinding());
    const auto answer = call(Op::LoginSystem, {bytes(clientNonce), bytes(proofs.client)});
    if (!answer)
        return Failure;
    if (!protocol::crypto::sameBytes(answer->values[0].bytes, proofs.server))
        return untrusted();
    return Success;
}

// Runs the SCRAM steps in their fixed order: first message, the server's reply, final message, the
// server's closing proof. The scram object carries state between them, so one object must serve
// the whole login.
int16_t loginUser(int32_t userId, const std::string& password, UserRecord* user) {
    protocol::ScramClient scram(std::to_string(userId), protocol::normalisedPassword(password),
                                channelBinding());
    const auto first = call(Op::BeginUserLogin, {number(userId), bytes(scram.firstMessage())});
    if (!first)
        return Failure;
    // No final message can be made from a server reply that SCRAM rejects, so the login stops
    // before any proof of the password is sent.
    const auto final = scram.finalMessage(first->values[0].bytes);
    if (!final)
        return untrusted();
    const auto answer = call(Op::LoginUser, {number(userId), bytes(*final)});
    if (!answer)
        return Failure;
    // Checked before the record is copied, so the caller never receives user data from a server
    // that failed to prove itself. The answer's second value holds the proof, the first the
    // record.
    if (!scram.acceptsServerFinal(answer->values[1].bytes))
        return untrusted();
    std::memcpy(user, answer->values[0].bytes.data(), sizeof *user);
    return Success;
}

} // namespace

extern "C" {

int16_t vbWildcatServerConnectSpecific(void*, const char* server) {
    return connectTo(server);
}

int16_t vbWildcatServerConnect(void*) {
    const char* server = std::getenv("WCSRV_SERVER");
    // An empty WCSRV_SERVER is treated like a missing one.
    return connectTo(server && *server ? server : "localhost");
}

int16_t WildcatServerCreateContext(void) {
    return flag(Op::CreateContext);
}

int16_t WildcatServerDeleteContext(void) {
    {
        // The inner block releases the lock before flag runs, because call takes the same mutex
        // and would otherwise deadlock.
        std::lock_guard lock(linkMutex);
        if (!link.isOpen()) {
            lastError = Error::NotConnected; // nothing to release
            return Failure;
        }
    }
    const int16_t released = flag(Op::DeleteContext);
    std::lock_guard lock(linkMutex);
    // Closes whether or not the server released the context. The lastError set by flag is left
    // alone, so it still explains a 0 result.
    link.close();
    return released;
}

int16_t LoginSystem(void) {
    const auto key = readSystemKey();
    if (!key)
        return invalid(Error::FileNotFound);
    // Exceptions must not cross into C callers, so they become a plain failure here.
    try {
        return loginSystem(*key);
    } catch (const std::exception&) {
        return invalid(Error::ServerFailure); // no random bytes
    }
}

int16_t AllocateNode(int32_t node, int32_t flags, const char* description) {
    // A missing description is sent as an empty text; only one that is too long is refused.
    const auto text = argument(description ? description : "", protocol::MaxNameBytes);
    if (!text)
        return invalid();
    return flag(Op::AllocateNode, {number(node), number(flags), bytes(*text)});
}

int32_t GetNode(void) {
    return numberOr(-1, Op::GetNode);
}

int16_t vbLookupName(const char* name, UserEntry* entry) {
    const auto text = argument(name, protocol::MaxNameBytes);
    if (!text)
        return invalid();
    return fill(entry, Op::LookupName, {bytes(*text)});
}

int16_t vbLoginUser(int32_t userId, const char* password, UserRecord* user) {
    const auto text = argument(password, protocol::MaxNameBytes);
    // Unlike a description, a null password is an error. The null check on user matters because
    // loginUser writes through it unchecked.
    if (!text || !user)
        return invalid();
    try {
        return loginUser(userId, *text, user);
    } catch (const std::exception&) {
        return invalid(Error::ServerFailure);
    }
}

int16_t LogoutUser(void) {
    return flag(Op::LogoutUser);
}

// Does not use fill because the answer carries a second value; extra may be null when the caller
// does not want it.
int16_t vbGetUserById(int32_t userId, UserRecord* user, int32_t* extra) {
    if (!user)
        return invalid();
    const auto answer = call(Op::GetUserById, {number(userId)});
    if (!answer)
        return Failure;
    std::memcpy(user, answer->values[0].bytes.data(), sizeof *user);
    if (extra)
        *extra = answer->values[1].number;
    return Success;
}

int16_t vbAddNewUser(const UserRecord* user) {
    if (!user)
        return invalid();
    return flag(Op::AddNewUser, {record(user)});
}

int16_t vbGetMakewild(SystemConfiguration* config) {
    return fill(config, Op::GetMakewild);
}

int32_t GetSecurityProfileCount(void) {
    return numberOr(0, Op::GetSecurityProfileCount);
}

int16_t vbGetSecurityProfileByIndex(int32_t index, SecurityProfile* profile) {
    return fill(profile, Op::GetSecurityProfileByIndex, {number(index)});
}

int32_t GetConferenceCount(void) {
    return numberOr(0, Op::GetConferenceCount);
}

int32_t GetLastConference(int32_t a, int32_t b) {
    return numberOr(-1, Op::GetLastConference, {number(a), number(b)});
}

int16_t vbGetConfDesc(int32_t conference, ConferenceDescription* description) {
    return fill(description, Op::GetConfDesc, {number(conference)});
}

int32_t GetHighMessageNumber(int32_t conference) {
    return numberOr(-1, Op::GetHighMessageNumber, {number(conference)});
}

int32_t GetFirstUnread(int32_t conference) {
    return numberOr(-1, Op::GetFirstUnread, {number(conference)});
}

int32_t GetNextConferenceUnread(int32_t conference) {
    return numberOr(-1, Op::GetNextConferenceUnread, {number(conference)});
}

int16_t vbGetMessageById(int32_t conference, int32_t id, MessageHeader* header) {
    return fill(header, Op::GetMessageById, {number(conference), number(id)});
}

int16_t vbMarkMessageRead(const MessageHeader* header) {
    if (!header)
        return invalid();
    return flag(Op::MarkMessageRead, {record(header)});
}

int16_t vbDeleteMessage(const MessageHeader* header) {
    if (!header)
        return invalid();
    return flag(Op::DeleteMessage, {record(header)});
}

int16_t vbAddMessage(MessageHeader* header, const char* text) {
    // A null text posts an empty body, so argument can fail here only on length. That is why a
    // missing body is reported as FileTooLarge, even when the header is null as well.
    const auto body = argument(text ? text : "", protocol::MaxTextBytes);
    if (!header || !body)
        return invalid(body ? Error::InvalidParameter : Error::FileTooLarge);
    const auto answer = call(Op::AddMessage, {record(header), bytes(*body)});
    if (!answer)
        return Failure;
    MessageHeader posted{};
    std::memcpy(&posted, answer->values[0].bytes.data(), sizeof posted);
    // Only the conference and the message number are copied back; every other field of the
    // caller's header keeps its value.
    header->conference = posted.conference;
    header->messageId = posted.messageId;
    return Success;
}

int16_t WcExistFile(const char* path) {
    const auto name = argument(path, protocol::MaxNameBytes);
    if (!name)
        return invalid(Error::InvalidName);
    return flag(Op::ExistFile, {bytes(*name)});
}

int32_t vbGetText(const char* path, char* buffer, int32_t size) {
    const auto name = argument(path, protocol::MaxNameBytes);
    // A null buffer is allowed with size 0, which lets a caller ask for the length first and
    // allocate afterwards.
    if (!name || size < 0 || (size > 0 && !buffer)) {
        invalid(name ? Error::InvalidParameter : Error::InvalidName);
        return -1;
    }
    const auto answer = call(Op::GetText, {bytes(*name)});
    if (!answer)
        return -1;
    const std::string& text = answer->values[0].bytes;
    if (size > 0) {
        // One byte is kept for the terminator. With size 5 and a text of 7 bytes, 4 are copied,
        // the fifth becomes NUL and the call returns 7, so a result of size or more means the text
        // was cut.
        const std::size_t copied = std::min(text.size(), std::size_t(size) - 1);
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return int32_t(text.size());
}

int32_t WcCreateFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition) {
    const auto name = argument(path, protocol::MaxNameBytes);
    if (!name) {
        invalid(Error::InvalidName);
        return -1;
    }
    // The casts keep the bit pattern, since protocol numbers are signed: 0xC0000000 travels as
    // -1073741824.
    return numberOr(-1, Op::CreateFile,
                    {bytes(*name), number(int32_t(access)), number(int32_t(share)),
                     number(int32_t(disposition))});
}

int16_t WcReadFile(int32_t handle, void* buffer, uint32_t size, uint32_t* done) {
    if (done)
        *done = 0;
    if (!buffer && size > 0)
        return invalid();
    // A large request is cut to one block, so a successful read may return less than size. Callers
    // should repeat until *done is 0 rather than take a short read for the end.
    const uint32_t wanted = std::min<uint32_t>(size, uint32_t(protocol::MaxBlockBytes));
    const auto answer = call(Op::ReadFile, {number(handle), number(int32_t(wanted))});
    if (!answer)
        return Failure;
    const std::string& block = answer->values[0].bytes;
    // More than asked for would be cut off and lost without a word.
    if (block.size() > wanted)
        return invalid(Error::InvalidData);
    if (!block.empty())
        std::memcpy(buffer, block.data(), block.size());
    if (done)
        *done = uint32_t(block.size());
    return Success;
}

int16_t WcWriteFile(int32_t handle, const void* buffer, uint32_t size, uint32_t* done) {
    if (done)
        *done = 0;
    if (!buffer && size > 0)
        return invalid();
    const auto* bytesIn = static_cast<const char*>(buffer);
    uint32_t written = 0;
    // The body runs at least once, so a write of 0 bytes still reaches the server and reports a
    // bad handle.
    do {
        const uint32_t block =
            std::min<uint32_t>(size - written, uint32_t(protocol::MaxBlockBytes));
        const auto answer =
            call(Op::WriteFile, {number(handle), bytes(std::string(bytesIn + written, block))});
        if (!answer)
            return Failure;
        // A count beyond the block, below zero, or no progress on a block
        // would make the caller skip or repeat data, or loop for ever.
        const int32_t accepted = answer->values[0].number;
        if (accepted < 0 || uint32_t(accepted) > block || (accepted == 0 && block > 0))
            return invalid(Error::InvalidData);
        // Advances by what the server took, not by what was sent: if it accepts 4 of a 10-byte
        // block, the next block starts at offset 4. Updating *done each time leaves the caller
        // with the accepted count when a later block fails.
        written += uint32_t(accepted);
        if (done)
            *done = written;
    } while (written < size);
    return Success;
}

int16_t WcCloseHandle(int32_t handle) {
    return flag(Op::CloseHandle, {number(handle)});
}

// Needs no lock, as the value belongs to the calling thread. Read it before the next call on that
// thread, which overwrites it.
int32_t WcGetLastError(void) {
    return lastError;
}

} // extern "C"
