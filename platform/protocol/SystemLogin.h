#pragma once

// The system login: the client proves it holds the system key with an HMAC
// over a fresh server nonce, its own nonce and the TLS channel binding, on a
// key derived from the system key; the server answers with an HMAC of its own
// over the same, so each side knows the other holds the key. The key itself
// never crosses the wire, and a proof is worth nothing on another connection.

#include <string>
#include <string_view>

namespace quillon::protocol {

inline constexpr std::size_t LoginNonceBytes = 32;

struct SystemLoginProofs {
    std::string client;
    std::string server;
};
SystemLoginProofs systemLoginProofs(std::string_view systemKey, std::string_view serverNonce,
                                    std::string_view clientNonce, std::string_view channelBinding);

} // namespace quillon::protocol
