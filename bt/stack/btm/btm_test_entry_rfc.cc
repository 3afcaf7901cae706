/* Test builds only: the test entry's RFCOMM commands. Serial ports listen on a channel
 * or connect to a peer's channel found over SDP by the device manager's discovery; a
 * port writes a known byte stream whose SHA-256 is logged once all of it was accepted,
 * and every byte received is counted into a SHA-256 per port; modem-signal changes and
 * openings and closings are logged. Lines are "vmkd-test: rfc ..."; all of it runs in
 * the stack task. */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"
#include "port_api.h"

#define TLOG(...) LogMsg(0x000D0002, __VA_ARGS__)
#define RFT_CHUNK 4096
#define RFT_SEC_ID 40 /* the security service id of the test ports */

typedef struct {
    EVP_MD_CTX* rx;
    UINT32 rx_bytes;
    UINT32 expect; /* logged once this many bytes arrived */
    EVP_MD_CTX* tx;
    UINT32 to_send;
    UINT32 sent;
    UINT32 seed;
    UINT32 stops; /* times the writer was told to stop */
    BOOLEAN pumping, again;
} tRFT_PORT;

static tRFT_PORT rft[MAX_RFC_PORTS + 1];
static tGKI_TIMER_LIST_ENTRY rft_retry;

static void hex_digest(EVP_MD_CTX* ctx, char out[65]) {
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char d[32];
    unsigned int n = 0;
    EVP_MD_CTX_copy_ex(copy, ctx);
    EVP_DigestFinal_ex(copy, d, &n);
    EVP_MD_CTX_free(copy);
    for (unsigned i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
}

static UINT8 stream_byte(UINT32 seed, UINT32 k) {
    UINT32 x = (k + seed) * 2654435761u;
    return (UINT8)(x >> 13);
}

static tRFT_PORT* rp(UINT16 h) {
    if (h == 0 || h > MAX_RFC_PORTS) return NULL;
    tRFT_PORT* p = &rft[h];
    if (!p->rx) p->rx = EVP_MD_CTX_new();
    if (!p->tx) p->tx = EVP_MD_CTX_new();
    return p;
}

static void rft_reset(UINT16 h) {
    tRFT_PORT* p = rp(h);
    if (!p) return;
    EVP_DigestInit_ex(p->rx, EVP_sha256(), NULL);
    EVP_DigestInit_ex(p->tx, EVP_sha256(), NULL);
    p->rx_bytes = p->expect = p->to_send = p->sent = p->stops = 0;
    p->pumping = p->again = FALSE;
}

static void pump(UINT16 h);

static void retry_cb(tGKI_TIMER_LIST_ENTRY*) {
    for (UINT16 h = 1; h <= MAX_RFC_PORTS; h++)
        if (rft[h].sent < rft[h].to_send) pump(h);
}

/* writes while the port takes more; events call it again, never from inside itself */
static void pump(UINT16 h) {
    tRFT_PORT* p = rp(h);
    if (!p) return;
    if (p->pumping) {
        p->again = TRUE;
        return;
    }
    p->pumping = TRUE;
    do {
        p->again = FALSE;
        while (p->sent < p->to_send) {
            char buf[RFT_CHUNK];
            UINT32 n = p->to_send - p->sent;
            if (n > sizeof buf) n = sizeof buf;
            for (UINT32 i = 0; i < n; i++) buf[i] = (char)stream_byte(p->seed, p->sent + i);
            UINT16 took = 0;
            int rc = PORT_WriteData(h, buf, (UINT16)n, &took);
            if (rc != PORT_SUCCESS) {
                TLOG("vmkd-test: rfc write refused h %d at %u rc %d", h, p->sent, rc);
                p->to_send = p->sent = 0;
                break;
            }
            EVP_DigestUpdate(p->tx, buf, took);
            p->sent += took;
            if (took < n) break;
        }
    } while (p->again && p->sent < p->to_send);
    p->pumping = FALSE;
    if (p->to_send && p->sent == p->to_send) {
        char d[65];
        hex_digest(p->tx, d);
        TLOG("vmkd-test: rfc sent h %d bytes %u sha256 %s stops %u", h, p->sent, d, p->stops);
        p->to_send = p->sent = 0;
    } else if (p->sent < p->to_send) {
        /* no buffer now: an event or the retry goes on */
        rft_retry.param = (uintptr_t)retry_cb;
        btu_start_timer(&rft_retry, BTU_TTYPE_USER_FUNC, 1);
    }
}

static void drain(UINT16 h) {
    tRFT_PORT* p = rp(h);
    char buf[RFT_CHUNK];
    UINT16 n = 0;
    while (PORT_ReadData(h, buf, sizeof buf, &n) == PORT_SUCCESS && n > 0) {
        EVP_DigestUpdate(p->rx, buf, n);
        p->rx_bytes += n;
        if (p->expect && p->rx_bytes == p->expect) {
            char d[65];
            hex_digest(p->rx, d);
            TLOG("vmkd-test: rfc received h %d bytes %u sha256 %s", h, p->rx_bytes, d);
        }
    }
}

static void on_event(UINT32 code, UINT16 h) {
    if (code & PORT_EV_RXCHAR) drain(h);
    if (code & (PORT_EV_CTS | PORT_EV_DSR | PORT_EV_RLSD | PORT_EV_RING)) {
        UINT8 s = 0;
        PORT_GetModemStatus(h, &s);
        TLOG("vmkd-test: rfc modem h %d events 0x%x signals 0x%02x", h, (unsigned)code, s);
    }
    if ((code & PORT_EV_FC) && !(code & PORT_EV_FCS)) {
        tRFT_PORT* p = rp(h);
        if (p) p->stops++;
    }
    if (code & (PORT_EV_TXCHAR | PORT_EV_TXEMPTY | PORT_EV_FCS)) {
        tRFT_PORT* p = rp(h);
        if (p && p->sent < p->to_send) pump(h);
    }
}

static void on_mgmt(UINT32 code, UINT16 h) {
    if (code == PORT_SUCCESS) {
        BD_ADDR a;
        UINT16 lcid = 0;
        PORT_CheckConnection(h, a, &lcid);
        TLOG("vmkd-test: rfc open h %d lcid 0x%04x", h, lcid);
        return;
    }
    TLOG("vmkd-test: rfc closed h %d reason %u", h, (unsigned)code);
}

static BOOLEAN parse_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

static void allow(UINT8 scn) {
    BTM_SetSecurityLevel(TRUE, "vmkd-test rfcomm", RFT_SEC_ID, 0, RFCOMM_PSM, 0, 0);
    BTM_SetSecurityLevel(FALSE, "vmkd-test rfcomm", RFT_SEC_ID, 0, RFCOMM_PSM, 0, 0);
    BTM_SetSecurityLevel(TRUE, "vmkd-test port", (UINT8)(RFT_SEC_ID + 1), 0, RFCOMM_PSM, 3, scn);
    BTM_SetSecurityLevel(FALSE, "vmkd-test port", (UINT8)(RFT_SEC_ID + 1), 0, RFCOMM_PSM, 3, scn);
}

static UINT16 open_port(const BD_ADDR a, UINT8 scn, BOOLEAN server) {
    allow(scn);
    UINT16 h = 0;
    BD_ADDR addr;
    memcpy(addr, a, BD_ADDR_LEN);
    int rc = RFCOMM_CreateConnection(UUID_SERVCLASS_SERIAL_PORT, scn, server, 0, addr, &h, on_mgmt);
    if (rc != PORT_SUCCESS) {
        TLOG("vmkd-test: rfc create failed %d", rc);
        return 0;
    }
    rft_reset(h);
    PORT_SetEventMask(h, 0x3FFFF);
    PORT_SetEventCallback(h, on_event);
    TLOG("vmkd-test: rfc handle %d scn %d", h, scn);
    return h;
}

static BD_ADDR rft_found_addr;
static BOOLEAN rft_connect_found;

static void on_discovery(UINT16* p_result) {
    int scn = -1;
    for (tSDP_DISC_REC* r = BTM_FindService(UUID_SERVCLASS_SERIAL_PORT, NULL); r && scn < 0;
         r = BTM_FindService(UUID_SERVCLASS_SERIAL_PORT, r)) {
        tSDP_PROTOCOL_ELEM pe;
        if (SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &pe) && pe.num_params) scn = pe.params[0];
    }
    TLOG("vmkd-test: rfc found scn %d result %d", scn, p_result ? *p_result : -1);
    if (rft_connect_found && scn > 0) open_port(rft_found_addr, (UINT8)scn, FALSE);
    rft_connect_found = FALSE;
}

