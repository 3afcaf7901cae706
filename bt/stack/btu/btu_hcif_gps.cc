/* GPS tunnel consolidation: before a tunnel command (0xFC89) leaves, its GPS bytes and
 * those of the tunnel commands queued behind it are read as one stream, and the command
 * sent carries only whole GPS chip commands (0xFF: 8 bytes, 0xFE: 12 + 4 x second byte,
 * each ending 0xFC), at most 199 of their bytes. Bytes move between the queue's pool
 * buffers in place; a new buffer is taken only when a command must be cut. */
#include <string.h>

#include "bt_trace.h"
#include "btu.h"
#include "hcidefs.h"

#define GPS_MAX_BYTES 199
#define GPS_SHORT 0xFF
#define GPS_LONG 0xFE
#define GPS_END 0xFC
#define GPS_MAX_SEGS 64

#define GPS_ERR(...)                                                 \
    do {                                                             \
        if (btu_cb.trace_level > 0) LogMsg(0x00070000, __VA_ARGS__); \
    } while (0)

static UINT8* payload(BT_HDR* p) {
    return (UINT8*)(p + 1) + p->offset;
}

BOOLEAN btu_hcif_is_gps_cmd(BT_HDR* p) {
    if (p->len < 3) return FALSE;
    UINT8* d = payload(p);
    return (UINT16)(d[0] | (d[1] << 8)) == HCI_VSC_GPS_DATA;
}

static UINT16 gps_count(BT_HDR* p) {
    return p->len > 4 ? (UINT16)(p->len - 4) : 0;
}
static UINT8* gps_bytes(BT_HDR* p) {
    return payload(p) + 4;
}

static void rehead(BT_HDR* p) {
    UINT8* d = payload(p);
    d[0] = 0x89;
    d[1] = 0xFC;
    d[2] = (UINT8)(p->len - 3);
    d[3] = (UINT8)(p->len - 4);
}

/* Takes n GPS bytes off the front of a tunnel command, in place. */
static void take_front(BT_HDR* p, UINT16 n) {
    if (n >= gps_count(p)) {
        p->len = 4;
        rehead(p);
        return;
    }
    p->offset = (UINT16)(p->offset + n);
    p->len = (UINT16)(p->len - n);
    rehead(p);
}

/* Writes k GPS bytes as the whole content of a tunnel command buffer. */
static void fill(BT_HDR* p, const UINT8* bytes, UINT16 k) {
    p->offset = HCI_VSC_CBACK_SIZE;
    memset(p + 1, 0, HCI_VSC_CBACK_SIZE); /* no completion callback */
    p->len = (UINT16)(k + 4);
    memcpy(gps_bytes(p), bytes, k);
    rehead(p);
}

typedef struct {
    BT_HDR* seg[GPS_MAX_SEGS];
    int n;
    UINT32 total;
} tGPS_STREAM;

static int stream_byte(const tGPS_STREAM* s, UINT32 i) {
    for (int k = 0; k < s->n; k++) {
        UINT16 c = gps_count(s->seg[k]);
        if (i < c) return gps_bytes(s->seg[k])[i];
        i -= c;
    }
    return -1;
}

static void stream_copy(const tGPS_STREAM* s, UINT8* out, UINT32 n) {
    for (UINT32 i = 0; i < n; i++) out[i] = (UINT8)stream_byte(s, i);
}

static void stream_consume(tGPS_STREAM* s, UINT32 n) {
    for (int k = 0; k < s->n && n > 0; k++) {
        UINT16 c = gps_count(s->seg[k]);
        UINT16 t = n < c ? (UINT16)n : c;
        take_front(s->seg[k], t);
        n -= t;
    }
}

enum { RUN_OK, RUN_INCOMPLETE, RUN_BAD, RUN_TOO_BIG };

/* The scan: the longest run of whole GPS commands at the stream's front within the limit,
 * and why it stops there. */
