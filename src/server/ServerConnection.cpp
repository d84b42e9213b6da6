/*
 * Carries out the steps of a server conversation by calling the client library with arguments
 * taken from the caller or the settings. Most steps hand back the library's answer as a bool or a
 * plain number; a refused system login and an unusable node setting become an AppError instead.
 * Connection, context and login live in the library, so the order of the steps rests with the
 * caller. release() is the step meant for clean-up and lets no exception out.
 */
#include "ServerConnection.h"

#include "core/AppError.h"
#include "core/Blanks.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/ErrorRecords.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "server/WildcatLibrary.h"

#include <QDir>

#include <limits>

namespace quillon {

// Parses as 64 bits first, so that a number too large for 32 bits can be told from text that is no
// number. " 12 " gives 12; "2147483648" parses but exceeds the 32-bit maximum by one and throws
// Overflow; an empty text, or digits beyond even 64 bits, throw the type mismatch.
std::int32_t nodeNumberFromSetting(const QString& text) {
    const QString number = text.trimmed();
    bool isNumber = false;
    const qlonglong value = number.toLongLong(&isNumber, 10);
    if (!isNumber)
        throw AppError(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw AppError(ErrorNumber::Overflow, QStringLiteral("Overflow"));
    return std::int32_t(value);
}

QString bbsServerName(const SettingsStore& settings) {
    return trimBlanks(Settings::setupValue(settings, Settings::Key::WChostname).toUpper());
}

ServerConnection::ServerConnection(WildcatLibrary& library, const SettingsStore& settings,
                                   const ErrorLog& errorLog)
    : m_library(library), m_settings(settings), m_errorLog(errorLog) {}

bool ServerConnection::connect(const QString& serverName) {
    return m_library.vbWildcatServerConnectSpecific(serverName) != 0;
}

bool ServerConnection::connectToDefaultServer() {
    return m_library.vbWildcatServerConnect() != 0;
}

UserConnection ServerConnection::connectForUsers(const QString& serverName) {
    // Only a plain refusal is logged and turned into a status line; an exception from connect()
    // passes straight to the caller.
    if (!connect(serverName)) {
        m_errorLog.append(ErrorRecord::couldNotConnect(currentTimestampText()));
        return {false, StatusText::noServersAvailable()};
    }
    return {true, StatusText::connectedTo(serverName)};
}

std::int16_t ServerConnection::createContext() {
    return m_library.WildcatServerCreateContext();
}

namespace {

// Where the library looks for the system key, as the operator should hear it.
QString systemKeyFile() {
    // An empty variable counts as unset, here and below. With neither variable set, the path is
    // .config/wcsrv/system.key in the home directory. The result serves only the error message, so
    // it has to follow the library's own search to be of use.
    const QString named = qEnvironmentVariable("WCSRV_KEY_FILE");
    if (!named.isEmpty())
        return named + QStringLiteral(" (WCSRV_KEY_FILE)");
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/wcsrv/system.key");
}

} // namespace

void ServerConnection::loginSystem() {
    if (m_library.LoginSystem() != 0)
        return;
    // Fetched before any other library call, so that the number belongs to the refused login.
    const std::int32_t error = m_library.WcGetLastError();
    // Both values go in through one arg() call, so a "%1" inside the path is not taken for a
    // placeholder.
    throw AppError(ErrorNumber::SystemLoginRefused,
                   QStringLiteral("the BBS server refused the system login (error %1): the system "
                                  "key %2 is missing or is not this BBS's; copy the BBS's "
                                  "system.key there, readable by this user only")
                       .arg(QString::number(error), systemKeyFile()));
}

void ServerConnection::allocateNode() {
    const QString setting = Settings::setupValue(m_settings, Settings::Key::ReserveNode);
    // The setting is converted before the library is called, so a bad value throws without any
    // node being allocated.
    m_library.AllocateNode(nodeNumberFromSetting(setting), NodeAllocationFlags, NodeDescription);
}

bool ServerConnection::findUser(const QString& userName, UserEntry& entry) {
    return m_library.vbLookupName(userName, entry) != 0;
}

bool ServerConnection::logInUser(std::int32_t userId, const QString& password, UserRecord& user) {
    return m_library.vbLoginUser(userId, password, user) != 0;
}

std::int32_t ServerConnection::node() {
    return m_library.GetNode();
}

std::int16_t ServerConnection::logout() {
    return m_library.LogoutUser();
}

// A library that was never loaded holds no context, so there is nothing to
// release; and a failure here must not hide the failure that led to it.
void ServerConnection::release() noexcept {
    if (!m_library.isLoaded())
        return;
    // The function is noexcept, so an exception that got past this block would end the program.
    try {
        m_library.WildcatServerDeleteContext();
    } catch (...) {
    }
}

} // namespace quillon
