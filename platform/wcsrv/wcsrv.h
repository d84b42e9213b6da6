#pragma once

// libwcsrv: the BBS client library. C linkage; one connection, context and
// login for the whole process. Flags: 0 failure, 1 success; WcGetLastError
// tells why the last call of the calling thread failed, and is 0 after a call
// that succeeded. A count or number answer that can mean "none" (0 or -1) is a
// failure exactly when WcGetLastError is not 0 right after it; each function
// below says what it answers on failure.
//
// Where it looks: a server name is "host" or "host:port" (port 4632 when not
// given); vbWildcatServerConnect uses $WCSRV_SERVER, else "localhost". The
// system key for LoginSystem is read from $WCSRV_KEY_FILE, else
// $XDG_CONFIG_HOME/wcsrv/system.key (~/.config when unset), and the server is
// trusted only when it shows, over TLS 1.3, the certificate whose SHA-256
// fingerprint "server.pin" beside that key file holds. Neither the key nor a
// password ever crosses the wire: the logins are challenge-responses bound to
// the TLS connection. Every call gives up
// after $WCSRV_TIMEOUT_MS milliseconds (default 5000), the connect with its name
// lookup included, and then drops the connection, so a hung server or name
// server fails the call instead of hanging the caller.

#include "ServerRecords.h"
#include "wcsrv_export.h"

#include <cstdint>

using quillon::ConferenceDescription;
using quillon::MessageHeader;
using quillon::SecurityProfile;
using quillon::SystemConfiguration;
using quillon::UserEntry;
using quillon::UserRecord;

