/* Patch RAM download: a record file (".hcd", each record an HCI command) or a raw image
 * written in 250-byte chunks from the patch RAM address. */
#include "zqe_patchram.h"

#include <string.h>

#include "bt_trace.h"
#include "bta_fs_co.h"
#include "bta_sys.h"
#include "gki.h"
#include "hcidefs.h"

#define PRM_ID 35
#define BTA_PRM_API_DOWNLOAD_EVT ((PRM_ID << 8) | 0)
#define BTA_PRM_CI_OPEN_EVT ((PRM_ID << 8) | 1)
#define BTA_PRM_CI_READ_HDR_EVT ((PRM_ID << 8) | 2)
#define BTA_PRM_CI_READ_EVT ((PRM_ID << 8) | 3)
#define BTA_PRM_MORE_DATA_EVT ((PRM_ID << 8) | 4)
#define BTA_PRM_DONE_EVT ((PRM_ID << 8) | 5)
#define BTA_PRM_FAIL_EVT ((PRM_ID << 8) | 6)

#define HCI_API_LOG(...) LogMsg(0x00070002, __VA_ARGS__)

/* ---- built-in patch ---- */
static const UINT8 qtx7304_patchram[194] = {
    /* Write RAM, 139 parameter bytes at 0x00085D00 */
    0x4C,
    0xFC,
    139,
    0x00,
    0x5D,
    0x08,
    0x00,
#define P16 0x5A, 0xA5, 0x3C, 0xC3, 0x0F, 0xF0, 0x69, 0x96, 0x5A, 0xA5, 0x3C, 0xC3, 0x0F, 0xF0, 0x69, 0x96
    P16,
    P16,
    P16,
    P16,
    P16,
    P16,
    P16,
    P16,
    0x5A,
    0xA5,
    0x3C,
    0xC3,
    0x0F,
    0xF0,
    0x69,
    /* Write RAM, 42 parameter bytes, continuing */
    0x4C,
    0xFC,
    42,
    0x87,
    0x5D,
    0x08,
    0x00,
    P16,
    P16,
    0x5A,
    0xA5,
    0x3C,
    0xC3,
    0x0F,
    0xF0,
#undef P16
    /* Launch RAM */
    0x4E,
    0xFC,
    4,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
};
static const UINT8 qtx7304_patchram_format = 1;
static const UINT16 qtx7304_patch_ram_length = sizeof qtx7304_patchram;

/* ---- loader ---- */
enum {
    PRM_IDLE = 0,
    PRM_MINIDRV_REQ = 1,
    PRM_MINIDRV_READY = 2,
    PRM_SENDING = 3,
    PRM_CHUNK_DONE = 4,
    PRM_LAUNCH = 5
};

typedef struct {
    UINT8 state;
    UINT8 internal;
    UINT16 data_len;
    const UINT8* p_data;
    UINT16 sent;
    tQTX7304_PRM_CBACK* p_cb;
    UINT32 dest;
    UINT8 format;
} tQTX7304_PRM_CB;

static tQTX7304_PRM_CB qtx7304_prm_cb;

static void qtx7304_prm_command_complete_cback(tBTM_VSC_CMPL* r);

static void prm_vsc(UINT16 opcode, UINT8 len, const UINT8* p) {
    if (BTM_VendorSpecificCommand(opcode, len, p, qtx7304_prm_command_complete_cback) == BTM_NO_RESOURCES &&
        qtx7304_prm_cb.p_cb)
        qtx7304_prm_cb.p_cb(2); /* no buffer: the command never goes, so the download fails */
}

void QTX7304_PrmInit(tQTX7304_PRM_CBACK* p_cb, BOOLEAN use_internal, UINT32 dest_ram_addr, UINT8 format) {
    HCI_API_LOG("QTX7304_PRM_Init");
    memset(&qtx7304_prm_cb, 0, sizeof qtx7304_prm_cb);
    if (use_internal) {
        qtx7304_prm_cb.p_data = qtx7304_patchram;
        qtx7304_prm_cb.data_len = qtx7304_patch_ram_length;
        qtx7304_prm_cb.format = qtx7304_patchram_format;
        if (qtx7304_patch_ram_length == 0) return;
    } else {
        qtx7304_prm_cb.format = format;
    }
    qtx7304_prm_cb.dest = dest_ram_addr ? dest_ram_addr : PRM_DEFAULT_RAM_ADDR;
    qtx7304_prm_cb.internal = use_internal;
    qtx7304_prm_cb.p_cb = p_cb;
    qtx7304_prm_cb.state = PRM_MINIDRV_REQ;
    prm_vsc(HCI_VSC_DOWNLOAD_MINIDRV, 0, NULL);
}

