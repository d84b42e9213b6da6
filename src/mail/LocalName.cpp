/*
 * Works out the name this host announces in EHLO or HELO. fullyQualified() starts from the local
 * host name, turns to the resolver only when that name is not fully qualified, and keeps the
 * outcome, even an empty one, until the process ends. greetingName() uses the name it is handed if
 * it qualifies, else an address literal. An override is looked at before the kept name, so it
 * works even after the first lookup.
 */
#include "LocalName.h"

#include "MailFormat.h"

#include <QHostInfo>
#include <QStringList>

#include <optional>

#include <netdb.h>
#include <sys/socket.h>

namespace quillon::LocalName {
namespace {

// No value means no override; an empty string is an override too and stands for a host without a
// name.
std::optional<QString>& overriddenName() {
    static std::optional<QString> value;
    return value;
}

// A label as DNS allows it: at most 63 characters.
bool isLabel(QStringView label) {
    return label.size() <= 63 && MailFormat::isDomainLabel(label);
}

bool isAllDigits(QStringView label) {
    for (const QChar c : label) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

QString canonicalNameOf(const QString& hostName) {
    if (hostName.isEmpty())
        return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostName.toLatin1().constData(), nullptr, &hints, &found) != 0)
        return {};
    // Copied before the list is freed, since ai_canonname points into it.
    const QString name =
        found && found->ai_canonname ? QString::fromLatin1(found->ai_canonname) : QString();
    ::freeaddrinfo(found);
    return name;
}

} // namespace

bool isFullyQualified(const QString& name) {
    QStringView text(name);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (text.isEmpty() || text.size() > 253)
        return false;
    const QList<QStringView> labels = text.split(QLatin1Char('.'));
    if (labels.size() < 2 || isAllDigits(labels.last()))
        return false;
    for (const QStringView label : labels) {
        if (!isLabel(label))
            return false;
    }
    return true;
}

QString pickFullyQualified(const QString& hostName, const QString& canonicalName) {
    for (const QString& name : {hostName, canonicalName}) {
        if (isFullyQualified(name))
            return name.endsWith(QLatin1Char('.')) ? name.chopped(1) : name;
    }
    return {};
}

QString fullyQualified() {
    if (overriddenName())
        return *overriddenName();
    // Asked once: a host's name does not change under a running program, and
    // the resolver may be slow.
    static const QString name = [] {
        const QString host = QHostInfo::localHostName();
        return isFullyQualified(host) ? pickFullyQualified(host, {})
                                      : pickFullyQualified(host, canonicalNameOf(host));
    }();
    return name;
}

QByteArray greetingName(const QString& fullyQualifiedName, const QHostAddress& local) {
    if (isFullyQualified(fullyQualifiedName))
        return fullyQualifiedName.toLatin1();
    bool isV4 = false;
    const quint32 v4 = local.toIPv4Address(&isV4);
    if (isV4)
        return '[' + QHostAddress(v4).toString().toLatin1() + ']';
    if (local.protocol() == QAbstractSocket::IPv6Protocol) {
        QHostAddress address(local);
        // A scope such as "%eth0" means something only on this host and has no place in the
        // literal.
        address.setScopeId(QString());
        return "[IPv6:" + address.toString().toLatin1() + ']';
    }
    return QByteArrayLiteral("[127.0.0.1]");
}

ScopedOverride::ScopedOverride(const QString& name) {
    overriddenName() = name;
}

// Clears the override instead of bringing back an earlier one, so overrides do not nest.
ScopedOverride::~ScopedOverride() {
    overriddenName().reset();
}

} // namespace quillon::LocalName
