/* vCard bridge: contacts to vCard 2.1 files and received vCards to contacts. */
#include "btapp_vcard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_op_api.h"
#include "platform/android_sqlite.h"
#include "platform/platform.h"

/* Strings of this file's own type: their members are emitted here under names nothing else
 * wants, so a link that needs a std::string member never pulls this object in. */
struct tVCARD_TRAITS : std::char_traits<char> {};
typedef std::basic_string<char, tVCARD_TRAITS> tVCARD_STR;

typedef struct {
    const char* people;
    const char* phones;
    const char* methods;
    const char* orgs;
    const char* photos;
    const char* metadata;
} tBTAPP_VCARD_TBL_SET;

static const tBTAPP_VCARD_TBL_SET vcard_tbl_set[3] = {
    {"view_v1_people", "view_v1_phones", "view_v1_contact_methods", "view_v1_organizations", "view_v1_photos",
     "android_metadata"},
    {"sim_people", "sim_phones", "", "", "", "android_metadata"},
    {"myprofile_people", "myprofile_phones", "myprofile_contact_methods", "myprofile_organizations",
     "myprofile_photos", "android_metadata"},
};

/* the bridge's one state (callers run one read or store at a time) */
static struct {
    UINT8 card[BTAPP_VCARD_BUF];
    tVCARD_STR value[BTA_OP_MAX_PROPS];
    tBTA_OP_PROP prop[BTA_OP_MAX_PROPS];
    UINT8 num_prop;
    tBTAPP_VCARD_RESULT result;
} vcard_sqlite_cb;

static void vcard_clear(void) {
    for (auto& v : vcard_sqlite_cb.value) v.clear();
    vcard_sqlite_cb.num_prop = 0;
}

static BOOLEAN vcard_add(UINT16 id, const tVCARD_STR& v, UINT32 params) {
    if (vcard_sqlite_cb.num_prop >= BTA_OP_MAX_PROPS) {
        APPL_TRACE_WARNING("%s: Number of properties exceeded %d", "btapp_vcard_select_cb", BTA_OP_MAX_PROPS);
        return FALSE;
    }
    UINT8 n = vcard_sqlite_cb.num_prop++;
    tVCARD_STR out;
    UINT32 enc = 0;
    if (id == BTA_OP_PHOTO) {
        out = v;
    } else {
        /* vectors for the scratch space: the objects of this file stay out of links that only
         * want a string constructor */
        std::vector<char> tmp(v.size() * 3 + 8);
        size_t l = bta_op_text_value(BTA_OP_VCARD21, id == BTA_OP_N || id == BTA_OP_ADR, v.data(), v.size(),
                                     tmp.data(), tmp.size(), &enc);
        out.assign(tmp.data(), l);
    }
    if (out.size() >= BTAPP_VCARD_VALUE) out.resize(BTAPP_VCARD_VALUE - 1);
    vcard_sqlite_cb.value[n] = out;
    tBTA_OP_PROP* p = &vcard_sqlite_cb.prop[n];
    memset(p, 0, sizeof *p);
    p->name = id;
    p->parameters = params | enc;
    return TRUE;
}

static void vcard_seal(void) {
    for (UINT8 i = 0; i < vcard_sqlite_cb.num_prop; i++) {
        vcard_sqlite_cb.prop[i].p_data = (UINT8*)vcard_sqlite_cb.value[i].data();
        vcard_sqlite_cb.prop[i].len = (UINT16)vcard_sqlite_cb.value[i].size();
    }
}

static tVCARD_STR col(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? (const char*)t : "";
}

