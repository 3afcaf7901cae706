/* Test builds only: the test entry's AMP manager commands. Channels are registered, opened,
 * configured (basic or enhanced retransmission), written and closed through the AMP
 * manager's API as its clients use it; written bytes are a known stream whose SHA-256 is
 * logged when all of it was accepted, received bytes are counted into a SHA-256 per
 * channel, and A2MP messages can be sent to a peer one by one. Results are logged as
 * "vmkd-test: amp ..." lines; all of it runs in the stack task. */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "amp_int.h"
#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"

#define TLOG(...) LogMsg(0x000D0002, __VA_ARGS__)
#define AT_MAX MAX_L2CAP_CHANNELS
#define AT_DATA_OFFSET 13 /* room for the HCI and L2CAP headers in front of the data */

typedef struct {
    BOOLEAN in_use;
    UINT16 cid;
    EVP_MD_CTX* rx;
    UINT32 rx_bytes;
    EVP_MD_CTX* tx;
    UINT32 to_send;
    UINT32 sent;
    BOOLEAN congested;
    UINT16 peer_mtu;
    BOOLEAN open_logged;
} tAT_CHAN;

static struct {
    tAT_CHAN ch[AT_MAX];
    l2c_fcr_opts fcr; /* mode 0: basic mode, no flow-control option */
    UINT16 mtu;
    tGKI_TIMER_LIST_ENTRY retry;
} at;

static tAT_CHAN* chan(UINT16 cid, BOOLEAN make) {
    if (cid < L2CAP_BASE_APPL_CID || cid >= L2CAP_BASE_APPL_CID + AT_MAX) return NULL;
    tAT_CHAN* c = &at.ch[cid - L2CAP_BASE_APPL_CID];
    if (!c->in_use && make) {
        if (!c->rx) c->rx = EVP_MD_CTX_new();
        if (!c->tx) c->tx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(c->rx, EVP_sha256(), NULL);
        EVP_DigestInit_ex(c->tx, EVP_sha256(), NULL);
        c->in_use = TRUE;
        c->cid = cid;
        c->rx_bytes = c->to_send = c->sent = 0;
        c->congested = c->open_logged = FALSE;
        c->peer_mtu = L2CAP_DEFAULT_MTU;
    }
    return c->in_use ? c : NULL;
}

static void hex_digest(EVP_MD_CTX* ctx, char out[65]) {
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char d[32];
    unsigned int n = 0;
    EVP_MD_CTX_copy_ex(copy, ctx);
    EVP_DigestFinal_ex(copy, d, &n);
    EVP_MD_CTX_free(copy);
    for (unsigned i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
}

static UINT8 stream_byte(UINT32 k) {
    return (UINT8)(k * 29u + (k >> 9));
}

/* the modes we wish for: the one set, falling back to basic */
static const l2c_ertm_info* ertm_info(void) {
    static l2c_ertm_info e;
    e.preferred_mode = at.fcr.mode;
    e.allowed_modes =
        (UINT8)(L2CAP_FCR_CHAN_OPT_BASIC | (at.fcr.mode == L2CAP_FCR_ERTM_MODE     ? L2CAP_FCR_CHAN_OPT_ERTM
                                            : at.fcr.mode == L2CAP_FCR_STREAM_MODE ? L2CAP_FCR_CHAN_OPT_STREAM
                                                                                   : 0));
    e.user_rx_pool_id = e.user_tx_pool_id = e.fcr_rx_pool_id = e.fcr_tx_pool_id = L2CAP_DEFAULT_POOL_ID;
    return &e;
}

static void send_cfg(UINT16 cid) {
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof cfg);
    if (at.mtu) {
        cfg.mtu_present = TRUE;
        cfg.mtu = at.mtu;
    }
    if (at.fcr.mode != L2CAP_FCR_BASIC_MODE) {
        cfg.fcr_present = TRUE;
        cfg.fcr = at.fcr;
    }
    BOOLEAN ok = AMP_ConfigReq(cid, &cfg);
    TLOG("vmkd-test: amp config req cid 0x%04x -> %d", cid, ok);
}

/* "open" once the manager has the channel open on BR/EDR */
static void log_if_open(UINT16 cid) {
    tAT_CHAN* c = chan(cid, FALSE);
    amp_llcb* p = amp_find_llcb_by_cid(cid);
    if (!c || !p || c->open_logged || p->state != AMP_BR_EDR) return;
    c->open_logged = TRUE;
    TLOG("vmkd-test: amp open cid 0x%04x state %s mode %u criteria 0x%08x peer mtu %u", cid,
         amp_ll_state_name(p->state), L2CA_GetChnlFcrMode(cid), p->criteria, c->peer_mtu);
}

