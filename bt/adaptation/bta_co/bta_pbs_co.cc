/* Phonebook call-outs: phonebooks, call histories, single vCards and vCard listings read
 * from the contacts database, which they never write. Opening, reading and the first
 * listing entry run in the task "PBS"; later listing entries and the size query run in the
 * caller's task. */
#include "bta_pbs_co_int.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_db_co.h"
#include "bta_op_api.h"
#include "gki.h"
#include "platform/platform.h"

/* Strings of this file's own type: their members are emitted here under names nothing else
 * wants, so a link that needs a std::string member never pulls this object in. */
struct tPBS_TRAITS : std::char_traits<char> {};
typedef std::basic_string<char, tPBS_TRAITS> tPBS_STR;

#define PBS_TASK_STOP_EVT 0x8000

typedef struct {
    UINT8 req;
    const char* p_path;
    UINT8 operation;
    INT32 handle;
    UINT8* p_buf;
    UINT16 nbytes;
    void* p_params;
    UINT8 first;
    tBTA_PBS_VCARDLIST* p_entry;
} tPBS_REQ;

/* the card being built: property records over values of their own */
typedef struct {
    tBTA_OP_PROP prop[BTA_OP_MAX_PROPS];
    tPBS_STR val[BTA_OP_MAX_PROPS];
    UINT8 n;
} tPBS_CARD;

typedef struct {
    sqlite3* db;
    std::vector<UINT32> ids; /* rows of the current object */
    UINT8 kind;
    INT32 row_index;         /* next entry to produce (0 is the owner's card in the phonebook) */
    INT32 max_count;         /* entries still to produce */
    UINT8 format;            /* builder format */
    std::vector<UINT8> card; /* cards built and not yet handed over */
    size_t card_off;
    BOOLEAN card_final; /* an entry pull: the card memory is the whole object */
    /* listing */
    std::vector<tPBS_STR> names;
    std::vector<UINT32> order;
    size_t list_pos;
    INT32 list_left;
    UINT8 list_kind;
    UINT8 search_attr;
    tPBS_STR search_value;
    BOOLEAN listing;
    UINT8 is_sim;
} tPBS_CO_CB;

static tPBS_CO_CB pbs_co;

static const char* op_str(UINT8 op) {
    static const char* const s[] = {"BTA_PBS_OPER_NONE", "BTA_PBS_OPER_PULL_PB", "BTA_PBS_OPER_SET_PB",
                                    "BTA_PBS_OPER_PULL_VCARD_LIST", "BTA_PBS_OPER_PULL_VCARD_ENTRY"};
    return op <= 4 ? s[op] : "unknown";
}

static void bta_pbs_app_clean_up(void) {
    pbs_co.ids.clear();
    pbs_co.card.clear();
    pbs_co.card.shrink_to_fit();
    pbs_co.card_off = 0;
    pbs_co.card_final = FALSE;
    pbs_co.is_sim = 0;
    pbs_co.row_index = 0;
    pbs_co.max_count = 0;
    pbs_co.kind = 0;
}

static void pbs_db_close(void) {
    if (pbs_co.db) bta_db_co_close(pbs_co.db);
    pbs_co.db = NULL;
}

static int pbs_db_open(sqlite3** pp_db) {
    char path[300];
    bta_db_co_path(path, sizeof path);
    APPL_TRACE_DEBUG("%s: Open Android database [%s]", "pbs_sql_co_open", path);
    return bta_db_co_open(path, 1, pp_db);
}

/* ---- rows to properties ---- */

static BOOLEAN pbs_add(tPBS_CARD* c, UINT16 id, const tPBS_STR& v, UINT32 params, BOOLEAN text,
                       BOOLEAN structured) {
    if (c->n >= BTA_OP_MAX_PROPS) return FALSE;
    UINT8 n = c->n;
    if (text) {
        /* a vector for the scratch space keeps this object out of links that only want a
         * string constructor */
        std::vector<char> out(v.size() * 3 + 8);
        UINT32 enc = 0;
        size_t l =
            bta_op_text_value(pbs_co.format, structured, v.data(), v.size(), out.data(), out.size(), &enc);
        c->val[n].assign(out.data(), l);
        params |= enc;
    } else {
        c->val[n] = v;
    }
    memset(&c->prop[n], 0, sizeof c->prop[n]);
    c->prop[n].name = id;
    c->prop[n].parameters = params;
    c->n++;
    return TRUE;
}

/* points the records at their values once the card is complete (the strings do not move) */
static void pbs_seal(tPBS_CARD* c) {
    for (UINT8 i = 0; i < c->n; i++) {
        c->prop[i].p_data = (UINT8*)c->val[i].data();
        c->prop[i].len = (UINT16)std::min<size_t>(c->val[i].size(), 0xFFFF);
    }
}

typedef std::vector<std::vector<tPBS_STR>> tPBS_ROWS;

typedef struct {
    tPBS_ROWS* rows;
    size_t max_rows;
    BOOLEAN truncated;
} tPBS_ROWS_CTX;

/* rows of text columns, each cut to 127 bytes as the row buffers hold them */
static int pbs_rows_cb(void* p_ctx, sqlite3_stmt* s) {
    tPBS_ROWS_CTX* c = (tPBS_ROWS_CTX*)p_ctx;
    if (c->rows->size() >= c->max_rows) {
        c->truncated = TRUE;
        return 0;
    }
    std::vector<tPBS_STR> r;
    int n = sqlite3_column_count(s);
    for (int i = 0; i < n; i++) {
        const unsigned char* t = sqlite3_column_text(s, i);
        tPBS_STR v = t ? (const char*)t : "";
        if (v.size() > 127) v.resize(127);
        r.push_back(v);
    }
    c->rows->push_back(r);
    return 0;
}

