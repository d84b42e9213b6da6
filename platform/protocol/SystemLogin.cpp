/*
 * Derives both login proofs from one HMAC key and one transcript, nonces first, channel binding
 * last.
 */
#include "SystemLogin.h"

#include "Crypto.h"

namespace quillon::protocol {

SystemLoginProofs systemLoginProofs(std::string_view systemKey, std::string_view serverNonce,
                                    std::string_view clientNonce, std::string_view channelBinding) {
    const std::string key = crypto::hmacSha256(systemKey, "quillon system login key");
    const std::string transcript =
        std::string(serverNonce) + std::string(clientNonce) + std::string(channelBinding);
    // The differing prefixes keep the two proofs apart, so neither side can answer by echoing the
    // other's.
    return {crypto::hmacSha256(key, "client" + transcript),
            crypto::hmacSha256(key, "server" + transcript)};
}

} // namespace quillon::protocol
