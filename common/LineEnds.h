#pragma once

// Mail text on the wire: the program's mail client and bbsd's gateway must end
// lines alike, or a message reads differently depending on who sent it.

#include <QByteArray>
#include <QString>

namespace quillon::common {

// The one line end of mail text, of the server's message files and of the logs
// the engine writes.
inline constexpr char CrLf[] = "\r\n";

// Every bare CR, bare LF and CR LF made CR LF.
QString normalizeLineEnds(const QString& text);

// The first line of a file's bytes without its line end (LF, CR LF).
QByteArray firstLine(const QByteArray& bytes);

} // namespace quillon::common