static int pbs_query(const char* sql, const tBTA_DB_ARG* a, int na, tPBS_ROWS* out, size_t max_rows,
                     BOOLEAN* p_trunc = NULL) {
    out->clear();
    tPBS_ROWS_CTX c = {out, max_rows, FALSE};
    int rc = bta_db_co_exec(pbs_co.db, sql, a, na, pbs_rows_cb, &c);
    if (c.truncated) APPL_TRACE_WARNING("%s: Too much information - truncated", "select_callback2");
    if (p_trunc) *p_trunc = c.truncated;
    return rc;
}

static tPBS_STR pbs_escape(const tPBS_STR& s) {
    tPBS_STR o;
    for (char c : s) {
        if (c == ';' || c == '\\') o += '\\';
        o += c;
    }
    return o;
}

/* line feeds between two printable characters become spaces, the others go */
static tPBS_STR pbs_skip_lf(const tPBS_STR& s) {
    tPBS_STR o;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\r') continue;
        if (s[i] == '\n') {
            if (!o.empty() && i + 1 < s.size() && s[i + 1] != '\n' && s[i + 1] != '\r') o += ' ';
            continue;
        }
        o += s[i];
    }
    return o;
}

static tPBS_STR pbs_n_of_name(const tPBS_STR& name) {
    if (name.find(';') != tPBS_STR::npos) return name;
    char n[129];
    bta_op_build_n(name.c_str(), n, sizeof n, 127);
    return n;
}

static UINT32 pbs_tel_types(int type) {
    switch (type) {
        case 1:
            return BTA_OP_TEL_HOME | BTA_OP_TEL_VOICE;
        case 2:
            return BTA_OP_TEL_CELL | BTA_OP_TEL_VOICE;
        case 3:
            return BTA_OP_TEL_WORK | BTA_OP_TEL_VOICE;
        case 4:
            return BTA_OP_TEL_FAX | BTA_OP_TEL_WORK;
        case 5:
            return BTA_OP_TEL_FAX | BTA_OP_TEL_HOME;
        case 6:
            return BTA_OP_TEL_PAGER;
        case 7:
            return BTA_OP_TEL_MSG;
        default:
            return 0;
    }
}

static const char SQL_MIME[] = "(SELECT DISTINCT _id FROM mimetypes WHERE mimetype=?)";

/* e-mail and postal rows of a person; postal from the structured rows or, for call cards,
 * from the contact method's own text */
static BOOLEAN pbs_methods(tPBS_CARD* c, INT64 person, BOOLEAN structured_adr, UINT32 cs) {
    tPBS_ROWS rows;
    tBTA_DB_ARG a[] = {bta_db_int(person)};
    if (pbs_query("select distinct kind, data, type from view_v1_contact_methods where person=? ORDER BY _id",
                  a, 1, &rows, PBS_MAX_ROWS) != SQLITE_OK)
        return FALSE;
    for (auto& r : rows) {
        int kind = atoi(r[0].c_str());
        int type = atoi(r[2].c_str());
        if (kind == 1) {
            if (!pbs_add(c, BTA_OP_EMAIL, r[1], 0, TRUE, FALSE)) return TRUE;
        } else if (kind == 2) {
            UINT32 t = cs | (type == 1   ? BTA_OP_ADR_HOME | BTA_OP_ADR_POSTAL
                             : type == 2 ? BTA_OP_ADR_WORK | BTA_OP_ADR_POSTAL
                                         : 0);
            tPBS_STR v;
            if (structured_adr) {
                tPBS_ROWS d;
                tPBS_STR sql = tPBS_STR(
                                   "SELECT DISTINCT data5, data4, data7, data8, data9, data10 FROM data "
                                   "WHERE mimetype_id = ") +
                               SQL_MIME + " AND (raw_contact_id = ?) AND (data2 = ?)";
                tBTA_DB_ARG da[] = {bta_db_text("vnd.android.cursor.item/postal-address_v2"),
                                    bta_db_int(person), bta_db_int(type)};
                if (pbs_query(sql.c_str(), da, 3, &d, 1) == SQLITE_OK && !d.empty()) {
                    auto& x = d[0];
                    v = pbs_escape(x[0]) + ";;" + pbs_escape(x[1]) + ";" + pbs_escape(x[2]) + ";" +
                        pbs_escape(x[3]) + ";" + pbs_escape(x[4]) + ";" + pbs_escape(x[5]);
                } else {
                    v = ";;;;;;";
                }
            } else {
                v = r[1];
            }
            if (!pbs_add(c, BTA_OP_ADR, pbs_skip_lf(v), t, TRUE, structured_adr)) return TRUE;
        } else if (kind == 3) {
            APPL_TRACE_DEBUG("PBAP currently doesn't support IM");
        }
    }
    return TRUE;
}

static BOOLEAN pbs_orgs(tPBS_CARD* c, INT64 person, UINT32 cs) {
    tPBS_ROWS rows;
    tBTA_DB_ARG a[] = {bta_db_int(person)};
    if (pbs_query("select distinct company, title from view_v1_organizations where person=? ORDER BY _id", a,
                  1, &rows, PBS_MAX_ROWS) != SQLITE_OK)
        return FALSE;
    for (auto& r : rows) {
        if (r[0].empty()) continue;
        /* ORG is structured: a ';' of the company's name stays in its one unit */
        if (!pbs_add(c, BTA_OP_ORG, pbs_escape(r[0]), cs, TRUE, TRUE)) return TRUE;
        if (!r[1].empty() && !pbs_add(c, BTA_OP_TITLE, r[1], cs, TRUE, FALSE)) return TRUE;
    }
    return TRUE;
}

typedef struct {
    tPBS_STR* out;
} tPBS_PHOTO_CTX;

