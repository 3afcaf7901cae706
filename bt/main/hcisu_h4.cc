/* H4 framing: the packet-type byte in front of each HCI packet, ACL fragmentation to the
 * controller's buffer size on send, and a byte-driven receiver that resynchronises on
 * unknown type bytes and skips packets it cannot hold. */
#include <string.h>

#include "bt_trace.h"
#include "btu.h"
#include "disp_gates.h"
#include "hcidefs.h"
#include "hcisu.h"
#include "l2c_hooks.h"
#include "userial.h"

#define H4_TYPE_COMMAND 1
#define H4_TYPE_ACL_DATA 2
#define H4_TYPE_SCO_DATA 3
#define H4_TYPE_EVENT 4
#define H4_TYPE_LM_DIAG 7
#define H4_LM_DIAG_SIZE 63

// H4_RX_TYPE must stay 0, since hcisu_h4_init sets the state by clearing the whole block.
enum { H4_RX_TYPE = 0, H4_RX_HDR = 1, H4_RX_HDR_NOBUF = 2, H4_RX_PAYLOAD = 3, H4_RX_SKIP = 4 };

typedef struct {
    // The packet being received, owned here until it is handed on; NULL between packets.
    BT_HDR* p_rcv_msg;
    // Bytes still due in the current phase: header, payload or skipped payload.
    UINT16 rcv_len;
    UINT16 rcv_evt;
    UINT8 rcv_msg_type;
    // The header byte before the current one. For ACL it ends up as the low byte of the length.
    UINT8 prev_byte;
    UINT8 rcv_state;
    UINT8 port;
    UINT8 init_state;
    UINT8 rcv_task;
    UINT8 sig_task;
    UINT32 cfg_flags;
} tHCISU_H4_CB;

static tHCISU_H4_CB hcisu_h4_cb;

// Both tables are indexed by the H4 type byte. The receiver uses entries 2 to 4, so a new received
// type needs an entry in each, and in the pool table too.
static const UINT16 hcisu_msg_evt_table[] = {0, 0x1300, BTU_MSG_ACL_DATA, BTU_MSG_SCO_DATA, BTU_MSG_HCI_EVT};
// HCI header length per type, without the type byte: 4 for ACL, 3 for SCO, 2 for events.
static const UINT8 hcisu_preamble_table[] = {0, 3, 4, 3, 2};

#define H4_TRACE(...)                                              \
    do {                                                           \
        if (btu_cb.trace_level != 0) LogMsg(0x70000, __VA_ARGS__); \
    } while (0)

/* Drops a packet half received when the link went away: its rest will never come. */
static void hcisu_h4_rx_reset(void) {
    if (hcisu_h4_cb.p_rcv_msg != NULL) GKI_freebuf(hcisu_h4_cb.p_rcv_msg);
    hcisu_h4_cb.p_rcv_msg = NULL;
    hcisu_h4_cb.rcv_state = H4_RX_TYPE;
    hcisu_h4_cb.rcv_len = 0;
}

/* The stack task hears that the controller is gone or back (BTU_MSG_HCI_LINK). */
static void hcisu_h4_post_link(UINT8 up) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) {
        H4_TRACE("HCIS: no buffer to report the controller link %s", up ? "up" : "down");
        return;
    }
    // The low byte, left 0 here, is the controller id; the AMP transport adds its own to the same
    // event.
    p->event = BTU_MSG_HCI_LINK;
    p->len = 0;
    p->offset = 0;
    p->layer_specific = up;
    GKI_send_msg(hcisu_h4_cb.rcv_task, TASK_MBOX_0, p);
}

static void hcisu_h4_serial_cback(UINT8 port, UINT8 evt) {
    if (evt == USERIAL_RX_READY_EVT) {
        // No bytes are read here. The event wakes sig_task, whose hcisu_h4_handle_event does the
        // framing.
        GKI_send_event(hcisu_h4_cb.sig_task, hcisu_h4_cb.rcv_evt);
    } else if (evt == USERIAL_LINK_DOWN_EVT) {
        // The receiver must be back at a type byte before traffic resumes, or the first bytes of
        // the new link would be taken as the rest of the old packet.
        hcisu_h4_rx_reset();
        hcisu_h4_post_link(0);
    } else if (evt == USERIAL_LINK_UP_EVT) {
        hcisu_h4_post_link(1);
    }
}

