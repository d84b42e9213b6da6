/*
 * Turns a failed connect into a message for the operator when the library's last error says the
 * server was not trusted; the message names the pin file that has to be put right.
 */
#include "ServerTrust.h"

#include "core/AppError.h"
#include "server/WildcatLibrary.h"

#include <QDir>
#include <QFileInfo>

namespace quillon {

// With WCSRV_KEY_FILE=/srv/keys/system.key this is /srv/keys/server.pin. Variables set to nothing
// count as unset.
QString trustedPinFile() {
    const QString keyFile = qEnvironmentVariable("WCSRV_KEY_FILE");
    if (!keyFile.isEmpty())
        return QFileInfo(keyFile).dir().filePath(QStringLiteral("server.pin"));
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/wcsrv/server.pin");
}

QString untrustedServerProblem(WildcatLibrary& library, const QString& serverName) {
    try {
        if (library.WcGetLastError() != ServerNotTrustedError)
            return {};
    } catch (const AppError&) {
        return {}; // a library without the call: the connect's own failure stands
    }
    // Both arguments go in at once, so a "%2" inside the server name stays as it is.
    return QStringLiteral("the BBS server \"%1\" did not prove itself with the certificate "
                          "pinned in %2, so nothing was sent to it (copy server.pin from the "
                          "BBS's data directory there, beside the system key)")
        .arg(serverName, trustedPinFile());
}

} // namespace quillon