static int pbs_photo_cb(void* p_ctx, sqlite3_stmt* s) {
    tPBS_PHOTO_CTX* c = (tPBS_PHOTO_CTX*)p_ctx;
    const void* b = sqlite3_column_blob(s, 1);
    int n = sqlite3_column_bytes(s, 1);
    if (b == NULL || n <= 0) return 0;
    size_t need = bta_op_base64_encoded_size((size_t)n, 76);
    if (need > 65534) return 1;
    std::vector<char> tmp(need);
    size_t w = bta_op_base64_encode((const UINT8*)b, (size_t)n, tmp.data(), need, 76);
    c->out->assign(tmp.data(), w);
    return 1;
}

static BOOLEAN bta_pbs_app_parse_contact_entry(INT32 n, tPBS_CARD* c) {
    c->n = 0;
    if (pbs_co.ids.empty()) {
        APPL_TRACE_ERROR("bta_pbs_app_parse_contact_entry: no row data");
        return FALSE;
    }
    if (n < 1 || (size_t)n > pbs_co.ids.size()) {
        APPL_TRACE_ERROR("bta_pbs_app_parse_contact_entry: index:%d more than table size:%d", n,
                         (int)pbs_co.ids.size());
        return FALSE;
    }
    INT64 person = pbs_co.ids[(size_t)n - 1];
    UINT32 cs = pbs_co.format == BTA_OP_VCARD21 ? BTA_OP_CHAR_UTF8 : 0;
    tPBS_ROWS rows;
    tBTA_DB_ARG a[] = {bta_db_int(person)};
    if (pbs_query("select distinct name, notes from view_v1_people where _id=?", a, 1, &rows, 1) !=
            SQLITE_OK ||
        rows.empty()) {
        APPL_TRACE_ERROR("bta_pbs_app_parse_contact_entry: Error in select statement %s ", "view_v1_people");
        return FALSE;
    }
    tPBS_STR name = rows[0][0], notes = rows[0][1];
    tPBS_STR nval;
    if (n == 1 && name.empty()) {
        nval = "Me";
    } else {
        tPBS_ROWS d;
        tPBS_STR sql = tPBS_STR(
                           "SELECT DISTINCT data1, data4, data2, data5, data3, data6 FROM data "
                           "WHERE mimetype_id = ") +
                       SQL_MIME + " AND (raw_contact_id = ?)";
        tBTA_DB_ARG da[] = {bta_db_text("vnd.android.cursor.item/name"), bta_db_int(person)};
        if (pbs_query(sql.c_str(), da, 2, &d, 1) != SQLITE_OK) {
            APPL_TRACE_ERROR("%s: select statement %s with error %s", "bta_pbs_get_n_data", "name", "failed");
            name.clear();
        } else if (!d.empty()) {
            auto& x = d[0];
            nval = pbs_escape(x[4]) + ";" + pbs_escape(x[2]) + ";" + pbs_escape(x[3]) + ";" +
                   pbs_escape(x[1]) + ";" + pbs_escape(x[5]);
            name = x[0];
        }
    }
    pbs_add(c, BTA_OP_N, nval, cs, TRUE, TRUE);
    pbs_add(c, BTA_OP_FN, name, cs, TRUE, FALSE);
    if (!notes.empty()) pbs_add(c, BTA_OP_NOTE, notes, cs, TRUE, FALSE);
    if (pbs_query("select distinct type, number from view_v1_phones where person=? ORDER BY _id", a, 1, &rows,
                  PBS_MAX_ROWS) != SQLITE_OK) {
        APPL_TRACE_ERROR("bta_pbs_app_parse_contact_entry: select statement %s with error %s",
                         "view_v1_phones", "failed");
        return FALSE;
    }
    if (rows.empty()) pbs_add(c, BTA_OP_TEL, "", 0, FALSE, FALSE);
    for (auto& r : rows)
        if (!pbs_add(c, BTA_OP_TEL, r[1], r[1].empty() ? 0 : pbs_tel_types(atoi(r[0].c_str())), TRUE, FALSE))
            break;
    if (c->n < BTA_OP_MAX_PROPS && !pbs_methods(c, person, TRUE, cs)) {
        APPL_TRACE_ERROR("bta_pbs_app_parse_contact_entry: select statement %s with error %s",
                         "view_v1_contact_methods", "failed");
        return FALSE;
    }
    if (c->n < BTA_OP_MAX_PROPS && !pbs_orgs(c, person, cs)) {
        APPL_TRACE_ERROR("bta_pbs_app_parse_contact_entry: select statement %s with error %s",
                         "view_v1_organizations", "failed");
        return FALSE;
    }
    if (c->n < BTA_OP_MAX_PROPS) {
        tPBS_STR photo;
        tPBS_PHOTO_CTX pc = {&photo};
        if (bta_db_co_exec(pbs_co.db, "select distinct length(data), data from view_v1_photos where person=?",
                           a, 1, pbs_photo_cb, &pc) != SQLITE_OK)
            return FALSE;
        if (!photo.empty())
            pbs_add(c, BTA_OP_PHOTO, photo, BTA_OP_ENC_BASE64 | BTA_OP_PHOTO_JPEG, FALSE, FALSE);
    } else {
        APPL_TRACE_DEBUG(" bps parse pb entry exceeds the maximum %d", BTA_OP_MAX_PROPS);
    }
    pbs_seal(c);
    return TRUE;
}

