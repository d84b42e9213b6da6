#pragma once

// SCRAM-SHA-256 (RFC 5802, RFC 7677) with the tls-exporter channel binding
// (RFC 9266): the user proves knowledge of the password and the server proves
// it holds the stored keys, while neither the password nor anything that
// would let a listener log in crosses the wire.
//
// The password is normalised as the BBS compares passwords: Windows-1252,
// trailing blanks dropped, upper-cased, then UTF-8. The user name of the
// exchange is the user id in decimal.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::protocol {

inline constexpr const char* ChannelBindingLabel = "EXPORTER-Channel-Binding";
inline constexpr std::size_t ChannelBindingBytes = 32;
inline constexpr int MaxScramIterations = 10000000;

// The UTF-8 bytes the password's keys are derived from.
std::string normalisedPassword(std::string_view windows1252);

// What the server keeps of a password: StoredKey and ServerKey with their salt.
struct ScramCredentials {
    int iterations = 0;
    std::string salt;
    std::string storedKey;
    std::string serverKey;
};
// From SaltedPassword = PBKDF2(normalised password, salt, iterations).
ScramCredentials credentialsFromSalted(std::string_view saltedPassword, std::string salt,
                                       int iterations);

class ScramClient final {
public:
    ScramClient(std::string user, std::string normalisedPassword, std::string channelBinding);
    std::string firstMessage();
    // The client's final message; none when the server's first message is not
    // a SCRAM answer to ours (wrong nonce, bad salt, iterations out of range).
    std::optional<std::string> finalMessage(std::string_view serverFirst);
    // True when the server's final message proves it holds our ServerKey.
    bool acceptsServerFinal(std::string_view serverFinal) const;

private:
    std::string m_user;
    std::string m_password;
    std::string m_binding;
    std::string m_nonce;
    std::string m_firstBare;
    std::string m_expectedSignature;
};

class ScramServer final {
public:
    explicit ScramServer(std::string channelBinding) : m_binding(std::move(channelBinding)) {}
    // The user named by a client's first message; none when it is malformed or
    // does not bind the channel.
    std::optional<std::string> userOf(std::string_view clientFirst);
    // The server's first message for the user's credentials.
    std::string firstMessage(const ScramCredentials& credentials);
    // The server's final message when the client's proof is right; none else.
    std::optional<std::string> finalMessage(std::string_view clientFinal);

private:
    std::string m_binding;
    std::string m_clientNonce;
    std::string m_nonce;
    std::string m_firstBare;
    std::string m_serverFirst;
    ScramCredentials m_credentials;
};

} // namespace quillon::protocol
