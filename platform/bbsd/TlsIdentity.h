#pragma once

// bbsd's TLS identity: a private key and a self-signed certificate in
// DIR/tls.pem (mode 0600), and the certificate's fingerprint in DIR/server.pin
// for the client side to pin. Made once, when a BBS is created or first opened
// without them, so an existing BBS gets them on its next start.

#include <QString>

typedef struct ssl_ctx_st SSL_CTX;

namespace quillon::bbs {

QString tlsIdentityPath(const QString& dir);
QString pinPath(const QString& dir);

// Makes the identity when it is missing and (re)writes the pin file when it
// does not match; throws BbsError when either cannot be written.
void ensureTlsIdentity(const QString& dir);

// A server context for TLS 1.3 only with the identity of `dir`; null, with
// `error` set, when it cannot be loaded. Free with SSL_CTX_free().
SSL_CTX* makeServerContext(const QString& dir, QString& error);

} // namespace quillon::bbs
