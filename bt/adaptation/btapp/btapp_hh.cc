/* The HID host's framework adaptation. Every length read from a framework frame is bounded
 * by the frame's payload; what both threads touch (the device table and its count, in the
 * call-outs, and the table of added devices here) is taken under a lock. */
#include "btapp_hh.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "bta_hh_co.h"
#include "gki.h"
#include "scru.h"
#include "vmk_if_server.h"

// Carries HID host requests from the framework to the BTA layer and its events back. A request
// frame passes btapp_hh_on_rx_ctrl for its length and btapp_hh_on_rx_ctrl_len for its checks, then
// becomes a BTA call; results return through btapp_hh_cback, which VMKIF_HH_ENABLE hands over.
// Bringing up a device is a chain of events: open, set idle, fetch the descriptor, pass it to the
// call-outs, add the device, send its info record. The tables in cb tie these steps together by
// handle and address, and tell a later open whether the device has a keyboard.
#define BTAPP_HH_EVT_LEN 14
// The most report bytes taken from one request, which makes 400 hexadecimal digits.
#define BTAPP_HH_MAX_HEX 200
#define BTAPP_HH_BUF_OFFSET 16
// Size of the tables indexed by device handle; handles from 7 up are not tracked in them.
#define BTAPP_HH_CORE_HANDLES 7

