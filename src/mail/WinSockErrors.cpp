/*
 * Turns socket failures into Windows Sockets codes, and those codes into text. winSockCodeOf()
 * picks a code for a Qt socket error; WinSockErrorText() looks a code up in a constant table for
 * its description and, if wanted, its name. The two meet only in the number:
 * ConnectionRefusedError becomes 61, which reads "Connection refused" with the name
 * WSAECONNREFUSED. An error without a code becomes -1, which has no row and so reads "Unknown
 * Error". Nothing here keeps state between calls.
 */
#include "WinSockErrors.h"

namespace quillon {
namespace {

// One row of the table. The strings are literals, so the pointers stay valid for the whole run and
// a row owns nothing.
struct WinSockError {
    qint16 code;
    const char* name;
    const char* description;
};

// Codes are stored less 10000, so 10061 is found as 61 and 11001 as 1001. The first row follows
// the same rule, since 0 less 10000 is -10000; a plain 0 therefore has no row. A code should
// appear once, because the lookup stops at the first match; the order of the rows is otherwise
// free. The last row carries two names for its one code.
constexpr WinSockError Table[] = {
    {-10000, "WSABASEERR", "No Error"},
    {4, "WSAEINTR", "Interrupted system call"},
    {9, "WSAEBADF", "Bad file number"},
    {13, "WSAEACCES", "Permission denied"},
    {14, "WSAEFAULT", "Bad address"},
    {22, "WSAEINVAL", "Invalid argument"},
    {24, "WSAEMFILE", "Too many open files"},
    {35, "WSAEWOULDBLOCK", "Operation would block"},
    {36, "WSAEINPROGRESS", "Operation now in progress"},
    {37, "WSAEALREADY", "Operation already in progress"},
    {38, "WSAENOTSOCK", "Socket operation on non-socket"},
    {39, "WSAEDESTADDRREQ", "Destination address required"},
    {40, "WSAEMSGSIZE", "Message too long"},
    {41, "WSAEPROTOTYPE", "Protocol wrong type for socket"},
    {42, "WSAENOPROTOOPT", "Bad protocol option"},
    {43, "WSAEPROTONOSUPPORT", "Protocol not supported"},
    {44, "WSAESOCKTNOSUPPORT", "Socket type not supported"},
    {45, "WSAEOPNOTSUPP", "Operation not supported on socket"},
    {46, "WSAEPFNOSUPPORT", "Protocol family not supported"},
    {47, "WSAEAFNOSUPPORT", "Address family not supported by protocol family"},
    {48, "WSAEADDRINUSE", "Address already in use"},
    {49, "WSAEADDRNOTAVAIL", "Can't assign requested address"},
    {50, "WSAENETDOWN", "Network is down"},
    {51, "WSAENETUNREACH", "Network is unreachable"},
    {52, "WSAENETRESET", "Net dropped connection or reset"},
    {53, "WSAECONNABORTED", "Software caused connection abort"},
    {54, "WSAECONNRESET", "Connection reset by peer"},
    {55, "WSAENOBUFS", "No buffer space available"},
    {56, "WSAEISCONN", "Socket is already connected"},
    {57, "WSAENOTCONN", "Socket is not connected"},
    {58, "WSAESHUTDOWN", "Can't send after socket shutdown"},
    {59, "WSAETOOMANYREFS", "Too many references, can't splice"},
    {60, "WSAETIMEDOUT", "Connection timed out"},
    {61, "WSAECONNREFUSED", "Connection refused"},
    {62, "WSAELOOP", "Too many levels of symbolic links"},
    {63, "WSAENAMETOOLONG", "File name too long"},
    {64, "WSAEHOSTDOWN", "Host is down"},
    {65, "WSAEHOSTUNREACH", "No Route to Host"},
    {66, "WSAENOTEMPTY", "Directory not empty"},
    {67, "WSAEPROCLIM", "Too many processes"},
    {68, "WSAEUSERS", "Too many users"},
    {69, "WSAEDQUOT", "Disc Quota Exceeded"},
    {70, "WSAESTALE", "Stale NFS file handle"},
    {71, "WSAEREMOTE", "Too many levels of remote in path"},
    {91, "WSASYSNOTREADY", "Network SubSystem is unavailable"},
    {92, "WSAVERNOTSUPPORTED", "WINSOCK DLL Version out of range"},
    {93, "WSANOTINITIALISED", "Successful WSASTARTUP not yet performed"},
    {1001, "WSAHOST_NOT_FOUND", "Host not found"},
    {1002, "WSATRY_AGAIN", "Non-Authoritative Host not found"},
    {1003, "WSANO_RECOVERY", "Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {1004, "WSANO_DATA or WSANO_ADDRESS",
     "Valid name, no data record of requested type *OR* No address, look for MX record"},
};

} // namespace

QString WinSockErrorText(qint16 code, QString* name) {
    for (const WinSockError& row : Table) {
        if (row.code == code) {
            if (name)
                *name = QString::fromLatin1(row.name);
            return QString::fromLatin1(row.description);
        }
    }
    // A miss also empties the caller's string, so a name left from an earlier lookup can't be
    // shown with an unknown code.
    if (name)
        name->clear();
    return QStringLiteral("Unknown Error");
}

qint16 winSockCodeOf(QAbstractSocket::SocketError error) {
    using E = QAbstractSocket::SocketError;
    // The bare numbers returned below must equal codes in the table, or the failure would read as
    // unknown.
    switch (error) {
    case E::ConnectionRefusedError:
        return WinSockCode::ConnectionRefused;
    // Qt reports this whenever the peer closes the connection, in an orderly way too, so both
    // cases come out as 54.
    case E::RemoteHostClosedError:
        return WinSockCode::ConnectionReset;
    case E::HostNotFoundError:
        return WinSockCode::HostNotFound;
    case E::SocketAccessError:
        return 13; // WSAEACCES
    case E::SocketResourceError:
        return 55; // WSAENOBUFS
    case E::SocketTimeoutError:
        return WinSockCode::TimedOut;
    case E::DatagramTooLargeError:
        return 40; // WSAEMSGSIZE
    case E::NetworkError:
        return 51; // WSAENETUNREACH
    case E::AddressInUseError:
        return 48; // WSAEADDRINUSE
    case E::SocketAddressNotAvailableError:
        return 49; // WSAEADDRNOTAVAIL
    case E::UnsupportedSocketOperationError:
        return 45; // WSAEOPNOTSUPP
    case E::UnfinishedSocketOperationError:
        return 36; // WSAEINPROGRESS
    case E::OperationError:
        return 22; // WSAEINVAL
    case E::TemporaryError:
        return 35; // WSAEWOULDBLOCK
    // Proxy and TLS failures have no rows of their own in the table, so they share 53 and can't be
    // told apart by the code afterwards.
    case E::ProxyAuthenticationRequiredError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyConnectionTimeoutError:
    case E::ProxyNotFoundError:
    case E::ProxyProtocolError:
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
        return WinSockCode::ConnectionAborted;
    case E::UnknownSocketError:
        break;
    }
    // Reached for UnknownSocketError and for a value that no case lists.
    return -1;
}

} // namespace quillon
