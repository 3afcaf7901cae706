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

/* Room left behind a command's payload in its buffer; with the payload moved down to the
 * callback slot first when that makes room for need more bytes. */
static UINT16 room_behind(BT_HDR* p) {
    UINT32 size = GKI_get_buf_size(p), used = (UINT32)sizeof(BT_HDR) + p->offset + p->len;
    return size > used ? (UINT16)(size - used) : 0;
}
static BOOLEAN make_room(BT_HDR* p, UINT16 need) {
    if (room_behind(p) >= need) return TRUE;
    if (p->offset <= HCI_VSC_CBACK_SIZE) return FALSE;
    UINT8* base = (UINT8*)(p + 1);
    memmove(base + HCI_VSC_CBACK_SIZE, base + p->offset, p->len);
    p->offset = HCI_VSC_CBACK_SIZE;
    return room_behind(p) >= need;
}

/* Appends n bytes behind a command's GPS bytes (room already made) and re-heads it. */
static void append(BT_HDR* p, const UINT8* bytes, UINT16 n) {
    memmove(payload(p) + p->len, bytes, n);
    p->len = (UINT16)(p->len + n);
    rehead(p);
}

/* The tunnel command with GPS bytes at or after x in its queue; empty ones stay (the sender
 * frees them) and other commands are passed over. */
static BT_HDR* next_with_bytes(void* x) {
    for (; x != NULL; x = GKI_getnext(x)) {
        BT_HDR* b = (BT_HDR*)x;
        if (btu_hcif_is_gps_cmd(b) && gps_count(b) > 0) return b;
    }
    return NULL;
}

enum { GPS_COMPLETE, GPS_ONE_SHORT, GPS_FRAGMENT, GPS_BAD };

/* The scan of one tunnel command's GPS bytes, one GPS command after another: the bytes of
 * the complete ones in front (whole), and what stopped it. */
static int btu_hcif_is_gps_fragmented(BT_HDR* p, UINT16* p_whole, UINT16* p_missing) {
    const UINT8* b = gps_bytes(p);
    UINT32 n = gps_count(p), pos = 0;
    *p_whole = 0;
    *p_missing = 0;
    while (pos < n) {
        UINT32 size;
        if (b[pos] == GPS_SHORT) {
            size = 8;
        } else if (b[pos] == GPS_LONG) {
            if (pos + 1 >= n) return GPS_ONE_SHORT; /* its size is in the byte still to come */
            size = 12u + 4u * b[pos + 1];
        } else {
            GPS_ERR("Unknown GPS command type(0x%x), btu_hcif_is_gps_fragmented", b[pos]);
            return GPS_BAD;
        }
        if (pos + size > n) {
            *p_missing = (UINT16)(pos + size - n);
            return GPS_FRAGMENT;
        }
        if (b[pos + size - 1] != GPS_END) {
            GPS_ERR("Unexpected end of GPS command(0x%x), btu_hcif_is_gps_fragmented", b[pos + size - 1]);
            return GPS_BAD;
        }
        pos += size;
        *p_whole = (UINT16)pos;
    }
    return GPS_COMPLETE;
}

/* Bytes of the longest run of whole GPS commands at the front of b that fits in room. It
 * walks the type bytes only: the bytes were scanned before. */
static UINT16 btu_hcif_get_next_gps_command(const UINT8* b, UINT16 n, UINT16 room) {
    UINT32 pos = 0;
    while (pos < n) {
        UINT32 size;
        if (b[pos] == GPS_SHORT) {
            size = 8;
        } else if (b[pos] == GPS_LONG) {
            if (pos + 1 >= n) break;
            size = 12u + 4u * b[pos + 1];
        } else {
            GPS_ERR("Unknown GPS command type(0x%x), btu_hcif_get_next_gps_command", b[pos]);
            break;
        }
        if (pos + size > n || pos + size > room) break;
        pos += size;
    }
    return (UINT16)pos;
}

/* Borrows one GPS byte: the first tunnel command from x on that has one gives it up. */
static BOOLEAN btu_hcif_get_gps_next_byte(void* x, UINT8* p_byte) {
    BT_HDR* t = next_with_bytes(x);
    if (t == NULL) return FALSE;
    *p_byte = gps_bytes(t)[0];
    take_front(t, 1);
    return TRUE;
}

enum { GATHER_OK, GATHER_NOT_AVAILABLE, GATHER_BAD };

