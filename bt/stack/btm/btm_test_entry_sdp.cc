/* Test builds only: the test entry's SDP commands. Serial-port records are published,
 * SDP's MTU is set, and a search of a peer runs into one discovery database whose records
 * are logged as "vmkd-test: sdp ..." lines once it ends. All of it runs in the stack task. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "sdp_int.h"

#define TLOG(...) LogMsg(0x000D0002, __VA_ARGS__)

static UINT8 sdpt_db_mem[8192] __attribute__((aligned(8)));
static tSDP_DISCOVERY_DB* const sdpt_db = (tSDP_DISCOVERY_DB*)sdpt_db_mem;

static BOOLEAN sdpt_parse_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

static void sdpt_done(UINT16 result) {
    int n = 0;
    for (tSDP_DISC_REC* r = sdpt_db->p_first_rec; r; r = r->p_next_rec, n++) {
        tSDP_PROTOCOL_ELEM pe;
        int ch =
            SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &pe) && pe.num_params ? pe.params[0] : -1;
        int attrs = 0;
        for (tSDP_DISC_ATTR* a = r->p_first_attr; a; a = a->p_next_attr) attrs++;
        tSDP_DISC_ATTR* name = SDP_FindAttributeInRec(r, ATTR_ID_SERVICE_NAME);
        int name_len = name ? SDP_DISC_ATTR_LEN(name->attr_len_type) : 0;
        TLOG("vmkd-test: sdp rec %d rfcomm %d attrs %d name %.*s", n, ch, attrs, name_len,
             name ? (const char*)name->attr_value.array : "");
        tSDP_DISC_ATTR* cls = SDP_FindAttributeInRec(r, ATTR_ID_SERVICE_CLASS_ID_LIST);
        tSDP_DISC_ATTR* first = cls && SDP_DISC_ATTR_TYPE(cls->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE
                                    ? cls->attr_value.p_sub_attr
                                    : NULL;
        if (first && SDP_DISC_ATTR_TYPE(first->attr_len_type) == UUID_DESC_TYPE) {
            UINT16 len = SDP_DISC_ATTR_LEN(first->attr_len_type);
            TLOG("vmkd-test: sdp class rec %d len %d value 0x%x", n, len,
                 len == 2   ? first->attr_value.u16
                 : len == 4 ? first->attr_value.u32
                            : 0);
        }
    }
    TLOG("vmkd-test: sdp done %d recs %d", result, n);
}

/* A UUID as a test command writes it: up to 4 hex digits a 16-bit one, up to 8 a 32-bit
 * one, 32 (dashes allowed) a 128-bit one. */
static BOOLEAN sdpt_parse_uuid(const char* s, tSDP_UUID* u) {
    char hex[40];
    size_t n = 0;
    if (!s) return FALSE;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    for (; *s; s++) {
        if (*s == '-') continue;
        if (!isxdigit((unsigned char)*s) || n >= 32) return FALSE;
        hex[n++] = *s;
    }
    hex[n] = 0;
    memset(u, 0, sizeof *u);
    if (n >= 1 && n <= 4) {
        u->len = 2;
        u->uu.uuid16 = (UINT16)strtoul(hex, NULL, 16);
    } else if (n > 4 && n <= 8) {
        u->len = 4;
        u->uu.uuid32 = (UINT32)strtoul(hex, NULL, 16);
    } else if (n == 32) {
        u->len = 16;
        for (int i = 0; i < 16; i++) {
            char b[3] = {hex[2 * i], hex[2 * i + 1], 0};
            u->uu.uuid128[i] = (UINT8)strtoul(b, NULL, 16);
        }
    } else {
        return FALSE;
    }
    return TRUE;
}

/* One "sdp-..." command; the result as for the other commands, -1 when not understood. */
int btm_test_entry_sdp(const char* cmd, const char* const* arg) {
    BD_ADDR a;
    if (!strcmp(cmd, "sdp-add-spp") && arg[0] && arg[1]) {
        UINT32 h = SDP_CreateRecord();
        UINT16 spp = UUID_SERVCLASS_SERIAL_PORT;
        tSDP_PROTOCOL_ELEM pl[2] = {{UUID_PROTOCOL_L2CAP, 0, {0, 0}},
                                    {UUID_PROTOCOL_RFCOMM, 1, {(UINT16)strtol(arg[0], NULL, 0), 0}}};
        UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
        BOOLEAN ok = h && SDP_AddServiceClassIdList(h, 1, &spp) && SDP_AddProtocolList(h, 2, pl) &&
                     SDP_AddProfileDescriptorList(h, UUID_SERVCLASS_SERIAL_PORT, 0x0102) &&
                     SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) &&
                     SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)strlen(arg[1]),
                                      (UINT8*)arg[1]);
        TLOG("vmkd-test: sdp record 0x%x", ok ? h : 0);
        return ok ? 0 : 1;
    }
    if (!strcmp(cmd, "sdp-mtu") && arg[0]) {
        /* the MTU of SDP's configuration requests, and the byte limit that fits it */
        sdp_cb.l2cap_my_cfg.mtu = (UINT16)strtol(arg[0], NULL, 0);
        sdp_set_max_attr_list_size(sdp_cb.max_attr_list_size);
        return sdp_cb.l2cap_my_cfg.mtu;
    }
    tSDP_UUID u;
    if (!strcmp(cmd, "sdp-search") && sdpt_parse_bda(arg[0], a) && sdpt_parse_uuid(arg[1], &u) && arg[2]) {
        if (!SDP_InitDiscoveryDb(sdpt_db, sizeof(sdpt_db_mem), 1, &u, 0, NULL)) return 1;
        BOOLEAN ok = atoi(arg[2]) ? SDP_ServiceSearchAttributeRequest(a, sdpt_db, sdpt_done)
                                  : SDP_ServiceSearchRequest(a, sdpt_db, sdpt_done);
        return ok ? 0 : 1;
    }
    if (!strcmp(cmd, "sdp-find") && sdpt_parse_uuid(arg[0], &u)) {
        /* the records of the last search that offer the service named in exactly this form */
        int n = 0;
        for (tSDP_DISC_REC* r = NULL; (r = SDP_FindServiceUUIDInDb(sdpt_db, &u, r)) != NULL;) n++;
        TLOG("vmkd-test: sdp find len %d recs %d", u.len, n);
        return 0;
    }
    return -1;
}
