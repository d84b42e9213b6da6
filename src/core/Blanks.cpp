/*
 * Moves one index in from each end past u' ' only; a text of nothing but blanks leaves both equal
 * and yields an empty string.
 */
#include "core/Blanks.h"

namespace quillon {

QString trimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && text.at(first) == u' ')
        ++first;
    while (end > first && text.at(end - 1) == u' ')
        --end;
    return text.mid(first, end - first);
}

} // namespace quillon
