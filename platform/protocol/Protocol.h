#pragma once

// The wire format between libwcsrv and bbsd: one request frame, one answer frame.
//
// frame   = u32 payload length (little-endian), payload
// payload = u16 operation, i32 status, u8 value count, values
// value   = u8 kind 1, i32                     (a number)
//         | u8 kind 2, u32 length, bytes       (text, a record, a file block)
//
// Requests carry status 0. An answer echoes the operation; status 0 means
// success and the values follow the operation's answer shape, any other status
// is an error number (the numbers WcGetLastError reports) and carries no values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon::protocol {

// 2: TLS 1.3 on the link, challenge-response system login, SCRAM user login.
inline constexpr std::int32_t Version = 2;

// Hard limits: a frame or value beyond them is malformed, whoever sent it.
inline constexpr std::size_t MaxTextBytes = 1024 * 1024; // a message text
inline constexpr std::size_t MaxNameBytes = 1024;        // names, passwords, paths, keys
inline constexpr std::size_t MaxBlockBytes = 64 * 1024;  // one read or write of a file
inline constexpr std::size_t MaxValues = 8;
inline constexpr std::size_t FrameHeaderBytes = 4;
inline constexpr std::size_t MaxPayloadBytes = MaxTextBytes + 4096;

enum class Op : std::uint16_t {
    Hello = 1,
    CreateContext,
    DeleteContext,
    LoginSystem,
    AllocateNode,
    GetNode,
    LookupName,
    LoginUser,
    LogoutUser,
    GetUserById,
    AddNewUser,
    GetMakewild,
    GetSecurityProfileCount,
    GetSecurityProfileByIndex,
    GetConferenceCount,
    GetLastConference,
    GetConfDesc,
    GetHighMessageNumber,
    GetFirstUnread,
    GetNextConferenceUnread,
    GetMessageById,
    MarkMessageRead,
    DeleteMessage,
    AddMessage,
    ExistFile,
    GetText,
    CreateFile,
    ReadFile,
    WriteFile,
    CloseHandle,
    // The first halves of the two logins (see SystemLogin.h and Scram.h):
    // BeginSystemLogin gives the server's nonce that LoginSystem's proof covers;
    // BeginUserLogin carries the SCRAM client-first message and answers the
    // server-first one, LoginUser the client-final and server-final ones.
    BeginSystemLogin,
    BeginUserLogin,
};
inline constexpr std::uint16_t FirstOp = 1;
inline constexpr std::uint16_t LastOp = static_cast<std::uint16_t>(Op::BeginUserLogin);

const char* opName(Op op);

// Error numbers, kept to the well-known numbers of the platform the library
// comes from so that a reported "error N" reads the same.
namespace Error {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t InvalidFunction = 1; // no context, or the wrong login for the call
inline constexpr std::int32_t FileNotFound = 2;
inline constexpr std::int32_t AccessDenied = 5;
inline constexpr std::int32_t InvalidHandle = 6;
inline constexpr std::int32_t InvalidData = 13;
inline constexpr std::int32_t SharingViolation =
    32; // the file is open in a way that excludes this use
inline constexpr std::int32_t InvalidParameter = 87;
inline constexpr std::int32_t InvalidName = 123;
inline constexpr std::int32_t AlreadyExists = 183;
inline constexpr std::int32_t FileTooLarge = 223;
inline constexpr std::int32_t NotFound = 1168;
inline constexpr std::int32_t UserExists = 1316;
inline constexpr std::int32_t NoSuchUser = 1317;
inline constexpr std::int32_t LogonFailure = 1326;
// The server did not prove itself with the pinned certificate, or no pin is kept.
inline constexpr std::int32_t ServerNotTrusted = 1244;
inline constexpr std::int32_t NoSystemResources = 1450;
inline constexpr std::int32_t ServerFailure = 1359; // internal error of the server
inline constexpr std::int32_t ConnectionReset = 10054;
inline constexpr std::int32_t NotConnected = 10057;
inline constexpr std::int32_t TimedOut = 10060;
inline constexpr std::int32_t ConnectionRefused = 10061;
inline constexpr std::int32_t HostNotFound = 11001;
} // namespace Error

struct Value {
    enum class Kind : std::uint8_t { Number = 1, Bytes = 2 };
    Kind kind = Kind::Number;
    std::int32_t number = 0;
    std::string bytes;

    static Value ofNumber(std::int32_t n) { return {Kind::Number, n, {}}; }
    static Value ofBytes(std::string b) { return {Kind::Bytes, 0, std::move(b)}; }
    static Value ofBytes(const void* data, std::size_t size) {
        return ofBytes(std::string(static_cast<const char*>(data), size));
    }
    bool operator==(const Value&) const = default;
};

struct Message {
    std::uint16_t op = 0;
    std::int32_t status = Error::None;
    std::vector<Value> values;
    bool operator==(const Message&) const = default;
};

// What an operation carries: the kind of each value and, for bytes, the exact
// size of a record (exactSize) or the most a text may hold (maxSize).
struct ValueShape {
    Value::Kind kind;
    std::size_t exactSize = 0;
    std::size_t maxSize = 0;
};
std::span<const ValueShape> requestShape(Op op);
std::span<const ValueShape> answerShape(Op op);
// True when `message` carries exactly the values of `shape`, in order.
bool matchesShape(const Message& message, std::span<const ValueShape> shape);

} // namespace quillon::protocol
