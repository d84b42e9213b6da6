// The wire format's pure functions: frames round-trip, every malformed frame
// is refused with a reason, and server file names are parsed strictly.

#include "FrameCodec.h"
#include "ServerFileName.h"

#include "ServerRecords.h"

#include <gtest/gtest.h>

using namespace quillon::protocol;

namespace {

// The span only views the string, which must outlive it. A temporary passed inline lasts to the
// end of the full expression, long enough for a scan.
std::span<const std::uint8_t> asBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Everything after the length prefix is decoded as one payload, so the string must hold exactly
// one whole frame; a second frame would count as trailing bytes.
Decoded decodeFrame(const std::string& frame) {
    return decodePayload(asBytes(frame).subspan(FrameHeaderBytes));
}

// Keeps zero bytes, where a std::string made from a plain literal would end at the first one.
// Character literals can be mixed in because they convert to int.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

TEST(ProtocolTest, MessagesRoundTrip) {
    // Values at the edges: a negative number, bytes with a zero inside, an empty byte string, one
    // at MaxTextBytes, and a full set of MaxValues numbers. Op 0xFFFF with status -1 shows that
    // both fields are carried through unchanged.
    const std::vector<Message> messages = {
        {std::uint16_t(Op::Hello), 0, {Value::ofNumber(Version)}},
        {std::uint16_t(Op::CreateContext), 0, {}},
        {std::uint16_t(Op::GetMessageById), Error::AccessDenied, {}},
        {std::uint16_t(Op::LoginUser),
         0,
         {Value::ofNumber(-7), Value::ofBytes(std::string("PW\0X", 4))}},
        {std::uint16_t(Op::AddMessage),
         0,
         {Value::ofBytes(std::string(sizeof(quillon::MessageHeader), '\xFF')),
          Value::ofBytes(std::string())}},
        {std::uint16_t(Op::GetText), 0, {Value::ofBytes(std::string(MaxTextBytes, 'a'))}},
        {0xFFFF, -1, std::vector<Value>(MaxValues, Value::ofNumber(INT32_MIN))},
    };
    for (const Message& m : messages) {
        const std::string frame = encodeFrame(m);
        const FrameScan scan = scanFrame(asBytes(frame));
        ASSERT_EQ(scan.state, FrameScan::State::Complete);
        // frameBytes includes the length prefix, so it is the amount a reader removes from its
        // buffer.
        EXPECT_EQ(scan.frameBytes, frame.size());
        const Decoded decoded = decodeFrame(frame);
        ASSERT_TRUE(decoded.message) << decoded.error;
        EXPECT_EQ(*decoded.message, m);
    }
}

TEST(ProtocolTest, FramesArriveInPieces) {
    const std::string two = encodeFrame({std::uint16_t(Op::GetNode), 0, {}}) +
                            encodeFrame({std::uint16_t(Op::GetNode), 0, {Value::ofNumber(3)}});
    // A message without values takes 11 bytes: 4 of length, 2 of op, 4 of status and 1 of value
    // count. Cuts of 0 to 10 bytes must therefore ask for more, not report an error.
    for (std::size_t cut = 0; cut < 11; ++cut)
        EXPECT_EQ(scanFrame(asBytes(two.substr(0, cut))).state, FrameScan::State::Incomplete)
            << cut;
    const FrameScan first = scanFrame(asBytes(two));
    ASSERT_EQ(first.state, FrameScan::State::Complete);
    EXPECT_EQ(first.frameBytes, 11u);
    EXPECT_EQ(scanFrame(asBytes(two.substr(11))).state, FrameScan::State::Complete);
}

TEST(ProtocolTest, OversizedOrUndersizedLengthsAreRefusedFromThePrefixAlone) {
    // 0 and 6 fall short of the 7-byte fixed part; the other two exceed MaxPayloadBytes.
    for (std::uint32_t length : {0u, 6u, std::uint32_t(MaxPayloadBytes + 1), 0xFFFFFFFFu}) {
        std::string prefix(4, '\0');
        // The length goes low byte first: 6 becomes 06 00 00 00.
        for (int i = 0; i < 4; ++i)
            prefix[std::size_t(i)] = char(length >> (8 * i));
        // Incomplete would be wrong here although only four bytes are given: a reader would go on
        // buffering for a length that cannot be accepted.
        const FrameScan scan = scanFrame(asBytes(prefix));
        EXPECT_EQ(scan.state, FrameScan::State::Invalid) << length;
        EXPECT_FALSE(scan.error.empty());
    }
}

TEST(ProtocolTest, MalformedPayloadsAreRefusedWithAReason) {
    struct Case {
        const char* name;
        std::string payload;
        const char* error;
    };
    // These payloads have no length prefix. Seven fixed bytes end with the value count, then each
    // value opens with a kind byte, 1 for a number or 2 for bytes. In "bytes cut short" the length
    // 5 0 0 0 promises five bytes and one follows. In "bytes beyond the limit" 0 0 0x20 0 means
    // 2,097,152, refused for its size before missing data matters.
    const std::vector<Case> cases = {
        {"empty", "", "fixed part"},
        {"no count", bytes({1, 0, 0, 0, 0, 0}), "fixed part"},
        {"too many values", bytes({1, 0, 0, 0, 0, 0, 9}), "too many values"},
        {"value missing", bytes({1, 0, 0, 0, 0, 0, 1}), "kind missing"},
        {"unknown kind", bytes({1, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0}), "unknown value kind"},
        {"number cut short", bytes({1, 0, 0, 0, 0, 0, 1, 1, 0, 0}), "number truncated"},
        {"length cut short", bytes({1, 0, 0, 0, 0, 0, 1, 2, 0}), "length truncated"},
        {"bytes cut short", bytes({1, 0, 0, 0, 0, 0, 1, 2, 5, 0, 0, 0, 'a'}), "value truncated"},
        {"bytes beyond the limit", bytes({1, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0x20, 0}),
         "exceeds the limit"},
        {"trailing bytes", bytes({1, 0, 0, 0, 0, 0, 0, 'x'}), "after the last value"},
    };
    for (const Case& c : cases) {
        const Decoded decoded = decodePayload(asBytes(c.payload));
        EXPECT_FALSE(decoded.message) << c.name;
        // Matching a fragment of the reason shows that a case fails at its own check and not at an
        // earlier one.
        EXPECT_NE(decoded.error.find(c.error), std::string::npos)
            << c.name << ": " << decoded.error;
    }
}

TEST(ProtocolTest, ShapesCheckKindsCountsAndRecordSizes) {
    const auto header = Value::ofBytes(std::string(sizeof(quillon::MessageHeader), '\0'));
    // The op field is 1 throughout while the shapes belong to different ops, so the match rests on
    // the values alone.
    EXPECT_TRUE(matchesShape({1, 0, {header}}, requestShape(Op::MarkMessageRead)));
    EXPECT_FALSE(matchesShape({1, 0, {Value::ofBytes(std::string(511, '\0'))}},
                              requestShape(Op::MarkMessageRead)));
    EXPECT_FALSE(matchesShape({1, 0, {Value::ofNumber(1)}}, requestShape(Op::MarkMessageRead)));
    EXPECT_FALSE(matchesShape({1, 0, {header, header}}, requestShape(Op::MarkMessageRead)));
    // The limit is inclusive: MaxNameBytes passes and one byte more fails.
    EXPECT_TRUE(matchesShape({1, 0, {Value::ofBytes(std::string(MaxNameBytes, 'n'))}},
                             requestShape(Op::LookupName)));
    EXPECT_FALSE(matchesShape({1, 0, {Value::ofBytes(std::string(MaxNameBytes + 1, 'n'))}},
                              requestShape(Op::LookupName)));
    EXPECT_FALSE(matchesShape(
        {1, 0, {Value::ofNumber(1), Value::ofBytes(std::string(MaxBlockBytes + 1, 'b'))}},
        requestShape(Op::WriteFile)));
    for (std::uint16_t op = FirstOp; op <= LastOp; ++op)
        EXPECT_STRNE(opName(Op(op)), "unknown") << op;
}

TEST(ProtocolTest, ServerFileNamesTakeOnlyTheTwoForms) {
    using Kind = ServerFileName::Kind;
    struct Case {
        const char* name;
        std::optional<ServerFileName> expected;
    };
    // 2147483647 is the largest number that fits, and 2147483648 must be refused rather than wrap.
    // 0 is allowed but 01 is not, so a number has one spelling. Spaces are not trimmed and letter
    // case counts.
    const std::vector<Case> cases = {
        {"wc:\\conf(0)\\message(1)", ServerFileName{Kind::MessageText, 0, 1}},
        {"wc:\\conf(12)\\message(1203)\\attach", ServerFileName{Kind::Attachment, 12, 1203}},
        {"wc:\\conf(2147483647)\\message(0)", ServerFileName{Kind::MessageText, 2147483647, 0}},
        {"wc:\\conf(2147483648)\\message(1)", std::nullopt},
        {"wc:\\conf(99999999999)\\message(1)", std::nullopt},
        {"wc:\\conf(01)\\message(1)", std::nullopt},
        {"wc:\\conf(-1)\\message(1)", std::nullopt},
        {"wc:\\conf(+1)\\message(1)", std::nullopt},
        {"wc:\\conf( 1)\\message(1)", std::nullopt},
        {"wc:\\conf()\\message(1)", std::nullopt},
        {"WC:\\conf(1)\\message(1)", std::nullopt},
        {"wc:\\Conf(1)\\message(1)", std::nullopt},
        {"wc:\\conf(1)\\message(1) ", std::nullopt},
        {" wc:\\conf(1)\\message(1)", std::nullopt},
        {"wc:\\conf(1)\\message(1)\\attach ", std::nullopt},
        {"wc:\\conf(1)\\message(1)\\ATTACH", std::nullopt},
        {"wc:\\conf(1)\\message(1)\\attach\\x", std::nullopt},
        {"wc:\\conf(1)\\message(1)\\..\\..", std::nullopt},
        {"wc:/conf(1)/message(1)", std::nullopt},
        {"wc:\\conf(1)\\message(1", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseServerFileName(c.name), c.expected) << c.name;
    // The name is 22 characters long; the explicit length of 23 takes in the zero. Without it the
    // view would stop before the zero and hold a valid name.
    EXPECT_EQ(parseServerFileName(std::string_view("wc:\\conf(1)\\message(1)\0", 23)), std::nullopt)
        << "a NUL inside the name is not the name";
}

} // namespace