static BOOLEAN bta_pbs_app_parse_call_entry(INT32 n, tPBS_CARD* c) {
    c->n = 0;
    if (n < 1 || (size_t)n > pbs_co.ids.size()) return FALSE;
    UINT32 cs = pbs_co.format == BTA_OP_VCARD21 ? BTA_OP_CHAR_UTF8 : 0;
    tPBS_ROWS rows;
    tBTA_DB_ARG a[] = {bta_db_int(pbs_co.ids[(size_t)n - 1])};
    if (pbs_query("select distinct number, name, type, date, duration, numbertype from calls where _id=?", a,
                  1, &rows, 1) != SQLITE_OK ||
        rows.empty())
        return FALSE;
    auto& r = rows[0];
    const tPBS_STR& name = r[1];
    pbs_add(c, BTA_OP_N, pbs_n_of_name(name), cs, TRUE, TRUE);
    pbs_add(c, BTA_OP_FN, name, cs, TRUE, FALSE);
    pbs_add(c, BTA_OP_TEL, r[0], r[0].empty() ? 0 : pbs_tel_types(atoi(r[5].c_str())), TRUE, FALSE);
    int type = atoi(r[2].c_str());
    tPBS_STR dt = r[3];
    const char* tag = type == 2 ? "DIALED" : type == 3 ? "MISSED" : type == 1 ? "RECEIVED" : NULL;
    if (tag) {
        time_t secs = (time_t)strtoll(r[3].substr(0, 10).c_str(), NULL, 10);
        struct tm tmv;
        char when[64];
        localtime_r(&secs, &tmv);
        strftime(when, sizeof when, "%Y%m%dT%H%M%S", &tmv);
        dt = tPBS_STR(tag) + ":" + when;
    }
    pbs_add(c, BTA_OP_CALL_DATETIME, dt, 0, FALSE, FALSE);
    if (!name.empty()) {
        tPBS_ROWS p;
        tBTA_DB_ARG na[] = {bta_db_text(name.c_str())};
        if (pbs_query("SELECT DISTINCT _id, notes FROM view_v1_people WHERE name = ? ORDER BY _id", na, 1, &p,
                      1) != SQLITE_OK)
            return FALSE;
        if (p.empty()) {
            /* a caller who is no contact still has the call's own card */
            APPL_TRACE_DEBUG("bta_pbs_app_parse_call_entry: contact id not found for name %s", name.c_str());
        } else {
            INT64 person = strtoll(p[0][0].c_str(), NULL, 10);
            if (!p[0][1].empty()) pbs_add(c, BTA_OP_NOTE, p[0][1], cs, TRUE, FALSE);
            if (!pbs_methods(c, person, FALSE, cs) || !pbs_orgs(c, person, cs)) return FALSE;
        }
    }
    pbs_seal(c);
    return TRUE;
}

/* ---- row ids and sizes ---- */

static const char* pbs_count_sql(UINT8 kind) {
    switch (kind) {
        case BTA_PBS_PB:
            return "select distinct count(distinct _id) from view_v1_people";
        case BTA_PBS_ICH:
        case BTA_PBS_OCH:
        case BTA_PBS_MCH:
            return "select distinct count(distinct _id) from calls where type=?";
        case BTA_PBS_CCH:
            return "select distinct count(distinct _id) from calls";
        default:
            return NULL;
    }
}

static int64_t pbs_count(sqlite3* db, UINT8 kind, int* p_rc) {
    const char* sql = pbs_count_sql(kind);
    if (sql == NULL) {
        APPL_TRACE_ERROR("%s: call type %d Error", "bta_pbs_app_count_tb_size", kind);
        *p_rc = SQLITE_ERROR;
        return 0;
    }
    tBTA_DB_ARG a[] = {bta_db_int(kind - 1)};
    return bta_db_co_int(db, sql, a, (kind >= BTA_PBS_ICH && kind <= BTA_PBS_MCH) ? 1 : 0, 0, p_rc);
}

typedef struct {
    std::vector<UINT32>* ids;
} tPBS_IDS_CTX;

static int pbs_index_cb(void* p_ctx, sqlite3_stmt* s) {
    ((tPBS_IDS_CTX*)p_ctx)->ids->push_back((UINT32)sqlite3_column_int64(s, 0));
    return 0;
}

/* Call histories newest first, in the order their listing gives the handles. */
static BOOLEAN bta_pbs_app_process_pb(UINT8 kind) {
    pbs_co.ids.clear();
    int rc;
    int64_t count = pbs_count(pbs_co.db, kind, &rc);
    if (pbs_count_sql(kind) == NULL) return TRUE;
    /* a database that stays locked is a failure, not an empty phonebook */
    if (rc != SQLITE_OK) return FALSE;
    if (count == 0) return TRUE;
    const char* sql = kind == BTA_PBS_PB ? "select distinct _id from view_v1_people ORDER BY _id"
                      : (kind >= BTA_PBS_ICH && kind <= BTA_PBS_MCH)
                          ? "select _id from calls where type=? ORDER BY date DESC, _id"
                          : "select _id from calls ORDER BY date DESC, _id";
    tBTA_DB_ARG a[] = {bta_db_int(kind - 1)};
    tPBS_IDS_CTX c = {&pbs_co.ids};
    if (bta_db_co_exec(pbs_co.db, sql, a, (kind >= BTA_PBS_ICH && kind <= BTA_PBS_MCH) ? 1 : 0, pbs_index_cb,
                       &c) != SQLITE_OK) {
        APPL_TRACE_ERROR("bta_pbs_app_process_pb: Error in select statement %s to count person %s ", sql, "");
        pbs_co.ids.clear();
        return FALSE;
    }
    return TRUE;
}

