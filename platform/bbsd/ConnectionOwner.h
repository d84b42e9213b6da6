#pragma once

// Who is behind a client connection, for sharing out the connections not yet
// logged in: on loopback, the local user owning the client's socket (every
// local user shares 127.0.0.1, so the address tells them apart from nobody);
// from elsewhere, the peer's address.

#include <QString>

class QTcpSocket;

namespace quillon::bbs {

QString connectionOwner(const QTcpSocket& socket);

} // namespace quillon::bbs
