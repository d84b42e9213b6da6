#pragma once

#include <QString>

namespace quillon {

// The text without blanks (spaces only) at either end. Line ends and tabs stay:
// the texts the scan builds carry their own CR LF, which trimming must keep.
inline QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace quillon
