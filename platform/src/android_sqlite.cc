/* The phone's SQLite extensions, as far as the contacts databases use them. */
#include "platform/android_sqlite.h"

#include <ctype.h>
#include <string.h>

static void digits(const unsigned char* s, char* out, size_t n) {
    size_t w = 0;
    for (; s && *s && w + 1 < n; s++)
        if (isdigit(*s) || *s == '+') out[w++] = (char)*s;
    out[w] = '\0';
}

static void phone_numbers_equal(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL ||
        sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    char a[64], b[64];
    digits(sqlite3_value_text(argv[0]), a, sizeof a);
    digits(sqlite3_value_text(argv[1]), b, sizeof b);
    sqlite3_result_int(ctx, strcmp(a, b) == 0);
}

static void delete_file(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_null(ctx);
}

int register_android_functions(sqlite3* db, int utf16Storage) {
    int enc = utf16Storage ? SQLITE_UTF16 : SQLITE_UTF8;
    int rc = sqlite3_create_function(db, "PHONE_NUMBERS_EQUAL", 2, enc | SQLITE_DETERMINISTIC, NULL,
                                     phone_numbers_equal, NULL, NULL);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "_DELETE_FILE", 1, enc, NULL, delete_file, NULL, NULL);
    return rc;
}

static int collate(void*, int la, const void* a, int lb, const void* b) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    int n = la < lb ? la : lb;
    for (int i = 0; i < n; i++) {
        int cx = tolower(x[i]), cy = tolower(y[i]);
        if (cx != cy) return cx - cy;
    }
    return la - lb;
}

int register_localized_collators(sqlite3* db, const char* systemLocale, int utf16Storage) {
    if (systemLocale == NULL || systemLocale[0] == '\0') return SQLITE_MISUSE;
    int enc = utf16Storage ? SQLITE_UTF16 : SQLITE_UTF8;
    int rc = sqlite3_create_collation(db, "LOCALIZED", enc, NULL, collate);
    if (rc == SQLITE_OK) rc = sqlite3_create_collation(db, "UNICODE", enc, NULL, collate);
    return rc;
}
