#pragma once

// Passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes. They compare
// without regard to letter case (the program sends them upper-cased) and
// without the trailing blanks of a record's padded field.

#include <QString>

namespace quillon::bbs {

// "pbkdf2-sha256$ITERATIONS$SALT$HASH" with a fresh random salt.
QString hashPassword(const QString& password);
// True when `password` is the one `stored` was made from.
bool verifyPassword(const QString& password, const QString& stored);

} // namespace quillon::bbs