namespace {

// A device named for adding, found by its address. dev_handle is BTA_HH_INVALID_HANDLE while only
// a HID_INFO request has named the device; BTA_HH_ADD_DEV_EVT brings the real one.
struct Added {
    BOOLEAN in_use;
    UINT8 dev_handle;
    BD_ADDR addr;
    BOOLEAN keyboard; /* its descriptor has a keyboard collection */
};

// mu guards the other fields and is not recursive, so nothing that takes it may be called while it
// is held. An all-zero entry in addr_of marks a handle with no open device.
struct {
    pthread_mutex_t mu;
    int vmk_if_handle;
    Added added[BTAPP_HH_MAX_ADDED];
    BD_ADDR addr_of[BTAPP_HH_CORE_HANDLES];     /* the address each handle's open reported */
    UINT32 dscp_pending[BTAPP_HH_CORE_HANDLES]; /* the order its descriptor was asked in; 0 none */
    // The last order number given out. It is incremented before use, so the first is 1 and 0 stays
    // free to mean none.
    UINT32 dscp_seq;
} cb = {PTHREAD_MUTEX_INITIALIZER, -1, {}, {}, {}, 0};

// out needs 18 bytes, for 17 characters and the NUL. It is also the return value, so a call can
// stand inside a printf argument list.
const char* bda_str(const UINT8* a, char* out) {
    snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return out;
}

// Copies the handle under the lock. send_evt and send_info go through here, so they must be called
// with cb.mu released or the thread would block on itself.
int handle() {
    pthread_mutex_lock(&cb.mu);
    int h = cb.vmk_if_handle;
    pthread_mutex_unlock(&cb.mu);
    return h;
}

// Plain events share one 14-byte record: address at 0 to 5, status low byte first at 10 and 11,
// the rest zero. A null bda leaves the address zero, as for the enable and disable events.
void send_evt(UINT16 id, const UINT8* bda, UINT16 status) {
    UINT8 rec[BTAPP_HH_EVT_LEN];
    memset(rec, 0, sizeof rec);
    if (bda != nullptr) memcpy(rec, bda, BD_ADDR_LEN);
    rec[10] = (UINT8)status;
    rec[11] = (UINT8)(status >> 8);
    VMK_IF_CtrlSend(handle(), SUB_HH, id, rec, sizeof rec);
}

// Sends a device's attributes and descriptor as one message, 12 fixed bytes and then the
// descriptor. The static buffer keeps some 64 KB off the stack but has no lock, so calls must stay
// on one thread; btapp_hh_cback is the only caller.
void send_info(const tBTAPP_HH_DEV& d, UINT16 len, const UINT8* p_dscp) {
    static UINT8 msg[12 + 0xFFFF];
    UINT16 room = VMKIF_MAX_PAYLOAD - 2 - 12;
    if (len > room) len = room; /* what a frame can carry */
    memcpy(msg, d.addr, BD_ADDR_LEN);
    msg[6] = (UINT8)d.attr_mask;
    msg[7] = (UINT8)(d.attr_mask >> 8);
    msg[8] = d.sub_class;
    msg[9] = d.app_id;
    // The length written is the one after the cut, so it matches the descriptor bytes that follow.
    msg[10] = (UINT8)len;
    msg[11] = (UINT8)(len >> 8);
    if (len != 0) memcpy(msg + 12, p_dscp, len);
    VMK_IF_CtrlSend(handle(), SUB_HH, VMKIF_HH_HID_INFO_EVT, msg, (UINT16)(12 + len));
}

// The caller must hold cb.mu and use the result only while holding it, as the other thread may
// clear or refill the entry afterwards.
Added* added_by_bda(const UINT8* bda) {
    for (auto& a : cb.added)
        if (a.in_use && memcmp(a.addr, bda, BD_ADDR_LEN) == 0) return &a;
    return nullptr;
}

// Updates the entry with this address or takes the first free one, so an address is never stored
// twice. A negative keyboard means not known: an existing entry keeps its flag, a new one starts
// with FALSE. When the table is full and the address is new, nothing is stored.
void remember_added(UINT8 dev_handle, const UINT8* bda, int keyboard) {
    pthread_mutex_lock(&cb.mu);
    Added* a = added_by_bda(bda);
    for (int i = 0; a == nullptr && i < BTAPP_HH_MAX_ADDED; i++)
        if (!cb.added[i].in_use) a = &cb.added[i];
    if (a != nullptr) {
        if (!a->in_use) a->keyboard = FALSE;
        a->in_use = TRUE;
        a->dev_handle = dev_handle;
        memcpy(a->addr, bda, BD_ADDR_LEN);
        if (keyboard >= 0) a->keyboard = (BOOLEAN)keyboard;
    }
    pthread_mutex_unlock(&cb.mu);
}

/* the security an open asks: none only for a pointing device known to have no keyboard */
UINT8 open_sec_mask(const UINT8* bda, UINT32 cod) {
    pthread_mutex_lock(&cb.mu);
    Added* a = added_by_bda(bda);
    BOOLEAN keyboard = a != nullptr && a->keyboard;
    pthread_mutex_unlock(&cb.mu);
    // A remembered keyboard outranks the device class given in cod.
    if (keyboard) return BTAPP_HH_SEC_DEFAULT;
    // The mask drops the class bits from 13 up: 0x002580 gives 0x0580 and asks for no security,
    // while 0x0025C0 gives 0x05C0 and gets the default.
    return (cod & 0x1FFF) == 0x0580 ? BTAPP_HH_SEC_NONE : BTAPP_HH_SEC_DEFAULT;
}

/* a pool buffer holding the report that the hexadecimal text up to its NUL (or the
 * payload's end) describes; NULL when no byte came out */
BT_HDR* hex_report(const UINT8* p, UINT16 have) {
    // The scan ends at have even if the text has no NUL, and with have at 0 it reads nothing.
    UINT16 text_len = 0;
    while (text_len < have && p[text_len] != 0) text_len++;
    char text[2 * BTAPP_HH_MAX_HEX + 1];
    // n is at most 400, which leaves the last byte of text for the NUL.
    UINT16 n = text_len > 2 * BTAPP_HH_MAX_HEX ? 2 * BTAPP_HH_MAX_HEX : text_len;
    memcpy(text, p, n);
    text[n] = 0;
    // Two digits make a byte and an odd last digit counts as one more: 6 characters ask for 3
    // bytes, 7 for 4. 500 characters would ask for 250 and are cut to 200.
    UINT16 want = (UINT16)((text_len + 1) / 2);
    if (want > BTAPP_HH_MAX_HEX) want = BTAPP_HH_MAX_HEX;
    UINT8 bytes[BTAPP_HH_MAX_HEX];
    int got = scru_ascii_2_hex(text, want, bytes);
    printf("BTAPP_HH: Hex bytes filled, hex value: %d, %d\n", got, want);
    if (got <= 0) return nullptr;
    // Room for the header, 16 free bytes and the report. offset tells the layers below where the
    // report starts, and the free bytes in front let them prepend their own headers without
    // copying.
    BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + BTAPP_HH_BUF_OFFSET + got));
    if (b == nullptr) return nullptr;
    memset(b, 0, sizeof *b);
    b->offset = BTAPP_HH_BUF_OFFSET;
    b->len = (UINT16)got;
    memcpy((UINT8*)(b + 1) + b->offset, bytes, got);
    return b;
}