UINT8 bta_pbs_co_getpbinfo(UINT8 operation, UINT8 obj_kind, UINT16* p_pb_size, UINT16* p_new_missed) {
    (void)operation;
    *p_pb_size = 0;
    *p_new_missed = 0;
    if (pbs_co.is_sim) {
        APPL_TRACE_WARNING("bta_pbs_co_getpbinfo: SIM card read is not supported ");
        return 1;
    }
    sqlite3* db;
    if (pbs_db_open(&db) != SQLITE_OK) {
        APPL_TRACE_ERROR("bta_pbs_co_getpbinfo: cannot open Android database");
        return 1;
    }
    int rc;
    int64_t n = pbs_count(db, obj_kind, &rc);
    if (rc != SQLITE_OK)
        *p_pb_size = 1;
    else
        *p_pb_size = (UINT16)std::min<int64_t>(obj_kind == BTA_PBS_PB ? n + 1 : n, 0xFFFF);
    int64_t m =
        bta_db_co_int(db, "SELECT DISTINCT COUNT(*) FROM calls WHERE (type=3 and new=1)", NULL, 0, 0, &rc);
    if (rc != SQLITE_OK) APPL_TRACE_ERROR("%s: failed", "bta_pbs_app_count_new_missed_call");
    *p_new_missed = (UINT16)std::min<int64_t>(m, 0xFFFF);
    bta_db_co_close(db);
    return 0;
}

/* ---- building cards into the card memory ---- */

static BOOLEAN pbs_append_owner(void) {
    char path[300];
    const char* f = pbs_co.format == BTA_OP_VCARD30 ? PBS_OWNER_DIR "0_30.vcf" : PBS_OWNER_DIR "0_21.vcf";
    if (platform_path(f, path, sizeof path) == NULL) snprintf(path, sizeof path, "%s", f);
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        APPL_TRACE_WARNING("%s: %s not found", "bta_pbs_co_open", f);
        return TRUE;
    }
    UINT8 buf[4096];
    size_t total = 0;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && total < PBS_CARD_MEM) {
        size_t take = std::min<size_t>((size_t)n, PBS_CARD_MEM - total);
        pbs_co.card.insert(pbs_co.card.end(), buf, buf + take);
        total += take;
    }
    close(fd);
    APPL_TRACE_DEBUG("%s: read %s (%d bytes)", "bta_pbs_co_open", f, (int)total);
    return TRUE;
}

/* builds entry `entry` of the current object (0 the owner's card in the phonebook) */
static BOOLEAN pbs_build_entry(INT32 entry) {
    if (pbs_co.kind == BTA_PBS_PB && entry == 0) return pbs_append_owner();
    tPBS_CARD c;
    c.n = 0;
    BOOLEAN ok = pbs_co.kind == BTA_PBS_PB ? bta_pbs_app_parse_contact_entry(entry, &c)
                                           : bta_pbs_app_parse_call_entry(entry, &c);
    if (!ok) {
        APPL_TRACE_ERROR(
            "%s: %s failed", "bta_pbs_co_open",
            pbs_co.kind == BTA_PBS_PB ? "bta_pbs_app_parse_contact_entry" : "bta_pbs_app_parse_call_entry");
        return FALSE;
    }
    std::vector<UINT8> tmp(PBS_CARD_MEM);
    UINT16 len = PBS_CARD_MEM;
    UINT8 st = BTA_OpBuildCard(tmp.data(), &len, pbs_co.format, c.prop, c.n);
    APPL_TRACE_DEBUG("bps build status %d size %d entries %d", st, len, c.n);
    if (st == BTA_OP_FAIL) return FALSE;
    pbs_co.card.insert(pbs_co.card.end(), tmp.begin(), tmp.begin() + len);
    return TRUE;
}

/* the entry the phonebook pull produces at position `pos` from the start (row ids are 1-based,
 * position 0 of the phonebook is the owner's card) */
static INT32 pbs_entry_at(INT32 pos) {
    return pbs_co.kind == BTA_PBS_PB ? pos : pos + 1;
}

static void pbs_open_fail(UINT16 status) {
    APPL_TRACE_DEBUG("bps open done called. Status = %d", status);
    BOOLEAN sim = pbs_co.is_sim;
    bta_pbs_app_clean_up();
    pbs_co.is_sim = sim;
    if (!sim) pbs_db_close();
    bta_pbs_ci_open(-1, status, 0);
}

