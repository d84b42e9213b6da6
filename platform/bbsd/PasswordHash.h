#pragma once

// Passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes. They compare
// without regard to letter case (the program sends them upper-cased) and
// without the trailing blanks of a record's padded field.

#include <QString>

namespace quillon::bbs {

// How much a hash costs to make and to check. CheapForTests takes a single
// iteration: it lets tests and benchmarks make thousands of users, and offers no
// protection at all against guessing from a stolen database.
enum class HashCost { Standard, CheapForTests };

// "pbkdf2-sha256$ITERATIONS$SALT$HASH" with a fresh random salt.
QString hashPassword(const QString& password, HashCost cost = HashCost::Standard);
// True when `password` is the one `stored` was made from.
bool verifyPassword(const QString& password, const QString& stored);

} // namespace quillon::bbs
