/*
 * Makes, reads and checks the text under which a password is stored. Hashing and checking both run
 * the password through normalised and PBKDF2 before deriving the keys, so they must stay in step.
 * scramCredentials is the one parser: verifyPassword and upgradedHash accept just what it accepts.
 */
#include "PasswordHash.h"

#include "Crypto.h"
#include "RecordText.h"

#include <QByteArray>
#include <QList>

namespace quillon::bbs {
namespace {

using namespace protocol::crypto;

// Used for new hashes only, as a stored value carries its own count, so changing it leaves
// existing passwords valid. It must not exceed MaxScramIterations, or scramCredentials would
// refuse the new hashes.
constexpr int Iterations = 100000;
constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;
const QString Scheme = QStringLiteral("scram-sha-256");
const QString OldScheme = QStringLiteral("pbkdf2-sha256");

std::string normalised(const QString& password) {
    const QByteArray bytes = RecordText::toWindows1252(password);
    return protocol::normalisedPassword(
        std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

// QByteArray::fromHex skips characters that are not hex digits instead of failing, so callers
// check the size of the result.
std::string fromHex(QStringView hex) {
    return QByteArray::fromHex(hex.toLatin1()).toStdString();
}

QString hex(const std::string& bytes) {
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex());
}

QString format(const protocol::ScramCredentials& c) {
    return Scheme + QLatin1Char('$') + QString::number(c.iterations) + QLatin1Char('$') +
           hex(c.salt) + QLatin1Char('$') + hex(c.storedKey) + QLatin1Char('$') + hex(c.serverKey);
}

} // namespace

QString hashPassword(const QString& password, HashCost cost) {
    const int iterations = cost == HashCost::CheapForTests ? 1 : Iterations;
    const std::string salt = randomBytes(SaltBytes);
    return format(protocol::credentialsFromSalted(
        pbkdf2Sha256(normalised(password), salt, iterations), salt, iterations));
}

std::optional<protocol::ScramCredentials> scramCredentials(const QString& stored) {
    const QList<QStringView> parts = QStringView(stored).split(QLatin1Char('$'));
    const bool current = parts.size() == 5 && parts[0] == Scheme;
    const bool old = parts.size() == 4 && parts[0] == OldScheme;
    if (!current && !old)
        return std::nullopt;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > protocol::MaxScramIterations)
        return std::nullopt;
    std::string salt = fromHex(parts[2]);
    if (salt.empty())
        return std::nullopt;
    // The older form holds the PBKDF2 output itself, from which StoredKey and ServerKey both
    // follow, so it is converted without knowing the password.
    if (old) {
        const std::string salted = fromHex(parts[3]);
        if (salted.size() != KeyBytes)
            return std::nullopt;
        return protocol::credentialsFromSalted(salted, std::move(salt), iterations);
    }
    protocol::ScramCredentials c{iterations, std::move(salt), fromHex(parts[3]), fromHex(parts[4])};
    if (c.storedKey.size() != KeyBytes || c.serverKey.size() != KeyBytes)
        return std::nullopt;
    return c;
}

bool verifyPassword(const QString& password, const QString& stored) {
    const auto c = scramCredentials(stored);
    if (!c)
        return false;
    // The stored salt and count are used, not the constants above; with others, even the right
    // password would give a different key.
    const std::string salted = pbkdf2Sha256(normalised(password), c->salt, c->iterations);
    return sameBytes(protocol::credentialsFromSalted(salted, c->salt, c->iterations).storedKey,
                     c->storedKey);
}

// Salt and iteration count carry over unchanged: a value made with 1000 iterations still has 1000
// in the new form.
std::optional<QString> upgradedHash(const QString& stored) {
    if (!stored.startsWith(OldScheme + QLatin1Char('$')))
        return std::nullopt;
    const auto c = scramCredentials(stored);
    if (!c)
        return std::nullopt;
    return format(*c);
}

} // namespace quillon::bbs
