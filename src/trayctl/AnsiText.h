#pragma once

// The single-byte text of the shell's records: the Windows-1252 code page of
// the desktop the control was written for. Characters it lacks become "?".

#include "KestrinExport.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace kestrin {

KESTRIN_EXPORT QByteArray toAnsi(const QString& text);
KESTRIN_EXPORT QString fromAnsi(const char* bytes, std::size_t size);

} // namespace kestrin
