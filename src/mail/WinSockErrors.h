#pragma once

#include <QAbstractSocket>
#include <QString>

namespace quillon {

// The description of a Windows Sockets error code (the error number less 10000)
// and, when `name` is given, its symbolic name there. Codes outside the table
// give "Unknown Error" and an empty name.
QString WinSockErrorText(qint16 code, QString* name = nullptr);

// The Windows Sockets code a socket failure is reported under.
namespace WinSockCode {
inline constexpr qint16 Interrupted = 4;        // we gave up on the mail: the program is closing
inline constexpr qint16 ConnectionAborted = 53; // we gave up on the server (TLS, protocol)
inline constexpr qint16 ConnectionReset = 54;
inline constexpr qint16 NotConnected = 57;
inline constexpr qint16 TimedOut = 60;
inline constexpr qint16 ConnectionRefused = 61;
inline constexpr qint16 HostNotFound = 1001;
} // namespace WinSockCode

qint16 winSockCodeOf(QAbstractSocket::SocketError error);

} // namespace quillon
