/*
 * Wraps OpenSSL's random, hashing, key derivation and base64 calls so that they take and return
 * byte strings, which may hold zero bytes. The functions share no state and need no order of
 * calls. The random, hash and key functions throw when OpenSSL reports failure, while fromBase64
 * answers refused text with an empty string.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

namespace quillon::protocol::crypto {
namespace {

const unsigned char* bytes(std::string_view data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}
unsigned char* bytes(std::string& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

} // namespace

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    // RAND_bytes reports success only as 1; its failure values include -1, so testing for zero
    // would miss one.
    if (RAND_bytes(bytes(out), int(count)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

std::string sha256(std::string_view data) {
    std::string out(32, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), bytes(out), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    std::string out(32, '\0');
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), bytes(data), data.size(), bytes(out),
              &length))
        throw std::runtime_error("HMAC-SHA-256 failed");
    return out;
}

std::string pbkdf2Sha256(std::string_view secret, std::string_view salt, int iterations) {
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.data(), int(secret.size()), bytes(salt), int(salt.size()),
                          iterations, EVP_sha256(), int(out.size()), bytes(out)) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides.
bool sameBytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string toBase64(std::string_view data) {
    // Each started group of three bytes becomes four characters, and EVP_EncodeBlock also writes a
    // closing zero, hence the extra byte: one input byte needs 4 + 1. The resize below drops that
    // zero.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(bytes(out), bytes(data), int(data.size()));
    out.resize(std::size_t(length));
    return out;
}

std::string fromBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0)
        return {};
    // EVP_DecodeBlock by itself skips surrounding white space, so strictness depends on this
    // check.
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return {};
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(bytes(out), bytes(text), int(text.size()));
    if (length < 0)
        return {};
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++padding;
    // Padding may only close the text. "QQ==" decodes to 3 bytes, less 2 of padding, leaving 1;
    // "Q=Q=" is refused because its first '=' lies before the final run.
    if (padding > 2 || text.find('=') < text.size() - padding)
        return {};
    out.resize(std::size_t(length) - padding);
    return out;
}

std::string toHex(std::string_view data) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    // The unsigned loop variable keeps both indexes within 0 to 15, even for bytes from 0x80 up.
    for (unsigned char c : data) {
        out += Digits[c >> 4];
        out += Digits[c & 15];
    }
    return out;
}

} // namespace quillon::protocol::crypto
