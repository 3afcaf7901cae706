/* Stand-in for the phone's SQLite extensions that the contacts provider's databases expect
 * of every connection that writes them: its SQL functions and its locale collators. */
#ifndef PLATFORM_ANDROID_SQLITE_H
#define PLATFORM_ANDROID_SQLITE_H

#include <sqlite3.h>

/* PHONE_NUMBERS_EQUAL(a, b) and _DELETE_FILE(path) (which only answers, it deletes nothing).
 * Returns an SQLite result code. */
int register_android_functions(sqlite3* db, int utf16Storage);
/* The collations LOCALIZED and UNICODE for the locale (compared byte-wise, case folded for
 * ASCII). Returns an SQLite result code; SQLITE_MISUSE for an empty locale. */
int register_localized_collators(sqlite3* db, const char* systemLocale, int utf16Storage);

#endif
