#pragma once

#include "ServerRecords.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

class QThread;

namespace quillon {

// The BBS client library libwcsrv.so, bound by name at run time: the library is
// loaded by the first call of any of its functions, and each function is looked up
// on its own first use and kept. Nothing links the library, so the program starts
// and runs without it; a call that cannot be bound throws AppError
// (ErrorNumber::LibraryLoadFailed or ErrorNumber::EntryPointNotFound) in the
// procedure that made it.
//
// Where the library is searched (librarySearchOrder): the file named by
// $QUILLON_WCSRV_LIBRARY when that is set, and nothing else; otherwise, for a
// program run from its build tree, its own directory first; then the dynamic
// linker's own search (the system's library path, where the package puts it).
// Never the application directory: it holds data, and code dropped there must
// not run.
//
// The functions keep the library's names and results: flags are 16-bit, 0 for
// failure; records go by reference; texts are converted to Windows-1252 and handed
// over NUL-terminated. The library keeps connection, context and login for the
// whole process, so all objects of this class act on the same server state.
// The files tried for the library, in order; a bare file name is left to the
// dynamic linker's search.
QStringList librarySearchOrder(const QString& namedFile, bool fromBuildTree,
                               const QString& programDirectory);

class WildcatLibrary final {
public:
    static constexpr const char* FileName = "libwcsrv.so";
    static constexpr const char* PathVariable = "QUILLON_WCSRV_LIBRARY";

    // Told the name of each library function just before it is called.
    using CallObserver = std::function<void(const char* functionName)>;

    WildcatLibrary() = default;
    Q_DISABLE_COPY_MOVE(WildcatLibrary)

    // The program's one binding.
    static WildcatLibrary& shared();

    bool isLoaded() const;
    void setCallObserver(CallObserver observer);
    // The one thread that may call the library from now on (the engine's), or
    // none for any thread. A call from another thread is a fault: debug builds
    // stop on it, since two threads would share one login.
    void setCallingThread(const QThread* thread);
    // Whether the current thread may call the library.
    bool isCallingThread() const;

    // Connection, context, login
    std::int16_t vbWildcatServerConnectSpecific(const QString& serverName);
    std::int16_t vbWildcatServerConnect();
    std::int16_t WildcatServerCreateContext();
    std::int16_t WildcatServerDeleteContext();
    std::int16_t LoginSystem();
    std::int16_t AllocateNode(std::int32_t node, std::int32_t flags, const QString& description);
    std::int32_t GetNode();
    std::int16_t vbLookupName(const QString& name, UserEntry& entry);
    std::int16_t vbLoginUser(std::int32_t userId, const QString& password, UserRecord& user);
    std::int16_t LogoutUser();

    // Users and system
    std::int16_t vbGetUserById(std::int32_t userId, UserRecord& user);
    std::int16_t vbAddNewUser(const UserRecord& user);
    std::int16_t vbGetMakewild(SystemConfiguration& config);
    std::int32_t GetSecurityProfileCount();
    std::int16_t vbGetSecurityProfileByIndex(std::int32_t index, SecurityProfile& profile);

    // Conferences and messages
    std::int32_t GetConferenceCount();
    std::int32_t GetLastConference(std::int32_t first = 0, std::int32_t second = 0);
    std::int16_t vbGetConfDesc(std::int32_t conference, ConferenceDescription& description);
    std::int32_t GetHighMessageNumber(std::int32_t conference);
    std::int32_t GetFirstUnread(std::int32_t conference);
    std::int32_t GetNextConferenceUnread(std::int32_t conference);
    std::int16_t vbGetMessageById(std::int32_t conference, std::int32_t id, MessageHeader& header);
    std::int16_t vbMarkMessageRead(const MessageHeader& header);
    std::int16_t vbDeleteMessage(const MessageHeader& header);
    std::int16_t vbAddMessage(MessageHeader& header, const QString& text);

    // The server's file system
    std::int16_t WcExistFile(const QString& path);
    // The whole text of a server file, or nothing when the library cannot read it.
    std::optional<QString> vbGetText(const QString& path);
    std::int32_t WcCreateFile(const QString& path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition);
    std::int16_t WcReadFile(std::int32_t handle, void* buffer, std::uint32_t size,
                            std::uint32_t& done);
    std::int16_t WcWriteFile(std::int32_t handle, const void* buffer, std::uint32_t size,
                             std::uint32_t& done);
    std::int16_t WcCloseHandle(std::int32_t handle);
    std::int32_t WcGetLastError();

private:
    enum class Function : std::size_t;
    static constexpr std::size_t FunctionCount = 32;

    template <typename Signature> Signature* bind(Function function);
    void* entryPoint(Function function);
    void load();

    mutable std::mutex m_mutex;
    void* m_handle = nullptr;
    std::array<void*, FunctionCount> m_entryPoints{};
    CallObserver m_observer;
    std::atomic<const QThread*> m_callingThread{nullptr};
};

} // namespace quillon
