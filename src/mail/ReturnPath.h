#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A return address per mail (VERP): the bounce address with a token after "+"
// in its local part, so that a bounce names the mail it is about. The token is
// the outbox entry's number and an HMAC of it, so nobody can make up a token
// that names another mail.
namespace quillon::ReturnPath {

// "<id>-<mac>": the number in decimal, the MAC as lower-case base32.
QString tokenFor(const QByteArray& key, qint64 outboxId);

// The outbox number a token names, when its MAC is right; letter case ignored,
// since some mail servers change it.
std::optional<qint64> outboxIdOf(const QByteArray& key, QStringView token);

// "local+TOKEN@domain" of `bounceAddress` ("local@domain"); empty when that is
// not a plain mail address or the result would not be one.
QString addressFor(const QString& bounceAddress, const QString& token);

// The token of `address` when it is one of `bounceAddress`'s return addresses.
std::optional<QString> tokenOf(const QString& bounceAddress, const QString& address);

} // namespace quillon::ReturnPath