void pbs_sql_co_open(const char* p_path, UINT8 operation, const tBTA_PBS_PULLPB_APP_PARAMS* p_params) {
    APPL_TRACE_DEBUG("%s: p_path = [%s], operation = [%s]", "pbs_sql_co_open", p_path, op_str(operation));
    INT32 index;
    UINT8 kind = bta_pbs_is_valid_path(p_path, operation, &index);
    if (kind == 0) {
        APPL_TRACE_WARNING("%s: the path [%s] is invalid", "pbs_sql_co_open", p_path);
        pbs_co.is_sim = 1;
        bta_pbs_ci_open(-1, BTA_PBS_CO_ENOENT, 0);
        return;
    }
    if (strstr(p_path, "SIM1") != NULL) {
        APPL_TRACE_WARNING("%s: p_path = [%s], not support SIM", "pbs_sql_co_open", p_path);
        pbs_co.is_sim = 1;
        bta_pbs_ci_open(-1, BTA_PBS_CO_OK, 0);
        return;
    }
    bta_pbs_app_clean_up();
    pbs_db_close();
    pbs_co.format = p_params && p_params->format == 1 ? BTA_OP_VCARD30 : BTA_OP_VCARD21;
    sqlite3* db;
    if (pbs_db_open(&db) != SQLITE_OK) {
        APPL_TRACE_ERROR("%s: Failed to open Android database [%s]", "pbs_sql_co_open", "contacts");
        pbs_open_fail(BTA_PBS_CO_EACCES);
        return;
    }
    pbs_co.db = db;
    UINT32 filter = p_params ? p_params->filter : 0;
    if (filter) filter |= pbs_co.format == BTA_OP_VCARD30 ? 0x86 : 0x84;
    BTA_OpSetCardPropFilterMask(filter);
    if (operation != BTA_PBS_OPER_PULL_PB && operation != BTA_PBS_OPER_PULL_VCARD_ENTRY) {
        APPL_TRACE_ERROR("%s: Unsupported operation [%s]", "pbs_sql_co_open", op_str(operation));
        pbs_open_fail(BTA_PBS_CO_FAIL);
        return;
    }
    pbs_co.kind = kind;
    if (!bta_pbs_app_process_pb(kind)) {
        APPL_TRACE_ERROR("%s: Failed to retrieve PB entry IDs", "pbs_sql_co_open");
        pbs_open_fail(BTA_PBS_CO_FAIL);
        return;
    }
    APPL_TRACE_DEBUG("%s: PBS main table parsed size = %d", "pbs_sql_co_open", (int)pbs_co.ids.size());
    pbs_co.card.reserve(PBS_CARD_MEM);
    INT32 rows = (INT32)pbs_co.ids.size();
    if (operation == BTA_PBS_OPER_PULL_VCARD_ENTRY) {
        if (index < 0 || (kind != BTA_PBS_PB && index == 0) || index > rows) {
            pbs_open_fail(BTA_PBS_CO_ENOENT);
            return;
        }
        if (!pbs_build_entry(index)) {
            pbs_open_fail(BTA_PBS_CO_FAIL);
            return;
        }
        APPL_TRACE_DEBUG("%s: PBS parsed PB entry, index = %d, num_prop = %d", "pbs_sql_co_open", index, 0);
        pbs_co.card_final = TRUE;
        pbs_co.max_count = 0;
    } else {
        INT32 total = kind == BTA_PBS_PB ? rows + 1 : rows;
        INT32 off = p_params ? p_params->start_offset : 0;
        INT32 maxc = p_params ? p_params->max_count : 0xFFFF;
        if (total > 0 && off >= total) {
            APPL_TRACE_ERROR("bta_pbs_co_open: the offset %d is invalid since table size is %d", off, total);
            pbs_open_fail(BTA_PBS_CO_FAIL);
            return;
        }
        pbs_co.row_index = off;
        pbs_co.max_count = std::min(maxc, total - off);
        if (pbs_co.max_count > 0) {
            if (!pbs_build_entry(pbs_entry_at(pbs_co.row_index))) {
                pbs_open_fail(BTA_PBS_CO_FAIL);
                return;
            }
            pbs_co.row_index++;
            pbs_co.max_count--;
        }
    }
    UINT32 size = (UINT32)pbs_co.card.size();
    if (size == 0 && pbs_co.max_count > 0) size = 1; /* later cards are built on demand */
    if (size == 0) {
        bta_pbs_app_clean_up();
        pbs_db_close();
        bta_pbs_ci_open(-1, BTA_PBS_CO_OK, 0);
        return;
    }
    bta_pbs_ci_open(kind, BTA_PBS_CO_OK, size * (UINT32)std::max<INT32>(1, pbs_co.max_count + 1));
}

void pbs_sql_co_read(INT32 handle, UINT8 operation, UINT8* p_buf, UINT16 nbytes) {
    if (operation != BTA_PBS_OPER_PULL_PB && operation != BTA_PBS_OPER_PULL_VCARD_ENTRY) {
        bta_pbs_ci_read(handle, 0, BTA_PBS_CO_OK, FALSE);
        return;
    }
    UINT16 placed = 0;
    int built = 0;
    for (;;) {
        size_t avail = pbs_co.card.size() - pbs_co.card_off;
        size_t take = std::min<size_t>(avail, (size_t)(nbytes - placed));
        memcpy(p_buf + placed, pbs_co.card.data() + pbs_co.card_off, take);
        placed = (UINT16)(placed + take);
        pbs_co.card_off += take;
        if (pbs_co.card_off < pbs_co.card.size()) break; /* the rest waits for the next read */
        if (pbs_co.card_final || pbs_co.max_count <= 0 || built >= 6) break;
        pbs_co.card.clear();
        pbs_co.card_off = 0;
        if (!pbs_build_entry(pbs_entry_at(pbs_co.row_index))) {
            bta_pbs_ci_read(handle, placed, BTA_PBS_CO_FAIL, TRUE);
            return;
        }
        pbs_co.row_index++;
        pbs_co.max_count--;
        built++;
        if (placed >= nbytes) break;
    }
    BOOLEAN final = pbs_co.card_off >= pbs_co.card.size() && (pbs_co.card_final || pbs_co.max_count <= 0);
    bta_pbs_ci_read(handle, placed, BTA_PBS_CO_OK, final);
}

void pbs_sql_co_close(void) {
    pbs_db_close();
    bta_pbs_app_clean_up();
}

/* ---- listings ---- */

typedef struct {
    std::vector<tPBS_STR>* names;
    UINT8 kind;
} tPBS_NAMES_CTX;

static int pbs_names_cb(void* p_ctx, sqlite3_stmt* s) {
    tPBS_NAMES_CTX* c = (tPBS_NAMES_CTX*)p_ctx;
    const unsigned char* t = sqlite3_column_text(s, 0);
    tPBS_STR name = t ? (const char*)t : "";
    if (c->kind != BTA_PBS_PB) {
        int type = sqlite3_column_int(s, 2);
        if (c->kind != BTA_PBS_CCH && type != c->kind - 1) return 0;
        if (name.empty()) {
            const unsigned char* num = sqlite3_column_text(s, 1);
            c->names->push_back(num ? tPBS_STR((const char*)num).substr(0, 127) : "");
            return 0;
        }
    }
    if (name.size() > 127) name.resize(127);
    c->names->push_back(name.empty() ? name : pbs_n_of_name(name));
    return 0;
}

static void pbs_list_free(void) {
    pbs_co.names.clear();
    pbs_co.order.clear();
    pbs_co.list_pos = 0;
    pbs_co.list_left = 0;
    pbs_co.listing = FALSE;
}

