#pragma once

#include "core/Blanks.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace quillon {

class FileCalls;
class WildcatLibrary;

// Size of the one buffer all copies share; a copy moves its data in blocks of at
// most this many bytes.
inline constexpr std::uint32_t CopyBufferSize = 8073;

// Copies a file between the server's file system and the local one, or within
// either: names that begin "wc:\" are server names, all others local paths. The
// source is trimmed of blanks first; the destination is trimmed only when it is
// local, and an existing destination is replaced.
//
// The result is -1 when the copy is done and 0 when the source cannot be opened,
// the destination cannot be created, a read or write fails, or the library cannot
// be bound; the caller decides what to report. A failed close still counts as
// done: its text, for the operator, is among the close problems.
struct FileCopy {
    std::int16_t result = 0;
    QStringList closeProblems; // e.g. "Error closing Source Handle, error 5"
};
FileCopy CopyServerFile(const QString& source, const QString& destination, WildcatLibrary& library);

// The same with the file calls given, so that their failures can be provoked.
FileCopy CopyServerFile(const QString& source, const QString& destination, FileCalls& serverFiles,
                        FileCalls& localFiles);

} // namespace quillon
