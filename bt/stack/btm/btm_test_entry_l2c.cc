/* Test builds only: the test entry's L2CAP commands. Channels are opened and accepted on
 * a PSM, configured with the MTU and flush time-out set here, written with a known byte
 * stream whose SHA-256 is logged when all of it was accepted, and every byte received is
 * counted into a SHA-256 per channel. Results are logged as "vmkd-test: l2c ..." lines;
 * all of it runs in the stack task. */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"
#include "l2c_int.h"
#include "platform/platform.h"

#define TLOG(...) LogMsg(0x000D0002, __VA_ARGS__)
#define L2T_MAX MAX_L2CAP_CHANNELS
#define L2T_DATA_OFFSET 13 /* room for the HCI and L2CAP headers in front of the data */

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
    UINT32 cong_on, cong_off;
    UINT8* src;    /* a file's bytes to send instead of the stream, or none */
    FILE* rx_file; /* where received bytes also go, or none */
} tL2T_CHAN;

static struct {
    tL2T_CHAN ch[L2T_MAX];
    UINT16 mtu;       /* asked for in our configuration requests; 0: none */
    UINT16 flush_to;  /* 0: none */
    l2c_fcr_opts fcr; /* mode 0: basic mode, no flow-control option */
    BOOLEAN no_fcs;
    tGKI_TIMER_LIST_ENTRY retry;
} l2t;

static tL2T_CHAN* chan(UINT16 cid, BOOLEAN make) {
    if (cid < L2CAP_BASE_APPL_CID || cid >= L2CAP_BASE_APPL_CID + L2T_MAX) return NULL;
    tL2T_CHAN* c = &l2t.ch[cid - L2CAP_BASE_APPL_CID];
    if (!c->in_use && make) {
        if (!c->rx) c->rx = EVP_MD_CTX_new();
        if (!c->tx) c->tx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(c->rx, EVP_sha256(), NULL);
        EVP_DigestInit_ex(c->tx, EVP_sha256(), NULL);
        c->in_use = TRUE;
        c->cid = cid;
        c->rx_bytes = c->to_send = c->sent = c->cong_on = c->cong_off = 0;
        c->congested = FALSE;
        c->peer_mtu = L2CAP_DEFAULT_MTU;
    }
    return c->in_use ? c : NULL;
}

static void chan_close(UINT16 cid) {
    tL2T_CHAN* c = chan(cid, FALSE);
    if (!c) return;
    c->in_use = FALSE;
    free(c->src);
    c->src = NULL;
    if (c->rx_file) fclose(c->rx_file);
    c->rx_file = NULL;
}

/* A plain file name (no directory, no "..") in the directory the test entry's files live
 * in, rooted; FALSE for any other name. */
static BOOLEAN file_path(const char* name, char* out, size_t n) {
    if (!name || !*name || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, "..")) return FALSE;
    char dev[128];
    if (snprintf(dev, sizeof dev, "/data/misc/l2c/%s", name) >= (int)sizeof dev) return FALSE;
    platform_mkdirs("/data/misc/l2c", 0700);
    return platform_path(dev, out, n) != NULL;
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

/* byte k of every channel's stream */
static UINT8 stream_byte(UINT32 k) {
    return (UINT8)(k * 31u + (k >> 8));
}

static void send_cfg(UINT16 cid) {
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof cfg);
    if (l2t.mtu) {
        cfg.mtu_present = TRUE;
        cfg.mtu = l2t.mtu;
    }
    if (l2t.flush_to) {
        cfg.flush_to_present = TRUE;
        cfg.flush_to = l2t.flush_to;
    }
    if (l2t.fcr.mode != L2CAP_FCR_BASIC_MODE) {
        cfg.fcr_present = TRUE;
        cfg.fcr = l2t.fcr;
        if (l2t.no_fcs) {
            cfg.fcs_present = TRUE;
            cfg.fcs = 0;
        }
    }
    BOOLEAN ok = L2CA_ConfigReq(cid, &cfg);
    TLOG("vmkd-test: l2c config req cid 0x%04x -> %d", cid, ok);
}

static void pump(tL2T_CHAN* c);

/* the modes we wish for: the one set, falling back to basic */
static const l2c_ertm_info* ertm_info(void) {
    static l2c_ertm_info e;
    if (l2t.fcr.mode == L2CAP_FCR_BASIC_MODE) return NULL;
    e.preferred_mode = l2t.fcr.mode;
    e.allowed_modes =
        (UINT8)(L2CAP_FCR_CHAN_OPT_BASIC |
                (l2t.fcr.mode == L2CAP_FCR_ERTM_MODE ? L2CAP_FCR_CHAN_OPT_ERTM : L2CAP_FCR_CHAN_OPT_STREAM));
    e.user_rx_pool_id = e.user_tx_pool_id = L2CAP_DEFAULT_POOL_ID;
    e.fcr_rx_pool_id = e.fcr_tx_pool_id = L2CAP_DEFAULT_POOL_ID;
    return &e;
}