static void pump(tAT_CHAN* c);

static void retry_cb(tGKI_TIMER_LIST_ENTRY*) {
    for (int i = 0; i < AT_MAX; i++)
        if (at.ch[i].in_use && at.ch[i].sent < at.ch[i].to_send && !at.ch[i].congested) pump(&at.ch[i]);
}

static void pump(tAT_CHAN* c) {
    while (c->sent < c->to_send && !c->congested) {
        UINT32 n = c->to_send - c->sent;
        UINT16 room = (UINT16)(GKI_get_pool_bufsize(L2CAP_DEFAULT_POOL_ID) - AT_DATA_OFFSET);
        if (n > c->peer_mtu) n = c->peer_mtu;
        if (n > room) n = room;
        BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(L2CAP_DEFAULT_POOL_ID);
        if (!b) {
            at.retry.param = (uintptr_t)retry_cb;
            btu_start_timer(&at.retry, BTU_TTYPE_USER_FUNC, 1);
            return;
        }
        b->offset = AT_DATA_OFFSET;
        b->len = (UINT16)n;
        b->event = b->layer_specific = 0;
        UINT8* d = (UINT8*)(b + 1) + b->offset;
        for (UINT32 i = 0; i < n; i++) d[i] = stream_byte(c->sent + i);
        EVP_DigestUpdate(c->tx, d, n);
        UINT16 cid = c->cid;
        UINT8 r = AMP_DataWrite(cid, b);
        if (r == L2CAP_DW_FAILED) {
            TLOG("vmkd-test: amp write refused cid 0x%04x at %u", cid, c->sent);
            c->to_send = c->sent = 0;
            return;
        }
        c->sent += n;
        if (r == L2CAP_DW_CONGESTED) c->congested = TRUE;
    }
    if (c->to_send && c->sent == c->to_send) {
        char h[65];
        hex_digest(c->tx, h);
        TLOG("vmkd-test: amp sent cid 0x%04x bytes %u sha256 %s", c->cid, c->sent, h);
        c->to_send = c->sent = 0;
    }
}

static void on_connect_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
    chan(lcid, TRUE);
    TLOG("vmkd-test: amp connect ind cid 0x%04x psm 0x%04x id %u", lcid, psm, id);
    tSDP_UUID u = {2, {0x1101}};
    BOOLEAN ok = AMP_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, 0, ertm_info(), &u);
    TLOG("vmkd-test: amp connect rsp cid 0x%04x -> %d", lcid, ok);
    send_cfg(lcid);
}

static void on_connect_cfm(UINT16 lcid, UINT16 result) {
    TLOG("vmkd-test: amp connect cfm cid 0x%04x result %u", lcid, result);
    if (result == L2CAP_CONN_OK) {
        chan(lcid, TRUE);
        send_cfg(lcid);
    }
}

static void on_config_ind(UINT16 lcid, l2c_cfg_info* cfg) {
    tAT_CHAN* c = chan(lcid, TRUE);
    if (c) c->peer_mtu = cfg->mtu_present ? cfg->mtu : L2CAP_DEFAULT_MTU;
    TLOG("vmkd-test: amp config ind cid 0x%04x mtu %u fcr %d mode %u", lcid, cfg->mtu_present ? cfg->mtu : 0,
         cfg->fcr_present, cfg->fcr.mode);
    l2c_cfg_info rsp;
    memset(&rsp, 0, sizeof rsp);
    rsp.result = L2CAP_CFG_OK;
    BOOLEAN ok = AMP_ConfigRsp(lcid, &rsp);
    TLOG("vmkd-test: amp config rsp cid 0x%04x -> %d", lcid, ok);
    log_if_open(lcid);
}

static void on_config_cfm(UINT16 lcid, l2c_cfg_info* cfg) {
    TLOG("vmkd-test: amp config cfm cid 0x%04x result %u", lcid, cfg->result);
    log_if_open(lcid);
}

static void on_disconnect_ind(UINT16 lcid, BOOLEAN ack) {
    TLOG("vmkd-test: amp disconnect ind cid 0x%04x ack %d", lcid, ack);
    if (ack) AMP_DisconnectRsp(lcid);
    tAT_CHAN* c = chan(lcid, FALSE);
    if (c) c->in_use = FALSE;
}