static void hcisu_h4_init(UINT8 rcv_task, UINT8 sig_task, UINT16 rcv_evt) {
    // Clears p_rcv_msg without freeing it, so a packet half received must be released beforehand.
    memset(&hcisu_h4_cb, 0, sizeof hcisu_h4_cb);
    hcisu_h4_cb.rcv_task = rcv_task;
    hcisu_h4_cb.sig_task = sig_task;
    hcisu_h4_cb.rcv_evt = rcv_evt;
}

static UINT8 hcisu_h4_open(const void* p) {
    const tHCISU_H4_CFG* cfg = (const tHCISU_H4_CFG*)p;
    // Port and flags are stored before the UART is opened, because the callback registered below
    // leads to reads that use them.
    hcisu_h4_cb.port = cfg->port;
    hcisu_h4_cb.cfg_flags = cfg->flags;
    hcisu_h4_cb.init_state = 2;
    tUSERIAL_OPEN_CFG o = {cfg->fmt, cfg->baud, (UINT8)(cfg->flags & HCISU_H4_CFG_FLOW), 0};
    USERIAL_Open(cfg->port, &o, hcisu_h4_serial_cback);
    return 1;
}

static void hcisu_h4_close(void) {}

/* Returns TRUE when the whole packet went out; only then does the capture record it. */
static BOOLEAN h4_write(BT_HDR* p, UINT8 type, UINT16 n) {
    /* the type byte goes just in front of the payload, so that both leave in one write */
    UINT8* start = (UINT8*)(p + 1) + p->offset - 1;
    *start = type;
    // The byte in front of the payload is overwritten, so p->offset must be at least 1 to keep the
    // type byte out of the BT_HDR.
    UINT16 w = USERIAL_Write(hcisu_h4_cb.port, start, (UINT16)(n + 1));
    if (w != (UINT16)(n + 1)) {
        // The opcode is for the trace: a command starting 0x03, 0x0C gives 0x0C03. Other types,
        // and commands too short to hold one, show 0.
        UINT16 op = type == H4_TYPE_COMMAND && n >= 2 ? (UINT16)(start[1] | (start[2] << 8)) : 0;
        /* logged at every trace level but 0: a lost packet is never silent */
        H4_TRACE("HCIS: write failed, packet type %d opcode 0x%04x: %d of %d bytes sent", type, op, w, n + 1);
        return FALSE;
    }
    DispHciWritten(type, start + 1, n);
    return TRUE;
}

