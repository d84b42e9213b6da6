#pragma once

// Mail text on the wire: the program's mail client and bbsd's gateway must end
// lines alike, or a message reads differently depending on who sent it.

#include <QString>

namespace quillon::common {

// Every bare CR, bare LF and CR LF made CR LF.
QString normalizeLineEnds(const QString& text);

} // namespace quillon::common
