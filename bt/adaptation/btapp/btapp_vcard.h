/* The vCard bridge between vCard files and the contacts database: one contact written out
 * as a vCard 2.1 file, and a received vCard file stored as a new contact. Called from the
 * object push tunnel methods, one at a time. */
#ifndef BTAPP_VCARD_H
#define BTAPP_VCARD_H

#include "bt_types.h"
#include "bta_db_co.h"

#define BTAPP_VCARD_BUF 8224
#define BTAPP_VCARD_VALUE 7168

/* table sets */
#define BTAPP_VCARD_SET_CONTACTS 0
#define BTAPP_VCARD_SET_SIM 1
#define BTAPP_VCARD_SET_PROFILE 2

/* store results */
#define BTAPP_VCARD_FAILED 0
#define BTAPP_VCARD_STORED 1
#define BTAPP_VCARD_DUP_SKIPPED 2
#define BTAPP_VCARD_ADDED 3
#define BTAPP_VCARD_REPLACED 4

typedef struct {
    UINT8 dup_mode;
    UINT8 dup_found;
    UINT32 dup_id;
    UINT32 new_id;
    char name[513];
    char locale[20];
    UINT8 result;
} tBTAPP_VCARD_RESULT;

int btapp_vcard_build_vcard(const char* p_source, const char* p_file);
tBTAPP_VCARD_RESULT* btapp_vcard_store_vcard(const char* p_file, UINT8 dup_mode);
UINT8 btapp_vcard_read_contact_entry(sqlite3* p_db, UINT8 set, UINT32 id, UINT8* p_card, UINT16* p_len);

#endif