static int btu_hcif_is_gps_fragmented(const tGPS_STREAM* s, UINT32* p_whole) {
    UINT32 pos = 0;
    *p_whole = 0;
    for (;;) {
        int t = stream_byte(s, pos);
        if (t < 0) return pos == 0 ? RUN_INCOMPLETE : RUN_OK;
        UINT32 size;
        if (t == GPS_SHORT) {
            size = 8;
        } else if (t == GPS_LONG) {
            int b = stream_byte(s, pos + 1);
            if (b < 0) return pos == 0 ? RUN_INCOMPLETE : RUN_OK;
            size = 12u + 4u * (UINT32)b;
        } else {
            GPS_ERR("Unknown GPS command type(0x%x), btu_hcif_is_gps_fragmented", t);
            return pos == 0 ? RUN_BAD : RUN_OK;
        }
        if (size > GPS_MAX_BYTES) {
            if (pos != 0) return RUN_OK;
            GPS_ERR("GPS command is bigger than command buffer");
            return RUN_TOO_BIG;
        }
        if (pos + size > s->total) return pos == 0 ? RUN_INCOMPLETE : RUN_OK;
        int last = stream_byte(s, pos + size - 1);
        if (last != GPS_END) {
            GPS_ERR("Unexpected end of GPS command(0x%x), btu_hcif_is_gps_fragmented", last);
            return pos == 0 ? RUN_BAD : RUN_OK;
        }
        if (pos + size > GPS_MAX_BYTES) return RUN_OK;
        pos += size;
        *p_whole = pos;
    }
}

UINT8 btu_hcif_consolidate_gps(BT_HDR** pp, tGKI_QUEUE* q) {
    BT_HDR* h = *pp;
    if (h == NULL || !btu_hcif_is_gps_cmd(h)) return 2;
    if (h->len <= 4) {
        GKI_freebuf(h);
        *pp = NULL;
        return 0;
    }
    tGPS_STREAM s;
    s.n = 0;
    s.total = 0;
    s.seg[s.n++] = h;
    s.total += gps_count(h);
    BOOLEAN others = FALSE;
    for (void* x = GKI_getfirst(q); x != NULL; x = GKI_getnext(x)) {
        BT_HDR* b = (BT_HDR*)x;
        if (!btu_hcif_is_gps_cmd(b)) {
            others = TRUE;
            continue;
        }
        if (s.n < GPS_MAX_SEGS) {
            s.seg[s.n++] = b;
            s.total += gps_count(b);
        }
    }
    UINT32 whole = 0;
    int r = btu_hcif_is_gps_fragmented(&s, &whole);
    UINT8 tmp[GPS_MAX_BYTES];
    if (r == RUN_BAD || r == RUN_TOO_BIG) {
        GKI_freebuf(h);
        *pp = NULL;
        return 0;
    }
    if (r == RUN_INCOMPLETE) {
        /* nothing whole yet: gather what there is into this command and let it wait */
        UINT32 n = s.total < GPS_MAX_BYTES ? s.total : GPS_MAX_BYTES;
        stream_copy(&s, tmp, n);
        stream_consume(&s, n);
        fill(h, tmp, (UINT16)n);
        BOOLEAN q_empty = !others;
        for (void* x = GKI_getfirst(q); x != NULL; x = GKI_getnext(x))
            if (((BT_HDR*)x)->len > 4) q_empty = FALSE;
        GKI_enqueue(q, h);
        *pp = NULL;
        return q_empty && !others ? 1 : 0;
    }
    stream_copy(&s, tmp, whole);
    stream_consume(&s, whole);
    if (gps_count(h) == 0) {
        fill(h, tmp, (UINT16)whole);
        return 2;
    }
    BT_HDR* cut = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    if (cut == NULL) {
        GPS_ERR("Cannot allocate buffer for GPS packet");
        GKI_freebuf(h);
        *pp = NULL;
        return 0;
    }
    cut->event = h->event;
    cut->layer_specific = 0;
    fill(cut, tmp, (UINT16)whole);
    GKI_enqueue_head(q, h);
    *pp = cut;
    return 2;
}

UINT8 btu_hcif_gps_consolidate(UINT8 controller_id, BT_HDR** pp_buf) {
    return btu_hcif_consolidate_gps(pp_buf, &btu_cb.cmd_ctrl[controller_id].pending_q);
}
