/*
 * Runs both sides of a SCRAM-SHA-256 login tied to its TLS channel, and prepares passwords for it.
 * The order is fixed: the client's firstMessage, the server's userOf and firstMessage, the
 * client's finalMessage, the server's finalMessage, and last acceptsServerFinal. Each side keeps
 * the exact texts exchanged, because both proofs are computed over them joined by commas; a single
 * differing byte makes the login fail. Malformed or unexpected input ends a step with no value
 * instead of an exception.
 */
#include "Scram.h"

#include "Crypto.h"

#include <array>
#include <charconv>
#include <vector>

namespace quillon::protocol {
namespace {

using namespace crypto;

// Announces that the client binds the channel through tls-exporter; the empty part between the
// commas means no separate authorisation identity. It also goes into the "c=" field, so changing
// it affects both sides.
constexpr const char* Gs2Header = "p=tls-exporter,,";
// A multiple of three, so the base64 form is 32 characters without padding.
constexpr std::size_t NonceBytes = 24;

// 0x80..0x9F of Windows-1252; 0 marks the unassigned bytes, kept as they are.
constexpr std::array<char16_t, 32> HighBytes = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Byte 0x80 becomes U+20AC, while the unassigned 0x81 stays 0x81. Outside this range Windows-1252
// agrees with the first 256 Unicode characters.
char16_t decode(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F && HighBytes[b - 0x80] != 0)
        return HighBytes[b - 0x80];
    return b;
}

// The full upper-case mapping of the characters Windows-1252 has.
std::u16string upper(char16_t c) {
    // Lower and upper case lie 0x20 apart here: 0xE9 becomes 0xC9. 0xF7 is the division sign,
    // which has no case and would otherwise turn into the multiplication sign 0xD7.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return std::u16string(1, char16_t(c - 0x20));
    switch (c) {
    case 0xB5:
        return u"\u039C";
    // The sharp s becomes two letters, which is why the function returns a string.
    case 0xDF:
        return u"SS";
    case 0xFF:
        return u"\u0178";
    case 0x0161:
        return u"\u0160";
    case 0x0153:
        return u"\u0152";
    case 0x017E:
        return u"\u017D";
    case 0x0192:
        return u"\u0191";
    default:
        return std::u16string(1, c);
    }
}

// Three bytes are enough, since decode and upper yield no surrogates. U+00C9 becomes C3 89 and
// U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The result has the length of `a`; bytes beyond the end of `b` stay unchanged, so callers that
// need equal lengths must check them.
std::string xorBytes(std::string a, std::string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] = char(a[i] ^ b[i]);
    return a;
}

std::string newNonce() {
    return toBase64(randomBytes(NonceBytes)); // base64 never holds a comma
}

// The attributes of a message, "k=value" separated by commas, in order.
std::vector<std::pair<char, std::string_view>> attributes(std::string_view message) {
    std::vector<std::pair<char, std::string_view>> out;
    for (;;) {
        const std::size_t comma = message.find(',');
        const std::string_view part = message.substr(0, comma);
        if (part.size() < 2 || part[1] != '=')
            return {};
        out.emplace_back(part[0], part.substr(2));
        if (comma == std::string_view::npos)
            return out;
        message.remove_prefix(comma + 1);
    }
}

// The value of attribute `key` at `index`, when it is there.
std::optional<std::string_view> attribute(const std::vector<std::pair<char, std::string_view>>& a,
                                          std::size_t index, char key) {
    if (index >= a.size() || a[index].first != key || a[index].second.empty())
        return std::nullopt;
    return a[index].second;
}

std::string channelField(std::string_view binding) {
    return "c=" + toBase64(std::string(Gs2Header) + std::string(binding));
}

} // namespace

// Makes passwords that differ only in case or trailing spaces equal: "abc " and "ABC" both give
// "ABC". Credentials must be derived from this same form, or the client's proof will not match
// them.
std::string normalisedPassword(std::string_view windows1252) {
    std::size_t end = windows1252.size();
    while (end > 0 && windows1252[end - 1] == ' ')
        --end;
    std::string out;
    for (std::size_t i = 0; i < end; ++i)
        for (char16_t c : upper(decode(static_cast<unsigned char>(windows1252[i]))))
            appendUtf8(out, c);
    return out;
}

ScramCredentials credentialsFromSalted(std::string_view saltedPassword, std::string salt,
                                       int iterations) {
    ScramCredentials c;
    c.iterations = iterations;
    c.salt = std::move(salt);
    // Only a hash of the client key is kept. The server can check a proof with it, but the hash
    // alone is not enough to make one. Both label strings must equal those in
    // ScramClient::finalMessage.
    c.storedKey = sha256(hmacSha256(saltedPassword, "Client Key"));
    c.serverKey = hmacSha256(saltedPassword, "Server Key");
    return c;
}

ScramClient::ScramClient(std::string user, std::string normalisedPassword,
                         std::string channelBinding)
    : m_user(std::move(user)), m_password(std::move(normalisedPassword)),
      m_binding(std::move(channelBinding)) {}

// Each call starts a new exchange with a fresh nonce. finalMessage relies on the nonce and text
// stored here.
std::string ScramClient::firstMessage() {
    m_nonce = newNonce();
    m_firstBare = "n=" + m_user + ",r=" + m_nonce;
    return Gs2Header + m_firstBare;
}