static int btapp_vcard_select_cb(void* p_ctx, sqlite3_stmt* s) {
    int table = *(int*)p_ctx;
    APPL_TRACE_DEBUG("Callback reading table id: %d", table);
    for (int i = 0; i < sqlite3_column_count(s); i++)
        APPL_TRACE_DEBUG("[%d]:%s = %s", i, sqlite3_column_name(s, i),
                         sqlite3_column_type(s, i) == SQLITE_BLOB ? "(blob)" : col(s, i).c_str());
    switch (table) {
        case 0: { /* people */
            tVCARD_STR name = col(s, 1);
            tVCARD_STR n = name;
            if (name.find(';') == tVCARD_STR::npos) {
                char buf[BTAPP_VCARD_VALUE];
                bta_op_build_n(name.c_str(), buf, sizeof buf, 256);
                n = buf;
            }
            vcard_add(BTA_OP_N, n, BTA_OP_CHAR_UTF8);
            vcard_add(BTA_OP_FN, name, BTA_OP_CHAR_UTF8);
            if (!col(s, 2).empty()) vcard_add(BTA_OP_NOTE, col(s, 2), BTA_OP_CHAR_UTF8);
            break;
        }
        case 1: { /* phones: type, isprimary, number */
            static const UINT32 types[8] = {0,
                                            BTA_OP_TEL_HOME | BTA_OP_TEL_VOICE,
                                            BTA_OP_TEL_CELL | BTA_OP_TEL_VOICE,
                                            BTA_OP_TEL_WORK | BTA_OP_TEL_VOICE,
                                            BTA_OP_TEL_FAX | BTA_OP_TEL_WORK,
                                            BTA_OP_TEL_FAX | BTA_OP_TEL_HOME,
                                            BTA_OP_TEL_PAGER,
                                            BTA_OP_TEL_MSG};
            int type = sqlite3_column_int(s, 0);
            UINT32 t = type >= 0 && type < 8 ? types[type] : BTA_OP_TEL_CELL | BTA_OP_TEL_VOICE;
            if (sqlite3_column_int(s, 1) == 1) t |= BTA_OP_TEL_PREF;
            vcard_add(BTA_OP_TEL, col(s, 2), t);
            break;
        }
        case 2: { /* contact methods: kind, type, isprimary, data */
            int kind = sqlite3_column_int(s, 0), type = sqlite3_column_int(s, 1);
            if (kind == 1) {
                UINT32 t = type >= 1 && type <= 3 ? BTA_OP_EMAIL_INTERNET : 0;
                if (sqlite3_column_int(s, 2) == 1) t |= BTA_OP_EMAIL_PREF;
                vcard_add(BTA_OP_EMAIL, col(s, 3), t);
            } else if (kind == 2) {
                UINT32 t = BTA_OP_CHAR_UTF8 | (type == 1 ? BTA_OP_ADR_HOME : type == 2 ? BTA_OP_ADR_WORK : 0);
                vcard_add(BTA_OP_ADR, col(s, 3), t);
            }
            break;
        }
        case 3: /* organizations: type, isprimary, company, title */
            if (!col(s, 2).empty()) vcard_add(BTA_OP_ORG, col(s, 2), BTA_OP_CHAR_UTF8);
            if (!col(s, 3).empty()) vcard_add(BTA_OP_TITLE, col(s, 3), BTA_OP_CHAR_UTF8);
            break;
        case 4: { /* photos: length(data), data */
            int n = sqlite3_column_bytes(s, 1);
            const void* b = sqlite3_column_blob(s, 1);
            if (b == NULL || n < 1 || n > BTAPP_VCARD_VALUE - 1) break;
            size_t need = bta_op_base64_encoded_size((size_t)n, 60);
            if (need >= BTAPP_VCARD_VALUE) break; /* does not fit a value: left out */
            std::vector<char> tmp(need);
            size_t l = bta_op_base64_encode((const UINT8*)b, (size_t)n, tmp.data(), need, 60);
            vcard_add(BTA_OP_PHOTO, tVCARD_STR(tmp.data(), l), BTA_OP_ENC_BASE64 | BTA_OP_PHOTO_JPEG);
            break;
        }
    }
    return 0;
}

static const char* vcard_db_path(char* out, size_t n) {
    return bta_db_co_path(out, n);
}