static UINT8 hcisu_h4_send(BT_HDR* p) {
    // The controller may be asleep, so it is woken before the first byte is written.
    HCILP_WakeupBTDevice();
    UINT8 type;
    switch (p->event & 0xFF00) {
        case HCISU_MSG_HCI_CMD:
            type = H4_TYPE_COMMAND;
            break;
        case HCISU_MSG_ACL_DATA:
            type = H4_TYPE_ACL_DATA;
            break;
        case HCISU_MSG_SCO_DATA:
            type = H4_TYPE_SCO_DATA;
            break;
        case HCISU_MSG_LM_DIAG:
            type = H4_TYPE_LM_DIAG;
            break;
        default:
            type = 0;
            break;
    }
    // In discard mode the packet is consumed without reaching the UART, and the caller sees the
    // same result as for a send.
    if (hcisu_h4_cb.cfg_flags & HCISU_H4_CFG_DISCARD) {
        GKI_freebuf(p);
        return 1;
    }
    if (type == H4_TYPE_ACL_DATA) {
        UINT16 P = btu_cb.hcit_acl_pkt_size;
        // P counts the 4-byte ACL header, so D is the data that fits in one fragment.
        UINT16 D = (UINT16)(P - HCI_ACL_PREAMBLE_SIZE);
        // With P at 4 or below, D would be 0 or wrap around and the loop could not advance, so
        // such a packet is written in one piece.
        if (P > HCI_ACL_PREAMBLE_SIZE && p->len > P) {
            UINT8* q = (UINT8*)(p + 1) + p->offset;
            // Keeps the 12-bit handle and drops the flags; the later fragments carry boundary flag
            // 1, continuation. A first header of 0x2011 gives 0x1011 for the rest.
            UINT16 handle = (UINT16)((q[0] | (q[1] << 8)) & 0x0FFF);
            UINT16 cont = (UINT16)(handle | (0x1 << 12));
            // The first fragment goes out with the header it came with; the loop writes those of
            // the later ones. With P = 1000 and a length of 2500, it writes 1000 bytes twice, and
            // the write after the loop sends the last 508, carrying 996, 996 and 504 bytes of
            // data.
            while (p->len > P) {
                h4_write(p, H4_TYPE_ACL_DATA, P);
                // Advancing by D rather than P leaves the next header's 4 bytes on top of data
                // already sent, so no copy is needed. This is why the write must come first.
                p->offset = (UINT16)(p->offset + D);
                p->len = (UINT16)(p->len - D);
                q = (UINT8*)(p + 1) + p->offset;
                UINT16 l = p->len > P ? D : (UINT16)(p->len - 4);
                q[0] = (UINT8)cont;
                q[1] = (UINT8)(cont >> 8);
                q[2] = (UINT8)l;
                q[3] = (UINT8)(l >> 8);
                // A nonzero layer_specific limits how many fragments may go out now. When it runs
                // out, the buffer returns to the stack task with the rest of the data and its next
                // header in place, and must not be freed here. Zero means no limit.
                if (p->layer_specific != 0 && --p->layer_specific == 0) {
                    p->event = BTU_MSG_L2C_SEG_XMITTED;
                    GKI_send_msg(hcisu_h4_cb.rcv_task, TASK_MBOX_0, p);
                    HCILP_IsTxDoneCplted(1);
                    return 1;
                }
            }
        }
    }
    h4_write(p, type, p->len);
    GKI_freebuf(p);
    HCILP_IsTxDoneCplted(1);
    return 1;
}

static void h4_dispatch(BT_HDR* p, UINT8 type) {
    if (type == H4_TYPE_ACL_DATA) {
        DispHciAclData(p, 1);
        DispL2CCmd(p, 1);
    } else if (type == H4_TYPE_EVENT) {
        DispHciEvt(p);
    } else if (type == H4_TYPE_SCO_DATA) {
        DispHciScoData(p, 1);
    }
    // The message belongs to the receiving task from here on, so the traces above have to come
    // first.
    GKI_send_msg(hcisu_h4_cb.rcv_task, TASK_MBOX_0, p);
}