/* One "rfc-..." command; the result as for the other commands, -1 when not understood. */
int btm_test_entry_rfc(const char* cmd, const char* const* arg) {
    BD_ADDR a;
    if (!strcmp(cmd, "rfc-listen") && arg[0]) {
        memset(a, 0xFF, sizeof a);
        return open_port(a, (UINT8)atoi(arg[0]), TRUE) ? 0 : 1;
    }
    if (!strcmp(cmd, "rfc-connect") && parse_bda(arg[0], a) && arg[1])
        return open_port(a, (UINT8)atoi(arg[1]), FALSE) ? 0 : 1;
    if (!strcmp(cmd, "rfc-find") && parse_bda(arg[0], a)) {
        /* the serial ports of the peer, then a port to the first one found when asked */
        tSDP_UUID u = {};
        u.len = 2;
        u.uu.uuid16 = UUID_SERVCLASS_SERIAL_PORT;
        UINT16 attrs[2] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST};
        BTM_SetDiscoveryParams(1, &u, 2, attrs);
        memcpy(rft_found_addr, a, BD_ADDR_LEN);
        rft_connect_found = arg[1] && !strcmp(arg[1], "connect");
        return BTM_StartDiscovery(on_discovery, a);
    }
    UINT16 h = arg[0] ? (UINT16)atoi(arg[0]) : 0;
    if (!strcmp(cmd, "rfc-send") && rp(h) && arg[1]) {
        tRFT_PORT* p = rp(h);
        EVP_DigestInit_ex(p->tx, EVP_sha256(), NULL);
        p->to_send = (UINT32)strtoul(arg[1], NULL, 0);
        p->seed = arg[2] ? (UINT32)strtoul(arg[2], NULL, 0) : 0;
        p->sent = p->stops = 0;
        pump(h);
        return 0;
    }
    if (!strcmp(cmd, "rfc-expect") && rp(h) && arg[1]) {
        rp(h)->expect = (UINT32)strtoul(arg[1], NULL, 0);
        return 0;
    }
    if (!strcmp(cmd, "rfc-control") && arg[1]) return PORT_Control(h, (UINT8)atoi(arg[1]));
    if (!strcmp(cmd, "rfc-close")) return RFCOMM_RemoveConnection(h);
    if (!strcmp(cmd, "rfc-unlisten")) return RFCOMM_RemoveServer(h);
    if (!strcmp(cmd, "rfc-stat") && rp(h)) {
        tPORT_STATUS st = {};
        int rc = PORT_GetQueueStatus(h, &st);
        UINT8 s = 0;
        PORT_GetModemStatus(h, &s);
        TLOG("vmkd-test: rfc stat h %d rc %d rx %u out %u mtu %u signals 0x%02x", h, rc, rp(h)->rx_bytes,
             st.out_queue_size, st.mtu_size, s);
        return rc;
    }
    return -1;
}