static BOOLEAN btapp_vcard_read_contact_info(sqlite3* p_db, UINT8 set, UINT32 id) {
    const char* fn = "btapp_vcard_read_contact_info";
    sqlite3* db = p_db;
    char path[300];
    if (db == NULL) {
        vcard_db_path(path, sizeof path);
        APPL_TRACE_DEBUG("%s: Opening contact database - %s for key=%u", fn, path, id);
        int rc = bta_db_co_open(path, 1, &db);
        if (rc != SQLITE_OK) {
            APPL_TRACE_ERROR("%s: Error opening database - %s [%s]", fn, path, sqlite3_errstr(rc));
            return FALSE;
        }
    }
    const tBTAPP_VCARD_TBL_SET* t = &vcard_tbl_set[set];
    const char* tables[5] = {t->people, t->phones, t->methods, t->orgs, t->photos};
    static const char* const sql[5] = {
        "SELECT _id, name, notes FROM %s WHERE _id=?;",
        "SELECT type, isprimary, number FROM %s WHERE person=? ORDER BY _id;",
        "SELECT kind, type, isprimary, data FROM %s WHERE person=? ORDER BY _id;",
        "SELECT type, isprimary, company, title FROM %s WHERE person=? ORDER BY _id;",
        "SELECT length(data), data FROM %s WHERE person=? ORDER BY _id;"};
    BOOLEAN ok = TRUE;
    tBTA_DB_ARG a[] = {bta_db_int(id)};
    for (int i = 0; i < 5 && ok; i++) {
        if (tables[i][0] == '\0') continue;
        char stmt[300];
        snprintf(stmt, sizeof stmt, sql[i], tables[i]); /* table names are the bridge's own */
        int table = i;
        UINT8 before = vcard_sqlite_cb.num_prop;
        if (bta_db_co_exec(db, stmt, a, 1, btapp_vcard_select_cb, &table) != SQLITE_OK) {
            APPL_TRACE_ERROR("%s: Error executing %s - %s", fn, stmt, sqlite3_errmsg(db));
            ok = FALSE;
        }
        if (i == 0 && vcard_sqlite_cb.num_prop == before) ok = FALSE; /* no such contact */
    }
    if (p_db == NULL) bta_db_co_close(db);
    return ok;
}

UINT8 btapp_vcard_read_contact_entry(sqlite3* p_db, UINT8 set, UINT32 id, UINT8* p_card, UINT16* p_len) {
    vcard_clear();
    if (set > BTAPP_VCARD_SET_PROFILE || !btapp_vcard_read_contact_info(p_db, set, id)) {
        *p_len = 0;
        return BTA_OP_FAIL;
    }
    vcard_seal();
    BTA_OpSetCardPropFilterMask(0);
    return BTA_OpBuildCard(p_card, p_len, BTA_OP_VCARD21, vcard_sqlite_cb.prop, vcard_sqlite_cb.num_prop);
}

int btapp_vcard_build_vcard(const char* p_source, const char* p_file) {
    APPL_TRACE_DEBUG("Build vcard: %s", p_source);
    UINT16 len = BTAPP_VCARD_BUF;
    UINT8 st;
    if (strncmp(p_source, "obex://fdn/", 11) == 0) {
        const char* num = p_source + 11;
        const char* semi = strchr(num, ';');
        if (semi == NULL) return 0;
        tVCARD_STR number(num, (size_t)(semi - num)), name(semi + 1);
        vcard_clear();
        vcard_add(BTA_OP_N, name, 0);
        vcard_add(BTA_OP_FN, name, 0);
        vcard_add(BTA_OP_TEL, number, BTA_OP_TEL_CELL | BTA_OP_TEL_VOICE | BTA_OP_TEL_HOME);
        vcard_seal();
        BTA_OpSetCardPropFilterMask(0);
        st = BTA_OpBuildCard(vcard_sqlite_cb.card, &len, BTA_OP_VCARD21, vcard_sqlite_cb.prop,
                             vcard_sqlite_cb.num_prop);
        APPL_TRACE_DEBUG("Build Status:%d, Len:%d (%d properties)", st, len, vcard_sqlite_cb.num_prop);
    } else {
        const char* slash = strrchr(p_source, '/');
        if (slash == NULL || slash == p_source) {
            APPL_TRACE_ERROR("Bad 'people' table specified - %s", p_source);
            return 0;
        }
        const char* tstart = slash;
        while (tstart > p_source && tstart[-1] != '/') tstart--;
        tVCARD_STR table(tstart, (size_t)(slash - tstart));
        int set = -1;
        for (int i = 0; i < 3; i++)
            if (table == vcard_tbl_set[i].people) set = i;
        char* end;
        errno = 0;
        unsigned long id = strtoul(slash + 1, &end, 10);
        if (set < 0 || slash[1] == '\0' || *end != '\0' || errno != 0 || id > 0xFFFFFFFFul) {
            APPL_TRACE_ERROR("Bad 'people' table specified - %s", p_source);
            return 0;
        }
        st = btapp_vcard_read_contact_entry(NULL, (UINT8)set, (UINT32)id, vcard_sqlite_cb.card, &len);
    }
    if (st != BTA_OP_OK) return 0;
    int fd = open(p_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        APPL_TRACE_ERROR("Error creating %s (%d)", p_file, errno);
        return 0;
    }
    ssize_t w = write(fd, vcard_sqlite_cb.card, len);
    close(fd);
    if (w != (ssize_t)len) {
        APPL_TRACE_ERROR("Error writing %s (%d)", p_file, errno);
        return 0;
    }
    APPL_TRACE_DEBUG("Built vCard file:%s, size:%d", p_file, len);
    return 1;
}

