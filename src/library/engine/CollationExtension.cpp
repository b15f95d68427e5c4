// A loadable SQLite extension with the library's text collation (KVNOCASE)
// and the kv_like function, so that the standard sqlite3 shell can read,
// check and rescue a library file without the program:
//
//   sqlite3 library.edb ".load /path/to/libkvcollation" "PRAGMA integrity_check"
//
// Without it every index over text names a collation the shell does not know
// and the check stops at "no such collation sequence: KVNOCASE".
#include "library/engine/Collation.h"

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

namespace {

int initialise(sqlite3* db, char** errorOut, const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    if (kv::db::registerCollation(db))
        return SQLITE_OK;
    if (errorOut)
        *errorOut = sqlite3_mprintf("cannot register the KVNOCASE collation");
    return SQLITE_ERROR;
}

} // namespace

// The shell looks for the entry named after the file first, then for the
// general one.
extern "C" __attribute__((visibility("default"))) int sqlite3_kvcollation_init(sqlite3* db, char** errorOut,
                                                                             const sqlite3_api_routines* api) {
    return initialise(db, errorOut, api);
}

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char** errorOut,
                                                                           const sqlite3_api_routines* api) {
    return initialise(db, errorOut, api);
}
