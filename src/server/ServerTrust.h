#pragma once

// Why a connect failed when the server did not prove itself: the client
// library trusts only the server whose certificate fingerprint the pin file
// beside its system key names, and the operator needs to know which file that is.

#include <QString>

#include <cstdint>

namespace quillon {

class WildcatLibrary;

// The library's last error when no address of the server showed the pinned
// certificate, or no pin file was there to check it against.
inline constexpr std::int32_t ServerNotTrustedError = 1244;

// The pin file the library reads: "server.pin" beside $WCSRV_KEY_FILE, else
// in $XDG_CONFIG_HOME/wcsrv (default ~/.config/wcsrv).
QString trustedPinFile();

// The reason naming the server and the pin file when the last connect failed
// because the server did not prove itself; empty otherwise.
QString untrustedServerProblem(WildcatLibrary& library, const QString& serverName);

} // namespace quillon
