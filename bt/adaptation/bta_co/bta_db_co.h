/* Database access of the phonebook call-outs and the vCard bridge: the contacts database
 * opened read-only or read-write, and statements whose every value is a bound parameter,
 * retried while the database is locked. */
#ifndef BTA_DB_CO_H
#define BTA_DB_CO_H

#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>

#define BTA_DB_TRIES 5
#define BTA_DB_RETRY_MS 100

typedef struct {
    int type; /* SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL */
    int64_t i;
    const void* p;
    int len; /* -1: NUL-terminated text */
} tBTA_DB_ARG;

static inline tBTA_DB_ARG bta_db_int(int64_t v) {
    return tBTA_DB_ARG{SQLITE_INTEGER, v, NULL, 0};
}
static inline tBTA_DB_ARG bta_db_text(const char* s, int len = -1) {
    return tBTA_DB_ARG{SQLITE_TEXT, 0, s, len};
}
static inline tBTA_DB_ARG bta_db_blob(const void* p, int len) {
    return tBTA_DB_ARG{SQLITE_BLOB, 0, p, len};
}
static inline tBTA_DB_ARG bta_db_null(void) {
    return tBTA_DB_ARG{SQLITE_NULL, 0, NULL, 0};
}

/* A row of a statement: return 0 to go on, anything else to stop. */
typedef int(tBTA_DB_ROW_CBACK)(void* p_ctx, sqlite3_stmt* p_stmt);

/* The contacts database of the daemon's configuration, under the platform root. */
const char* bta_db_co_path(char* p_out, size_t out_size);
/* Opens the contacts database (read-only or read-write); SQLITE_OK or the error. */
int bta_db_co_open(const char* p_path, int read_only, sqlite3** pp_db);
void bta_db_co_close(sqlite3* p_db);
/* Runs one statement with its bound values: SQLITE_OK (or SQLITE_DONE) when every row was
 * delivered, the last error otherwise. A locked database is tried BTA_DB_TRIES times,
 * BTA_DB_RETRY_MS apart, while no row has been delivered. */
int bta_db_co_exec(sqlite3* p_db, const char* p_sql, const tBTA_DB_ARG* p_args, int num_args,
                   tBTA_DB_ROW_CBACK* p_cback, void* p_ctx);
/* First column of the first row as an integer; def when there is no row or on failure. */
int64_t bta_db_co_int(sqlite3* p_db, const char* p_sql, const tBTA_DB_ARG* p_args, int num_args, int64_t def,
                      int* p_rc);

/* Called with every connection right after it is opened (tests trace statements through it). */
typedef void(tBTA_DB_OPEN_HOOK)(sqlite3* p_db);
void bta_db_co_set_open_hook(tBTA_DB_OPEN_HOOK* p_hook);

#endif
