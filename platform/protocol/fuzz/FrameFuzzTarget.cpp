// Fuzz target of the frame decoder: any byte stream must either decode into
// messages that encode back to the very same bytes, or be refused; never crash.

#include "FrameCodec.h"
#include "ServerFileName.h"

#include <cstdlib>
#include <cstring>

// Walks the input frame by frame and stops at the first scan that is not complete. Aborting is how
// a broken rule is reported to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillon::protocol;
    std::span<const std::uint8_t> buffer(data, size);
    for (;;) {
        const FrameScan scan = scanFrame(buffer);
        if (scan.state != FrameScan::State::Complete)
            break;
        const auto payload = buffer.subspan(FrameHeaderBytes, scan.frameBytes - FrameHeaderBytes);
        const Decoded decoded = decodePayload(payload);
        if (decoded.message) {
            const std::string again = encodeFrame(*decoded.message);
            // The sizes are compared first, so memcmp never reads past the frame in either buffer.
            if (again.size() != scan.frameBytes ||
                std::memcmp(again.data(), buffer.data(), again.size()) != 0)
                std::abort();
            const std::uint16_t op = decoded.message->op;
            // Only numbers within the range are turned into an Op. The results are dropped: the
            // calls are made just to see that they survive odd messages.
            if (op >= FirstOp && op <= LastOp) {
                (void)matchesShape(*decoded.message, requestShape(Op(op)));
                (void)matchesShape(*decoded.message, answerShape(Op(op)));
            }
            for (const Value& value : decoded.message->values) {
                if (value.kind == Value::Kind::Bytes)
                    (void)parseServerFileName(value.bytes);
            }
        } else if (decoded.error.empty()) {
            // A refusal must give its reason.
            std::abort();
        }
        buffer = buffer.subspan(scan.frameBytes);
    }
    return 0;
}