/* ---- storing ---- */

static tVCARD_STR latin1_to_utf8(const tVCARD_STR& s) {
    tVCARD_STR o;
    for (unsigned char c : s) {
        if (c < 0x80) {
            o += (char)c;
        } else {
            o += (char)(0xC0 | (c >> 6));
            o += (char)(0x80 | (c & 0x3F));
        }
    }
    return o;
}

/* the components of a structured value, split at ';' not escaped by '\' */
static std::vector<tVCARD_STR> vcard_split(const tVCARD_STR& v) {
    std::vector<tVCARD_STR> out(1);
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            out.back() += v[++i];
        } else if (v[i] == ';') {
            out.emplace_back();
        } else {
            out.back() += v[i];
        }
    }
    return out;
}

static tVCARD_STR vcard_join(const std::vector<tVCARD_STR>& parts) {
    tVCARD_STR o;
    for (auto& p : parts) {
        if (p.empty()) continue;
        if (!o.empty()) o += ' ';
        o += p;
    }
    return o;
}

static BOOLEAN vcard_exec(sqlite3* db, const char* sql, const tBTA_DB_ARG* a, int n) {
    if (bta_db_co_exec(db, sql, a, n, NULL, NULL) != SQLITE_OK) {
        APPL_TRACE_ERROR("%s: Error executing %s - %s", "btapp_vcard_store_vcard", sql, sqlite3_errmsg(db));
        return FALSE;
    }
    APPL_TRACE_DEBUG("Executed %s", sql);
    return TRUE;
}

static int vcard_dup_cb(void* p_ctx, sqlite3_stmt* s) {
    tBTAPP_VCARD_RESULT* r = (tBTAPP_VCARD_RESULT*)p_ctx;
    APPL_TRACE_DEBUG("Dup Entry[%d]:%s = %s", 0, "_id", col(s, 0).c_str());
    r->dup_found = 1;
    r->dup_id = (UINT32)sqlite3_column_int64(s, 0);
    return 1;
}

