#pragma once

#include <QByteArray>
#include <QString>

namespace quillon {

// "bounce.key" of the application directory.
QString bounceKeyPath();

// The secret the return addresses are signed with: read from `path`, or made
// from the system's random source and written there (mode 0600) the first
// time. The file appears whole or not at all; one that is there but not a key
// is an AppError and stays as it is, since a new key would orphan every
// address already out.
QByteArray loadOrCreateBounceKey(const QString& path);

} // namespace quillon
