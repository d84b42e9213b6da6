/*
 * Stands in for real file access in the copy tests. MemoryFileCalls keeps contents by name and a
 * read position for each handle. RecordingFileCalls wraps another FileCalls, writes down each
 * open, create, read, write and close, and either passes it on or makes it fail as the test asked.
 * Its lastError() answers for the latest read, write or close: 5 if the failure was injected,
 * otherwise whatever the wrapped object says.
 */
#include "FileCallFakes.h"

#include <cstring>

namespace quillon::test {

std::int32_t MemoryFileCalls::openForReading(const QString& name) {
    if (!files.contains(name))
        return -1;
    // Handles count up from 1 and are not reused, so none equals the -1 of a failed open.
    m_open.insert(m_next, {name, 0});
    return m_next++;
}

std::int32_t MemoryFileCalls::createForWriting(const QString& name) {
    // The index operator adds a missing name, so this both creates a file and empties an existing
    // one.
    files[name].clear();
    m_open.insert(m_next, {name, 0});
    return m_next++;
}

bool MemoryFileCalls::read(std::int32_t handle, char* buffer, std::uint32_t size,
                           std::uint32_t& done) {
    if (!m_open.contains(handle))
        return false;
    Open& file = m_open[handle];
    const QByteArray& content = files[file.name];
    // Of 9000 bytes, the second read of 8073 gets 927. At the end done is 0 and the call still
    // succeeds, which is how a copy sees the end.
    done = std::uint32_t(std::min<qsizetype>(size, content.size() - file.position));
    std::memcpy(buffer, content.constData() + file.position, done);
    file.position += done;
    return true;
}

bool MemoryFileCalls::write(std::int32_t handle, const char* buffer, std::uint32_t size,
                            std::uint32_t& done) {
    if (!m_open.contains(handle))
        return false;
    files[m_open[handle].name].append(buffer, size);
    done = size;
    return true;
}

bool MemoryFileCalls::close(std::int32_t handle) {
    return m_open.remove(handle) == 1;
}

std::int32_t RecordingFileCalls::openForReading(const QString& name) {
    calls.append(QStringLiteral("open ") + name);
    return opened(m_inner.openForReading(name), name);
}

std::int32_t RecordingFileCalls::createForWriting(const QString& name) {
    calls.append(QStringLiteral("create ") + name);
    return opened(m_inner.createForWriting(name), name);
}

std::int32_t RecordingFileCalls::opened(std::int32_t handle, const QString& name) {
    // A refused open leaves no handle to close and must not count as open.
    if (handle != -1) {
        openHandles.insert(handle);
        m_names.insert(handle, name);
    }
    return handle;
}

bool RecordingFileCalls::read(std::int32_t handle, char* buffer, std::uint32_t size,
                              std::uint32_t& done) {
    // Set anew on each call, so an earlier injected failure does not colour a later lastError().
    // When it is set the wrapped object is not called and done stays as it was.
    m_injected = failing.contains(QStringLiteral("read"));
    const bool ok = !m_injected && m_inner.read(handle, buffer, size, done);
    calls.append(QStringLiteral("read %1=%2")
                     .arg(size)
                     .arg(ok ? QString::number(done) : QStringLiteral("fail")));
    return ok;
}

bool RecordingFileCalls::write(std::int32_t handle, const char* buffer, std::uint32_t size,
                               std::uint32_t& done) {
    // Writes are counted only while "write" is in failing. With writesBeforeFailure at 1, the
    // first compares 0 >= 1 and passes, the second 1 >= 1 and fails.
    m_injected = failing.contains(QStringLiteral("write")) && m_writes++ >= writesBeforeFailure;
    const bool ok = !m_injected && m_inner.write(handle, buffer, size, done);
    calls.append(QStringLiteral("write %1").arg(size) + (ok ? QString() : QStringLiteral(" fail")));
    return ok;
}

// A close that is made to fail still releases the handle underneath.
bool RecordingFileCalls::close(std::int32_t handle) {
    calls.append(QStringLiteral("close"));
    openHandles.remove(handle);
    const bool closed = m_inner.close(handle);
    // A bare "close" fails any handle, the longer form only those opened under that name. Names
    // stay in m_names after the close, which does no harm as long as handles are not reused.
    m_injected = failing.contains(QStringLiteral("close")) ||
                 failing.contains(QStringLiteral("close ") + m_names.value(handle));
    return closed && !m_injected;
}

std::int32_t RecordingFileCalls::lastError() {
    return m_injected ? 5 : m_inner.lastError();
}

} // namespace quillon::test
