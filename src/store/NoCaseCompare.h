#pragma once

#include <QStringView>

// The comparison behind the subscriber names' unique index and the search by
// name: two names are equal when they differ only in letter case, for every
// letter Unicode knows a case for, not only ASCII ("ÉLAN" equals "élan").
//
// The SQLite collation that carries it is registered by every connection the
// program opens, and by the loadable extension libquillon_nocase.so for other
// tools (the sqlite3 shell: `.load libquillon_nocase`). A connection without it
// can read the table but cannot change it, so no outside tool can break the
// unique index by writing with a different idea of letter case.

namespace quillon {

inline constexpr char NoCaseCollationName[] = "QUILLON_NOCASE";

// <0, 0 or >0 like strcmp, comparing the case-folded texts.
int compareIgnoringCase(QStringView left, QStringView right);

} // namespace quillon

// The SQLite collation callback (encoding SQLITE_UTF16_ALIGNED, lengths in bytes).
extern "C" int quillonNoCaseCollate(void* unused, int leftBytes, const void* left, int rightBytes,
                                    const void* right);
