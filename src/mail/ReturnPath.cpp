/*
 * Makes and reads the return address of a single mail. On the way out tokenFor joins an outbox
 * number with a keyed MAC of it and addressFor puts that token into the bounce address; on the way
 * back tokenOf cuts it out and outboxIdOf recomputes the MAC before it gives the number. The
 * functions share no state, so both directions need the same key and the same bounce address.
 * Unusable input gives an empty result or nothing.
 */
#include "ReturnPath.h"

#include "MailFormat.h"

#include "MailAddress.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace quillon::ReturnPath {
namespace {

// 80 bits: far beyond guessing, short enough for a local part of 64 octets.
constexpr int MacOctets = 10;

// Takes the bits in groups of five, highest first, and adds no padding: the 10 octets of a MAC are
// 80 bits and give 16 characters.
QByteArray base32(const QByteArray& octets) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : octets) {
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0)
        out += alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

QByteArray mac(const QByteArray& key, qint64 outboxId) {
    const QByteArray data = "outbox:" + QByteArray::number(outboxId);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest,
              &length))
        return {};
    return base32(QByteArray(reinterpret_cast<const char*>(digest), MacOctets));
}

struct Split {
    QString local;
    QString domain;
};

std::optional<Split> split(const QString& address) {
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1)
        return std::nullopt;
    return Split{address.left(at), address.mid(at + 1)};
}

} // namespace

QString tokenFor(const QByteArray& key, qint64 outboxId) {
    const QByteArray code = mac(key, outboxId);
    if (key.isEmpty() || outboxId <= 0 || code.isEmpty())
        return {};
    return QString::number(outboxId) + QLatin1Char('-') + QString::fromLatin1(code);
}

std::optional<qint64> outboxIdOf(const QByteArray& key, QStringView token) {
    const qsizetype dash = token.indexOf(QLatin1Char('-'));
    // A number of at most 18 digits fits in a qint64. Without a number, as in "-abc", the dash is
    // at 0 and the token is refused.
    if (key.isEmpty() || dash <= 0 || dash > 18)
        return std::nullopt;
    bool ok = false;
    const qint64 id = token.left(dash).toLongLong(&ok);
    // toLongLong also reads a sign, so without the digit check "+5" would be a second way to write
    // 5.
    if (!ok || id <= 0 || !token.left(dash).front().isDigit())
        return std::nullopt;
    const QByteArray given = token.mid(dash + 1).toString().toLower().toLatin1();
    const QByteArray expected = mac(key, id);
    // CRYPTO_memcmp takes equally long wherever the first difference lies, but it needs equal
    // lengths, hence the size check before it.
    if (given.size() != expected.size() ||
        CRYPTO_memcmp(given.constData(), expected.constData(), size_t(given.size())) != 0)
        return std::nullopt;
    return id;
}

QString addressFor(const QString& bounceAddress, const QString& token) {
    const QString bounce = bounceAddress.trimmed();
    const std::optional<Split> parts = split(bounce);
    if (token.isEmpty() || !parts || !common::isMailAddress(bounce))
        return {};
    const QString address =
        parts->local + QLatin1Char('+') + token + QLatin1Char('@') + parts->domain;
    return MailFormat::isSafeEnvelopeAddress(address) && common::isMailAddress(address) ? address
                                                                                        : QString();
}

std::optional<QString> tokenOf(const QString& bounceAddress, const QString& address) {
    const std::optional<Split> ours = split(bounceAddress.trimmed());
    const std::optional<Split> theirs = split(address.trimmed());
    if (!ours || !theirs || ours->domain.compare(theirs->domain, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString prefix = ours->local + QLatin1Char('+');
    // An address that ends at the plus sign carries no token and is refused.
    if (!theirs->local.startsWith(prefix, Qt::CaseInsensitive) ||
        theirs->local.size() == prefix.size())
        return std::nullopt;
    return theirs->local.mid(prefix.size());
}

} // namespace quillon::ReturnPath
