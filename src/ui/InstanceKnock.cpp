/*
 * Lets a second start signal the running program through a local socket, where connecting is the
 * signal and no data is read.
 */
#include "InstanceKnock.h"

#include <QLocalSocket>

namespace quillon::ui {
namespace {

constexpr int ConnectTimeoutMs = 2000;

} // namespace

KnockListener::KnockListener(const QString& socketPath, QObject* parent) : QObject(parent) {
    // Only this user may knock, wherever the socket lives.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &KnockListener::takeConnections);
    // Must come before listen(): on Unix a socket file left behind would make listening fail.
    QLocalServer::removeServer(socketPath);
    m_server.listen(socketPath);
}

void KnockListener::takeConnections() {
    // Drains the queue, so each waiting connection gives its own knocked().
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        socket->abort();
        socket->deleteLater();
        Q_EMIT knocked();
    }
}

bool knockOnRunningInstance(const QString& socketPath) {
    QLocalSocket socket;
    socket.connectToServer(socketPath, QIODevice::WriteOnly);
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

} // namespace quillon::ui
