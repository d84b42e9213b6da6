// A client library that passes every call on to the real one (the file
// QUILLON_REAL_WCSRV names), except the lookup of one name (the one
// QUILLON_REFUSED_NAME names, letter case ignored): that it refuses as an
// invalid parameter, as a library does that cannot send a name. Loaded in the
// real one's place through QUILLON_WCSRV_LIBRARY.

#include <dlfcn.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>

// C linkage keeps each exported name unmangled, so a caller that looks functions up by plain name
// finds them here as it would in the real library. Default visibility exports them even when the
// build hides symbols.
#define QUILLON_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t InvalidParameter = 87;

// The error of the last call, when it was this library's own refusal.
thread_local bool refusedHere = false;

// The real library is opened at the first call that needs it and its handle is never closed, so
// addresses taken from it stay valid. QUILLON_REAL_WCSRV is read only that once, and changing it
// later has no effect.
void* realLibrary() {
    // RTLD_LOCAL keeps the real library's symbols, which bear the same names as the exports here,
    // out of the global scope.
    static void* const handle = ::dlopen(std::getenv("QUILLON_REAL_WCSRV"), RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// Signature is a function type such as std::int16_t(void*), and the result is a pointer to the
// real function of that type. dlsym yields a bare address, so nothing checks the type: it has to
// repeat the wrapper's own parameters and return type.
template <typename Signature> Signature* passOn(const char* name) {
    // Cleared before the real call is made, so that a WcGetLastError after it reports the real
    // library's error and not an earlier refusal.
    refusedHere = false;
    return reinterpret_cast<Signature*>(::dlsym(realLibrary(), name));
}

} // namespace

// The whole name must match: with "ZED REFUSED" set, "Zed Refused" is refused and "Zed" goes to
// the real library. A refusal leaves entry untouched and never reaches the real library. A null
// name or an unset variable refuses nothing.
QUILLON_EXPORT std::int16_t vbLookupName(const char* name, void* entry) {
    const char* refused = std::getenv("QUILLON_REFUSED_NAME");
    if (name && refused && ::strcasecmp(name, refused) == 0) {
        // The 0 returned here does not tell why the lookup failed; this flag lets WcGetLastError
        // give the reason, on the same thread only.
        refusedHere = true;
        return 0;
    }
    return passOn<std::int16_t(const char*, void*)>("vbLookupName")(name, entry);
}

// Asking does not clear the flag, so a second call after a refusal gives 87 again, until the
// thread's next forwarded call.
QUILLON_EXPORT std::int32_t WcGetLastError() {
    if (refusedHere)
        return InvalidParameter;
    return reinterpret_cast<std::int32_t (*)()>(::dlsym(realLibrary(), "WcGetLastError"))();
}

// From here on each export hands its arguments over unchanged and returns the real result. The
// string must spell the real function's name exactly, as the compiler cannot check it.
QUILLON_EXPORT std::int16_t vbWildcatServerConnectSpecific(void* a0, const char* a1) {
    return passOn<std::int16_t(void*, const char*)>("vbWildcatServerConnectSpecific")(a0, a1);
}

QUILLON_EXPORT std::int16_t vbWildcatServerConnect(void* a0) {
    return passOn<std::int16_t(void*)>("vbWildcatServerConnect")(a0);
}

QUILLON_EXPORT std::int16_t WildcatServerCreateContext() {
    return passOn<std::int16_t()>("WildcatServerCreateContext")();
}

QUILLON_EXPORT std::int16_t WildcatServerDeleteContext() {
    return passOn<std::int16_t()>("WildcatServerDeleteContext")();
}

QUILLON_EXPORT std::int16_t LoginSystem() {
    return passOn<std::int16_t()>("LoginSystem")();
}

QUILLON_EXPORT std::int16_t AllocateNode(std::int32_t a0, std::int32_t a1, const char* a2) {
    return passOn<std::int16_t(std::int32_t, std::int32_t, const char*)>("AllocateNode")(a0, a1,
                                                                                         a2);
}

QUILLON_EXPORT std::int32_t GetNode() {
    return passOn<std::int32_t()>("GetNode")();
}

QUILLON_EXPORT std::int16_t vbLoginUser(std::int32_t a0, const char* a1, void* a2) {
    return passOn<std::int16_t(std::int32_t, const char*, void*)>("vbLoginUser")(a0, a1, a2);
}

QUILLON_EXPORT std::int16_t LogoutUser() {
    return passOn<std::int16_t()>("LogoutUser")();
}

QUILLON_EXPORT std::int16_t vbGetUserById(std::int32_t a0, void* a1, std::int32_t* a2) {
    return passOn<std::int16_t(std::int32_t, void*, std::int32_t*)>("vbGetUserById")(a0, a1, a2);
}

QUILLON_EXPORT std::int16_t vbAddNewUser(const void* a0) {
    return passOn<std::int16_t(const void*)>("vbAddNewUser")(a0);
}

QUILLON_EXPORT std::int16_t vbGetMakewild(void* a0) {
    return passOn<std::int16_t(void*)>("vbGetMakewild")(a0);
}

QUILLON_EXPORT std::int32_t GetSecurityProfileCount() {
    return passOn<std::int32_t()>("GetSecurityProfileCount")();
}

QUILLON_EXPORT std::int16_t vbGetSecurityProfileByIndex(std::int32_t a0, void* a1) {
    return passOn<std::int16_t(std::int32_t, void*)>("vbGetSecurityProfileByIndex")(a0, a1);
}

QUILLON_EXPORT std::int32_t GetConferenceCount() {
    return passOn<std::int32_t()>("GetConferenceCount")();
}

QUILLON_EXPORT std::int32_t GetLastConference(std::int32_t a0, std::int32_t a1) {
    return passOn<std::int32_t(std::int32_t, std::int32_t)>("GetLastConference")(a0, a1);
}

QUILLON_EXPORT std::int16_t vbGetConfDesc(std::int32_t a0, void* a1) {
    return passOn<std::int16_t(std::int32_t, void*)>("vbGetConfDesc")(a0, a1);
}

// The 32-bit return type matters in both places: through std::int16_t a number such as 70000 would
// come back as 4464.
QUILLON_EXPORT std::int32_t GetHighMessageNumber(std::int32_t a0) {
    return passOn<std::int32_t(std::int32_t)>("GetHighMessageNumber")(a0);
}

QUILLON_EXPORT std::int32_t GetFirstUnread(std::int32_t a0) {
    return passOn<std::int32_t(std::int32_t)>("GetFirstUnread")(a0);
}

QUILLON_EXPORT std::int32_t GetNextConferenceUnread(std::int32_t a0) {
    return passOn<std::int32_t(std::int32_t)>("GetNextConferenceUnread")(a0);
}

QUILLON_EXPORT std::int16_t vbGetMessageById(std::int32_t a0, std::int32_t a1, void* a2) {
    return passOn<std::int16_t(std::int32_t, std::int32_t, void*)>("vbGetMessageById")(a0, a1, a2);
}

QUILLON_EXPORT std::int16_t vbMarkMessageRead(const void* a0) {
    return passOn<std::int16_t(const void*)>("vbMarkMessageRead")(a0);
}

QUILLON_EXPORT std::int16_t vbDeleteMessage(const void* a0) {
    return passOn<std::int16_t(const void*)>("vbDeleteMessage")(a0);
}

QUILLON_EXPORT std::int16_t vbAddMessage(void* a0, const char* a1) {
    return passOn<std::int16_t(void*, const char*)>("vbAddMessage")(a0, a1);
}

QUILLON_EXPORT std::int16_t WcExistFile(const char* a0) {
    return passOn<std::int16_t(const char*)>("WcExistFile")(a0);
}

QUILLON_EXPORT std::int32_t vbGetText(const char* a0, char* a1, std::int32_t a2) {
    return passOn<std::int32_t(const char*, char*, std::int32_t)>("vbGetText")(a0, a1, a2);
}

// The result is returned as received, with no table of handles kept here, so WcReadFile,
// WcWriteFile and WcCloseHandle can pass their first argument straight on.
QUILLON_EXPORT std::int32_t WcCreateFile(const char* a0, std::uint32_t a1, std::uint32_t a2,
                                         std::uint32_t a3) {
    return passOn<std::int32_t(const char*, std::uint32_t, std::uint32_t, std::uint32_t)>(
        "WcCreateFile")(a0, a1, a2, a3);
}

QUILLON_EXPORT std::int16_t WcReadFile(std::int32_t a0, void* a1, std::uint32_t a2,
                                       std::uint32_t* a3) {
    return passOn<std::int16_t(std::int32_t, void*, std::uint32_t, std::uint32_t*)>("WcReadFile")(
        a0, a1, a2, a3);
}

QUILLON_EXPORT std::int16_t WcWriteFile(std::int32_t a0, const void* a1, std::uint32_t a2,
                                        std::uint32_t* a3) {
    return passOn<std::int16_t(std::int32_t, const void*, std::uint32_t, std::uint32_t*)>(
        "WcWriteFile")(a0, a1, a2, a3);
}

QUILLON_EXPORT std::int16_t WcCloseHandle(std::int32_t a0) {
    return passOn<std::int16_t(std::int32_t)>("WcCloseHandle")(a0);
}
