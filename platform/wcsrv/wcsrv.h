#pragma once

// libwcsrv: the BBS client library. C linkage; one connection, context and
// login for the whole process. Flags: 0 failure, 1 success; WcGetLastError
// tells why the last call of the calling thread failed.
//
// Where it looks: a server name is "host" or "host:port" (port 4632 when not
// given); vbWildcatServerConnect uses $WCSRV_SERVER, else "localhost". The
// system key for LoginSystem is read from $WCSRV_KEY_FILE, else
// $XDG_CONFIG_HOME/wcsrv/system.key (~/.config when unset). Every call gives up
// after $WCSRV_TIMEOUT_MS milliseconds (default 5000), the connect with its name
// lookup included, and then drops the connection, so a hung server or name
// server fails the call instead of hanging the caller.

#include "server/ServerRecords.h"
#include "wcsrv_export.h"

#include <cstdint>

using quillon::ConferenceDescription;
using quillon::MessageHeader;
using quillon::SecurityProfile;
using quillon::SystemConfiguration;
using quillon::UserEntry;
using quillon::UserRecord;

extern "C" {

WCSRV_EXPORT int16_t vbWildcatServerConnectSpecific(void* reserved, const char* server);
WCSRV_EXPORT int16_t vbWildcatServerConnect(void* reserved);
WCSRV_EXPORT int16_t WildcatServerCreateContext(void);
WCSRV_EXPORT int16_t WildcatServerDeleteContext(void);
WCSRV_EXPORT int16_t LoginSystem(void);
WCSRV_EXPORT int16_t AllocateNode(int32_t node, int32_t flags, const char* description);
WCSRV_EXPORT int32_t GetNode(void);
WCSRV_EXPORT int16_t vbLookupName(const char* name, UserEntry* entry);
WCSRV_EXPORT int16_t vbLoginUser(int32_t userId, const char* password, UserRecord* user);
WCSRV_EXPORT int16_t LogoutUser(void);
WCSRV_EXPORT int16_t vbGetUserById(int32_t userId, UserRecord* user, int32_t* extra);
WCSRV_EXPORT int16_t vbAddNewUser(const UserRecord* user);
WCSRV_EXPORT int16_t vbGetMakewild(SystemConfiguration* config);
WCSRV_EXPORT int32_t GetSecurityProfileCount(void);
WCSRV_EXPORT int16_t vbGetSecurityProfileByIndex(int32_t index, SecurityProfile* profile);
WCSRV_EXPORT int32_t GetConferenceCount(void);
WCSRV_EXPORT int32_t GetLastConference(int32_t, int32_t);
WCSRV_EXPORT int16_t vbGetConfDesc(int32_t conference, ConferenceDescription* description);
WCSRV_EXPORT int32_t GetHighMessageNumber(int32_t conference);
WCSRV_EXPORT int32_t GetFirstUnread(int32_t conference);
WCSRV_EXPORT int32_t GetNextConferenceUnread(int32_t conference);
WCSRV_EXPORT int16_t vbGetMessageById(int32_t conference, int32_t id, MessageHeader* header);
WCSRV_EXPORT int16_t vbMarkMessageRead(const MessageHeader* header);
WCSRV_EXPORT int16_t vbDeleteMessage(const MessageHeader* header);
WCSRV_EXPORT int16_t vbAddMessage(MessageHeader* header, const char* text);
WCSRV_EXPORT int16_t WcExistFile(const char* path);
WCSRV_EXPORT int32_t vbGetText(const char* path, char* buffer, int32_t size);
WCSRV_EXPORT int32_t WcCreateFile(const char* path, uint32_t access, uint32_t share,
                                  uint32_t disposition);
WCSRV_EXPORT int16_t WcReadFile(int32_t handle, void* buffer, uint32_t size, uint32_t* done);
WCSRV_EXPORT int16_t WcWriteFile(int32_t handle, const void* buffer, uint32_t size, uint32_t* done);
WCSRV_EXPORT int16_t WcCloseHandle(int32_t handle);
WCSRV_EXPORT int32_t WcGetLastError(void);

} // extern "C"
