#pragma once

// Passwords are kept only as SCRAM-SHA-256 credentials: the salt, the PBKDF2
// iteration count, StoredKey and ServerKey (RFC 5802). Neither lets anyone log
// in, and the password itself is never kept nor sent. Passwords compare
// without regard to letter case (the program sends them upper-cased) and
// without the trailing blanks of a record's padded field.

#include "Scram.h"

#include <QString>

#include <optional>

namespace quillon::bbs {

// How much a hash costs to make and to check. CheapForTests takes a single
// iteration: it lets tests and benchmarks make thousands of users, and offers no
// protection at all against guessing from a stolen database.
enum class HashCost { Standard, CheapForTests };

// "scram-sha-256$ITERATIONS$SALT$STOREDKEY$SERVERKEY" with a fresh random salt.
QString hashPassword(const QString& password, HashCost cost = HashCost::Standard);
// True when `password` is the one `stored` was made from.
bool verifyPassword(const QString& password, const QString& stored);
// The credentials a stored value holds; none when it is not one of ours. Also
// reads the older "pbkdf2-sha256$ITERATIONS$SALT$HASH".
std::optional<protocol::ScramCredentials> scramCredentials(const QString& stored);
// The stored value of the current form for an older one; none when `stored`
// is already current or not ours.
std::optional<QString> upgradedHash(const QString& stored);

} // namespace quillon::bbs