UINT16 rd16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}

/* the least payload each request needs */
UINT16 min_len(UINT16 id) {
    // These figures cover the fixed offsets the handlers read, so the handlers need no check of
    // their own: open reads a 4-byte class after the 6-byte address, HID_INFO reads up to byte 11.
    // The report text and the descriptor vary in length and are bounded where they are used.
    switch (id) {
        case VMKIF_HH_ENABLE:
        case VMKIF_HH_DISABLE:
            return 0;
        case VMKIF_HH_OPEN:
            return 10;
        case VMKIF_HH_HID_INFO:
            return 12;
        case VMKIF_HH_SET_PROTO:
            return 7;
        case VMKIF_HH_GET_RPT:
            return 10;
        case VMKIF_HH_SET_RPT:
        case VMKIF_HH_SEND_DATA:
            return 10;
        default:
            return 6;
    }
}

}  // namespace

// Walks the HID report descriptor item by item and returns TRUE at the first application
// collection whose usage is the Generic Desktop keyboard. In 05 01 09 06 A1 01 the first pair sets
// page to 1, the second makes the usage 0x00010006, and the third matches. An item that runs past
// len ends the walk with FALSE.
BOOLEAN btapp_hh_dscp_has_keyboard(const UINT8* p, UINT16 len) {
    UINT16 i = 0;
    UINT32 page = 0;
    BOOLEAN kbd_usage = FALSE;
    while (i < len) {
        UINT8 prefix = p[i];
        if (prefix == 0xFE) { /* a long item: its data length follows */
            if (i + 2 >= len) return FALSE;
            // Steps over the prefix, the length byte, the tag byte and the data: with p[i + 1] at
            // 4 the next item is 7 bytes on.
            i = (UINT16)(i + 3 + p[i + 1]);
            continue;
        }
        // The low two bits code the data size, where 3 stands for four bytes.
        UINT8 size = prefix & 0x03;
        if (size == 3) size = 4;
        if ((UINT32)i + 1 + size > len) return FALSE;
        UINT32 v = 0;
        for (UINT8 k = 0; k < size; k++) v |= (UINT32)p[i + 1 + k] << (8 * k);
        // Keeps the item's type, bits 2 and 3, together with its tag; the main-item test further
        // down looks at those type bits.
        UINT8 tag = prefix & 0xFC;
        if (tag == 0x04) page = v; /* usage page */
        if (tag == 0x08) {         /* usage, with its page when it has four bytes */
            // A shorter usage takes the page in force at this point. A later usage overwrites the
            // flag, so the last one before a collection decides.
            UINT32 full = size == 4 ? v : (page << 16) | v;
            kbd_usage = full == 0x00010006;
        }
        if (tag == 0xA0) { /* collection */
            // Value 1 is an application collection. Any other collection just uses up the pending
            // usage, so a nested one does not inherit it.
            if (kbd_usage && v == 0x01) return TRUE;
            kbd_usage = FALSE;
        } else if ((tag & 0x0C) == 0x00 && tag != 0x04 && tag != 0x00) {
            kbd_usage = FALSE; /* other main items end the usage */
        }
        i = (UINT16)(i + 1 + size);
    }
    return FALSE;
}