static void on_disconnect_cfm(UINT16 lcid, UINT16 result) {
    TLOG("vmkd-test: amp disconnect cfm cid 0x%04x result %u", lcid, result);
    tAT_CHAN* c = chan(lcid, FALSE);
    if (c) c->in_use = FALSE;
}

static void on_data(UINT16 lcid, BT_HDR* p) {
    tAT_CHAN* c = chan(lcid, TRUE);
    if (c) {
        EVP_DigestUpdate(c->rx, (UINT8*)(p + 1) + p->offset, p->len);
        c->rx_bytes += p->len;
    }
    GKI_freebuf(p);
}

static void on_congestion(UINT16 lcid, BOOLEAN congested) {
    tAT_CHAN* c = chan(lcid, FALSE);
    if (!c) return;
    c->congested = congested;
    if (!congested) pump(c);
}

/* a server table and a client table without connect indication, as the clients fill them */
static const tAMP_CLIENT_CBACKS at_server = {
    on_connect_ind,    on_connect_cfm, NULL, on_config_ind, on_config_cfm, on_disconnect_ind,
    on_disconnect_cfm, NULL,           NULL, NULL,          NULL,          NULL,
    on_data,           on_congestion,  NULL};
static const tAMP_CLIENT_CBACKS at_client = {
    NULL, on_connect_cfm, NULL, on_config_ind, on_config_cfm, on_disconnect_ind, on_disconnect_cfm,
    NULL, NULL,           NULL, NULL,          NULL,          on_data,           on_congestion,
    NULL};

static BOOLEAN parse_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

static void register_security(UINT16 psm) {
    BTM_SetSecurityLevel(TRUE, "vmkd-test", 0, 0, psm, 0, 0);
    BTM_SetSecurityLevel(FALSE, "vmkd-test", 0, 0, psm, 0, 0);
}

/* one A2MP message of each code, with the fields the manager would put in */
static BOOLEAN send_a2mp(tAMP_RHCB* rh, int code) {
    tAMP_RC rc;
    memset(&rc, 0, sizeof rc);
    rc.id = 1;
    tAMP_LCCB lc;
    memset(&lc, 0, sizeof lc);
    lc.lc_id = 1;
    tAMP_PLCB* pl = &lc.plcb;
    pl->rc_id = 1;
    switch (code) {
        case AMP_CMD_REJECT:
            return amp_send_command_reject(rh, 0x22, 0);
        case AMP_DISCOVER_REQ:
            return amp_send_discov_request(rh);
        case AMP_DISCOVER_RSP:
            return amp_send_discov_response(rh, 0x23, AMP_LOCAL_MTU);
        case AMP_CHANGE_NOTIFY:
            return amp_send_change_notify(rh);
        case AMP_CHANGE_RSP:
            return amp_send_change_response(rh, 0x24);
        case AMP_GET_INFO_REQ:
            return amp_send_get_info_request(rh, &rc);
        case AMP_GET_INFO_RSP:
            return amp_send_get_info_response(rh, 0x25, 1);
        case AMP_GET_AMP_ASSOC_REQ:
            return amp_send_get_amp_assoc_request(rh, &rc);
        case AMP_GET_AMP_ASSOC_RSP:
            return amp_send_get_amp_assoc_response(rh, 0x26, 1);
        case AMP_CREATE_PHYS_LINK_REQ:
            return amp_send_create_phys_link_request(rh, &lc, 1);
        case AMP_CREATE_PHYS_LINK_RSP:
            return amp_send_create_phys_link_response(rh, 0x27, 1, 0);
        case AMP_DISCONN_PHYS_LINK_REQ: {
            BOOLEAN ok = amp_send_disconnect_phys_link_request(rh, &lc, pl);
            btu_stop_timer(&pl->timer); /* the link here is only a stand-in */
            return ok;
        }
        case AMP_DISCONN_PHYS_LINK_RSP:
            return amp_send_disconnect_phys_link_response(rh, 0x28, 1, 0);
    }
    return FALSE;
}