static void qtx7304_prm_send_next_patch(void) {
    tQTX7304_PRM_CB* c = &qtx7304_prm_cb;
    if (c->format == 1) {
        if (c->sent + 3 > c->data_len) {
            if (c->p_cb) c->p_cb(2);
            return;
        }
        const UINT8* r = c->p_data + c->sent;
        UINT16 op = (UINT16)(r[0] | (r[1] << 8));
        UINT8 plen = r[2];
        if (c->sent + 3 + plen > c->data_len) { /* a record that runs past its chunk */
            if (c->p_cb) c->p_cb(2);
            return;
        }
        c->sent = (UINT16)(c->sent + 3 + plen);
        if ((op | HCI_GRP_VENDOR_SPECIFIC) == HCI_VSC_LAUNCH_RAM) c->state = PRM_LAUNCH;
        prm_vsc(op, plen, r + 3);
    } else {
        UINT16 n = (UINT16)(c->data_len - c->sent);
        if (n > PRM_RAW_CHUNK) n = PRM_RAW_CHUNK;
        UINT8 p[4 + PRM_RAW_CHUNK];
        UINT32 a = c->dest + c->sent;
        p[0] = (UINT8)a;
        p[1] = (UINT8)(a >> 8);
        p[2] = (UINT8)(a >> 16);
        p[3] = (UINT8)(a >> 24);
        memcpy(p + 4, c->p_data + c->sent, n);
        c->sent = (UINT16)(c->sent + n);
        prm_vsc(HCI_VSC_WRITE_RAM, (UINT8)(4 + n), p);
    }
}

BOOLEAN QTX7304_PrmLoadData(UINT8* p_data, UINT16 len) {
    tQTX7304_PRM_CB* c = &qtx7304_prm_cb;
    if ((c->state != PRM_MINIDRV_READY && c->state != PRM_CHUNK_DONE) || len == 0) return FALSE;
    c->sent = 0;
    c->state = PRM_SENDING;
    c->p_data = p_data;
    c->data_len = len;
    qtx7304_prm_send_next_patch();
    return TRUE;
}

static const UINT8 launch_params[4] = {0xFF, 0xFF, 0xFF, 0xFF};

BOOLEAN QTX7304_PrmLaunchRam(void) {
    if (qtx7304_prm_cb.state != PRM_CHUNK_DONE) return FALSE;
    HCI_API_LOG("Externl patch download completed, starting launching ram");
    qtx7304_prm_cb.state = PRM_LAUNCH;
    prm_vsc(HCI_VSC_LAUNCH_RAM, 4, launch_params);
    return TRUE;
}

UINT8 QTX7304_PRM_Get_State(void) {
    return qtx7304_prm_cb.state;
}
int QTX7304_PRM_Reset_H5(int x) {
    return x;
}

static void qtx7304_prm_command_complete_cback(tBTM_VSC_CMPL* r) {
    tQTX7304_PRM_CB* c = &qtx7304_prm_cb;
    if (r->param_len < 1 || r->p_param_buf[0] != 0) {
        if (c->p_cb) c->p_cb(2);
        return;
    }
    switch (c->state) {
        case PRM_MINIDRV_REQ:
            if (r->opcode != HCI_VSC_DOWNLOAD_MINIDRV) {
                if (c->p_cb) c->p_cb(2);
                return;
            }
            c->state = PRM_MINIDRV_READY;
            HCI_API_LOG("Minidrv download completed");
            GKI_delay(50);
            if (c->internal) {
                c->state = PRM_SENDING;
                qtx7304_prm_send_next_patch();
            } else if (c->p_cb) {
                c->p_cb(0);
            }
            break;
        case PRM_SENDING:
            if (r->opcode != HCI_VSC_WRITE_RAM) {
                if (c->p_cb) c->p_cb(2);
                return;
            }
            if (c->sent < c->data_len) {
                qtx7304_prm_send_next_patch();
                return;
            }
            c->state = PRM_CHUNK_DONE;
            if (c->internal) {
                HCI_API_LOG("Internal patch download completed, starting launching ram");
                c->state = PRM_LAUNCH;
                prm_vsc(HCI_VSC_LAUNCH_RAM, 4, launch_params);
            } else {
                if (c->format == 0) c->dest += c->data_len;
                if (c->p_cb) c->p_cb(0);
            }
            break;
        case PRM_LAUNCH:
            if (r->opcode != HCI_VSC_LAUNCH_RAM) {
                if (c->p_cb) c->p_cb(2);
                return;
            }
            HCI_API_LOG("Launch RAM successful");
            GKI_delay(250);
            {
                tQTX7304_PRM_CBACK* cb = c->p_cb;
                memset(c, 0, sizeof *c);
                if (cb) cb(1);
            }
            break;
        default:
            break;
    }
}

