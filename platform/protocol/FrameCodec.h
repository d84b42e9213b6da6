#pragma once

// Encoding and decoding of frames: pure functions over byte buffers, shared by
// both ends and driven by the fuzzer.

#include "Protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillon::protocol {

// The whole frame (length prefix included) of `message`.
std::string encodeFrame(const Message& message);

// Where the first frame of a receive buffer stands.
struct FrameScan {
    enum class State { Incomplete, Complete, Invalid };
    State state = State::Incomplete;
    std::size_t frameBytes = 0; // prefix + payload, when Complete
    std::string error;          // why, when Invalid
};
FrameScan scanFrame(std::span<const std::uint8_t> buffer);

// The message in a payload (the bytes after the length prefix).
struct Decoded {
    std::optional<Message> message;
    std::string error; // why, when there is no message
};
Decoded decodePayload(std::span<const std::uint8_t> payload);

} // namespace quillon::protocol
