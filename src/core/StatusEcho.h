#pragma once

#include <QString>

#include <cstdio>

namespace quillon {

// The printable form of a line that may hold outside text: control characters
// become "?", so nothing can move the terminal's cursor or forge a line.
QString printableLine(const QString& text);

// Writes `text` to `out` as one line of the program's echo: the timestamp, two
// blanks and the printable line, flushed at once so a journal or a log file
// has it while the program runs.
void echoStatusLine(std::FILE* out, const QString& text);

} // namespace quillon