/* Feeds received bytes to the state machine; returns the bytes consumed. */
UINT32 hcisu_h4_receive_bytes(void) {
    tHCISU_H4_CB* cb = &hcisu_h4_cb;
    UINT32 total = 0;
    UINT8 byte;
    while (USERIAL_Read(cb->port, &byte, 1) == 1) {
        total++;
        switch (cb->rcv_state) {
            case H4_RX_TYPE:
                // Other values are dropped one at a time and the state stays the same, so each
                // following byte is tried as a type until one fits.
                if (byte == H4_TYPE_EVENT || byte == H4_TYPE_ACL_DATA || byte == H4_TYPE_SCO_DATA) {
                    static const UINT8 pool_of[] = {0, 0, GKI_POOL_ID_3, GKI_POOL_ID_6, GKI_POOL_ID_2};
                    cb->rcv_msg_type = byte;
                    cb->rcv_len = hcisu_preamble_table[byte];
                    cb->p_rcv_msg = (BT_HDR*)GKI_getpoolbuf(pool_of[byte]);
                    if (cb->p_rcv_msg != NULL) {
                        cb->p_rcv_msg->event = hcisu_msg_evt_table[byte];
                        cb->p_rcv_msg->offset = 0;
                        cb->p_rcv_msg->len = 0;
                        cb->p_rcv_msg->layer_specific = 0;
                        cb->rcv_state = H4_RX_HDR;
                    } else {
                        H4_TRACE("HCIS: Unable to allocate buffer for incoming HCI message.");
                        // The header is still counted through without a buffer, because it holds
                        // the payload length to skip.
                        cb->rcv_state = H4_RX_HDR_NOBUF;
                    }
                } else if (byte == H4_TYPE_LM_DIAG &&
                           (cb->p_rcv_msg = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + H4_LM_DIAG_SIZE)) != NULL) {
                    cb->rcv_msg_type = byte;
                    cb->p_rcv_msg->event = 0;
                    cb->p_rcv_msg->len = 0;
                    cb->p_rcv_msg->offset = 0;
                    // This type has no length field: a fixed 63 bytes follow the type byte.
                    cb->rcv_len = H4_LM_DIAG_SIZE;
                    cb->rcv_state = H4_RX_PAYLOAD;
                } else {
                    H4_TRACE("[hcis] Unknown HCI message type drop this byte 0x%x", byte);
                }
                break;

            case H4_RX_HDR:
            case H4_RX_HDR_NOBUF: {
                BOOLEAN with_buf = cb->rcv_state == H4_RX_HDR;
                if (with_buf) {
                    BT_HDR* m = cb->p_rcv_msg;
                    ((UINT8*)(m + 1))[m->len++] = byte;
                }
                if (--cb->rcv_len != 0) {
                    cb->prev_byte = byte;
                    break;
                }
                // The last header byte completes the length. For ACL it is the high byte: 0x05
                // then 0x01 gives 256 + 5 = 261. Events and SCO have one length byte.
                UINT16 plen =
                    cb->rcv_msg_type == H4_TYPE_ACL_DATA ? (UINT16)(byte * 256 + cb->prev_byte) : byte;
                if (!with_buf) {
                    cb->rcv_len = plen;
                    // H4_RX_SKIP decrements before it tests, so entering it with 0 would wrap to
                    // 65535 and swallow the packets that follow.
                    cb->rcv_state = plen ? H4_RX_SKIP : H4_RX_TYPE;
                    break;
                }
                if (cb->rcv_msg_type == H4_TYPE_ACL_DATA) {
                    // L2CAP may hand back another buffer to fill, so the returned pointer replaces
                    // the old one. NULL means there is nowhere to put the payload, which is then
                    // skipped to stay in step.
                    cb->p_rcv_msg = l2cap_link_chk_pkt_start(cb->p_rcv_msg);
                    if (cb->p_rcv_msg == NULL) {
                        cb->rcv_len = plen;
                        cb->rcv_state = plen ? H4_RX_SKIP : H4_RX_TYPE;
                        break;
                    }
                }
                UINT8 hdr = hcisu_preamble_table[cb->rcv_msg_type];
                // The second test counts what the buffer already holds, which can be more than
                // this header if L2CAP exchanged it. The sums are 32-bit because plen can reach
                // 65535 for ACL.
                if ((UINT32)GKI_get_buf_size(cb->p_rcv_msg) < (UINT32)hdr + plen + sizeof(BT_HDR) ||
                    (UINT32)cb->p_rcv_msg->offset + cb->p_rcv_msg->len + plen + sizeof(BT_HDR) >
                        GKI_get_buf_size(cb->p_rcv_msg)) {
                    GKI_freebuf(cb->p_rcv_msg);
                    cb->p_rcv_msg = NULL;
                    H4_TRACE("HCIS: Invalid length for incoming HCI message.");
                    cb->rcv_len = plen;
                    cb->rcv_state = plen ? H4_RX_SKIP : H4_RX_TYPE;
                    break;
                }
                // An empty payload brings no further byte to drive H4_RX_PAYLOAD, so the packet is
                // handed on now.
                if (plen == 0) {
                    BT_HDR* m = cb->p_rcv_msg;
                    cb->p_rcv_msg = NULL;
                    cb->rcv_state = H4_RX_TYPE;
                    h4_dispatch(m, cb->rcv_msg_type);
                } else {
                    cb->rcv_len = plen;
                    cb->rcv_state = H4_RX_PAYLOAD;
                }
                break;
            }

            case H4_RX_PAYLOAD: {
                BT_HDR* m = cb->p_rcv_msg;
                UINT8* data = (UINT8*)(m + 1) + m->offset;
                data[m->len++] = byte;
                cb->rcv_len--;
                if (cb->rcv_len > 0) {
                    // The first payload byte came through the loop; the rest is read in bulk. A
                    // short read leaves rcv_len above 0, and the next call carries on in this
                    // state.
                    UINT16 got = USERIAL_Read(cb->port, data + m->len, cb->rcv_len);
                    m->len = (UINT16)(m->len + got);
                    cb->rcv_len = (UINT16)(cb->rcv_len - got);
                    total += got;
                }
                if (cb->rcv_len != 0) break;
                // Cleared before the buffer is handed on, so that a later reset cannot free a
                // message that another task owns.
                cb->p_rcv_msg = NULL;
                cb->rcv_state = H4_RX_TYPE;
                if (cb->rcv_msg_type == H4_TYPE_LM_DIAG) {
                    DispLMDiagEvent(m);
                    GKI_freebuf(m);
                } else if (cb->rcv_msg_type == H4_TYPE_ACL_DATA) {
                    // When L2CAP answers that the packet is not complete, the buffer is neither
                    // posted nor freed here.
                    if (l2cap_link_chk_pkt_end()) h4_dispatch(m, cb->rcv_msg_type);
                } else {
                    h4_dispatch(m, cb->rcv_msg_type);
                }
                break;
            }

            case H4_RX_SKIP:
                if (--cb->rcv_len == 0) cb->rcv_state = H4_RX_TYPE;
                break;
        }
    }
    return total;
}

