#pragma once

#include <QString>

namespace quillon {

// `text` without the blanks at either end; tabs and other white space stay,
// as the program's texts trim blanks only.
QString trimBlanks(const QString& text);

} // namespace quillon
