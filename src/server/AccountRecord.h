#pragma once

#include "ServerRecords.h"

#include <QString>

namespace quillon {

// The record of a new BBS account: zero bytes everywhere but the user name, the
// password and the first security profile name, each blank-padded and cut at its width.
UserRecord newAccountRecord(const QString& userName, const QString& password,
                            const QString& securityProfile);

} // namespace quillon