static UINT32 hcisu_h4_handle_event(UINT16 events) {
    /* bytes that came before a loss are still framed; then a lost link is closed, and a
     * closed one reopened when its back-off has passed (the wait returned for that) */
    if (hcisu_h4_cb.cfg_flags & HCISU_H4_CFG_DISCARD) {
        UINT8 junk[256];
        // Input is read and thrown away until the UART is empty, without passing through the state
        // machine.
        while (USERIAL_Read(hcisu_h4_cb.port, junk, sizeof junk) > 0) {
        }
    } else {
        hcisu_h4_receive_bytes();
    }
    return USERIAL_CheckLink(hcisu_h4_cb.port);
}

static void hcisu_h4_recfg(UINT16 kind, UINT8* p_cfg, tHCISU_CBACK* p_cback) {
    if (kind == HCISU_RECFG_LP) {
        // Byte 1 of the configuration switches low power off when it is 0. Otherwise byte 0 is
        // overwritten with the port, so the caller's buffer must be writable.
        if (p_cfg != NULL && p_cfg[1] == 0) {
            HCILP_Disable(p_cback);
        } else if (p_cfg != NULL) {
            p_cfg[0] = hcisu_h4_cb.port;
            HCILP_Enable(p_cfg, p_cback);
        } else {
            HCILP_Enable(NULL, p_cback);
        }
    } else if (kind == HCISU_RECFG_BAUD && p_cfg != NULL) {
        UINT32 clock;
        // The clock lies in bytes 4 to 7 in host byte order, and is copied because p_cfg need not
        // be aligned. If the update is refused, the callback hears 0 from here.
        memcpy(&clock, p_cfg + 4, 4);
        if (!HCIUTIL_UpdateBaudRate(p_cfg[0], clock, p_cback) && p_cback) p_cback(0);
    } else if (p_cback) {
        p_cback(0);
    }
}

// Sends one raw byte, with no type byte in front and no entry in the capture.
void hcisu_write_byte(UINT8 b) {
    USERIAL_Write(hcisu_h4_cb.port, &b, 1);
}

/* The receiver's state, for tests and fuzzing: as after init and open, without a UART. */
void hcisu_h4_reset_for_test(UINT8 rcv_task) {
    // hcisu_h4_init clears the pointer, so a packet left over from the previous run is freed
    // first.
    if (hcisu_h4_cb.p_rcv_msg != NULL) GKI_freebuf(hcisu_h4_cb.p_rcv_msg);
    hcisu_h4_init(rcv_task, HCI_TASK, HCISU_EVT_RX);
    hcisu_h4_cb.init_state = 2;
}

// Init has to run before open, since it clears the port and flags that open stores.
const tHCISU_IF hcisu_h4 = {hcisu_h4_init, hcisu_h4_open,         hcisu_h4_close,
                            hcisu_h4_send, hcisu_h4_handle_event, hcisu_h4_recfg};