// Clears the tables and the call-outs' state before registering, because requests can arrive as
// soon as btapp_hh_on_rx_ctrl is registered and must not find devices of an earlier run.
void btapp_hh_init(void) {
    printf("BTAPP_HH: %s\n", __func__);
    pthread_mutex_lock(&cb.mu);
    memset(cb.added, 0, sizeof cb.added);
    memset(cb.addr_of, 0, sizeof cb.addr_of);
    memset(cb.dscp_pending, 0, sizeof cb.dscp_pending);
    cb.vmk_if_handle = -1;
    pthread_mutex_unlock(&cb.mu);
    bta_hh_co_reset();
    VMK_IF_ServerInit();
    int h = -1;
    int r = VMK_IF_RegisterSubSystem(&h, SUB_HH, NULL, btapp_hh_on_rx_ctrl);
    pthread_mutex_lock(&cb.mu);
    cb.vmk_if_handle = h;
    pthread_mutex_unlock(&cb.mu);
    printf("BTAPP_HH: %s: VMK_IF_RegisterSubSystem result = %d, vmk_if_handle = %d\n", __func__, r, h);
}

void btapp_hh_disable(void) {}

// Forgets the device and, if it has a real handle, has BTA remove it. The handle is copied before
// the entry is wiped, and the BTA call is made after the lock is released. An unknown address
// leaves h at -1, and nothing is removed.
void btapp_hh_remove_device(const BD_ADDR bda) {
    printf("BTAPP_HH: %s: bda = %02x:%02x:%02x:%02x:%02x:%02x\n", __func__, bda[0], bda[1], bda[2], bda[3],
           bda[4], bda[5]);
    pthread_mutex_lock(&cb.mu);
    Added* a = added_by_bda(bda);
    int h = -1;
    if (a != nullptr) {
        h = a->dev_handle;
        memset(a, 0, sizeof *a);
    }
    pthread_mutex_unlock(&cb.mu);
    if (h >= 0 && h != BTA_HH_INVALID_HANDLE) BTA_HhRemoveDev((UINT8)h);
}

void btapp_hh_on_rx_ctrl(int h, UINT16 msg_id, UINT8* p) {
    /* the server's own local events carry a record of theirs, not a frame */
    if (msg_id < VMKIF_HH_ENABLE || msg_id > VMKIF_HH_SEND_DATA || p == nullptr) {
        // Ids in the server's own range are dropped silently; those outside it are logged as
        // unknown.
        if (msg_id > VMKIF_HH_SEND_DATA || msg_id < VMKIF_REGISTER_SUBSYS_REQ ||
            msg_id > VMKIF_DTUN_SIGNAL_EVT)
            fprintf(stderr, "BTAPP_HH: %s: Unknown command %d\n", __func__, msg_id);
        return;
    }
    /* the frame's length sits in its header, four bytes before the payload */
    UINT16 frame_len = (UINT16)(p[-4] | (p[-3] << 8));
    // The length counts two bytes ahead of the payload: 12 leaves 10, just enough for
    // VMKIF_HH_OPEN. A value below 2 becomes 0, which the length check then judges.
    btapp_hh_on_rx_ctrl_len(h, msg_id, p, frame_len >= 2 ? (UINT16)(frame_len - 2) : 0);
}