std::optional<std::string> ScramClient::finalMessage(std::string_view serverFirst) {
    const auto a = attributes(serverFirst);
    const auto nonce = attribute(a, 0, 'r');
    const auto salt64 = attribute(a, 1, 's');
    const auto count = attribute(a, 2, 'i');
    // The server must return the client's nonce with something of its own added; an equal nonce is
    // refused as well. This ties the reply to the current exchange.
    if (!nonce || !salt64 || !count || a.size() != 3 || nonce->size() <= m_nonce.size() ||
        nonce->substr(0, m_nonce.size()) != m_nonce)
        return std::nullopt;
    int iterations = 0;
    const auto parsed = std::from_chars(count->data(), count->data() + count->size(), iterations);
    const std::string salt = fromBase64(*salt64);
    // The whole count has to be a number, so "4096x" is refused. The upper limit keeps a server
    // from demanding endless key derivation.
    if (parsed.ec != std::errc() || parsed.ptr != count->data() + count->size() || iterations < 1 ||
        iterations > MaxScramIterations || salt.empty())
        return std::nullopt;

    const std::string salted = pbkdf2Sha256(m_password, salt, iterations);
    const std::string clientKey = hmacSha256(salted, "Client Key");
    const std::string withoutProof = channelField(m_binding) + ",r=" + std::string(*nonce);
    const std::string authMessage =
        m_firstBare + "," + std::string(serverFirst) + "," + withoutProof;
    // The signature is keyed with the hash of the client key, which the server stores, so the
    // server can compute it too and undo the XOR below.
    const std::string signature = hmacSha256(sha256(clientKey), authMessage);
    // Kept for acceptsServerFinal, which compares the server's reply with it.
    m_expectedSignature = hmacSha256(hmacSha256(salted, "Server Key"), authMessage);
    return withoutProof + ",p=" + toBase64(xorBytes(clientKey, signature));
}

bool ScramClient::acceptsServerFinal(std::string_view serverFinal) const {
    const auto a = attributes(serverFinal);
    const auto verifier = attribute(a, 0, 'v');
    // The empty test matters: before finalMessage has succeeded there is no expected signature,
    // and a verifier that fails to decode is empty too, so the two would compare equal.
    return !m_expectedSignature.empty() && verifier && a.size() == 1 &&
           sameBytes(fromBase64(*verifier), m_expectedSignature);
}

std::optional<std::string> ScramServer::userOf(std::string_view clientFirst) {
    if (!clientFirst.starts_with(Gs2Header))
        return std::nullopt; // a client that does not bind the channel is not ours
    const std::string_view bare = clientFirst.substr(std::string_view(Gs2Header).size());
    const auto a = attributes(bare);
    const auto user = attribute(a, 0, 'n');
    const auto nonce = attribute(a, 1, 'r');
    if (!user || !nonce || a.size() != 2)
        return std::nullopt;
    // The text after the header is kept unchanged, as it forms the first part of the authenticated
    // message.
    m_firstBare = std::string(bare);
    m_clientNonce = std::string(*nonce);
    return std::string(*user);
}

// Needs a successful userOf before it, since the nonce sent begins with the client's. The
// credentials are kept for finalMessage.
std::string ScramServer::firstMessage(const ScramCredentials& credentials) {
    m_credentials = credentials;
    m_nonce = m_clientNonce + newNonce();
    m_serverFirst = "r=" + m_nonce + ",s=" + toBase64(credentials.salt) +
                    ",i=" + std::to_string(credentials.iterations);
    return m_serverFirst;
}

std::optional<std::string> ScramServer::finalMessage(std::string_view clientFinal) {
    // Empty when firstMessage has not run or a proof has already been tried.
    if (m_serverFirst.empty())
        return std::nullopt;
    const auto a = attributes(clientFinal);
    const auto channel = attribute(a, 0, 'c');
    const auto nonce = attribute(a, 1, 'r');
    const auto proof64 = attribute(a, 2, 'p');
    // A client on another TLS channel has a different binding, so its "c=" field differs and
    // relaying the login fails here.
    if (!channel || !nonce || !proof64 || a.size() != 3 ||
        !sameBytes("c=" + std::string(*channel), channelField(m_binding)) || *nonce != m_nonce)
        return std::nullopt;
    const std::string proof = fromBase64(*proof64);
    // The proof cannot cover itself, so the authenticated text stops before ",p=". The check above
    // has shown that "p" is the last attribute.
    const std::string withoutProof = std::string(clientFinal.substr(0, clientFinal.rfind(",p=")));
    const std::string authMessage = m_firstBare + "," + m_serverFirst + "," + withoutProof;
    const std::string signature = hmacSha256(m_credentials.storedKey, authMessage);
    // The client sent its key XOR the signature, so the same XOR gives the key back; its hash must
    // then equal the stored key.
    const std::string clientKey = xorBytes(proof, signature);
    m_serverFirst.clear(); // one proof per exchange
    // The length is checked because xorBytes accepts unequal lengths.
    if (proof.size() != signature.size() || !sameBytes(sha256(clientKey), m_credentials.storedKey))
        return std::nullopt;
    // Only a holder of the server key can sign this exchange, which proves the server to the
    // client in turn.
    return "v=" + toBase64(hmacSha256(m_credentials.serverKey, authMessage));
}

} // namespace quillon::protocol
