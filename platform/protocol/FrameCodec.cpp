/*
 * Turns messages into length-prefixed little-endian frames and back. Receiving takes two steps:
 * scanFrame judges the start of a buffer, and once a frame is complete, the bytes after its prefix
 * go to decodePayload. Both read through Reader, which checks the bounds before each read. Bad
 * input comes back as an error text, and nothing is remembered between calls.
 */
#include "FrameCodec.h"

namespace quillon::protocol {
namespace {

void putU8(std::string& out, std::uint8_t v) {
    out += static_cast<char>(v);
}

void putU16(std::string& out, std::uint16_t v) {
    putU8(out, std::uint8_t(v & 0xFF));
    putU8(out, std::uint8_t(v >> 8));
}

// Lowest byte first: 263, or 0x107, goes out as 07 01 00 00.
void putU32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        putU8(out, std::uint8_t((v >> shift) & 0xFF));
}

// Reads little-endian values from a payload, never past its end.
class Reader final {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // Cannot wrap below zero, because each read checks the remaining size before it moves m_pos.
    std::size_t remaining() const { return m_bytes.size() - m_pos; }

    bool u8(std::uint8_t& v) {
        if (remaining() < 1)
            return false;
        v = m_bytes[m_pos++];
        return true;
    }
    bool u16(std::uint16_t& v) {
        if (remaining() < 2)
            return false;
        v = std::uint16_t(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (remaining() < 4)
            return false;
        v = 0;
        // Starts at the highest byte, which comes last in the data, so 07 01 00 00 gives back 263.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | m_bytes[m_pos + std::size_t(i)];
        m_pos += 4;
        return true;
    }
    // The size is compared with what remains instead of being added to m_pos, so a huge size
    // cannot overflow the test. A failed read changes neither the position nor `out`.
    bool bytes(std::size_t size, std::string& out) {
        if (remaining() < size)
            return false;
        out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), size);
        m_pos += size;
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

Decoded failure(std::string why) {
    return {std::nullopt, std::move(why)};
}

} // namespace

// The payload is built first because its length has to precede it. A message without values has a
// 7-byte payload and an 11-byte frame. The value count travels as one byte and decodePayload
// accepts at most MaxValues, so senders must stay within that.
std::string encodeFrame(const Message& message) {
    std::string payload;
    putU16(payload, message.op);
    putU32(payload, static_cast<std::uint32_t>(message.status));
    putU8(payload, static_cast<std::uint8_t>(message.values.size()));
    for (const Value& value : message.values) {
        putU8(payload, static_cast<std::uint8_t>(value.kind));
        if (value.kind == Value::Kind::Number) {
            putU32(payload, static_cast<std::uint32_t>(value.number));
        } else {
            putU32(payload, static_cast<std::uint32_t>(value.bytes.size()));
            payload += value.bytes;
        }
    }
    std::string frame;
    frame.reserve(FrameHeaderBytes + payload.size());
    putU32(frame, static_cast<std::uint32_t>(payload.size()));
    frame += payload;
    return frame;
}

FrameScan scanFrame(std::span<const std::uint8_t> buffer) {
    Reader reader(buffer);
    std::uint32_t length = 0;
    // A default FrameScan means Incomplete: more bytes are needed before anything can be judged.
    if (!reader.u32(length))
        return {};
    // The smallest payload is an operation, a status and a count.
    if (length < 7)
        return {FrameScan::State::Invalid, 0, "frame shorter than its fixed part"};
    // Tested before waiting for the payload, so an oversized frame is refused from its prefix
    // alone and nobody buffers towards it.
    if (length > MaxPayloadBytes)
        return {FrameScan::State::Invalid, 0,
                "frame of " + std::to_string(length) + " bytes exceeds the limit"};
    if (reader.remaining() < length)
        return {};
    // Bytes after the first frame do not affect the result; a length of 7 gives a frameBytes of
    // 11.
    return {FrameScan::State::Complete, FrameHeaderBytes + length, {}};
}

// Checks structure and limits only. The operation number is taken as it comes, and whether the
// values suit it is left to matchesShape.
Decoded decodePayload(std::span<const std::uint8_t> payload) {
    if (payload.size() > MaxPayloadBytes)
        return failure("payload exceeds the limit");
    Reader reader(payload);
    Message message;
    std::uint32_t status = 0;
    std::uint8_t count = 0;
    if (!reader.u16(message.op) || !reader.u32(status) || !reader.u8(count))
        return failure("payload shorter than its fixed part");
    // The status crosses the wire as its unsigned bit pattern, so the cast restores negative
    // numbers: 0xFFFFFFFF becomes -1.
    message.status = static_cast<std::int32_t>(status);
    if (count > MaxValues)
        return failure("too many values");
    message.values.reserve(count);
    for (std::uint8_t i = 0; i < count; ++i) {
        std::uint8_t kind = 0;
        if (!reader.u8(kind))
            return failure("value kind missing");
        if (kind == std::uint8_t(Value::Kind::Number)) {
            std::uint32_t n = 0;
            if (!reader.u32(n))
                return failure("number truncated");
            message.values.push_back(Value::ofNumber(static_cast<std::int32_t>(n)));
        } else if (kind == std::uint8_t(Value::Kind::Bytes)) {
            std::uint32_t size = 0;
            if (!reader.u32(size))
                return failure("byte length truncated");
            // Stands before the read so that a text over the limit is reported as such, not as
            // truncated.
            if (size > MaxTextBytes)
                return failure("byte value exceeds the limit");
            std::string bytes;
            if (!reader.bytes(size, bytes))
                return failure("byte value truncated");
            message.values.push_back(Value::ofBytes(std::move(bytes)));
        } else {
            return failure("unknown value kind " + std::to_string(kind));
        }
    }
    // The values must fill the payload exactly; leftover bytes mean the count and the contents
    // disagree.
    if (reader.remaining() != 0)
        return failure("bytes after the last value");
    return {std::move(message), {}};
}

} // namespace quillon::protocol