/* Gathers missing GPS bytes, from the tunnel commands from s on, contiguous at the front of
 * the first of them that has GPS bytes (the collector). */
static int btu_hcif_get_gps_fragment(void* s, UINT16 missing, BT_HDR** pp_collector) {
    if (s == NULL) {
        GPS_ERR("btu_hcif_get_gps_fragment was passed NULL buffer");
        return GATHER_BAD;
    }
    BT_HDR* c = next_with_bytes(s);
    if (c == NULL) return GATHER_NOT_AVAILABLE;
    *pp_collector = c;
    UINT16 have = 0;
    for (BT_HDR* x = c; x != NULL; x = next_with_bytes(GKI_getnext(x))) {
        UINT16 need = (UINT16)(missing - have), a = gps_count(x);
        UINT16 take = a < need ? a : need;
        if (x != c) {
            /* only bytes still at the collector's end can be joined to its front */
            if (gps_count(c) != have || !make_room(c, take)) return GATHER_NOT_AVAILABLE;
            append(c, gps_bytes(x), take);
            take_front(x, take);
        }
        have = (UINT16)(have + take);
        if (have < missing) continue;
        UINT8 last = gps_bytes(c)[missing - 1];
        if (last != GPS_END) {
            GPS_ERR("Unexpected end of GPS command(0x%x), btu_hcif_get_gps_fragment", last);
            return GATHER_BAD;
        }
        return GATHER_OK;
    }
    return GATHER_NOT_AVAILABLE;
}

/* Moves the k GPS bytes at t's front into h behind its own. */
static void move_front(BT_HDR* h, BT_HDR* t, UINT16 k) {
    append(h, gps_bytes(t), k);
    take_front(t, k);
}

/* Keeps only the whole GPS commands in front of a tunnel command. */
static void keep_whole(BT_HDR* p, UINT16 whole) {
    p->len = (UINT16)(whole + 4);
    rehead(p);
}

/* What the queued tunnel command t can give within room: its one-short byte borrowed and its
 * fragment completed from the commands behind it first, when they can. */
static UINT16 btu_hcif_get_next_gps_packet(BT_HDR* t, UINT16 room) {
    for (int guard = 0; guard < GPS_MAX_BYTES; guard++) {
        UINT16 whole, missing;
        int r = btu_hcif_is_gps_fragmented(t, &whole, &missing);
        if (r == GPS_BAD) {
            keep_whole(t, whole);
            break;
        }
        if (r == GPS_ONE_SHORT) {
            UINT8 b;
            if (!make_room(t, 1) || !btu_hcif_get_gps_next_byte(GKI_getnext(t), &b)) break;
            append(t, &b, 1);
            continue;
        }
        if (r == GPS_FRAGMENT) {
            BT_HDR* c = NULL;
            /* no room yet: t keeps its fragment and gives its whole commands; the room comes
             * once those have gone */
            if (!make_room(t, missing)) break;
            void* behind = GKI_getnext(t);
            int g = behind ? btu_hcif_get_gps_fragment(behind, missing, &c) : GATHER_NOT_AVAILABLE;
            if (g == GATHER_BAD && c != NULL) {
                take_front(c, missing); /* the broken command goes as a whole */
                keep_whole(t, whole);
            } else if (g == GATHER_OK) {
                move_front(t, c, missing);
            }
        }
        break;
    }
    return t->len > 4 ? btu_hcif_get_next_gps_command(gps_bytes(t), gps_count(t), room) : 0;
}

/* Cuts the longest run of whole GPS commands (at most 199 bytes) off h's front into a new
 * tunnel command; h goes back to the head of the queue. */