/* the rows of one contact; FALSE at the first failure */
static BOOLEAN vcard_write_rows(sqlite3* db, tBTAPP_VCARD_RESULT* r, const std::vector<tVCARD_STR>& val,
                                BOOLEAN latin1) {
    const tBTA_OP_PROP* prop = vcard_sqlite_cb.prop;
    UINT8 n = vcard_sqlite_cb.num_prop;
    auto text = [&](UINT8 i) {
        BOOLEAN conv = latin1 && (prop[i].parameters & BTA_OP_CHAR_MASK) != BTA_OP_CHAR_UTF8;
        return conv ? latin1_to_utf8(val[i]) : val[i];
    };
    tVCARD_STR name, fn, note, org, title;
    BOOLEAN have_n = FALSE;
    for (UINT8 i = 0; i < n; i++) {
        if (prop[i].name == BTA_OP_N && !have_n) {
            std::vector<tVCARD_STR> c = vcard_split(text(i));
            c.resize(5);
            name = vcard_join({c[3], c[1], c[2], c[0], c[4]});
            have_n = TRUE;
        } else if (prop[i].name == BTA_OP_FN && fn.empty()) {
            fn = text(i);
        } else if (prop[i].name == BTA_OP_NOTE && note.empty()) {
            note = text(i);
        } else if (prop[i].name == BTA_OP_ORG && org.empty()) {
            org = text(i);
            for (auto& ch : org)
                if (ch == ';') ch = ' ';
        } else if (prop[i].name == BTA_OP_TITLE && title.empty()) {
            title = text(i);
        }
    }
    if (name.empty()) name = fn;
    if (name.empty()) name = "<No Name>";
    snprintf(r->name, sizeof r->name, "%s", name.c_str());
    tBTA_DB_ARG dn[] = {bta_db_text(name.c_str())};
    if (bta_db_co_exec(db, "SELECT _id FROM view_v1_people WHERE name = ? ORDER BY _id LIMIT 1;", dn, 1,
                       vcard_dup_cb, r) != SQLITE_OK)
        return FALSE;
    if (r->dup_found) {
        if (r->dup_mode == 0) {
            r->result = BTAPP_VCARD_DUP_SKIPPED;
            return TRUE;
        }
        if (r->dup_mode == 2) {
            tBTA_DB_ARG d[] = {bta_db_int(r->dup_id)};
            if (!vcard_exec(db, "DELETE FROM view_v1_people WHERE _id=?;", d, 1)) return FALSE;
        }
    }
    tBTA_DB_ARG pa[] = {bta_db_text(name.c_str()), bta_db_text(note.c_str())};
    if (!vcard_exec(db, "INSERT INTO view_v1_people (name, notes) VALUES (?, ?);", pa, 2)) return FALSE;
    /* the view's trigger hides the new row id from last_insert_rowid */
    int rc;
    int64_t id = bta_db_co_int(db, "SELECT max(_id) FROM view_v1_people;", NULL, 0, -1, &rc);
    if (rc != SQLITE_OK || id < 0) return FALSE;
    r->new_id = (UINT32)id;
    BOOLEAN photo = FALSE;
    for (UINT8 i = 0; i < n; i++) {
        UINT32 pm = prop[i].parameters;
        if (prop[i].name == BTA_OP_TEL) {
            int type;
            if ((pm & BTA_OP_TEL_FAX) && (pm & BTA_OP_TEL_WORK))
                type = 4;
            else if ((pm & BTA_OP_TEL_FAX) && (pm & BTA_OP_TEL_HOME))
                type = 5;
            else if (pm & BTA_OP_TEL_CELL)
                type = 2;
            else if (pm & BTA_OP_TEL_HOME)
                type = 1;
            else if (pm & BTA_OP_TEL_WORK)
                type = 3;
            else if (pm & BTA_OP_TEL_PAGER)
                type = 6;
            else if (pm & BTA_OP_TEL_MSG)
                type = 7;
            else
                type = 0;
            tVCARD_STR key;
            for (auto it = val[i].rbegin(); it != val[i].rend(); ++it)
                if (*it >= '0' && *it <= '9') key += *it;
            BOOLEAN pref = (pm & BTA_OP_TEL_PREF) != 0;
            tBTA_DB_ARG a[] = {bta_db_int(id),
                               bta_db_int(type),
                               bta_db_text(val[i].c_str()),
                               bta_db_text(key.c_str()),
                               type == 0 ? bta_db_text("Custom") : bta_db_null(),
                               bta_db_int(pref ? 1 : 0)};
            if (!vcard_exec(db,
                            "INSERT INTO view_v1_phones (person, type, number, number_key, label, isprimary) "
                            "VALUES (?, ?, ?, ?, ?, ?);",
                            a, 6))
                return FALSE;
            tBTA_DB_ARG u[] = {bta_db_int(id), bta_db_int(id)};
            if (!vcard_exec(
                    db,
                    pref ? "UPDATE view_v1_people SET primary_phone = (SELECT _id FROM view_v1_phones WHERE "
                           "person = ? and isprimary = 1 LIMIT 1) WHERE _id = ?;"
                         : "UPDATE view_v1_people SET primary_phone = (SELECT _id FROM view_v1_phones WHERE "
                           "person = ? LIMIT 1) WHERE _id = ?;",
                    u, 2))
                return FALSE;
        } else if (prop[i].name == BTA_OP_EMAIL) {
            BOOLEAN inet = (pm & BTA_OP_EMAIL_INTERNET) != 0, pref = (pm & BTA_OP_EMAIL_PREF) != 0;
            tBTA_DB_ARG a[] = {bta_db_int(id), bta_db_text(val[i].c_str()), bta_db_int(inet ? 1 : 0),
                               inet ? bta_db_null() : bta_db_text("Custom"), bta_db_int(pref ? 1 : 0)};
            if (!vcard_exec(
                    db,
                    "INSERT INTO view_v1_contact_methods (person, kind, data, type, label, isprimary) "
                    "VALUES (?, 1, ?, ?, ?, ?);",
                    a, 5))
                return FALSE;
            tBTA_DB_ARG u[] = {bta_db_int(id), bta_db_int(id)};
            if (pref &&
                !vcard_exec(
                    db,
                    "UPDATE view_v1_people SET primary_email = (SELECT _id FROM "
                    "view_v1_contact_methods WHERE person = ? and isprimary = 1 LIMIT 1) WHERE _id = ?;",
                    u, 2))
                return FALSE;
        } else if (prop[i].name == BTA_OP_ADR) {
            tVCARD_STR data = vcard_join(vcard_split(text(i)));
            int type = (pm & BTA_OP_ADR_HOME) ? 1 : (pm & BTA_OP_ADR_WORK) ? 2 : 0;
            tBTA_DB_ARG a[] = {bta_db_int(id), bta_db_text(data.c_str()), bta_db_int(type),
                               type == 0 ? bta_db_text("Custom") : bta_db_null()};
            if (!vcard_exec(
                    db,
                    "INSERT INTO view_v1_contact_methods (person, kind, data, type, label, isprimary) "
                    "VALUES (?, 2, ?, ?, ?, 0);",
                    a, 4))
                return FALSE;
        } else if (prop[i].name == BTA_OP_PHOTO) {
            std::vector<UINT8> bin(val[i].size());
            bin.resize(bta_op_base64_decode(val[i].data(), val[i].size(), bin.data(), bin.size()));
            tBTA_DB_ARG a[] = {bta_db_blob(bin.data(), (int)bin.size()), bta_db_int(id)};
            if (!vcard_exec(db, "INSERT INTO view_v1_photos (data, person) VALUES (?, ?);", a, 2))
                return FALSE;
            photo = TRUE;
        }
    }
    if (!org.empty() || !title.empty()) {
        tBTA_DB_ARG a[] = {bta_db_text(org.c_str()), bta_db_text(title.c_str()), bta_db_int(id)};
        if (!vcard_exec(db,
                        "INSERT INTO view_v1_organizations (company, title, isprimary, type, person, label) "
                        "VALUES (?, ?, 0, 1, ?, NULL);",
                        a, 3))
            return FALSE;
    }
    if (!photo) {
        tBTA_DB_ARG a[] = {bta_db_int(id)};
        if (!vcard_exec(db, "INSERT INTO view_v1_photos (person) VALUES (?);", a, 1)) return FALSE;
    }
    r->result = r->dup_mode == 1   ? BTAPP_VCARD_ADDED
                : r->dup_mode == 2 ? BTAPP_VCARD_REPLACED
                                   : BTAPP_VCARD_STORED;
    return TRUE;
}

