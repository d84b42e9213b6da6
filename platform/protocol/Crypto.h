#pragma once

// The few OpenSSL primitives both ends of the link use, over byte strings.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon::protocol::crypto {

// `count` bytes from the system's random generator; throws when it has none.
std::string randomBytes(std::size_t count);
std::string sha256(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string pbkdf2Sha256(std::string_view secret, std::string_view salt, int iterations);
// Equal length and equal bytes, in time that does not depend on where they differ.
bool sameBytes(std::string_view a, std::string_view b);
std::string toBase64(std::string_view data);
// Empty when `text` is not strict base64.
std::string fromBase64(std::string_view text);
std::string toHex(std::string_view data);

} // namespace quillon::protocol::crypto
