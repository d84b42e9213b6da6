/*
 * Holds the table of what each operation carries in its request and its answer, and checks
 * messages against it. shapesOf is the one place where an operation meets its shapes and name;
 * opName, requestShape and answerShape each hand out one part of its result. matchesShape then
 * compares a message's values with such a shape. The spans handed out point at constant arrays of
 * static lifetime, so callers may keep them. A new operation needs a case in shapesOf, or it gets
 * empty shapes and the name "unknown".
 */
#include "Protocol.h"

#include "ServerRecords.h"

#include <array>

namespace quillon::protocol {
namespace {

using Kind = Value::Kind;

// The sizes stay 0 because matchesShape reads them only for bytes.
constexpr ValueShape number() {
    return {Kind::Number, 0, 0};
}
// An exactSize of 0 means no fixed size, so anything from 0 to MaxNameBytes bytes fits.
constexpr ValueShape name() {
    return {Kind::Bytes, 0, MaxNameBytes};
}
constexpr ValueShape text() {
    return {Kind::Bytes, 0, MaxTextBytes};
}
constexpr ValueShape block() {
    return {Kind::Bytes, 0, MaxBlockBytes};
}
// Exactly 32 bytes: 31 fails the exact size and 33 fails it as well.
constexpr ValueShape nonce() {
    return {Kind::Bytes, 32, 32};
}
// The size of the structure in memory is its size on the wire, so changing a record's layout
// changes the protocol, and both ends must be built with the same layout.
template <typename Record> constexpr ValueShape record() {
    return {Kind::Bytes, sizeof(Record), sizeof(Record)};
}

// The type is spelled out here because an array's size cannot be deduced from an empty list.
constexpr std::array<ValueShape, 0> None{};
constexpr std::array Number{number()};
constexpr std::array TwoNumbers{number(), number()};
constexpr std::array Name{name()};
constexpr std::array Text{text()};
constexpr std::array Block{block()};
constexpr std::array Node{number(), number(), name()};
// Serves both steps of the user login, so the SCRAM messages a client sends are held to
// MaxNameBytes.
constexpr std::array Login{number(), name()};
constexpr std::array Nonce{nonce()};
// The proof borrows the nonce's shape, since it too must be exactly 32 bytes.
constexpr std::array NonceAndProof{nonce(), nonce()};
// The second value carries the server-final SCRAM message next to the user's record.
constexpr std::array UserAndProof{record<UserRecord>(), name()};
constexpr std::array Entry{record<UserEntry>()};
constexpr std::array User{record<UserRecord>()};
constexpr std::array UserAndExtra{record<UserRecord>(), number()};
constexpr std::array Config{record<SystemConfiguration>()};
constexpr std::array Profile{record<SecurityProfile>()};
constexpr std::array Conference{record<ConferenceDescription>()};
constexpr std::array Header{record<MessageHeader>()};
constexpr std::array HeaderAndText{record<MessageHeader>(), text()};
constexpr std::array OpenFile{name(), number(), number(), number()};
// A single write holds at most 64 KiB, so a longer one has to be split over several requests.
constexpr std::array Write{number(), block()};

struct Shapes {
    std::span<const ValueShape> request;
    std::span<const ValueShape> answer;
    const char* name;
};

// Without a default case, compilers that check switches over enumerations can point out an
// operation left out here.
Shapes shapesOf(Op op) {
    switch (op) {
    case Op::Hello:
        return {Number, Number, "Hello"};
    case Op::CreateContext:
        return {None, None, "CreateContext"};
    case Op::DeleteContext:
        return {None, None, "DeleteContext"};
    case Op::LoginSystem:
        // The nonce and proof answer the nonce from BeginSystemLogin, which therefore has to be
        // called first.
        return {NonceAndProof, Nonce, "LoginSystem"};
    case Op::AllocateNode:
        return {Node, None, "AllocateNode"};
    case Op::GetNode:
        return {None, Number, "GetNode"};
    case Op::LookupName:
        return {Name, Entry, "LookupName"};
    case Op::LoginUser:
        return {Login, UserAndProof, "LoginUser"};
    case Op::LogoutUser:
        return {None, None, "LogoutUser"};
    case Op::GetUserById:
        return {Number, UserAndExtra, "GetUserById"};
    case Op::AddNewUser:
        return {User, None, "AddNewUser"};
    case Op::GetMakewild:
        return {None, Config, "GetMakewild"};
    case Op::GetSecurityProfileCount:
        return {None, Number, "GetSecurityProfileCount"};
    case Op::GetSecurityProfileByIndex:
        return {Number, Profile, "GetSecurityProfileByIndex"};
    case Op::GetConferenceCount:
        return {None, Number, "GetConferenceCount"};
    case Op::GetLastConference:
        return {TwoNumbers, Number, "GetLastConference"};
    case Op::GetConfDesc:
        return {Number, Conference, "GetConfDesc"};
    case Op::GetHighMessageNumber:
        return {Number, Number, "GetHighMessageNumber"};
    case Op::GetFirstUnread:
        return {Number, Number, "GetFirstUnread"};
    case Op::GetNextConferenceUnread:
        return {Number, Number, "GetNextConferenceUnread"};
    case Op::GetMessageById:
        return {TwoNumbers, Header, "GetMessageById"};
    case Op::MarkMessageRead:
        return {Header, None, "MarkMessageRead"};
    case Op::DeleteMessage:
        return {Header, None, "DeleteMessage"};
    case Op::AddMessage:
        return {HeaderAndText, Header, "AddMessage"};
    case Op::ExistFile:
        return {Name, None, "ExistFile"};
    case Op::GetText:
        return {Name, Text, "GetText"};
    case Op::CreateFile:
        return {OpenFile, Number, "CreateFile"};
    case Op::ReadFile:
        // An empty block fits too, as only the upper limit applies.
        return {TwoNumbers, Block, "ReadFile"};
    case Op::WriteFile:
        return {Write, Number, "WriteFile"};
    case Op::CloseHandle:
        return {Number, None, "CloseHandle"};
    case Op::BeginSystemLogin:
        return {None, Nonce, "BeginSystemLogin"};
    case Op::BeginUserLogin:
        // The answer is the server-first SCRAM message, which must fit the limit of a name.
        return {Login, Name, "BeginUserLogin"};
    }
    // Reached for numbers outside the enumeration, which a decoded message can hold. The shapes
    // are then the same as for CreateContext, so a message without values matches; a match does
    // not prove that the operation exists.
    return {None, None, "unknown"};
}

} // namespace

const char* opName(Op op) {
    return shapesOf(op).name;
}
std::span<const ValueShape> requestShape(Op op) {
    return shapesOf(op).request;
}
std::span<const ValueShape> answerShape(Op op) {
    return shapesOf(op).answer;
}

// Looks at the values alone, not at the operation or status. An error answer carries no values and
// so fails any answer shape that expects some; the status has to be looked at first.
bool matchesShape(const Message& message, std::span<const ValueShape> shape) {
    if (message.values.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const Value& value = message.values[i];
        const ValueShape& expected = shape[i];
        if (value.kind != expected.kind)
            return false;
        if (expected.kind == Kind::Bytes) {
            // An exactSize of 0 switches this test off and leaves only the maximum below: an empty
            // name passes, an empty nonce does not.
            if (expected.exactSize != 0 && value.bytes.size() != expected.exactSize)
                return false;
            if (value.bytes.size() > expected.maxSize)
                return false;
        }
    }
    return true;
}

} // namespace quillon::protocol