static int vcard_locale_cb(void* p_ctx, sqlite3_stmt* s) {
    snprintf((char*)p_ctx, 20, "%s", col(s, 0).c_str());
    return 1;
}

tBTAPP_VCARD_RESULT* btapp_vcard_store_vcard(const char* p_file, UINT8 dup_mode) {
    const char* fn = "btapp_vcard_store_vcard";
    tBTAPP_VCARD_RESULT* r = &vcard_sqlite_cb.result;
    memset(r, 0, sizeof *r);
    r->dup_mode = dup_mode;
    r->result = BTAPP_VCARD_FAILED;
    int fd = open(p_file, O_RDONLY);
    if (fd < 0) {
        APPL_TRACE_ERROR("Error opening %s (%d)", p_file, errno);
        return r;
    }
    ssize_t len = read(fd, vcard_sqlite_cb.card, BTAPP_VCARD_BUF);
    close(fd);
    if (len < 0) {
        APPL_TRACE_ERROR("Error reading %s (%d)", p_file, errno);
        return r;
    }
    vcard_clear();
    UINT8 n = BTA_OP_MAX_PROPS;
    UINT8 st = BTA_OpParseCard(vcard_sqlite_cb.prop, &n, vcard_sqlite_cb.card, (UINT16)len);
    if (st != BTA_OP_OK) {
        APPL_TRACE_ERROR("BTA_OpParseCard Failed - Status: %d", st);
        return r;
    }
    APPL_TRACE_DEBUG("Parsing vCard file:%s, size:%d", p_file, (int)len);
    APPL_TRACE_DEBUG("No. of properties: %d", n);
    vcard_sqlite_cb.num_prop = n;
    /* a 3.0 card is UTF-8 throughout; only 2.1 text without a character set is Latin-1 */
    BOOLEAN latin1 = bta_op_scanstr(vcard_sqlite_cb.card, vcard_sqlite_cb.card + len, "VERSION:2.1") != NULL;
    std::vector<tVCARD_STR> val(n);
    for (UINT8 i = 0; i < n; i++) {
        tBTA_OP_PROP* p = &vcard_sqlite_cb.prop[i];
        tVCARD_STR v((const char*)p->p_data, p->len);
        APPL_TRACE_DEBUG("[%d]%s: %s (%d) - 0x%X {%s, (%d)}", i, bta_op_prop_name(p->name),
                         p->name == BTA_OP_PHOTO ? "(photo)" : v.c_str(), p->len, p->parameters,
                         p->p_param ? tVCARD_STR((const char*)p->p_param, p->param_len).c_str() : "",
                         p->param_len);
        if ((p->parameters & BTA_OP_ENC_MASK) == BTA_OP_ENC_QP) {
            v.resize(bta_op_qp_decode(&v[0], v.size()));
            APPL_TRACE_DEBUG("  QUOTED-PRINTABLE: %s (%d)", v.c_str(), (int)v.size());
        }
        val[i] = v;
    }
    char path[300];
    vcard_db_path(path, sizeof path);
    APPL_TRACE_DEBUG("%s: Opening contact database - %s", fn, path);
    sqlite3* db;
    if (bta_db_co_open(path, 0, &db) != SQLITE_OK) {
        APPL_TRACE_ERROR("%s: Error opening database - %s [%s]", fn, path, "open");
        return r;
    }
    BOOLEAN ok = TRUE;
    if (register_android_functions(db, 0) != SQLITE_OK) {
        APPL_TRACE_ERROR("%s: Error registering android functions", fn);
        ok = FALSE;
    }
    if (ok && (bta_db_co_exec(db, "SELECT locale FROM android_metadata LIMIT 1;", NULL, 0, vcard_locale_cb,
                              r->locale) != SQLITE_OK ||
               r->locale[0] == '\0')) {
        APPL_TRACE_ERROR("%s: Error getting locale info", fn);
        ok = FALSE;
    }
    if (ok && register_localized_collators(db, r->locale, 0) != SQLITE_OK) {
        APPL_TRACE_ERROR("%s: Error registering localized collators", fn);
        ok = FALSE;
    }
    /* one transaction: a failure leaves no half contact behind */
    if (ok) ok = vcard_exec(db, "BEGIN IMMEDIATE;", NULL, 0);
    if (ok) {
        if (vcard_write_rows(db, r, val, latin1) && r->result != BTAPP_VCARD_DUP_SKIPPED) {
            if (!vcard_exec(db, "COMMIT;", NULL, 0)) {
                vcard_exec(db, "ROLLBACK;", NULL, 0);
                r->result = BTAPP_VCARD_FAILED;
            }
        } else {
            if (r->result != BTAPP_VCARD_DUP_SKIPPED) r->result = BTAPP_VCARD_FAILED;
            vcard_exec(db, "ROLLBACK;", NULL, 0);
        }
    }
    bta_db_co_close(db);
    return r;
}