static UINT8 btu_hcif_chop_gps_packet(BT_HDR** pp, tGKI_QUEUE* q) {
    BT_HDR* h = *pp;
    UINT16 k = btu_hcif_get_next_gps_command(gps_bytes(h), gps_count(h), GPS_MAX_BYTES);
    if (k == 0) {
        GPS_ERR("GPS command is bigger than command buffer");
        GKI_freebuf(h);
        *pp = NULL;
        return 0;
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
    cut->offset = HCI_VSC_CBACK_SIZE;
    memset(cut + 1, 0, HCI_VSC_CBACK_SIZE); /* no completion callback */
    cut->len = 4;
    move_front(cut, h, k);
    GKI_enqueue_head(q, h);
    *pp = cut;
    return 2;
}

/* Sends h now when it holds at most 199 GPS bytes, else its first 199 or fewer. */
static UINT8 send_or_chop(BT_HDR** pp, tGKI_QUEUE* q) {
    return gps_count(*pp) > GPS_MAX_BYTES ? btu_hcif_chop_gps_packet(pp, q) : 2;
}

/* h has only whole GPS commands now: fills it with whole ones of the queued tunnel commands. */
static UINT8 top_up(BT_HDR** pp, tGKI_QUEUE* q) {
    BT_HDR* h = *pp;
    UINT16 room = (UINT16)(GPS_MAX_BYTES - gps_count(h));
    while (room >= 8) {
        BT_HDR* t = next_with_bytes(GKI_getfirst(q));
        if (t == NULL) break;
        UINT16 k = btu_hcif_get_next_gps_packet(t, room);
        if (k == 0 || !make_room(h, k)) break;
        move_front(h, t, k);
        room = (UINT16)(room - k);
    }
    return 2;
}

/* h waits at the tail of the queue for more tunnel data. */
static UINT8 wait_for_more(BT_HDR** pp, tGKI_QUEUE* q) {
    BOOLEAN was_empty = GKI_getfirst(q) == NULL;
    GKI_enqueue(q, *pp);
    *pp = NULL;
    return was_empty ? 1 : 0;
}

/* Whole commands in front of an incomplete one go now; the rest waits behind them. */
static UINT8 send_whole_or_wait(BT_HDR** pp, tGKI_QUEUE* q, UINT16 whole) {
    return whole > 0 ? btu_hcif_chop_gps_packet(pp, q) : wait_for_more(pp, q);
}

UINT8 btu_hcif_consolidate_gps(BT_HDR** pp, tGKI_QUEUE* q) {
    BT_HDR* h = *pp;
    if (h == NULL || !btu_hcif_is_gps_cmd(h)) return 2;
    if (h->len <= 4) {
        GKI_freebuf(h);
        *pp = NULL;
        return 0;
    }
    /* each rescan follows a byte borrowed from the queue, so the queue's bytes bound it */
    for (;;) {
        UINT16 whole, missing;
        int r = btu_hcif_is_gps_fragmented(h, &whole, &missing);
        if (r == GPS_BAD) {
            if (whole == 0) {
                GKI_freebuf(h);
                *pp = NULL;
                return 0;
            }
            keep_whole(h, whole);
            return send_or_chop(pp, q);
        }
        if (r == GPS_COMPLETE) return whole > GPS_MAX_BYTES ? btu_hcif_chop_gps_packet(pp, q) : top_up(pp, q);
        if (r == GPS_ONE_SHORT) {
            UINT8 b;
            if (!make_room(h, 1) || !btu_hcif_get_gps_next_byte(GKI_getfirst(q), &b))
                return send_whole_or_wait(pp, q, whole);
            append(h, &b, 1);
            continue;
        }
        /* a fragment */
        /* completed, the command would end missing bytes behind all that h holds now */
        if ((UINT32)gps_count(h) + missing > GPS_MAX_BYTES) return btu_hcif_chop_gps_packet(pp, q);
        if (!make_room(h, missing)) {
            /* the GPS command begun here cannot be completed in this buffer */
            return btu_hcif_chop_gps_packet(pp, q);
        }
        BT_HDR* c = NULL;
        int g =
            GKI_getfirst(q) ? btu_hcif_get_gps_fragment(GKI_getfirst(q), missing, &c) : GATHER_NOT_AVAILABLE;
        if (g == GATHER_NOT_AVAILABLE) {
            /* what there is comes into this command, so that nothing of the stream is sent
             * ahead of it while it waits for the rest */
            UINT16 n = c ? gps_count(c) : 0;
            if (n > 0 && make_room(h, n)) {
                move_front(h, c, n);
                continue;
            }
            return send_whole_or_wait(pp, q, whole);
        }
        if (g == GATHER_BAD) {
            if (c != NULL) take_front(c, missing); /* the broken command goes as a whole */
            if (whole == 0) {
                GKI_freebuf(h);
                *pp = NULL;
                return 0;
            }
            keep_whole(h, whole);
            return 2;
        }
        move_front(h, c, missing);
        return top_up(pp, q);
    }
}

UINT8 btu_hcif_gps_consolidate(UINT8 controller_id, BT_HDR** pp_buf) {
    return btu_hcif_consolidate_gps(pp_buf, &btu_cb.cmd_ctrl[controller_id].pending_q);
}
