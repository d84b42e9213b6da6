#pragma once

// Small helpers for tests that drive libwcsrv the way the program does.

#include "RecordText.h"
#include "wcsrv.h"

#include <QString>

#include <string>

namespace quillon::test {

inline QString trimmedField(const char* field, std::size_t width) {
    return RecordText::read(field, width).trimmed();
}
template <std::size_t N> QString trimmedField(const char (&field)[N]) {
    return trimmedField(field, N);
}

inline std::string messagePath(int conference, int id, bool attachment = false) {
    return "wc:\\conf(" + std::to_string(conference) + ")\\message(" + std::to_string(id) + ")" +
           (attachment ? "\\attach" : "");
}

// connect, context, allocate node: the user connection's opening steps.
inline bool openUserConnection(const char* server = nullptr) {
    const int16_t connected =
        server ? vbWildcatServerConnectSpecific(nullptr, server) : vbWildcatServerConnect(nullptr);
    if (!connected)
        return false;
    WildcatServerCreateContext();
    AllocateNode(0, 1, "Network");
    return true;
}

// Looks the user up and logs in, as the subscriber scan does.
inline bool logInAs(const char* name, const char* password) {
    UserEntry entry{};
    if (!vbLookupName(name, &entry))
        return false;
    UserRecord user{};
    return vbLoginUser(entry.userId, password, &user) != 0;
}

inline bool openSystemConnection() {
    if (!vbWildcatServerConnect(nullptr))
        return false;
    WildcatServerCreateContext();
    return LoginSystem() != 0;
}

} // namespace quillon::test
