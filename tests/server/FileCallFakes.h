#pragma once

#include "server/FileCalls.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QStringList>

namespace quillon::test {

// Server files kept in memory, for copies that run before a server does.
class MemoryFileCalls final : public FileCalls {
public:
    QMap<QString, QByteArray> files;

    std::int32_t openForReading(const QString& name) override;
    std::int32_t createForWriting(const QString& name) override;
    bool read(std::int32_t handle, char* buffer, std::uint32_t size, std::uint32_t& done) override;
    bool write(std::int32_t handle, const char* buffer, std::uint32_t size,
               std::uint32_t& done) override;
    bool close(std::int32_t handle) override;
    std::int32_t lastError() override { return 2; }

private:
    struct Open {
        QString name;
        qsizetype position = 0;
    };
    QMap<std::int32_t, Open> m_open;
    std::int32_t m_next = 1;
};

// Passes each call on and writes it down ("open NAME", "create NAME", "read 8073=5",
// "write 5", "close"); the calls named in `failing` ("read", "write", "close",
// "close NAME") fail instead, with error number 5.
class RecordingFileCalls final : public FileCalls {
public:
    explicit RecordingFileCalls(FileCalls& inner) : m_inner(inner) {}

    QStringList calls;
    QSet<QString> failing;
    // With "write" failing: the writes that still succeed before the first failure.
    int writesBeforeFailure = 0;
    // Handles opened and not yet closed.
    QSet<std::int32_t> openHandles;

    std::int32_t openForReading(const QString& name) override;
    std::int32_t createForWriting(const QString& name) override;
    bool read(std::int32_t handle, char* buffer, std::uint32_t size, std::uint32_t& done) override;
    bool write(std::int32_t handle, const char* buffer, std::uint32_t size,
               std::uint32_t& done) override;
    bool close(std::int32_t handle) override;
    std::int32_t lastError() override;

private:
    std::int32_t opened(std::int32_t handle, const QString& name);

    FileCalls& m_inner;
    QMap<std::int32_t, QString> m_names;
    bool m_injected = false;
    int m_writes = 0;
};

} // namespace quillon::test
