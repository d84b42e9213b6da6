#pragma once

#include <QString>

#include <cstdint>
#include <map>

namespace quillon {

class WildcatLibrary;

// The file calls of one side of a file copy, in the shape of the platform's handle
// calls: a handle is -1 when the open failed; the other calls answer success and
// leave the reason to lastError().
class FileCalls {
public:
    virtual ~FileCalls() = default;

    // Opens an existing file for reading; others may read it meanwhile.
    virtual std::int32_t openForReading(const QString& name) = 0;
    // Creates the file for writing, replacing an existing one; nobody else may use it meanwhile.
    virtual std::int32_t createForWriting(const QString& name) = 0;
    virtual bool read(std::int32_t handle, char* buffer, std::uint32_t size,
                      std::uint32_t& done) = 0;
    virtual bool write(std::int32_t handle, const char* buffer, std::uint32_t size,
                       std::uint32_t& done) = 0;
    virtual bool close(std::int32_t handle) = 0;
    // The error number of the last call that failed.
    virtual std::int32_t lastError() = 0;
};

// Files of the server's file system, through the client library.
class ServerFileCalls final : public FileCalls {
public:
    // The access, share and disposition values the library takes, as the
    // platform's file API numbers them.
    static constexpr std::uint32_t ReadAccess = 0x80000000u;
    static constexpr std::uint32_t WriteAccess = 0x40000000u;
    static constexpr std::uint32_t ShareRead = 1;
    static constexpr std::uint32_t ShareNone = 0;
    static constexpr std::uint32_t CreateAlways = 2;
    static constexpr std::uint32_t OpenExisting = 3;

    explicit ServerFileCalls(WildcatLibrary& library) : m_library(library) {}

    std::int32_t openForReading(const QString& name) override;
    std::int32_t createForWriting(const QString& name) override;
    bool read(std::int32_t handle, char* buffer, std::uint32_t size, std::uint32_t& done) override;
    bool write(std::int32_t handle, const char* buffer, std::uint32_t size,
               std::uint32_t& done) override;
    bool close(std::int32_t handle) override;
    std::int32_t lastError() override;

private:
    WildcatLibrary& m_library;
};

// Local files through the POSIX calls. The share modes have no POSIX form, so this
// object keeps them for the files it has open: a file open for reading here cannot
// be created for writing here at the same time, as the platform's share modes
// refuse it; without that, copying a file onto itself would empty it.
class LocalFileCalls final : public FileCalls {
public:
    LocalFileCalls() = default;
    ~LocalFileCalls() override;
    Q_DISABLE_COPY_MOVE(LocalFileCalls)

    std::int32_t openForReading(const QString& name) override;
    std::int32_t createForWriting(const QString& name) override;
    bool read(std::int32_t handle, char* buffer, std::uint32_t size, std::uint32_t& done) override;
    bool write(std::int32_t handle, const char* buffer, std::uint32_t size,
               std::uint32_t& done) override;
    bool close(std::int32_t handle) override;
    std::int32_t lastError() override { return m_lastError; }

private:
    struct FileIdentity {
        unsigned long long device;
        unsigned long long inode;
    };
    std::int32_t fail(int error); // for the opens: -1
    bool refuse(int error);       // for the other calls: false
    bool isOpenHere(const FileIdentity& identity) const;

    std::map<std::int32_t, FileIdentity> m_open;
    std::int32_t m_lastError = 0;
};

} // namespace quillon
