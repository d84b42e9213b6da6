#pragma once

// The names of the server's files: a message's text and its attached file.
//   wc:\conf(C)\message(M)          the text of message M of conference C
//   wc:\conf(C)\message(M)\attach   the file attached to it
// C and M are decimal numbers without sign, blanks or leading zeros that fit a
// signed 32-bit integer. Nothing else names a server file.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::protocol {

struct ServerFileName {
    enum class Kind { MessageText, Attachment };
    Kind kind = Kind::MessageText;
    std::int32_t conference = 0;
    std::int32_t messageId = 0;
    bool operator==(const ServerFileName&) const = default;
};

std::optional<ServerFileName> parseServerFileName(std::string_view name);

} // namespace quillon::protocol
