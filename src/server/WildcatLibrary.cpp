/*
 * Each server call is a thin wrapper: it converts its texts to Windows-1252, gets a typed pointer
 * from bind and hands the library's result back, which only vbGetText interprets. bind checks the
 * thread, takes the address from entryPoint, which loads the library when needed and keeps each
 * address it finds, and then tells the observer. A failed load or lookup throws AppError before
 * the library function is reached. m_mutex guards the handle and the address table, not the
 * library calls themselves, so keeping those on one thread is the job of setCallingThread.
 */
#include "WildcatLibrary.h"

#include "RecordText.h"

#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/ErrorNumbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <dlfcn.h>

#include <limits>

namespace quillon {

// Each value is an index into both FunctionNames and m_entryPoints, so a new function goes at the
// same position here and in FunctionNames, and FunctionCount grows by one.
enum class WildcatLibrary::Function : std::size_t {
    vbWildcatServerConnectSpecific,
    vbWildcatServerConnect,
    WildcatServerCreateContext,
    WildcatServerDeleteContext,
    LoginSystem,
    AllocateNode,
    GetNode,
    vbLookupName,
    vbLoginUser,
    LogoutUser,
    vbGetUserById,
    vbAddNewUser,
    vbGetMakewild,
    GetSecurityProfileCount,
    vbGetSecurityProfileByIndex,
    GetConferenceCount,
    GetLastConference,
    vbGetConfDesc,
    GetHighMessageNumber,
    GetFirstUnread,
    GetNextConferenceUnread,
    vbGetMessageById,
    vbMarkMessageRead,
    vbDeleteMessage,
    vbAddMessage,
    WcExistFile,
    vbGetText,
    WcCreateFile,
    WcReadFile,
    WcWriteFile,
    WcCloseHandle,
    WcGetLastError,
};

namespace {

// The exported names, in the order of WildcatLibrary::Function.
constexpr std::array<const char*, 32> FunctionNames = {
    "vbWildcatServerConnectSpecific",
    "vbWildcatServerConnect",
    "WildcatServerCreateContext",
    "WildcatServerDeleteContext",
    "LoginSystem",
    "AllocateNode",
    "GetNode",
    "vbLookupName",
    "vbLoginUser",
    "LogoutUser",
    "vbGetUserById",
    "vbAddNewUser",
    "vbGetMakewild",
    "GetSecurityProfileCount",
    "vbGetSecurityProfileByIndex",
    "GetConferenceCount",
    "GetLastConference",
    "vbGetConfDesc",
    "GetHighMessageNumber",
    "GetFirstUnread",
    "GetNextConferenceUnread",
    "vbGetMessageById",
    "vbMarkMessageRead",
    "vbDeleteMessage",
    "vbAddMessage",
    "WcExistFile",
    "vbGetText",
    "WcCreateFile",
    "WcReadFile",
    "WcWriteFile",
    "WcCloseHandle",
    "WcGetLastError",
};

// dlerror hands out its text once and then clears it, so this has to run right after the failed
// call and only once for it.
QString lastDlError() {
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown reason");
}

// Texts cross to the library as NUL-terminated Windows-1252 bytes; the
// QByteArray carries the terminator.
QByteArray libraryText(const QString& text) {
    // Callers keep the returned array in a local variable: the pointer from constData is good only
    // while that array lives, which must be until the library call returns.
    return RecordText::toWindows1252(text);
}

// Bytes offered on the first try, terminator included: a text of up to 8191 bytes needs no second
// call.
constexpr int FirstTextBufferSize = 8192;

} // namespace

// For a build tree program in /b this gives "/b/libwcsrv.so", then "libwcsrv.so"; for an installed
// one just the latter. The slash matters to dlopen: a name with one is opened as a path, a name
// without one is searched for by the linker.
QStringList librarySearchOrder(const QString& namedFile, bool fromBuildTree,
                               const QString& programDirectory) {
    // A library named on purpose is the only one tried: falling back to another
    // copy would hide the mistake.
    if (!namedFile.isEmpty())
        return {namedFile};
    const QString fileName = QString::fromLatin1(WildcatLibrary::FileName);
    if (fromBuildTree)
        return {QDir(programDirectory).filePath(fileName), fileName};
    return {fileName};
}

// Made on the first call; the language guarantees that threads arriving together get the one
// finished object.
WildcatLibrary& WildcatLibrary::shared() {
    static WildcatLibrary library;
    return library;
}

// Only looks: it never starts a load, so it is false until the first library call has succeeded in
// loading. The lock is needed because that call may be setting the handle on another thread.
bool WildcatLibrary::isLoaded() const {
    const std::lock_guard lock(m_mutex);
    return m_handle != nullptr;
}

// m_mutex does not cover the observer, and bind reads it on every call, so set it before library
// calls can run on another thread.
void WildcatLibrary::setCallObserver(CallObserver observer) {
    m_observer = std::move(observer);
}

void WildcatLibrary::setCallingThread(const QThread* thread) {
    m_callingThread.store(thread);
}

// A null thread means no restriction, which is also the state before setCallingThread is first
// called.
bool WildcatLibrary::isCallingThread() const {
    const QThread* allowed = m_callingThread.load();
    return allowed == nullptr || allowed == QThread::currentThread();
}

// Never unloaded: the library holds the process's server connection, which must
// live until the program ends.
void WildcatLibrary::load() {
    // entryPoint calls this with m_mutex held. The mutex is not recursive, so nothing in here may
    // lock it again, and that includes calling isLoaded.
    QStringList failures;
    const auto open = [&](const QString& path) {
        // RTLD_NOW resolves the library's undefined functions here, so one that lacks a
        // dependency's symbol fails as a load error and not in the middle of a later call.
        // RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded
        // afterwards.
        m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            failures.append(lastDlError());
        return m_handle != nullptr;
    };

    const QString fileName = QString::fromLatin1(FileName);
    const QStringList candidates = librarySearchOrder(qEnvironmentVariable(PathVariable),
                                                      runsFromBuildTree(), programDirectory());
    // A file named by the environment variable is the sole candidate, so the size test lets it
    // through even when it does not exist, and dlopen's reason for it reaches the error message.
    for (const QString& candidate : candidates) {
        // A file of the build tree that is not there is no failure worth naming.
        if (candidate.contains(QLatin1Char('/')) && candidates.size() > 1 &&
            !QFileInfo::exists(candidate))
            continue;
        if (open(candidate))
            return;
    }
    // m_handle is null again at this point, so the next library call makes a fresh attempt; a
    // library installed in the meantime is then found without a restart.
    throw AppError(ErrorNumber::LibraryLoadFailed,
                   QStringLiteral("Error in loading DLL ") + fileName + QStringLiteral(" (") +
                       failures.join(QStringLiteral("; ")) + QStringLiteral(")"));
}

// Returns the kept address or looks it up under the same lock as the load, so two threads making
// the first call cannot load the library twice. A name that is not found leaves its slot null and
// is looked up again on the next call.
void* WildcatLibrary::entryPoint(Function function) {
    // These catch a function added to one list but not the other. They do not compare the order:
    // two names swapped in FunctionNames would still compile and bind each call to the wrong
    // function.
    static_assert(FunctionNames.size() == FunctionCount);
    static_assert(std::size_t(Function::WcGetLastError) + 1 == FunctionCount);
    const auto index = std::size_t(function);
    const std::lock_guard lock(m_mutex);
    if (m_entryPoints[index])
        return m_entryPoints[index];
    if (!m_handle)
        load();
    dlerror();
    void* address = dlsym(m_handle, FunctionNames[index]);
    if (!address)
        throw AppError(ErrorNumber::EntryPointNotFound,
                       QStringLiteral("Can't find DLL entry point ") +
                           QString::fromLatin1(FunctionNames[index]) + QStringLiteral(" in ") +
                           QString::fromLatin1(FileName));
    m_entryPoints[index] = address;
    return address;
}

// Signature has to match the C function exactly, widths and pointers included, because dlsym gives
// a bare address and neither compiler nor linker can check the cast.
template <typename Signature> Signature* WildcatLibrary::bind(Function function) {
    // Compiled out of release builds, where a call from the wrong thread goes through.
    Q_ASSERT_X(isCallingThread(), FunctionNames[std::size_t(function)],
               "libwcsrv.so called from a thread other than the engine's");
    // Resolved before the observer is told, so a function that cannot be bound throws without
    // being reported as called. The lock is released by then, and an observer may call isLoaded
    // without a deadlock.
    void* address = entryPoint(function);
    if (m_observer)
        m_observer(FunctionNames[std::size_t(function)]);
    return reinterpret_cast<Signature*>(address);
}

// The library's leading pointer argument is not offered to callers and is null here, as in
// vbWildcatServerConnect.
std::int16_t WildcatLibrary::vbWildcatServerConnectSpecific(const QString& serverName) {
    const QByteArray name = libraryText(serverName);
    return bind<std::int16_t(void*, const char*)>(Function::vbWildcatServerConnectSpecific)(
        nullptr, name.constData());
}

std::int16_t WildcatLibrary::vbWildcatServerConnect() {
    return bind<std::int16_t(void*)>(Function::vbWildcatServerConnect)(nullptr);
}

std::int16_t WildcatLibrary::WildcatServerCreateContext() {
    return bind<std::int16_t()>(Function::WildcatServerCreateContext)();
}

std::int16_t WildcatLibrary::WildcatServerDeleteContext() {
    return bind<std::int16_t()>(Function::WildcatServerDeleteContext)();
}

std::int16_t WildcatLibrary::LoginSystem() {
    return bind<std::int16_t()>(Function::LoginSystem)();
}

std::int16_t WildcatLibrary::AllocateNode(std::int32_t node, std::int32_t flags,
                                          const QString& description) {
    const QByteArray text = libraryText(description);
    return bind<std::int16_t(std::int32_t, std::int32_t, const char*)>(Function::AllocateNode)(
        node, flags, text.constData());
}

std::int32_t WildcatLibrary::GetNode() {
    return bind<std::int32_t()>(Function::GetNode)();
}

// The library fills the caller's record in place through the pointer; the result is the 16-bit
// flag, and with 0 the contents of entry should not be relied on.
std::int16_t WildcatLibrary::vbLookupName(const QString& name, UserEntry& entry) {
    const QByteArray text = libraryText(name);
    return bind<std::int16_t(const char*, UserEntry*)>(Function::vbLookupName)(text.constData(),
                                                                               &entry);
}

std::int16_t WildcatLibrary::vbLoginUser(std::int32_t userId, const QString& password,
                                         UserRecord& user) {
    const QByteArray text = libraryText(password);
    return bind<std::int16_t(std::int32_t, const char*, UserRecord*)>(Function::vbLoginUser)(
        userId, text.constData(), &user);
}

std::int16_t WildcatLibrary::LogoutUser() {
    return bind<std::int16_t()>(Function::LogoutUser)();
}

// The library's third parameter is a pointer too, so it gets a real variable to write to, whose
// value is then dropped.
std::int16_t WildcatLibrary::vbGetUserById(std::int32_t userId, UserRecord& user) {
    std::int32_t ignored = 0;
    return bind<std::int16_t(std::int32_t, UserRecord*, std::int32_t*)>(Function::vbGetUserById)(
        userId, &user, &ignored);
}

std::int16_t WildcatLibrary::vbAddNewUser(const UserRecord& user) {
    return bind<std::int16_t(const UserRecord*)>(Function::vbAddNewUser)(&user);
}

std::int16_t WildcatLibrary::vbGetMakewild(SystemConfiguration& config) {
    return bind<std::int16_t(SystemConfiguration*)>(Function::vbGetMakewild)(&config);
}

std::int32_t WildcatLibrary::GetSecurityProfileCount() {
    return bind<std::int32_t()>(Function::GetSecurityProfileCount)();
}

std::int16_t WildcatLibrary::vbGetSecurityProfileByIndex(std::int32_t index,
                                                         SecurityProfile& profile) {
    return bind<std::int16_t(std::int32_t, SecurityProfile*)>(
        Function::vbGetSecurityProfileByIndex)(index, &profile);
}

std::int32_t WildcatLibrary::GetConferenceCount() {
    return bind<std::int32_t()>(Function::GetConferenceCount)();
}

// Both arguments go through unchanged; the header defaults them to 0, so a plain
// GetLastConference() passes two zeros.
std::int32_t WildcatLibrary::GetLastConference(std::int32_t first, std::int32_t second) {
    return bind<std::int32_t(std::int32_t, std::int32_t)>(Function::GetLastConference)(first,
                                                                                       second);
}

std::int16_t WildcatLibrary::vbGetConfDesc(std::int32_t conference,
                                           ConferenceDescription& description) {
    return bind<std::int16_t(std::int32_t, ConferenceDescription*)>(Function::vbGetConfDesc)(
        conference, &description);
}

std::int32_t WildcatLibrary::GetHighMessageNumber(std::int32_t conference) {
    return bind<std::int32_t(std::int32_t)>(Function::GetHighMessageNumber)(conference);
}

std::int32_t WildcatLibrary::GetFirstUnread(std::int32_t conference) {
    return bind<std::int32_t(std::int32_t)>(Function::GetFirstUnread)(conference);
}

std::int32_t WildcatLibrary::GetNextConferenceUnread(std::int32_t conference) {
    return bind<std::int32_t(std::int32_t)>(Function::GetNextConferenceUnread)(conference);
}

// The header filled here is what vbMarkMessageRead and vbDeleteMessage take: they get a whole
// record, not a conference and an id.
std::int16_t WildcatLibrary::vbGetMessageById(std::int32_t conference, std::int32_t id,
                                              MessageHeader& header) {
    return bind<std::int16_t(std::int32_t, std::int32_t, MessageHeader*)>(
        Function::vbGetMessageById)(conference, id, &header);
}

std::int16_t WildcatLibrary::vbMarkMessageRead(const MessageHeader& header) {
    return bind<std::int16_t(const MessageHeader*)>(Function::vbMarkMessageRead)(&header);
}

std::int16_t WildcatLibrary::vbDeleteMessage(const MessageHeader& header) {
    return bind<std::int16_t(const MessageHeader*)>(Function::vbDeleteMessage)(&header);
}

// The header goes over as a writable pointer, unlike in vbMarkMessageRead and vbDeleteMessage, so
// callers must allow for the library changing it.
std::int16_t WildcatLibrary::vbAddMessage(MessageHeader& header, const QString& text) {
    const QByteArray bytes = libraryText(text);
    return bind<std::int16_t(MessageHeader*, const char*)>(Function::vbAddMessage)(
        &header, bytes.constData());
}

std::int16_t WildcatLibrary::WcExistFile(const QString& path) {
    const QByteArray name = libraryText(path);
    return bind<std::int16_t(const char*)>(Function::WcExistFile)(name.constData());
}

// The library answers like snprintf: the full length, whatever fitted; so a text
// longer than the first buffer is asked for again with room for all of it.
std::optional<QString> WildcatLibrary::vbGetText(const QString& path) {
    const QByteArray name = libraryText(path);
    // Bound once outside the loop, so the observer hears one name however many rounds follow.
    auto* getText = bind<std::int32_t(const char*, char*, std::int32_t)>(Function::vbGetText);
    QByteArray buffer(FirstTextBufferSize, '\0');
    for (;;) {
        // The size passed is that of the whole buffer, terminator included.
        const std::int32_t length =
            getText(name.constData(), buffer.data(), std::int32_t(buffer.size()));
        if (length < 0)
            return std::nullopt;
        // Strictly less, since the terminator needs a byte as well: with 8192 bytes a length of
        // 8191 is complete, while 8192 means the text was cut and asks for 8193.
        if (length < buffer.size())
            return RecordText::fromWindows1252(buffer.constData(), std::size_t(length));
        // One byte more would not fit the 32-bit size parameter, so such a text counts as
        // unreadable.
        if (length == std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        // The loop then asks again and checks again, so a text that grew between the two calls
        // gets another, larger round instead of being cut short.
        buffer.resize(qsizetype(length) + 1);
    }
}

// The result is the library's own handle, passed back unchecked. The caller hands it to WcReadFile
// and WcWriteFile and has to end with WcCloseHandle, as nothing here closes it.
std::int32_t WildcatLibrary::WcCreateFile(const QString& path, std::uint32_t access,
                                          std::uint32_t share, std::uint32_t disposition) {
    const QByteArray name = libraryText(path);
    return bind<std::int32_t(const char*, std::uint32_t, std::uint32_t, std::uint32_t)>(
        Function::WcCreateFile)(name.constData(), access, share, disposition);
}

// The octets moved are reported in done, apart from the success flag, so a caller has to look at
// both; the same holds for WcWriteFile.
std::int16_t WildcatLibrary::WcReadFile(std::int32_t handle, void* buffer, std::uint32_t size,
                                        std::uint32_t& done) {
    return bind<std::int16_t(std::int32_t, void*, std::uint32_t, std::uint32_t*)>(
        Function::WcReadFile)(handle, buffer, size, &done);
}

std::int16_t WildcatLibrary::WcWriteFile(std::int32_t handle, const void* buffer,
                                         std::uint32_t size, std::uint32_t& done) {
    return bind<std::int16_t(std::int32_t, const void*, std::uint32_t, std::uint32_t*)>(
        Function::WcWriteFile)(handle, buffer, size, &done);
}

std::int16_t WildcatLibrary::WcCloseHandle(std::int32_t handle) {
    return bind<std::int16_t(std::int32_t)>(Function::WcCloseHandle)(handle);
}

std::int32_t WildcatLibrary::WcGetLastError() {
    return bind<std::int32_t()>(Function::WcGetLastError)();
}

} // namespace quillon
