#pragma once

#include <QString>

#include <cstdint>

namespace quillon {

class WildcatLibrary;
struct UserEntry;
struct UserRecord;

// The library's "none" answers that a lost or failing server also gives. The
// library's last error tells them apart, so that a failure is never read as
// "no mail", "no such user" or a conference's high-water mark.
namespace LibraryAnswer {

// `answer`, unless it is `none` and the library reports an error: then throws
// AppError with that error's number, naming `function`.
std::int32_t checked(WildcatLibrary& library, std::int32_t answer, std::int32_t none,
                     const char* function);

// vbLookupName: true when found; false when the server knows no such user (or
// the library refused the name as one no user can have). Throws AppError when
// the server failed to answer.
bool lookUpUser(WildcatLibrary& library, const QString& name, UserEntry& entry);

// vbLoginUser: true when logged in; false when the server refuses the login (a
// wrong password, or too many of them). Throws AppError when the server failed
// to answer.
bool logInUser(WildcatLibrary& library, std::int32_t userId, const QString& password,
               UserRecord& user);

} // namespace LibraryAnswer
} // namespace quillon
