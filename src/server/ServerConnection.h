#pragma once

#include "ServerRecords.h"

#include <QString>

#include <cstdint>

namespace quillon {

class ErrorLog;
class SettingsStore;
class WildcatLibrary;

// How the user connection's connect ended, and the status line that says so.
struct UserConnection {
    bool connected = false;
    QString statusLine;
    explicit operator bool() const { return connected; }
};

// One conversation with the BBS server: a connection to a named server, one context
// on it, and logins in that context, either as the system or, on a node the program
// allocates, as one user after another.
//
// The library keeps connection, context and login for the whole process, so this
// object holds no handle of its own; it gives the steps their arguments and says
// what they came to, for the caller to show. The procedures that use it drive the
// steps in their own order:
//
//   system connection:  connect, createContext, loginSystem, ... , logout, release
//   user connection:    connectForUsers, createContext, allocateNode,
//                       then per user: findUser, logInUser, ... , logout;
//                       at the end: release
//
// Only one connection may be open at a time; the callers run one after another.
// Every step except release() may throw AppError when the library or one of its
// functions is missing.
class ServerConnection final {
public:
    ServerConnection(WildcatLibrary& library, const SettingsStore& settings,
                     const ErrorLog& errorLog);
    Q_DISABLE_COPY_MOVE(ServerConnection)

    // Connects to the named server, passed as given; false when no connection was
    // made. Reports nothing: each caller of a system connection says it in its own words.
    bool connect(const QString& serverName);
    // Connects to the library's default server.
    bool connectToDefaultServer();

    // The user connection's connect: on failure the error log gets the could-not-connect
    // record and the status line is "No Wildcat Servers Available!"; on success it is
    // "Connected to Wildcat Server: " and the name.
    UserConnection connectForUsers(const QString& serverName);

    // The result is the library's flag; only the setup dialog looks at it.
    std::int16_t createContext();
    void loginSystem();

    // Allocates the node of the setting ReserveNode (default "0"), read now, with the
    // flags 1 and the description "Network". Throws AppError (type mismatch) when the
    // setting is not a 32-bit whole number.
    void allocateNode();

    // Looks the user up; false when the server knows no such user.
    bool findUser(const QString& userName, UserEntry& entry);
    // Logs the context in as that user; false when the server refuses.
    bool logInUser(std::int32_t userId, const QString& password, UserRecord& user);
    // The node the login runs on.
    std::int32_t node();

    // The library's flag: 0 when the logout failed.
    std::int16_t logout();

    // Deletes the context, which also ends the connection. Harmless when there is no
    // context, and it never throws: it runs in failure paths and when the program ends.
    void release() noexcept;

private:
    WildcatLibrary& m_library;
    const SettingsStore& m_settings;
    const ErrorLog& m_errorLog;
};

// The text of the setting ReserveNode as a node number: a 32-bit whole number,
// blanks around it allowed. Throws AppError (type mismatch) otherwise.
std::int32_t nodeNumberFromSetting(const QString& text);

// The BBS server every connection of the program names: the setting
// WChostname, upper-cased and trimmed of blanks. (WCSRV_SERVER is only the
// library's default, for programs that name no server.)
QString bbsServerName(const SettingsStore& settings);

// The node description and flags every allocation passes.
inline constexpr std::int32_t NodeAllocationFlags = 1;
inline const QString NodeDescription = QStringLiteral("Network");

} // namespace quillon
