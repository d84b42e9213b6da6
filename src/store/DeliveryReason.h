#pragma once

#include <QString>
#include <QStringList>

namespace quillon {

// What stands in the ledger where a credential stood.
inline constexpr QLatin1StringView HiddenCredential{"[hidden]"};

// The longest reason the ledger keeps, in characters; a longer one is cut and
// ends with "...".
inline constexpr qsizetype MaxDeliveryReasonLength = 1000;

// A reason as the ledger keeps it: one line (safeLineText), with every
// credential replaced by HiddenCredential: each of `secrets` wherever it stands,
// letter case ignored (one shorter than four characters only as a word of its
// own, so a short password does not eat the letters of the text), the argument
// of an SMTP AUTH command, the user and password of a URL, and the value after
// "password", "passwd", "pwd", "pass", "secret" or "token" with ":" or "=".
// A mail server's reply line holds none of these; a client's own explanation
// may, when it quotes what it sent.
QString cleanDeliveryReason(QStringView reason, const QStringList& secrets);

} // namespace quillon
