// A loadable SQLite extension that gives other tools the subscriber table's
// letter-case rule, so that they can change the table too:
//   sqlite3 notify.mdb -cmd '.load /path/to/libquillon_nocase'
#include "NoCaseCompare.h"

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

// The name SQLite derives from the file name libquillon_nocase.so.
extern "C" __attribute__((visibility("default"))) int
sqlite3_quillonnocase_init(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    (void)errorMessage;
    return sqlite3_create_collation_v2(db, quillon::NoCaseCollationName, SQLITE_UTF16_ALIGNED,
                                       nullptr, quillonNoCaseCollate, nullptr);
}
