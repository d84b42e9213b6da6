/*
 * Copies one file block by block through a shared buffer, with each side served by either the
 * server's or the local file calls. The public functions wrap copy(), which picks the calls by
 * name, opens the source, then the destination, runs copyBlocks() and closes both. Each open
 * handle sits in an OpenFile, so an early return or an exception still closes it. Standard
 * exceptions end here as result 0, while failed closes are only collected as texts.
 */
#include "CopyServerFile.h"

#include "core/AppError.h"
#include "server/FileCalls.h"
#include "server/ServerFileNames.h"

#include <array>
#include <optional>
#include <utility>

namespace quillon {
namespace {

// Static and unguarded, so two copies must not run at the same time: each would overwrite the
// other's block.
std::array<char, CopyBufferSize> CopyBuffer;

constexpr std::int16_t Done = -1;
constexpr std::int16_t Failed = 0;

// One open file of the copy, closed quietly unless the copy closes it itself.
class OpenFile final {
public:
    OpenFile(FileCalls& calls, std::int32_t handle) : m_calls(calls), m_handle(handle) {}
    ~OpenFile() {
        if (m_handle == -1)
            return;
        // A destructor is noexcept by default, so an exception leaving it would end the program.
        // The result of this close is dropped too; only close() reports it.
        try {
            m_calls.close(m_handle);
        } catch (...) {
        }
    }
    Q_DISABLE_COPY_MOVE(OpenFile)

    bool isOpen() const { return m_handle != -1; }
    std::int32_t handle() const { return m_handle; }
    FileCalls& calls() const { return m_calls; }

    // Closes the file; the error number of a failed close, or nothing.
    std::optional<std::int32_t> close() {
        // The handle is given up before the call, so the destructor won't close it a second time,
        // even if this close fails or throws.
        const std::int32_t handle = std::exchange(m_handle, -1);
        if (m_calls.close(handle))
            return std::nullopt;
        return m_calls.lastError();
    }

private:
    FileCalls& m_calls;
    std::int32_t m_handle;
};

// Alternates reads and writes until a read succeeds with a count of 0, which marks the end of the
// file. With full reads, 20000 bytes go as blocks of 8073, 8073 and 3854, and a fourth read
// returns 0. An empty source ends at the first read and leaves an empty destination.
bool copyBlocks(OpenFile& source, OpenFile& destination) {
    for (;;) {
        std::uint32_t read = 0;
        if (!source.calls().read(source.handle(), CopyBuffer.data(), CopyBufferSize, read))
            return false;
        // A count beyond the buffer is a broken answer, not data.
        if (read > CopyBufferSize)
            return false;
        if (read == 0)
            return true;
        std::uint32_t written = 0;
        if (!destination.calls().write(destination.handle(), CopyBuffer.data(), read, written))
            return false;
    }
}

FileCopy copy(const QString& source, const QString& destination, FileCalls& serverFiles,
              FileCalls& localFiles) {
    const QString sourceName = trimBlanks(source);
    const bool sourceOnServer = ServerFileName::isServerName(sourceName);
    const bool destinationOnServer = ServerFileName::isServerName(destination);
    const QString destinationName = destinationOnServer ? destination : trimBlanks(destination);
    FileCalls& sourceCalls = sourceOnServer ? serverFiles : localFiles;
    FileCalls& destinationCalls = destinationOnServer ? serverFiles : localFiles;

    // The source must be opened first: if that fails, an existing destination is left untouched,
    // and LocalFileCalls can refuse a destination that is the same file only while the source is
    // open.
    OpenFile input(sourceCalls, sourceCalls.openForReading(sourceName));
    if (!input.isOpen())
        return {Failed, {}};
    OpenFile output(destinationCalls, destinationCalls.createForWriting(destinationName));
    if (!output.isOpen())
        return {Failed, {}};
    if (!copyBlocks(input, output))
        return {Failed, {}};

    // From here on the data is across, so a failed close adds a text but leaves the result at -1.
    FileCopy done{Done, {}};
    if (const auto error = input.close())
        done.closeProblems.append(
            (sourceOnServer ? QStringLiteral("Error closing Source Handle on server, error ")
                            : QStringLiteral("Error closing Source Handle, error ")) +
            QString::number(*error));
    if (const auto error = output.close())
        done.closeProblems.append(
            (destinationOnServer
                 ? QStringLiteral("Error closing Destination Handle on server, error ")
                 : QStringLiteral("Error closing Destination Handle, error ")) +
            QString::number(*error));
    return done;
}

} // namespace

FileCopy CopyServerFile(const QString& source, const QString& destination, FileCalls& serverFiles,
                        FileCalls& localFiles) {
    try {
        return copy(source, destination, serverFiles, localFiles);
    } catch (const std::exception&) {
        return {Failed, {}};
    }
}

FileCopy CopyServerFile(const QString& source, const QString& destination,
                        WildcatLibrary& library) {
    ServerFileCalls serverFiles(library);
    LocalFileCalls localFiles;
    return CopyServerFile(source, destination, serverFiles, localFiles);
}

} // namespace quillon