/* One "amp-..." command; the result as for the other commands, -1 when not understood. */
int btm_test_entry_amp(const char* cmd, const char* const* arg) {
    BD_ADDR a;
    if (!strcmp(cmd, "amp-listen") && arg[0]) {
        UINT16 psm = (UINT16)strtol(arg[0], NULL, 0);
        UINT32 crit = arg[1] ? (UINT32)strtoul(arg[1], NULL, 0) : 0x80000005u;
        register_security(psm);
        return AMP_Register(psm, &at_server, crit);
    }
    if (!strcmp(cmd, "amp-fcr") && arg[0]) {
        /* mode of the next channels (0 basic, 3 enhanced retransmission), window,
         * maximum transmissions, MPS */
        memset(&at.fcr, 0, sizeof at.fcr);
        at.fcr.mode = (UINT8)strtol(arg[0], NULL, 0);
        if (arg[1]) at.fcr.tx_win_sz = (UINT8)strtol(arg[1], NULL, 0);
        if (arg[1] && arg[2]) at.fcr.max_transmit = (UINT8)strtol(arg[2], NULL, 0);
        if (arg[1] && arg[2] && arg[3]) at.fcr.mps = (UINT16)strtol(arg[3], NULL, 0);
        if (at.fcr.mode != L2CAP_FCR_BASIC_MODE && !at.fcr.tx_win_sz) at.fcr.tx_win_sz = 10;
        return at.fcr.mode;
    }
    if (!strcmp(cmd, "amp-mtu") && arg[0]) {
        at.mtu = (UINT16)strtol(arg[0], NULL, 0);
        return at.mtu;
    }
    if (!strcmp(cmd, "amp-connect") && parse_bda(arg[1], a)) {
        /* as a client-only registration: the PSM to use is the one the manager gives */
        UINT16 psm = (UINT16)strtol(arg[0], NULL, 0);
        register_security(psm);
        UINT16 vpsm = AMP_Register(psm, &at_client, arg[2] ? (UINT32)strtoul(arg[2], NULL, 0) : 0x80000005u);
        if (vpsm) register_security(vpsm);
        tSDP_UUID u = {2, {0x1101}};
        UINT16 cid = vpsm ? AMP_ConnectReq(vpsm, a, ertm_info(), &u) : 0;
        TLOG("vmkd-test: amp connect cid 0x%04x psm 0x%04x", cid, vpsm);
        return cid;
    }
    if (!strcmp(cmd, "amp-create") && arg[2] && parse_bda(arg[1], a)) {
        /* a Create Channel Request of L2CAP's own to the peer's controller ARG2, whatever
         * the AMP manager knows of the physical link: what a peer may send at any time */
        UINT16 cid = L2CA_AmpCreateChannel((UINT16)strtol(arg[0], NULL, 0), a, (UINT8)strtol(arg[2], NULL, 0),
                                           0, ertm_info());
        TLOG("vmkd-test: amp create cid 0x%04x", cid);
        return cid;
    }
    if (!strcmp(cmd, "amp-held")) {
        /* the peer's connect request kept until the physical link is up */
        tAMP_LCCB* lc = &amp_cb.lccb[0];
        if (lc->p_held_conn)
            TLOG("vmkd-test: amp held cid 0x%04x id %u", lc->p_held_conn->cid, lc->held_conn_id);
        else
            TLOG("vmkd-test: amp held none");
        return lc->p_held_conn != NULL;
    }
    if (!strcmp(cmd, "amp-write") && arg[1]) {
        tAT_CHAN* c = chan((UINT16)strtol(arg[0], NULL, 0), FALSE);
        if (!c) return 0;
        if (c->to_send) return 2;
        EVP_DigestInit_ex(c->tx, EVP_sha256(), NULL);
        c->to_send = (UINT32)strtoul(arg[1], NULL, 0);
        c->sent = 0;
        pump(c);
        return 1;
    }
    if (!strcmp(cmd, "amp-sha") && arg[0]) {
        UINT16 cid = (UINT16)strtol(arg[0], NULL, 0);
        tAT_CHAN* c = chan(cid, FALSE);
        if (!c) return 0;
        char h[65];
        hex_digest(c->rx, h);
        TLOG("vmkd-test: amp rcvd cid 0x%04x bytes %u sha256 %s", cid, c->rx_bytes, h);
        return 1;
    }
    if (!strcmp(cmd, "amp-move") && arg[0] && arg[1]) {
        /* a move of the channel under new criteria (0: back to BR/EDR) */
        UINT8 r = AMP_MoveReq((UINT16)strtol(arg[0], NULL, 0), (UINT32)strtoul(arg[1], NULL, 0));
        TLOG("vmkd-test: amp move cid %s -> %u", arg[0], r);
        return r;
    }
    if (!strcmp(cmd, "amp-as-threshold") && arg[0] && arg[1]) {
        /* auto-switch thresholds: bytes over the BR/EDR and over the AMP counting windows */
        AMP_SetAsThreshold((UINT32)strtoul(arg[0], NULL, 0), (UINT32)strtoul(arg[1], NULL, 0));
        return 1;
    }
    if (!strcmp(cmd, "amp-disc") && arg[0]) return AMP_DisconnectReq((UINT16)strtol(arg[0], NULL, 0));
    if (!strcmp(cmd, "amp-state") && arg[0]) {
        UINT16 cid = (UINT16)strtol(arg[0], NULL, 0);
        amp_llcb* p = cid >= AMP_FIRST_LCID && cid < AMP_FIRST_LCID + AMP_MAX_LLCB
                          ? &amp_cb.llcb[cid - AMP_FIRST_LCID]
                          : NULL;
        if (!p || !p->in_use) {
            TLOG("vmkd-test: amp state cid 0x%04x none", cid);
            return 0;
        }
        TLOG("vmkd-test: amp state cid 0x%04x %s subst %u criteria 0x%08x", cid, amp_ll_state_name(p->state),
             p->subst, p->criteria);
        return 1;
    }
    if (!strcmp(cmd, "amp-a2mp") && arg[1] && parse_bda(arg[0], a)) {
        tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(a);
        if (!rh) return 0;
        return send_a2mp(rh, atoi(arg[1]));
    }
    if (!strcmp(cmd, "amp-a2mp-raw") && arg[1] && parse_bda(arg[0], a)) {
        /* any bytes as one A2MP message, for what a peer must refuse */
        size_t n = strlen(arg[1]) / 2;
        if (n == 0 || n > AMP_LOCAL_MTU + AMP_HDR_LEN) return 0;
        BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + AMP_MSG_OFFSET + n + 2));
        if (!b) return 0;
        b->offset = AMP_MSG_OFFSET;
        b->len = (UINT16)n;
        b->event = b->layer_specific = 0;
        UINT8* d = (UINT8*)(b + 1) + b->offset;
        for (size_t i = 0; i < n; i++) {
            unsigned v;
            if (sscanf(arg[1] + 2 * i, "%2x", &v) != 1) {
                GKI_freebuf(b);
                return 0;
            }
            d[i] = (UINT8)v;
        }
        if (L2CA_SendFixedChnlData(AMP_A2MP_CID, a, b)) return 1;
        GKI_freebuf(b);
        return 0;
    }
    if (!strcmp(cmd, "amp-lc")) {
        tAMP_LCCB* lc = &amp_cb.lccb[0];
        TLOG(
            "vmkd-test: amp lc in_use %u state %u lc_id %u type %u status %u valid %u bw %u max_assoc %u lcs "
            "%u",
            lc->in_use, lc->state, lc->lc_id, lc->info.ctrl_type, lc->info.amp_status, lc->hci_info_valid,
            (unsigned)lc->info.total_bw, lc->info.max_assoc_len, amp_cb.lcs_num);
        return lc->in_use;
    }
    if (!strcmp(cmd, "amp-rc") && arg[0] && parse_bda(arg[0], a)) {
        /* the peer's first AMP as its host record keeps it */
        tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(a);
        if (!rh || rh->num_rc == 0) return 0;
        tAMP_RC* rc = &rh->rc[0];
        TLOG("vmkd-test: amp rc id %u type %u status %u state %u info %u bw %u max_assoc %u assoc %u", rc->id,
             rc->ctrl_type, rc->amp_status, rc->state, rc->info_valid, (unsigned)rc->info.total_bw,
             rc->info.max_assoc_len, rc->p_assoc ? rc->assoc_len : 0);
        return 1;
    }
    if (!strcmp(cmd, "amp-get") && arg[0] && arg[1] && parse_bda(arg[0], a)) {
        /* asks the peer's first AMP for its information (6) or its assoc (8) */
        tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(a);
        if (!rh || rh->num_rc == 0) return 0;
        return amp_prep_get_request(rh, &rh->rc[0], (UINT8)atoi(arg[1]));
    }
    if (!strcmp(cmd, "amp-rh")) {
        int n = 0;
        for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) {
            tAMP_RHCB* rh = &amp_cb.rhcb[i];
            if (!rh->in_use) continue;
            n++;
            TLOG(
                "vmkd-test: amp rh %02x:%02x:%02x:%02x:%02x:%02x state %u mtu %u disc_id %u rcs %u rc0 "
                "%u/%u/%u",
                rh->bd_addr[0], rh->bd_addr[1], rh->bd_addr[2], rh->bd_addr[3], rh->bd_addr[4],
                rh->bd_addr[5], rh->state, rh->mtu, rh->disc_id, rh->num_rc, rh->rc[0].id,
                rh->rc[0].ctrl_type, rh->rc[0].amp_status);
        }
        return n;
    }
    return -1;
}
