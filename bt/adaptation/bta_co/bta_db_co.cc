/* Contacts database access shared by the phonebook call-outs and the vCard bridge. */
#include "bta_db_co.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "bt_trace.h"
#include "platform/platform.h"
#include "vmk_cfg.h"

static tBTA_DB_OPEN_HOOK* bta_db_open_hook;

void bta_db_co_set_open_hook(tBTA_DB_OPEN_HOOK* p_hook) {
    bta_db_open_hook = p_hook;
}

const char* bta_db_co_path(char* p_out, size_t out_size) {
    if (platform_path(zqe_appl_cfg.contacts_db, p_out, out_size) == NULL)
        snprintf(p_out, out_size, "%s", zqe_appl_cfg.contacts_db);
    return p_out;
}

int bta_db_co_open(const char* p_path, int read_only, sqlite3** pp_db) {
    *pp_db = NULL;
    int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    int rc = sqlite3_open_v2(p_path, pp_db, flags, NULL);
    if (rc != SQLITE_OK) {
        if (*pp_db) sqlite3_close(*pp_db);
        *pp_db = NULL;
        return rc;
    }
    if (bta_db_open_hook) bta_db_open_hook(*pp_db);
    return SQLITE_OK;
}

void bta_db_co_close(sqlite3* p_db) {
    if (p_db && sqlite3_close(p_db) != SQLITE_OK)
        APPL_TRACE_ERROR("%s: Error closing database - %s", "bta_db_co", sqlite3_errmsg(p_db));
}

static void bta_db_sleep_ms(unsigned ms) {
    /* the lock is held by another process on the real clock */
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

static int bta_db_bind(sqlite3_stmt* s, const tBTA_DB_ARG* a, int n) {
    for (int i = 0; i < n; i++) {
        int rc;
        switch (a[i].type) {
            case SQLITE_INTEGER:
                rc = sqlite3_bind_int64(s, i + 1, a[i].i);
                break;
            case SQLITE_TEXT:
                rc = a[i].p ? sqlite3_bind_text(s, i + 1, (const char*)a[i].p, a[i].len, SQLITE_TRANSIENT)
                            : sqlite3_bind_null(s, i + 1);
                break;
            case SQLITE_BLOB:
                rc = sqlite3_bind_blob(s, i + 1, a[i].p, a[i].len, SQLITE_TRANSIENT);
                break;
            default:
                rc = sqlite3_bind_null(s, i + 1);
                break;
        }
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int bta_db_co_exec(sqlite3* p_db, const char* p_sql, const tBTA_DB_ARG* p_args, int num_args,
                   tBTA_DB_ROW_CBACK* p_cback, void* p_ctx) {
    int rc = SQLITE_ERROR;
    for (int attempt = 1; attempt <= BTA_DB_TRIES; attempt++) {
        sqlite3_stmt* s = NULL;
        rc = sqlite3_prepare_v2(p_db, p_sql, -1, &s, NULL);
        int rows = 0;
        if (rc == SQLITE_OK) rc = bta_db_bind(s, p_args, num_args);
        if (rc == SQLITE_OK) {
            for (;;) {
                rc = sqlite3_step(s);
                if (rc != SQLITE_ROW) break;
                rows++;
                if (p_cback && p_cback(p_ctx, s) != 0) {
                    rc = SQLITE_DONE;
                    break;
                }
            }
        }
        if (s) sqlite3_finalize(s);
        if (rc == SQLITE_DONE) {
            APPL_TRACE_DEBUG("Executed %s", p_sql);
            return SQLITE_OK;
        }
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && rows == 0 && attempt < BTA_DB_TRIES) {
            APPL_TRACE_WARNING("sqlite3_exec %s with db lock error %s at %dth try", p_sql,
                               sqlite3_errmsg(p_db), attempt);
            bta_db_sleep_ms(BTA_DB_RETRY_MS);
            continue;
        }
        APPL_TRACE_ERROR("sqlite3_exec %s with err %d: %s", p_sql, rc, sqlite3_errmsg(p_db));
        return rc;
    }
    return rc;
}

typedef struct {
    int64_t v;
    int found;
} tBTA_DB_INT_CTX;

static int bta_db_int_cb(void* p_ctx, sqlite3_stmt* s) {
    tBTA_DB_INT_CTX* c = (tBTA_DB_INT_CTX*)p_ctx;
    if (sqlite3_column_type(s, 0) != SQLITE_NULL) {
        c->v = sqlite3_column_int64(s, 0);
        c->found = 1;
    }
    return 1;
}

int64_t bta_db_co_int(sqlite3* p_db, const char* p_sql, const tBTA_DB_ARG* p_args, int num_args, int64_t def,
                      int* p_rc) {
    tBTA_DB_INT_CTX c = {def, 0};
    int rc = bta_db_co_exec(p_db, p_sql, p_args, num_args, bta_db_int_cb, &c);
    if (p_rc) *p_rc = rc;
    return rc == SQLITE_OK && c.found ? c.v : def;
}