void bta_pbs_gen_vlist(tBTA_PBS_VCARDLIST* p_entry) {
    p_entry->handle[0] = '\0';
    p_entry->name[0] = '\0';
    if (!pbs_co.listing || pbs_co.list_pos >= pbs_co.order.size() || pbs_co.list_left <= 0) {
        pbs_list_free();
        bta_pbs_ci_getvlist(BTA_PBS_CO_OK, TRUE);
        return;
    }
    INT32 idx = (INT32)pbs_co.order[pbs_co.list_pos];
    const tPBS_STR& name = pbs_co.names[(size_t)idx];
    BOOLEAN match = TRUE;
    if (!pbs_co.search_value.empty()) {
        if (pbs_co.search_attr == BTA_PBS_ATTR_NAME && name.empty()) match = FALSE;
        if (name.find(pbs_co.search_value) == tPBS_STR::npos) match = FALSE;
    }
    if (match) {
        snprintf(p_entry->handle, sizeof p_entry->handle, "%d.vcf",
                 pbs_co.list_kind == BTA_PBS_PB ? idx : idx + 1);
        snprintf(p_entry->name, sizeof p_entry->name, "%s", name.c_str());
    }
    pbs_co.list_pos++;
    pbs_co.list_left--;
    BOOLEAN final = pbs_co.list_pos >= pbs_co.order.size() || pbs_co.list_left <= 0;
    if (final) pbs_list_free();
    bta_pbs_ci_getvlist(BTA_PBS_CO_OK, final);
}

typedef struct {
    tPBS_STR* name;
} tPBS_SEARCH_CTX;

static int pbs_search_cb(void* p_ctx, sqlite3_stmt* s) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    if (t && *t) {
        *((tPBS_SEARCH_CTX*)p_ctx)->name = (const char*)t;
        return 1;
    }
    return 0;
}

void pbs_sql_co_getvlist(const char* p_path, tBTA_PBS_VCARDLIST_APP_PARAMS* p_params,
                         tBTA_PBS_VCARDLIST* p_entry) {
    INT32 index;
    UINT8 kind = bta_pbs_is_valid_path(p_path, BTA_PBS_OPER_PULL_VCARD_LIST, &index);
    p_entry->handle[0] = '\0';
    p_entry->name[0] = '\0';
    if (kind == 0) {
        APPL_TRACE_WARNING("pbs_sql_co_getvlist: the path %s is invalid", p_path);
        bta_pbs_ci_getvlist(BTA_PBS_CO_ENOENT, TRUE);
        return;
    }
    pbs_list_free();
    pbs_co.search_attr = p_params->attribute;
    pbs_co.search_value.assign(p_params->value,
                               std::min<size_t>(p_params->value_len, sizeof p_params->value));
    pbs_co.search_value = pbs_co.search_value.c_str();
    if (pbs_co.search_attr == BTA_PBS_ATTR_NUMBER && !pbs_co.search_value.empty() && kind == BTA_PBS_PB) {
        sqlite3* db;
        if (pbs_db_open(&db) != SQLITE_OK) {
            APPL_TRACE_ERROR("%s: Failed to open Android database [%s]", "bta_pbs_co_getvlist", "contacts");
            APPL_TRACE_ERROR("%s: Search using phone number failed", "bta_pbs_co_getvlist");
            bta_pbs_ci_getvlist(BTA_PBS_CO_FAIL, TRUE);
            return;
        }
        tPBS_STR found;
        tPBS_SEARCH_CTX c = {&found};
        tBTA_DB_ARG a[] = {bta_db_text(pbs_co.search_value.c_str())};
        int rc =
            bta_db_co_exec(db,
                           "SELECT view_v1_people.name, view_v1_phones.number, view_v1_phones.type FROM "
                           "view_v1_people JOIN view_v1_phones ON view_v1_phones.person = view_v1_people._id "
                           "WHERE view_v1_phones.number = ? ORDER BY view_v1_people._id",
                           a, 1, pbs_search_cb, &c);
        bta_db_co_close(db);
        if (rc != SQLITE_OK) {
            APPL_TRACE_ERROR("%s: Search using phone number failed", "bta_pbs_co_getvlist");
            bta_pbs_ci_getvlist(BTA_PBS_CO_FAIL, TRUE);
            return;
        }
        if (found.empty()) {
            APPL_TRACE_DEBUG("bta_pbs_co_getvlist: Search Returned no entries");
        } else {
            /* compared with the listing's names, which are in N form */
            pbs_co.search_value = pbs_n_of_name(found.substr(0, 127));
            pbs_co.search_attr = BTA_PBS_ATTR_NAME;
            APPL_TRACE_DEBUG("%s: Search successfully returned name:%s", "bta_pbs_co_getvlist",
                             pbs_co.search_value.c_str());
        }
    }
    if (strstr(p_path, "SIM1") != NULL) {
        bta_pbs_ci_getvlist(BTA_PBS_CO_FAIL, TRUE);
        return;
    }
    sqlite3* db;
    if (pbs_db_open(&db) != SQLITE_OK) {
        APPL_TRACE_ERROR("pbs_sql_co_getvlist: cannot open Android database");
        bta_pbs_ci_getvlist(BTA_PBS_CO_FAIL, TRUE);
        return;
    }
    tPBS_NAMES_CTX nc = {&pbs_co.names, kind};
    int rc;
    if (kind == BTA_PBS_PB) {
        pbs_co.names.push_back("My Number");
        rc = bta_db_co_exec(db, "select name from view_v1_people ORDER BY _id", NULL, 0, pbs_names_cb, &nc);
    } else {
        rc = bta_db_co_exec(db, "select name, number, type from calls ORDER BY date DESC, _id", NULL, 0,
                            pbs_names_cb, &nc);
    }
    bta_db_co_close(db);
    if (rc != SQLITE_OK) {
        APPL_TRACE_ERROR("bta_pbs_app_process_pb_vlist: Error in select statement to count person %s ", "");
        pbs_list_free();
        bta_pbs_ci_getvlist(BTA_PBS_CO_FAIL, TRUE);
        return;
    }
    if (pbs_co.names.empty()) {
        APPL_TRACE_DEBUG("bta_pbs_app_process_pb_vlist: the phone book size is 0");
        bta_pbs_ci_getvlist(BTA_PBS_CO_OK, TRUE);
        return;
    }
    for (UINT32 i = 0; i < (UINT32)pbs_co.names.size(); i++) pbs_co.order.push_back(i);
    if (p_params->order == 1)
        std::stable_sort(pbs_co.order.begin(), pbs_co.order.end(), [](UINT32 a, UINT32 b) {
            return pbs_co.names[(size_t)a] < pbs_co.names[(size_t)b];
        });
    else
        APPL_TRACE_DEBUG("bta_pbs_sort_vcard_list not sort Alpha");
    pbs_co.list_kind = kind;
    pbs_co.list_pos = p_params->start_offset;
    pbs_co.list_left = p_params->max_count;
    pbs_co.listing = TRUE;
    bta_pbs_gen_vlist(p_entry);
}