extern "C" {

// Connection. 1 when connected and greeted; 0 on failure with HostNotFound (a
// bad or unknown name), ConnectionRefused, TimedOut, NotConnected,
// ServerNotTrusted (no address of the name showed the pinned certificate, or
// there is no pin file; each such address is named on standard error and sent
// nothing but the TLS greeting) or the server's refusal of the greeting. Of the
// addresses a name resolves to, the first that proves itself is used. Any
// earlier connection is closed first.
WCSRV_EXPORT int16_t vbWildcatServerConnectSpecific(void* reserved, const char* server);
WCSRV_EXPORT int16_t vbWildcatServerConnect(void* reserved);
// 1, or 0 when the connection is gone.
WCSRV_EXPORT int16_t WildcatServerCreateContext(void);
// 1 when the server released the context; 0 with NotConnected when there was no
// connection (harmless), or another error when the server did not answer. The
// connection is closed in every case.
WCSRV_EXPORT int16_t WildcatServerDeleteContext(void);
// 0 with FileNotFound (no key file or a blank one), LogonFailure (wrong key),
// InvalidFunction (no context) or ServerNotTrusted (the server's answer did not
// prove that it holds the key; the connection is dropped).
WCSRV_EXPORT int16_t LoginSystem(void);
// 0 with NoSystemResources when the node is taken or none is free.
WCSRV_EXPORT int16_t AllocateNode(int32_t node, int32_t flags, const char* description);
// The node number (1 or more); -1 only on failure (NotFound: no node allocated).
WCSRV_EXPORT int32_t GetNode(void);
// 0 with NoSuchUser when there is no such user; any other error is a failure.
WCSRV_EXPORT int16_t vbLookupName(const char* name, UserEntry* entry);
// 0 with LogonFailure when the id or the password is wrong (ServerNotTrusted
// when the server's answer does not prove it holds the password's keys). A
// failed login may be answered late, up to a few seconds: the server slows down
// peers and accounts that keep failing, but never refuses a right password.
WCSRV_EXPORT int16_t vbLoginUser(int32_t userId, const char* password, UserRecord* user);
// 0 with InvalidFunction when no one is logged in.
WCSRV_EXPORT int16_t LogoutUser(void);
// 0 with NoSuchUser when there is no such user.
WCSRV_EXPORT int16_t vbGetUserById(int32_t userId, UserRecord* user, int32_t* extra);
// 0 with UserExists, NotFound (no such profile), InvalidParameter or AccessDenied.
WCSRV_EXPORT int16_t vbAddNewUser(const UserRecord* user);
// 0 with AccessDenied without the system login.
WCSRV_EXPORT int16_t vbGetMakewild(SystemConfiguration* config);
// The number of profiles, 0 when there are none; 0 is a failure only when
// WcGetLastError is not 0.
WCSRV_EXPORT int32_t GetSecurityProfileCount(void);
// 0 with NotFound for an index out of range.
WCSRV_EXPORT int16_t vbGetSecurityProfileByIndex(int32_t index, SecurityProfile* profile);
// The number of conferences (conference 0 always exists, so 1 or more); 0 only
// on failure. Conferences are numbered 0 to this count less one, without gaps.
WCSRV_EXPORT int32_t GetConferenceCount(void);
// The highest conference number (0 or more); -1 only on failure.
WCSRV_EXPORT int32_t GetLastConference(int32_t, int32_t);
// 0 with NotFound when there is no such conference.
WCSRV_EXPORT int16_t vbGetConfDesc(int32_t conference, ConferenceDescription* description);
// The highest message number, 0 for a conference without messages; -1 only on
// failure (NotFound: no such conference).
WCSRV_EXPORT int32_t GetHighMessageNumber(int32_t conference);
// The lowest unread message id of the logged-in user, or -1 when there is none
// (WcGetLastError 0); -1 with an error number when the call failed.
WCSRV_EXPORT int32_t GetFirstUnread(int32_t conference);
// The next conference after `conference` holding unread mail for the user, or -1
// when there is none (WcGetLastError 0); -1 with an error number on failure.
WCSRV_EXPORT int32_t GetNextConferenceUnread(int32_t conference);
// 0 with NotFound when there is no such message (the end of the reading loops),
// AccessDenied for another user's personal mail; any other error is a failure.
WCSRV_EXPORT int16_t vbGetMessageById(int32_t conference, int32_t id, MessageHeader* header);
// 0 with NotFound, AccessDenied, or a failure of the call.
WCSRV_EXPORT int16_t vbMarkMessageRead(const MessageHeader* header);
WCSRV_EXPORT int16_t vbDeleteMessage(const MessageHeader* header);
// 0 with NotFound (no such conference), InvalidParameter (personal mail without
// an addressee) or FileTooLarge (a text beyond the protocol's limit).
WCSRV_EXPORT int16_t vbAddMessage(MessageHeader* header, const char* text);
// 1 when the file exists; 0 with FileNotFound or NotFound when it does not,
// InvalidName for a name that is not a server file name.
WCSRV_EXPORT int16_t WcExistFile(const char* path);
// The text's full length (0 or more), copying what fits, like snprintf; -1 only
// on failure (FileTooLarge, NotFound, AccessDenied, a lost connection ...).
WCSRV_EXPORT int32_t vbGetText(const char* path, char* buffer, int32_t size);
// A handle (1 or more); -1 only on failure: FileNotFound, AccessDenied,
// SharingViolation (the file is open for writing, or for reading while it is to
// be written), FileTooLarge, NoSystemResources (too many open files).
WCSRV_EXPORT int32_t WcCreateFile(const char* path, uint32_t access, uint32_t share,
                                  uint32_t disposition);
// 1 with *done 0 at the end of the file; 0 only on failure.
WCSRV_EXPORT int16_t WcReadFile(int32_t handle, void* buffer, uint32_t size, uint32_t* done);
// 0 with FileTooLarge when the file would pass its size limit, or a failure.
WCSRV_EXPORT int16_t WcWriteFile(int32_t handle, const void* buffer, uint32_t size, uint32_t* done);
// 0 with InvalidHandle for a handle that is not open.
WCSRV_EXPORT int16_t WcCloseHandle(int32_t handle);
// The error number of the calling thread's last call: 0 after every call that
// succeeded, answers that mean "none" included; not 0 after every call that
// failed, whether the server refused it or the connection was lost
// (ConnectionReset, NotConnected, TimedOut: the connection is then closed and
// must be opened afresh). The numbers are those of protocol::Error.
WCSRV_EXPORT int32_t WcGetLastError(void);

} // extern "C"