/* ---- upper module ---- */
enum { BTA_PRM_IDLE = 0, BTA_PRM_OPENING = 1, BTA_PRM_READING = 2, BTA_PRM_WAIT_LOADER = 3 };

typedef struct {
    tBTA_PRM_CBACK* p_cback;
    UINT32 file_size;
    UINT32 bytes_read;
    UINT32 address;
    int fd;
    UINT8* p_buf;
    UINT16 buf_size;
    UINT8 state;
    UINT8 app_id;
    UINT8 internal;
    UINT8 format;
} tBTA_PRM_CB;

static tBTA_PRM_CB bta_prm_cb = {NULL, 0, 0, 0, -1, NULL, 0, 0, 0, 0, 0};

typedef struct {
    BT_HDR hdr;
    tBTA_PRM_CBACK* p_cback;
    char* p_name;
    UINT8 app_id;
    UINT32 address;
} tBTA_PRM_API_DOWNLOAD;

static const tBTA_SYS_ID_REG bta_prm_reg = {bta_prm_hdl_event, NULL};

BOOLEAN BTA_PatchRam(tBTA_PRM_CBACK* p_cback, const char* p_name, UINT8 app_id, UINT32 address) {
    GKI_sched_lock();
    bta_sys_register(PRM_ID, &bta_prm_reg);
    GKI_sched_unlock();
    tBTA_PRM_API_DOWNLOAD* m = (tBTA_PRM_API_DOWNLOAD*)GKI_getbuf(sizeof(tBTA_PRM_API_DOWNLOAD));
    if (m == NULL) return FALSE;
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_PRM_API_DOWNLOAD_EVT;
    m->p_cback = p_cback;
    m->app_id = app_id;
    m->address = address;
    if (p_name != NULL) {
        size_t n = strlen(p_name);
        m->p_name = (char*)GKI_getbuf((UINT16)(n + 1 > 0xFFFF ? 0 : n + 1));
        if (m->p_name == NULL) {
            GKI_freebuf(m);
            return FALSE;
        }
        memcpy(m->p_name, p_name, n + 1);
    }
    bta_sys_sendmsg(m);
    return TRUE;
}

void bta_lower_level_prm_cback(UINT8 status) {
    APPL_TRACE_EVENT("bta_lower_level_prm_cback status 0x%x", status);
    if (status > 2) return;
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->event = (UINT16)(BTA_PRM_MORE_DATA_EVT + status);
    bta_sys_sendmsg(p);
}

static void bta_prm_close(void) {
    if (bta_prm_cb.fd >= 0) bta_fs_co_close(bta_prm_cb.fd, bta_prm_cb.app_id);
    bta_prm_cb.fd = -1;
}

static void bta_prm_free_buf(void) {
    if (bta_prm_cb.p_buf) GKI_freebuf(bta_prm_cb.p_buf);
    bta_prm_cb.p_buf = NULL;
}

static void bta_prm_finish(UINT8 status) {
    tBTA_PRM_CBACK* cb = bta_prm_cb.p_cback;
    bta_prm_close();
    bta_prm_free_buf();
    memset(&bta_prm_cb, 0, sizeof bta_prm_cb);
    bta_prm_cb.fd = -1;
    if (cb) cb(status);
}

