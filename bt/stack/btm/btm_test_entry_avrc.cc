/* Test builds only: the test entry's AVRCP commands over AVCTP, registered through the AV
 * arbiter as the AV module will: connections as target and controller, unit info,
 * pass-through and vendor frames, the browsing channel. A target answers pass-through
 * commands accepted and vendor commands with their data sent back. Lines are
 * "vmkd-test: avrc ..."; all of it runs in the stack task. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "avct_api.h"
#include "avrc_api.h"
#include "bta_ar_api.h"
#include "bt_trace.h"
#include "btm_int.h"

#define TLOG(...) LogMsg(0x000C0002, __VA_ARGS__)
#define RTE_COMPANY_ID 0x001958
#define RTE_ACCEPTED 0x09

static BOOLEAN parse_bda(const char* s, BD_ADDR a) {
    unsigned b[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)b[i];
    return TRUE;
}

static void rte_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR) {
    TLOG("vmkd-test: avrc ctrl hdl %d evt %d result %d", handle, event, result);
    if (event == AVRC_OPEN_IND_EVT || event == AVRC_BROWSE_OPEN_IND_EVT)
        TLOG("vmkd-test: avrc mtu hdl %d control %d browse %d", handle, AVCT_GetPeerMtu(handle),
             AVCT_GetBrowseMtu(handle));
}

static void rte_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* m) {
    UINT8 ctype = m->hdr.ctype;
    TLOG("vmkd-test: avrc msg hdl %d label %d opcode 0x%02x ctype 0x%02x", handle, label, opcode, ctype);
    if (opcode == AVRC_OP_PASS_THRU) {
        TLOG("vmkd-test: avrc pass hdl %d op 0x%02x state %d", handle, m->pass.op_id, m->pass.state);
        if (ctype <= 7) {
            tAVRC_MSG_PASS r = m->pass;
            r.hdr.ctype = RTE_ACCEPTED;
            AVRC_PassRsp(handle, label, &r);
        }
    } else if (opcode == AVRC_OP_VENDOR) {
        TLOG("vmkd-test: avrc vendor hdl %d company 0x%06x len %d", handle, m->vendor.company_id,
             m->vendor.vendor_len);
        if (ctype <= 7) {
            tAVRC_MSG_VENDOR r = m->vendor;
            r.hdr.ctype = RTE_ACCEPTED;
            AVRC_VendorRsp(handle, label, &r);
        }
    } else if (opcode == AVRC_OP_UNIT_INFO) {
        TLOG("vmkd-test: avrc unit hdl %d type %d company 0x%06x", handle, m->unit.unit_type,
             m->unit.company_id);
    }
}

static UINT8 hdl_arg(const char* s) {
    return s ? (UINT8)atoi(s) : 0xFF;
}

int btm_test_entry_avrc(const char* cmd, const char* const* arg) {
    BD_ADDR a;
    /* avrc-register [MTU [BROWSE_MTU]]: AVCTP and the target record, for the AV module's id */
    if (!strcmp(cmd, "avrc-register")) {
        bta_ar_reg_avct(arg[0] ? (UINT16)atoi(arg[0]) : 48, arg[0] && arg[1] ? (UINT16)atoi(arg[1]) : 1008, 0,
                        BTA_ID_AV);
        bta_ar_reg_avrc(0x110C, (char*)"AV Remote Control Target", NULL, 1, BTA_ID_AV);
        return 0;
    }
    if (!strcmp(cmd, "avrc-deregister")) {
        bta_ar_dereg_avrc(0x110C, BTA_ID_AV);
        bta_ar_dereg_avct(BTA_ID_AV);
        return 0;
    }
    /* avrc-open acp|ADDR [CONTROL]: a connection as acceptor or toward ADDR */
    if (!strcmp(cmd, "avrc-open") && arg[0]) {
        BOOLEAN acp = strcmp(arg[0], "acp") == 0;
        if (!acp && !parse_bda(arg[0], a)) return -1;
        if (acp) memset(a, 0, sizeof(a));
        tAVRC_CONN_CB cb = {rte_ctrl_cback, rte_msg_cback, RTE_COMPANY_ID, (UINT8)(acp ? AVCT_ACP : AVCT_INT),
                            (UINT8)(arg[1] ? strtoul(arg[1], NULL, 0) : AVRC_CT_TARGET | AVRC_CT_CONTROL)};
        UINT8 h = 0xFF;
        UINT16 r = AVRC_Open(&h, &cb, a);
        TLOG("vmkd-test: avrc handle %d", h);
        /* a target lets the peer open browsing too */
        if (r == 0 && acp) AVCT_CreateBrowse(h, AVCT_ACP);
        return r;
    }
    if (!strcmp(cmd, "avrc-close") && arg[0]) return AVRC_Close(hdl_arg(arg[0]));
    if (!strcmp(cmd, "avrc-unit") && arg[0]) return AVRC_UnitCmd(hdl_arg(arg[0]), 1);
    if (!strcmp(cmd, "avrc-pass") && arg[1]) {
        tAVRC_MSG_PASS m;
        memset(&m, 0, sizeof(m));
        m.op_id = (UINT8)strtoul(arg[1], NULL, 0);
        m.state = arg[2] && !strcmp(arg[2], "release");
        return AVRC_PassCmd(hdl_arg(arg[0]), 2, &m);
    }
    if (!strcmp(cmd, "avrc-mtu") && arg[0]) {
        TLOG("vmkd-test: avrc mtu hdl %d control %d browse %d", hdl_arg(arg[0]),
             AVCT_GetPeerMtu(hdl_arg(arg[0])), AVCT_GetBrowseMtu(hdl_arg(arg[0])));
        return 0;
    }
    return -1;
}
