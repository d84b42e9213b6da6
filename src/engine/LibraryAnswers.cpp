/*
 * Tells a real "no" from a failed call by reading the library's last error once an answer looks
 * negative. Each function returns the expected negatives and throws on other errors through
 * fail().
 */
#include "LibraryAnswers.h"

#include "core/AppError.h"
#include "server/WildcatLibrary.h"

namespace quillon::LibraryAnswer {
namespace {

// The library's error numbers for a name it does not know, and for one it
// cannot send at all.
constexpr std::int32_t NoSuchUser = 1317;
constexpr std::int32_t InvalidParameter = 87;
// Its number for a login it refuses.
constexpr std::int32_t LogonFailure = 1326;

// Being noreturn, it can end the bool functions below without a return after it.
[[noreturn]] void fail(std::int32_t error, const char* function) {
    throw AppError(error, QStringLiteral("%1 failed: the BBS server did not answer (%2)")
                              .arg(QLatin1String(function))
                              .arg(error));
}

} // namespace

std::int32_t checked(WildcatLibrary& library, std::int32_t answer, std::int32_t none,
                     const char* function) {
    if (answer == none) {
        const std::int32_t error = library.WcGetLastError();
        // With none = 0, an answer of 0 and error 0 returns 0, but 0 with error 1326 throws. Other
        // answers return without the error being read.
        if (error != 0)
            fail(error, function);
    }
    return answer;
}

bool lookUpUser(WildcatLibrary& library, const QString& name, UserEntry& entry) {
    if (library.vbLookupName(name, entry) != 0)
        return true;
    const std::int32_t error = library.WcGetLastError();
    if (error == 0 || error == NoSuchUser || error == InvalidParameter)
        return false;
    fail(error, "vbLookupName");
}

bool logInUser(WildcatLibrary& library, std::int32_t userId, const QString& password,
               UserRecord& user) {
    if (library.vbLoginUser(userId, password, user) != 0)
        return true;
    const std::int32_t error = library.WcGetLastError();
    // Only 1326 is a refusal here: 1317, a plain "no" in lookUpUser, throws.
    if (error == 0 || error == LogonFailure)
        return false;
    fail(error, "vbLoginUser");
}

} // namespace quillon::LibraryAnswer