BOOLEAN bta_prm_hdl_event(BT_HDR* p_msg) {
    APPL_TRACE_EVENT("PRM state  0x%x, event 0x%x", bta_prm_cb.state, p_msg->event);
    switch (p_msg->event) {
        case BTA_PRM_API_DOWNLOAD_EVT: {
            tBTA_PRM_API_DOWNLOAD* m = (tBTA_PRM_API_DOWNLOAD*)p_msg;
            bta_prm_close();
            bta_prm_free_buf();
            memset(&bta_prm_cb, 0, sizeof bta_prm_cb);
            bta_prm_cb.fd = -1;
            bta_prm_cb.p_cback = m->p_cback;
            bta_prm_cb.app_id = m->app_id;
            bta_prm_cb.address = m->address;
            if (m->p_name != NULL) {
                size_t n = strlen(m->p_name);
                bta_prm_cb.format = (n >= 4 && strcmp(m->p_name + n - 4, ".hcd") == 0) ? 1 : 0;
                bta_prm_cb.buf_size = bta_prm_cb.format ? PRM_RECORD_BUF : PRM_RAW_CHUNK;
                bta_prm_cb.p_buf = (UINT8*)GKI_getbuf(bta_prm_cb.buf_size);
                bta_prm_cb.state = BTA_PRM_OPENING;
                if (bta_prm_cb.p_buf == NULL) {
                    GKI_freebuf(m->p_name);
                    bta_prm_finish(1);
                    break;
                }
                bta_fs_co_open(m->p_name, 0, 0, BTA_PRM_CI_OPEN_EVT, bta_prm_cb.app_id);
                GKI_freebuf(m->p_name);
            } else {
                bta_prm_cb.internal = 1;
                bta_prm_cb.state = BTA_PRM_WAIT_LOADER;
                QTX7304_PrmInit(bta_lower_level_prm_cback, TRUE, bta_prm_cb.address, 0);
            }
            break;
        }
        case BTA_PRM_CI_OPEN_EVT: {
            tBTA_FS_CI_OPEN_EVT* m = (tBTA_FS_CI_OPEN_EVT*)p_msg;
            if (m->status == BTA_FS_CO_OK) {
                bta_prm_cb.state = BTA_PRM_WAIT_LOADER;
                bta_prm_cb.file_size = m->file_size;
                bta_prm_cb.fd = m->fd;
                QTX7304_PrmInit(bta_lower_level_prm_cback, FALSE, bta_prm_cb.address, bta_prm_cb.format);
            } else {
                bta_prm_finish(1);
            }
            break;
        }
        case BTA_PRM_MORE_DATA_EVT:
            bta_prm_cb.state = BTA_PRM_READING;
            if (bta_prm_cb.p_buf) memset(bta_prm_cb.p_buf, 0, bta_prm_cb.buf_size);
            if (bta_prm_cb.internal || bta_prm_cb.p_buf == NULL) break;
            if (bta_prm_cb.bytes_read >= bta_prm_cb.file_size) {
                bta_prm_cb.state = BTA_PRM_WAIT_LOADER;
                bta_prm_close();
                if (!QTX7304_PrmLaunchRam()) bta_prm_finish(1);
            } else if (bta_prm_cb.format) {
                bta_fs_co_read(bta_prm_cb.fd, bta_prm_cb.p_buf, 3, BTA_PRM_CI_READ_HDR_EVT, 0,
                               bta_prm_cb.app_id);
            } else {
                bta_fs_co_read(bta_prm_cb.fd, bta_prm_cb.p_buf, bta_prm_cb.buf_size, BTA_PRM_CI_READ_EVT, 0,
                               bta_prm_cb.app_id);
            }
            break;
        case BTA_PRM_CI_READ_HDR_EVT: {
            tBTA_FS_CI_READ_EVT* m = (tBTA_FS_CI_READ_EVT*)p_msg;
            bta_prm_cb.bytes_read += m->num_read;
            if (m->num_read == 3) {
                bta_fs_co_read(bta_prm_cb.fd, bta_prm_cb.p_buf + 3, bta_prm_cb.p_buf[2], BTA_PRM_CI_READ_EVT,
                               0, bta_prm_cb.app_id);
            } else {
                bta_prm_finish(1);
            }
            break;
        }
        case BTA_PRM_CI_READ_EVT: {
            tBTA_FS_CI_READ_EVT* m = (tBTA_FS_CI_READ_EVT*)p_msg;
            bta_prm_cb.state = BTA_PRM_WAIT_LOADER;
            bta_prm_cb.bytes_read += m->num_read;
            if (bta_prm_cb.format) {
                /* a record goes whole: its header and what was read of its parameters */
                if (m->num_read != bta_prm_cb.p_buf[2]) {
                    bta_prm_finish(1);
                } else if (!QTX7304_PrmLoadData(bta_prm_cb.p_buf, (UINT16)(3 + m->num_read))) {
                    bta_prm_finish(1);
                }
            } else if (m->num_read > 0) {
                if (!QTX7304_PrmLoadData(bta_prm_cb.p_buf, m->num_read)) bta_prm_finish(1);
            } else if (m->status == BTA_FS_CO_EOF) {
                bta_prm_close();
                if (!QTX7304_PrmLaunchRam()) bta_prm_finish(1);
            } else if (m->status == BTA_FS_CO_FAIL) {
                bta_prm_finish(1);
            }
            break;
        }
        case BTA_PRM_DONE_EVT:
            bta_prm_finish(0);
            break;
        case BTA_PRM_FAIL_EVT:
            bta_prm_finish(1);
            break;
        default:
            break;
    }
    return TRUE;
}