// Does the work once the payload length is known. A request must have a known id and its least
// length; those in the second switch also need a connected device.
void btapp_hh_on_rx_ctrl_len(int h, UINT16 id, const UINT8* p, UINT16 len) {
    pthread_mutex_lock(&cb.mu);
    // A frame can come with another handle than the one stored; later events go to the latest one.
    if (h != cb.vmk_if_handle) {
        printf("BTAPP_HH: %s: vmk_if_handle %d replaced by %d\n", __func__, cb.vmk_if_handle, h);
        cb.vmk_if_handle = h;
    }
    pthread_mutex_unlock(&cb.mu);
    if (id < VMKIF_HH_ENABLE || id > VMKIF_HH_SEND_DATA) {
        fprintf(stderr, "BTAPP_HH: %s: Unknown command %d\n", __func__, id);
        return;
    }
    if (len < min_len(id)) {
        fprintf(stderr, "BTAPP_HH: %s: command %d too short: %d bytes\n", __func__, id, len);
        return;
    }
    BD_ADDR bda = {0};
    // Enable and disable may come without a payload, and the address then stays zero.
    if (len >= BD_ADDR_LEN) memcpy(bda, p, BD_ADDR_LEN);
    char s[18];
    bda_str(bda, s);
    tBTAPP_HH_DEV d;
    memset(&d, 0, sizeof d);
    // Only ids above VMKIF_HH_DISABLE name a device. The lookup fills the local record d, whose
    // dev_handle the BTA calls below use.
    BOOLEAN connected = id > VMKIF_HH_DISABLE && bta_hh_co_find_bda(bda, &d);
    switch (id) {
        case VMKIF_HH_ENABLE:
            printf("BTAPP_HH: VMKIF_HH_ENABLE\n");
            BTA_HhEnable(BTAPP_HH_SEC_NONE, btapp_hh_cback);
            return;
        case VMKIF_HH_DISABLE:
            printf("BTAPP_HH: VMKIF_HH_DISABLE\n");
            BTA_HhDisable();
            return;
        case VMKIF_HH_OPEN: {
            UINT32 cod = (UINT32)p[6] | ((UINT32)p[7] << 8) | ((UINT32)p[8] << 16) | ((UINT32)p[9] << 24);
            printf("BTAPP_HH: VMKIF_HH_OPEN: bda = %s, cod = 0x%06X\n", bda_str(bda, s), cod);
            // With BTAPP_HH_MAX_DEV devices connected the request never reaches BTA. The framework
            // gets an open event with an error status instead, so it is not left waiting.
            if (bta_hh_co_connected_num() > BTAPP_HH_MAX_DEV - 1) {
                fprintf(stderr, "BTAPP_HH: Oops: Exceeded the maximum supported HID device number...\n");
                send_evt(VMKIF_HH_OPEN_EVT, bda, BTAPP_HH_ST_NO_ROOM);
                return;
            }
            BTA_HhOpen(bda, BTA_HH_PROTO_RPT_MODE, open_sec_mask(bda, cod));
            return;
        }
        case VMKIF_HH_CLOSE:
        case VMKIF_HH_VUP:
            printf("BTAPP_HH: %s: bda = %s\n", id == VMKIF_HH_CLOSE ? "VMKIF_HH_CLOSE" : "VMKIF_HH_VUP",
                   bda_str(bda, s));
            // Close and unplug are both answered with a close event when the device is not
            // connected.
            if (!connected) {
                fprintf(stderr, "BTAPP_HH: Oops: Device [%02X:%02X:%02X:%02X:%02X:%02X] not opened.\n",
                        bda[0], bda[1], bda[2], bda[3], bda[4], bda[5]);
                send_evt(VMKIF_HH_CLOSE_EVT, bda, BTAPP_HH_ST_NOT_OPENED);
            } else if (id == VMKIF_HH_CLOSE) {
                BTA_HhClose(d.dev_handle);
            } else {
                BTA_HhSendCtrl(d.dev_handle, BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG);
            }
            return;
        case VMKIF_HH_HID_INFO: {
            UINT16 attr = rd16(p + 6), dl = rd16(p + 10);
            printf(
                "BTAPP_HH: VMKIF_HH_HID_INFO: bda = %s, attr_mask = 0x%04X, sub_class = 0x%02X, app_id = %d, "
                "dscp_len = %d\n",
                bda_str(bda, s), attr, p[8], p[9], dl);
            // min_len has made len at least 12, so the subtraction cannot go negative. With 80
            // bytes sent, a descriptor length of 68 passes and 69 is refused.
            if (dl > len - 12) {
                fprintf(stderr,
                        "BTAPP_HH: VMKIF_HH_HID_INFO: descriptor length %d beyond the %d bytes sent\n", dl,
                        len - 12);
                return;
            }
            // Must come before BTA_HhAddDev. The add event can arrive on the other thread at once,
            // and storing the invalid handle after it would overwrite the real one.
            remember_added(BTA_HH_INVALID_HANDLE, bda, btapp_hh_dscp_has_keyboard(p + 12, dl));
            BTA_HhAddDev(bda, attr, p[8], p[9], dl, p + 12);
            return;
        }
        default:
            break;
    }
    // The requests below need a dev_handle, which d holds only for a connected device. For others
    // the request is logged and dropped, with no event sent back.
    if (!connected) {
        printf("BTAPP_HH: command %d for %s: not connected\n", id, bda_str(bda, s));
        return;
    }
    switch (id) {
        case VMKIF_HH_GET_PROTO:
            printf("BTAPP_HH: VMKIF_HH_GET_PROTO: bda = %s\n", s);
            BTA_HhGetProtoMode(d.dev_handle);
            break;
        case VMKIF_HH_SET_PROTO:
            printf("BTAPP_HH: VMKIF_HH_SET_PROTO: bda = %s, mode = %d\n", s, p[6]);
            if (p[6] < 2) BTA_HhSetProtoMode(d.dev_handle, p[6]);
            break;
        case VMKIF_HH_GET_RPT:
            printf("BTAPP_HH: VMKIF_HH_GET_RPT: bda = %s, type = %d, id = %d, size = %d\n", s, p[6], p[7],
                   rd16(p + 8));
            if (p[6] >= BTA_HH_RPTT_INPUT && p[6] <= BTA_HH_RPTT_FEATURE)
                BTA_HhGetReport(d.dev_handle, p[6], p[7], rd16(p + 8));
            break;
        case VMKIF_HH_SET_RPT:
        case VMKIF_HH_SEND_DATA: {
            BOOLEAN set = id == VMKIF_HH_SET_RPT;
            printf("BTAPP_HH: %s: bda = %s, type = %d\n", set ? "VMKIF_HH_SET_RPT" : "VMKIF_HH_SEND_DATA", s,
                   p[6]);
            // The type is checked before hex_report takes a pool buffer, so leaving here has
            // nothing to free. Data sent without a report request is not held to these types.
            if (set && (p[6] < BTA_HH_RPTT_INPUT || p[6] > BTA_HH_RPTT_FEATURE)) break;
            BT_HDR* b = hex_report(p + 10, (UINT16)(len - 10));
            if (b == nullptr) break;
            if (set) {
                BTA_HhSetReport(d.dev_handle, p[6], b);
            } else {
                // b is not freed here but handed to the BTA call, so its fields are logged before
                // that.
                printf("BTAPP_HH: %s: Data = %.*s, Length = %d, Offset = %d\n", __func__, (int)(len - 10),
                       (const char*)p + 10, b->len, b->offset);
                BTA_HhSendData(d.dev_handle, b);
            }
            break;
        }
    }
}

