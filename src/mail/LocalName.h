#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// How this machine names itself to mail servers.
namespace quillon::LocalName {

// Whether `name` is a fully qualified domain name: dotted labels of letters,
// digits and hyphens, and not an address written as a name.
bool isFullyQualified(const QString& name);

// The first fully qualified one of the machine's host name and the canonical
// name its resolver gives for it, or empty when neither is.
QString pickFullyQualified(const QString& hostName, const QString& canonicalName);

// This machine's fully qualified domain name, or empty when it has none. The
// resolver is asked once per process.
QString fullyQualified();

// What EHLO and HELO announce: the fully qualified name, else the address of
// our end of the connection as a literal ("[192.0.2.1]", "[IPv6:2001:db8::1]").
QByteArray greetingName(const QString& fullyQualifiedName, const QHostAddress& local);

// For tests: fullyQualified() gives `name` (empty: none) while this lives.
class ScopedOverride final {
public:
    explicit ScopedOverride(const QString& name);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;
};

} // namespace quillon::LocalName