static void retry_cb(tGKI_TIMER_LIST_ENTRY*) {
    for (int i = 0; i < L2T_MAX; i++)
        if (l2t.ch[i].in_use && l2t.ch[i].sent < l2t.ch[i].to_send && !l2t.ch[i].congested) pump(&l2t.ch[i]);
}

static void retry_later(void) {
    l2t.retry.param = (uintptr_t)retry_cb;
    btu_start_timer(&l2t.retry, BTU_TTYPE_USER_FUNC, 1);
}

/* writes while the channel takes more */
static void pump(tL2T_CHAN* c) {
    while (c->sent < c->to_send && !c->congested) {
        UINT32 n = c->to_send - c->sent;
        UINT16 room = (UINT16)(GKI_get_pool_bufsize(L2CAP_DEFAULT_POOL_ID) - L2T_DATA_OFFSET);
        if (n > c->peer_mtu) n = c->peer_mtu;
        if (n > room) n = room;
        BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(L2CAP_DEFAULT_POOL_ID);
        if (!b) {
            retry_later();
            return;
        }
        b->offset = L2T_DATA_OFFSET;
        b->len = (UINT16)n;
        b->event = 0;
        b->layer_specific = 0;
        UINT8* d = (UINT8*)(b + 1) + b->offset;
        if (c->src)
            memcpy(d, c->src + c->sent, n);
        else
            for (UINT32 i = 0; i < n; i++) d[i] = stream_byte(c->sent + i);
        UINT16 cid = c->cid;
        EVP_DigestUpdate(c->tx, d, n);
        UINT8 r = L2CA_DataWrite(cid, b);
        if (r == L2CAP_DW_FAILED) {
            /* the digest then covers bytes that never left: the sent line is not logged */
            TLOG("vmkd-test: l2c write refused cid 0x%04x at %u", cid, c->sent);
            c->to_send = c->sent = 0;
            free(c->src);
            c->src = NULL;
            return;
        }
        c->sent += n;
        if (r == L2CAP_DW_CONGESTED) c->congested = TRUE;
    }
    if (c->to_send && c->sent == c->to_send) {
        char h[65];
        hex_digest(c->tx, h);
        TLOG("vmkd-test: l2c sent cid 0x%04x bytes %u sha256 %s cong %u/%u", c->cid, c->sent, h, c->cong_on,
             c->cong_off);
        c->to_send = c->sent = 0;
        free(c->src);
        c->src = NULL;
    }
}

static void on_connect_ind(BD_ADDR, UINT16 lcid, UINT16 psm, UINT8 id) {
    chan(lcid, TRUE);
    TLOG("vmkd-test: l2c connect ind cid 0x%04x psm 0x%04x", lcid, psm);
    L2CA_ErtmConnectRsp(l2cb.ccb_pool[lcid - L2CAP_BASE_APPL_CID].p_lcb->remote_bd_addr, id, lcid,
                        L2CAP_CONN_OK, 0, ertm_info());
    send_cfg(lcid);
}

static void on_connect_cfm(UINT16 lcid, UINT16 result) {
    TLOG("vmkd-test: l2c connect cfm cid 0x%04x result %u", lcid, result);
    if (result == L2CAP_CONN_OK) {
        chan(lcid, TRUE);
        send_cfg(lcid);
    }
}

static void on_connect_pnd(UINT16 lcid) {
    TLOG("vmkd-test: l2c connect pending cid 0x%04x", lcid);
}

static void log_if_open(UINT16 lcid) {
    l2c_ccb* p = l2cu_find_ccb_by_cid(NULL, lcid);
    if (p && p->chnl_state == CST_OPEN)
        TLOG("vmkd-test: l2c open cid 0x%04x peer mtu %u flush %u mode %u fcs %d", lcid, p->peer_cfg.mtu,
             p->peer_cfg.flush_to, p->peer_cfg.fcr.mode, !(p->bypass_fcs && p->peer_bypass_fcs));
}

static void on_config_ind(UINT16 lcid, l2c_cfg_info* cfg) {
    tL2T_CHAN* c = chan(lcid, TRUE);
    if (c) c->peer_mtu = cfg->mtu_present ? cfg->mtu : L2CAP_DEFAULT_MTU;
    TLOG("vmkd-test: l2c config ind cid 0x%04x mtu %u flush %u", lcid, cfg->mtu_present ? cfg->mtu : 0,
         cfg->flush_to_present ? cfg->flush_to : 0);
    cfg->result = L2CAP_CFG_OK;
    cfg->flags = 0;
    L2CA_ConfigRsp(lcid, cfg);
    log_if_open(lcid);
}