// Turns BTA's events into framework records and starts the next step of bringing a device up.
// Results of protocol and report requests, of reading the idle rate and of removing a device are
// only logged.
void btapp_hh_cback(tBTA_HH_EVT event, tBTA_HH* p_data) {
    char s[18];
    tBTAPP_HH_DEV d;
    memset(&d, 0, sizeof d);
    switch (event) {
        case BTA_HH_ENABLE_EVT:
        case BTA_HH_DISABLE_EVT:
            printf("BTAPP_HH: %s: status = %d\n",
                   event == BTA_HH_ENABLE_EVT ? "BTA_HH_ENABLE_EVT" : "BTA_HH_DISABLE_EVT", p_data->status);
            send_evt(event == BTA_HH_ENABLE_EVT ? VMKIF_HH_ENABLE_EVT : VMKIF_HH_DISABLE_EVT, nullptr,
                     p_data->status);
            break;
        case BTA_HH_OPEN_EVT: {
            tBTA_HH_CONN& c = p_data->conn;
            printf("BTAPP_HH: BTA_HH_OPEN_EVT: status = %d, handle = %d, bda = %s\n", c.status, c.handle,
                   bda_str(c.bda, s));
            if (c.status != BTA_HH_OK) {
                send_evt(VMKIF_HH_OPEN_EVT, c.bda, c.status);
                break;
            }
            // An entry for this handle has to exist by now. Without one the device cannot be
            // served, so the connection is closed again and the framework is told there was no
            // room.
            if (!bta_hh_co_find_dev(c.handle, &d)) {
                fprintf(stderr, "BTAPP_HH: Oops: Can not find device with handle %d\n", c.handle);
                BTA_HhClose(c.handle);
                send_evt(VMKIF_HH_OPEN_EVT, c.bda, BTAPP_HH_ST_NO_ROOM);
                break;
            }
            bta_hh_co_set_addr(c.handle, c.bda);
            // Kept apart from the call-outs' table because the close event needs the address after
            // that entry is gone.
            if (c.handle < BTAPP_HH_CORE_HANDLES) {
                pthread_mutex_lock(&cb.mu);
                memcpy(cb.addr_of[c.handle], c.bda, BD_ADDR_LEN);
                pthread_mutex_unlock(&cb.mu);
            }
            // A negative fd means there is no bridge to feed, and the chain stops here with an
            // error status. Otherwise setting the idle rate leads to BTA_HH_SET_IDLE_EVT, which
            // asks for the descriptor.
            if (d.fd >= 0) {
                BTA_HhSetIdle(c.handle, 0);
                send_evt(VMKIF_HH_OPEN_EVT, c.bda, BTA_HH_OK);
            } else {
                send_evt(VMKIF_HH_OPEN_EVT, c.bda, BTAPP_HH_ST_NO_BRIDGE);
            }
            break;
        }
        case BTA_HH_SET_IDLE_EVT:
            printf("BTAPP_HH: BTA_HH_SET_IDLE_EVT: status = %d, handle = %d\n", p_data->dev_status.status,
                   p_data->dev_status.handle);
            if (p_data->dev_status.handle < BTAPP_HH_CORE_HANDLES) {
                pthread_mutex_lock(&cb.mu);
                // Marked before the request goes out, so the answer finds this handle waiting. The
                // status is only logged: the descriptor is fetched even if the idle rate was not
                // accepted.
                cb.dscp_pending[p_data->dev_status.handle] = ++cb.dscp_seq;
                pthread_mutex_unlock(&cb.mu);
                BTA_HhGetDscpInfo(p_data->dev_status.handle);
            }
            break;
        case BTA_HH_GET_DSCP_EVT: {
            /* the one device waiting for its descriptor, in the order they asked */
            int h = -1;
            pthread_mutex_lock(&cb.mu);
            // Answers are matched by order number, which relies on their coming in the order of
            // the requests. With 0, 5 and 3 pending at handles 0, 1 and 2 and none elsewhere,
            // handle 2 is taken first and its mark cleared.
            for (int i = 0; i < BTAPP_HH_CORE_HANDLES; i++)
                if (cb.dscp_pending[i] != 0 && (h < 0 || cb.dscp_pending[i] < cb.dscp_pending[h])) h = i;
            if (h >= 0) cb.dscp_pending[h] = 0;
            pthread_mutex_unlock(&cb.mu);
            if (h < 0 || !bta_hh_co_find_dev((UINT8)h, &d)) {
                printf("BTAPP_HH: BTA_HH_GET_DSCP_EVT: No HID device is currently connected\n");
                break;
            }
            tBTA_HH_DEV_DSCP_INFO& di = p_data->dscp_info;
            printf("BTAPP_HH: BTA_HH_GET_DSCP_EVT: handle = %d, len = %d\n", h, di.descriptor_len);
            bta_hh_co_send_dscp((UINT8)h, di.descriptor_len, di.descriptor);
            // Looked up again so that d reflects the entry as it stands after the descriptor was
            // passed on. Without an open bridge the device is not added, and its info record goes
            // out with a descriptor length of 0.
            if (bta_hh_co_find_dev((UINT8)h, &d) && d.fd >= 0) {
                remember_added((UINT8)h, d.addr,
                               btapp_hh_dscp_has_keyboard(di.descriptor, di.descriptor_len));
                BTA_HhAddDev(d.addr, d.attr_mask, d.sub_class, d.app_id, di.descriptor_len, di.descriptor);
                send_info(d, di.descriptor_len, di.descriptor);
            } else {
                send_info(d, 0, nullptr);
            }
            break;
        }
        case BTA_HH_ADD_DEV_EVT:
            printf("BTAPP_HH: BTA_HH_ADD_DEV_EVT: status = %d, handle = %d, bda = %s\n",
                   p_data->dev_info.status, p_data->dev_info.handle, bda_str(p_data->dev_info.bda, s));
            // The -1 keeps the keyboard flag stored when the descriptor was parsed; this event
            // only supplies the handle.
            if (p_data->dev_info.status == BTA_HH_OK)
                remember_added(p_data->dev_info.handle, p_data->dev_info.bda, -1);
            break;
        case BTA_HH_CLOSE_EVT:
        case BTA_HH_VC_UNPLUG_EVT: {
            BOOLEAN close = event == BTA_HH_CLOSE_EVT;
            UINT8 h = p_data->dev_status.handle;
            printf("BTAPP_HH: %s: status = %d, handle = %d\n",
                   close ? "BTA_HH_CLOSE_EVT" : "BTA_HH_VC_UNPLUG_EVT", p_data->dev_status.status, h);
            /* the call-out freed the device's entry and its count before this report */
            BD_ADDR a = {0};
            BOOLEAN known = FALSE;
            pthread_mutex_lock(&cb.mu);
            static const BD_ADDR zero = {0};
            // The address is taken and cleared in one locked step, so a second report for the same
            // handle, such as a close after an unplug, finds nothing and sends no event. Clearing
            // the pending mark keeps a departed device from being matched with another one's
            // descriptor.
            if (h < BTAPP_HH_CORE_HANDLES && memcmp(cb.addr_of[h], zero, BD_ADDR_LEN) != 0) {
                memcpy(a, cb.addr_of[h], BD_ADDR_LEN);
                memset(cb.addr_of[h], 0, BD_ADDR_LEN);
                cb.dscp_pending[h] = 0;
                known = TRUE;
            }
            pthread_mutex_unlock(&cb.mu);
            if (!known) {
                fprintf(stderr, "BTAPP_HH: Oops: Can not find device with handle %d\n", h);
                break;
            }
            if (bta_hh_co_connected_num() == 0)
                printf("BTAPP_HH: %s: connected_dev_num = 0\n",
                       close ? "BTA_HH_CLOSE_EVT" : "BTA_HH_VC_UNPLUG_EVT");
            // Sent after unlocking, since send_evt takes cb.mu itself to read the handle.
            send_evt(close ? VMKIF_HH_CLOSE_EVT : VMKIF_HH_VUP_EVT, a, p_data->dev_status.status);
            break;
        }
        case BTA_HH_GET_PROTO_EVT: {
            UINT8 m = p_data->hs_data.rsp_data.proto_mode;
            printf("BTAPP_HH: BTA_HH_GET_PROTO_EVT: status = %d, handle = %d, mode = %s\n",
                   p_data->hs_data.status, p_data->hs_data.handle,
                   m == BTA_HH_PROTO_RPT_MODE    ? "Report Mode"
                   : m == BTA_HH_PROTO_BOOT_MODE ? "Boot Mode"
                                                 : "Unsupported");
            break;
        }
        case BTA_HH_GET_RPT_EVT:
        case BTA_HH_SET_RPT_EVT:
        case BTA_HH_SET_PROTO_EVT:
        case BTA_HH_GET_IDLE_EVT:
        case BTA_HH_API_ERR_EVT:
            printf("BTAPP_HH: BTA_HH_%s: status = %d, handle = %d\n",
                   event == BTA_HH_GET_RPT_EVT     ? "GET_RPT_EVT"
                   : event == BTA_HH_SET_RPT_EVT   ? "SET_RPT_EVT"
                   : event == BTA_HH_SET_PROTO_EVT ? "SET_PROTO_EVT"
                   : event == BTA_HH_GET_IDLE_EVT  ? "GET_IDLE_EVT"
                                                   : "API_ERR_EVT",
                   p_data->hs_data.status, p_data->hs_data.handle);
            break;
        case BTA_HH_RMV_DEV_EVT:
            printf("BTAPP_HH: BTA_HH_RMV_DEV_EVT: status = %d, handle = %d\n", p_data->dev_info.status,
                   p_data->dev_info.handle);
            break;
        default:
            fprintf(stderr, "BTAPP_HH: %s: Unknown event\n", __func__);
            break;
    }
}
