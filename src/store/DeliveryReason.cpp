/*
 * Turns a reason into the one line the ledger stores, with credentials replaced. Known secrets are
 * replaced first, then whatever the patterns recognise by its surroundings, and the length is cut
 * last.
 */
#include "DeliveryReason.h"

#include "LineText.h"

#include <QRegularExpression>

namespace quillon {
namespace {

constexpr qsizetype ShortSecretLength = 4;

QString hideSecret(QString text, const QString& secret) {
    // A short secret must stand between characters that are neither letters nor digits: "abc" is
    // hidden in "abc failed" but not in "abcd".
    if (secret.size() >= ShortSecretLength) {
        text.replace(secret, HiddenCredential, Qt::CaseInsensitive);
        return text;
    }
    // Escaped, so that characters such as "." or "*" in a secret match only themselves.
    const QRegularExpression word(QStringLiteral("(?<![\\p{L}\\p{N}])%1(?![\\p{L}\\p{N}])")
                                      .arg(QRegularExpression::escape(secret)),
                                  QRegularExpression::CaseInsensitiveOption |
                                      QRegularExpression::UseUnicodePropertiesOption);
    text.replace(word, HiddenCredential);
    return text;
}

QString hidePatterns(QString text) {
    static const QRegularExpression auth(QStringLiteral("\\b(AUTH\\s+[A-Z0-9_-]+\\s+)\\S+"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression userInfo(QStringLiteral("\\b([a-z][a-z0-9+.-]*://)[^\\s/@]+@"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The lookahead passes over a value already hidden by an earlier step.
    static const QRegularExpression keyValue(
        QStringLiteral("\\b(password|passwd|pwd|pass|secret|token)(\\s*[:=]\\s*)(?!\\[hidden\\])"
                       "(\"[^\"]*\"|'[^']*'|\\S+)"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(auth, QStringLiteral("\\1") + HiddenCredential);
    text.replace(userInfo, QStringLiteral("\\1") + HiddenCredential + QLatin1Char('@'));
    text.replace(keyValue, QStringLiteral("\\1\\2") + HiddenCredential);
    return text;
}

} // namespace

QString cleanDeliveryReason(QStringView reason, const QStringList& secrets) {
    QString text = safeLineText(reason);
    for (const QString& secret : secrets) {
        // Gets the same conversion as the reason, or a secret changed by it would no longer match.
        const QString trimmed = safeLineText(secret).trimmed();
        if (!trimmed.isEmpty())
            text = hideSecret(text, trimmed);
    }
    text = hidePatterns(text).trimmed();
    // Cutting earlier could leave part of a secret that no longer matches. A text of 1200
    // characters keeps 997 plus the three dots.
    if (text.size() > MaxDeliveryReasonLength)
        text = text.left(MaxDeliveryReasonLength - 3) + QStringLiteral("...");
    return text;
}

} // namespace quillon
