#include "ConnectionOwner.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <optional>

namespace quillon::bbs {
namespace {

// The port of an "ADDRESS:PORT" field of /proc/net/tcp, in hex.
std::optional<quint16> portOf(const QByteArray& field) {
    const qsizetype colon = field.lastIndexOf(':');
    bool ok = false;
    const uint port = field.mid(colon + 1).toUInt(&ok, 16);
    return ok && colon > 0 ? std::optional<quint16>(quint16(port)) : std::nullopt;
}

// The owner of the loopback socket whose local port is `clientPort` and whose
// remote port is `serverPort`, from the kernel's socket table.
std::optional<QString> loopbackOwner(const char* table, quint16 clientPort, quint16 serverPort) {
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.readLine(); // the heading
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (fields.size() > 7 && portOf(fields[1]) == clientPort && portOf(fields[2]) == serverPort)
            return QStringLiteral("local user %1").arg(QString::fromLatin1(fields[7]));
    }
    return std::nullopt;
}

} // namespace

QString connectionOwner(const QTcpSocket& socket) {
    const QHostAddress peer = socket.peerAddress();
    if (peer.isLoopback()) {
        const char* table =
            peer.protocol() == QAbstractSocket::IPv6Protocol ? "/proc/net/tcp6" : "/proc/net/tcp";
        if (const auto owner = loopbackOwner(table, socket.peerPort(), socket.localPort()))
            return *owner;
        // An IPv4 client of a dual-stack listener shows in the IPv6 table.
        if (const auto owner =
                loopbackOwner("/proc/net/tcp6", socket.peerPort(), socket.localPort()))
            return *owner;
    }
    return peer.toString();
}

} // namespace quillon::bbs