static void on_config_cfm(UINT16 lcid, l2c_cfg_info* cfg) {
    TLOG("vmkd-test: l2c config cfm cid 0x%04x result %u", lcid, cfg->result);
    log_if_open(lcid);
}

static void on_disconnect_ind(UINT16 lcid, BOOLEAN ack) {
    TLOG("vmkd-test: l2c disconnect ind cid 0x%04x ack %d", lcid, ack);
    if (ack) L2CA_DisconnectRsp(lcid);
    chan_close(lcid);
}

static void on_disconnect_cfm(UINT16 lcid, UINT16 result) {
    TLOG("vmkd-test: l2c disconnect cfm cid 0x%04x result %u", lcid, result);
    chan_close(lcid);
}

static void on_data(UINT16 lcid, BT_HDR* p) {
    tL2T_CHAN* c = chan(lcid, TRUE);
    if (c) {
        EVP_DigestUpdate(c->rx, (UINT8*)(p + 1) + p->offset, p->len);
        c->rx_bytes += p->len;
        if (c->rx_file && fwrite((UINT8*)(p + 1) + p->offset, 1, p->len, c->rx_file) != p->len)
            TLOG("vmkd-test: l2c cannot write what cid 0x%04x received", lcid);
        if (c->rx_file) fflush(c->rx_file);
    }
    GKI_freebuf(p);
}

static void on_congestion(UINT16 lcid, BOOLEAN congested) {
    tL2T_CHAN* c = chan(lcid, FALSE);
    if (!c) return;
    c->congested = congested;
    if (congested) {
        c->cong_on++;
    } else {
        c->cong_off++;
        pump(c);
    }
}

static void on_echo(UINT16 result) {
    TLOG("vmkd-test: l2c ping result %u", result);
}

static const l2c_appl_info l2t_server = {
    on_connect_ind,    on_connect_cfm, on_connect_pnd, on_config_ind, on_config_cfm, on_disconnect_ind,
    on_disconnect_cfm, NULL,           on_data,        on_congestion, NULL};

static BOOLEAN parse_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

/* A channel's security is checked like any service's: the test's PSMs ask for none of their
 * own, so what the security mode adds is all that is asked for. */
static void l2t_register_security(UINT16 psm) {
    BTM_SetSecurityLevel(TRUE, "vmkd-test", 0, 0, psm, 0, 0);
    BTM_SetSecurityLevel(FALSE, "vmkd-test", 0, 0, psm, 0, 0);
}