/* ---- the call-outs and the task ---- */

static void pbs_post(tPBS_REQ* r, const char* who) {
    tPBS_REQ* p = (tPBS_REQ*)GKI_getbuf(sizeof(tPBS_REQ));
    if (p == NULL) {
        APPL_TRACE_ERROR("%s: Failed to allocate message memory", who);
        return;
    }
    *p = *r;
    GKI_send_msg(PBS_TASK, TASK_MBOX_0, p);
}

void bta_pbs_co_open(const char* p_path, UINT8 operation, tBTA_PBS_PULLPB_APP_PARAMS* p_params) {
    tPBS_REQ r = {};
    r.req = PBS_REQ_OPEN;
    r.p_path = p_path;
    r.operation = operation;
    r.p_params = p_params;
    pbs_post(&r, "bta_pbs_co_open");
}

void bta_pbs_co_read(INT32 handle, UINT8 operation, UINT8* p_buf, UINT16 nbytes) {
    tPBS_REQ r = {};
    r.req = PBS_REQ_READ;
    r.handle = handle;
    r.operation = operation;
    r.p_buf = p_buf;
    r.nbytes = nbytes;
    pbs_post(&r, " bta_pbs_co_read");
}

UINT8 bta_pbs_co_close(INT32 handle) {
    tPBS_REQ* p = (tPBS_REQ*)GKI_getbuf(sizeof(tPBS_REQ));
    if (p == NULL) {
        APPL_TRACE_ERROR("%s: Failed to allocate message memory", "bta_pbs_co_close");
        return 1;
    }
    memset(p, 0, sizeof *p);
    p->req = PBS_REQ_CLOSE;
    p->handle = handle;
    GKI_send_msg(PBS_TASK, TASK_MBOX_0, p);
    return 0;
}

void bta_pbs_co_getvlist(const char* p_path, tBTA_PBS_VCARDLIST_APP_PARAMS* p_params, BOOLEAN first,
                         tBTA_PBS_VCARDLIST* p_entry) {
    if (p_params->attribute == BTA_PBS_ATTR_SOUND) {
        APPL_TRACE_DEBUG("Changed SOUND search attribute to NAME attribute");
        p_params->attribute = BTA_PBS_ATTR_NAME;
    }
    if (!first) {
        bta_pbs_gen_vlist(p_entry);
        return;
    }
    tPBS_REQ r = {};
    r.req = PBS_REQ_LIST;
    r.p_path = p_path;
    r.p_params = p_params;
    r.first = 1;
    r.p_entry = p_entry;
    pbs_post(&r, "bta_pbs_co_getvlist");
}

static void pbs_run(tPBS_REQ* r) {
    switch (r->req) {
        case PBS_REQ_OPEN:
            pbs_sql_co_open(r->p_path, r->operation, (const tBTA_PBS_PULLPB_APP_PARAMS*)r->p_params);
            break;
        case PBS_REQ_READ:
            pbs_sql_co_read(r->handle, r->operation, r->p_buf, r->nbytes);
            break;
        case PBS_REQ_CLOSE:
            pbs_sql_co_close();
            break;
        case PBS_REQ_LIST:
            pbs_sql_co_getvlist(r->p_path, (tBTA_PBS_VCARDLIST_APP_PARAMS*)r->p_params, r->p_entry);
            break;
        default:
            break;
    }
}

void pbs_sql_task(UINT32) {
    __android_log_print(ANDROID_LOG_INFO, "BTAPP_PBS", "%s started.", "pbs_sql_task");
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 3000);
        if (evt & (GKI_EVT_SHUTDOWN | PBS_TASK_STOP_EVT)) break;
        if (evt & EVENT_MASK(TASK_MBOX_0)) {
            tPBS_REQ* r;
            while ((r = (tPBS_REQ*)GKI_read_mbox(TASK_MBOX_0)) != NULL) {
                pbs_run(r);
                GKI_freebuf(r);
            }
        }
        for (UINT8 m = 1; m < NUM_TASK_MBOX; m++) {
            if (!(evt & EVENT_MASK(m))) continue;
            void* p;
            while ((p = GKI_read_mbox(m)) != NULL) GKI_freebuf(p);
        }
    }
    pbs_sql_co_close();
    __android_log_print(ANDROID_LOG_INFO, "BTAPP_PBS", "%s is exiting.", "pbs_sql_task");
}