/* One "l2c-..." command; the result as for the other commands, -1 when not understood. */
int btm_test_entry_l2c(const char* cmd, const char* const* arg) {
    BD_ADDR a;
    if (!strcmp(cmd, "l2c-listen") && arg[0]) {
        UINT16 psm = (UINT16)strtol(arg[0], NULL, 0);
        l2t_register_security(psm);
        return L2CA_Register(psm, &l2t_server);
    }
    if (!strcmp(cmd, "l2c-cfg") && arg[1]) {
        /* MTU and flush time-out of our configuration requests (0: leave out) */
        l2t.mtu = (UINT16)strtol(arg[0], NULL, 0);
        l2t.flush_to = (UINT16)strtol(arg[1], NULL, 0);
        return 0;
    }
    if (!strcmp(cmd, "l2c-fcr") && arg[0]) {
        /* the mode of the next channels (0 basic, 3 enhanced retransmission, 4 streaming),
         * transmit window, maximum transmissions, MPS, and "nofcs" to decline the FCS */
        memset(&l2t.fcr, 0, sizeof l2t.fcr);
        l2t.fcr.mode = (UINT8)strtol(arg[0], NULL, 0);
        if (arg[1]) l2t.fcr.tx_win_sz = (UINT8)strtol(arg[1], NULL, 0);
        if (arg[1] && arg[2]) l2t.fcr.max_transmit = (UINT8)strtol(arg[2], NULL, 0);
        if (arg[1] && arg[2] && arg[3]) l2t.fcr.mps = (UINT16)strtol(arg[3], NULL, 0);
        l2t.no_fcs = arg[1] && arg[2] && arg[3] && arg[4] && !strcmp(arg[4], "nofcs");
        if (l2t.fcr.mode != L2CAP_FCR_BASIC_MODE && !l2t.fcr.tx_win_sz) l2t.fcr.tx_win_sz = 10;
        return l2t.fcr.mode;
    }
    if (!strcmp(cmd, "l2c-connect") && parse_bda(arg[1], a)) {
        UINT16 psm = (UINT16)strtol(arg[0], NULL, 0);
        l2t_register_security(psm);
        if (!l2cu_find_rcb_by_psm(psm)) L2CA_Register(psm, &l2t_server);
        UINT16 cid = L2CA_ErtmConnectReq(psm, a, ertm_info());
        TLOG("vmkd-test: l2c connect cid 0x%04x", cid);
        return cid;
    }
    if (!strcmp(cmd, "l2c-write") && arg[1]) {
        tL2T_CHAN* c = chan((UINT16)strtol(arg[0], NULL, 0), FALSE);
        if (!c) return 0;
        if (c->to_send) return 2; /* busy with an earlier write */
        EVP_DigestInit_ex(c->tx, EVP_sha256(), NULL);
        c->to_send = (UINT32)strtoul(arg[1], NULL, 0);
        c->sent = 0;
        pump(c);
        return 1;
    }
    if (!strcmp(cmd, "l2c-write-file") && arg[1]) {
        tL2T_CHAN* c = chan((UINT16)strtol(arg[0], NULL, 0), FALSE);
        char path[512];
        if (!c || c->to_send || !file_path(arg[1], path, sizeof path)) return 0;
        FILE* f = fopen(path, "rb");
        if (!f) return 0;
        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        if (size <= 0 || size > (16L << 20)) {
            fclose(f);
            return 0;
        }
        c->src = (UINT8*)malloc((size_t)size);
        BOOLEAN ok = c->src && fread(c->src, 1, (size_t)size, f) == (size_t)size;
        fclose(f);
        if (!ok) {
            free(c->src);
            c->src = NULL;
            return 0;
        }
        EVP_DigestInit_ex(c->tx, EVP_sha256(), NULL);
        c->to_send = (UINT32)size;
        c->sent = 0;
        pump(c);
        return 1;
    }
    if (!strcmp(cmd, "l2c-recv-file") && arg[1]) {
        tL2T_CHAN* c = chan((UINT16)strtol(arg[0], NULL, 0), FALSE);
        char path[512];
        if (!c || !file_path(arg[1], path, sizeof path)) return 0;
        if (c->rx_file) fclose(c->rx_file);
        c->rx_file = fopen(path, "wb");
        return c->rx_file != NULL;
    }
    if (!strcmp(cmd, "l2c-sha") && arg[0]) {
        UINT16 cid = (UINT16)strtol(arg[0], NULL, 0);
        tL2T_CHAN* c = chan(cid, FALSE);
        if (!c) return 0;
        char h[65];
        hex_digest(c->rx, h);
        TLOG("vmkd-test: l2c rcvd cid 0x%04x bytes %u sha256 %s", cid, c->rx_bytes, h);
        return 1;
    }
    if (!strcmp(cmd, "l2c-disc") && arg[0]) {
        return L2CA_DisconnectReq((UINT16)strtol(arg[0], NULL, 0));
    }
    if (!strcmp(cmd, "l2c-prio") && arg[1]) {
        return L2CA_SetTxPriority((UINT16)strtol(arg[0], NULL, 0), (UINT8)atoi(arg[1]));
    }
    if (!strcmp(cmd, "l2c-ping") && parse_bda(arg[0], a)) {
        return L2CA_Ping(a, on_echo);
    }
    if (!strcmp(cmd, "l2c-idle-global") && arg[0]) {
        /* the idle time-out of links made from now on */
        return L2CA_SetIdleTimeout(0, (UINT16)strtol(arg[0], NULL, 0), TRUE);
    }
    if (!strcmp(cmd, "l2c-idle") && arg[1] && parse_bda(arg[0], a)) {
        return L2CA_SetIdleTimeoutByBdAddr(a, (UINT16)strtol(arg[1], NULL, 0));
    }
    if (!strcmp(cmd, "l2c-links")) {
        int n = 0;
        for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
            l2c_lcb* l = &l2cb.lcb_pool[i];
            if (!l->in_use) continue;
            n++;
            TLOG(
                "vmkd-test: l2c link %02x:%02x:%02x:%02x:%02x:%02x state %d role %d handle 0x%04x feat "
                "0x%08x",
                l->remote_bd_addr[0], l->remote_bd_addr[1], l->remote_bd_addr[2], l->remote_bd_addr[3],
                l->remote_bd_addr[4], l->remote_bd_addr[5], l->link_state, l->link_role, l->handle,
                l->peer_ext_fea);
        }
        return n;
    }
    return -1;
}

/* The test entry's "page": L2CAP keeps the link that comes up as one it opened itself. */
void btm_test_entry_l2c_page(const BD_ADDR a) {
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(a);
    if (!l) l = l2cu_allocate_lcb(a, FALSE);
    if (l && l->link_state == LINK_IDLE) l->link_state = LINK_CONNECTING;
}
