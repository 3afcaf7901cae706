/* OBEX over an RFCOMM port: opening and closing ports, port events posted to the stack
 * task, packets reassembled from the byte stream and written in pieces when RFCOMM takes
 * only part of them. */
#include <string.h>

#include "btu.h"
#include "obx_int.h"
#include "port_api.h"

// Carries OBEX packets over an RFCOMM port. obx_open_port links port and transport through hdl_map
// and installs the send and close functions. The RFCOMM callbacks do no work of their own: they
// post a tOBX_PORT_EVT to BTU_TASK, where the client or server handler picks it up. obx_read_data
// builds a packet in p_rxmsg over as many calls as it takes, and obx_rfc_snd_msg keeps an unsent
// rest in p_txmsg, so the transport owns a buffer until its packet is complete.
static const BD_ADDR obx_bd_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

tOBX_STATUS obx_open_port(tOBX_TRANSPORT* p_tb, const BD_ADDR bd_addr, UINT8 scn) {
    OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, cbmtu:%d", p_tb->rx_mtu, OBX_MAX_MTU);
    obx_free_buf(p_tb);
    if (p_tb->rx_mtu < OBX_MIN_MTU) p_tb->rx_mtu = OBX_MIN_MTU;
    if (p_tb->rx_mtu > OBX_MAX_MTU) p_tb->rx_mtu = OBX_MAX_MTU;
    BOOLEAN server = (p_tb->handle & OBX_CL_HANDLE_MASK) == 0;
    // hdl_map has no entry until the port is created, so a failure reported from inside that call
    // could not be matched to its client without this pointer.
    if (!server) obx_cb.p_temp_tb = p_tb;
    BD_ADDR addr;
    memcpy(addr, bd_addr ? bd_addr : obx_bd_any, BD_ADDR_LEN);
    UINT16 port_handle = 0;
    // The port is opened with one byte more than the receive MTU: 1000 becomes 1001.
    int rc = RFCOMM_CreateConnection(OBX_UUID_PROTOCOL, scn, server, (UINT16)(p_tb->rx_mtu + 1), addr,
                                     &port_handle, obx_rfc_mgmt_cback);
    obx_cb.p_temp_tb = NULL;
    OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, port_handle:%d, port.handle:0x%x", p_tb->rx_mtu, port_handle,
                    p_tb->handle);
    if (rc != PORT_SUCCESS || port_handle == 0 || port_handle > OBX_NUM_PORT_MAP) return OBX_RESOURCES;
    p_tb->port_handle = port_handle;
    // Port handles count from 1, so port 5 uses hdl_map[4]; the check above keeps the index inside
    // the map.
    obx_cb.hdl_map[port_handle - 1] = p_tb->handle;
    PORT_SetEventCallback(port_handle, obx_rfc_cback);
    PORT_SetEventMask(port_handle, OBX_RFC_EVT_MASK);
    p_tb->p_send_fn = obx_rfc_snd_msg;
    p_tb->p_close_fn = obx_close_port;
    return OBX_SUCCESS;
}

void obx_close_port(UINT16 port_handle) {
    RFCOMM_RemoveConnection(port_handle);
}

// Returns TRUE when nothing is left to send and FALSE when RFCOMM took only part; the caller then
// calls again once the port has room.
BOOLEAN obx_rfc_snd_msg(tOBX_TRANSPORT* p_tb) {
    BT_HDR* p_pkt = p_tb->p_txmsg;
    if (p_pkt == NULL) return TRUE;
    obx_stop_timer(p_tb);
    UINT16 written = 0;
    PORT_WriteData(p_tb->port_handle, (char*)(p_pkt + 1) + p_pkt->offset, p_pkt->len, &written);
    // The timer is started while p_txmsg still holds the packet, since the timeout can depend on
    // its opcode; this has to stay ahead of the free below.
    obx_start_timer(p_tb);
    if (written >= p_pkt->len) {
        GKI_freebuf(p_pkt);
        p_tb->p_txmsg = NULL;
        return TRUE;
    }
    // Moves past what was taken: if 40 of 156 bytes went out, the next call starts 40 bytes
    // further on with 116 left.
    p_pkt->offset = (UINT16)(p_pkt->offset + written);
    p_pkt->len = (UINT16)(p_pkt->len - written);
    return FALSE;
}

static void obx_post(tOBX_TRANSPORT* p_tb, UINT32 code) {
    BT_HDR* p_msg = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + sizeof(tOBX_PORT_EVT)));
    if (p_msg == NULL) {
        OBX_TRACE_ERROR("obx port event 0x%x lost: no buffer", code);
        return;
    }
    // The handle's client bit decides which of the routes set up in OBX_Init receives the event.
    p_msg->event = (p_tb->handle & OBX_CL_HANDLE_MASK) ? BTU_MSG_OBX_CL_RFC : BTU_MSG_OBX_SR_RFC;
    p_msg->len = sizeof(tOBX_PORT_EVT);
    p_msg->offset = 0;
    p_msg->layer_specific = 0;
    tOBX_PORT_EVT evt = {p_tb, code};
    memcpy(p_msg + 1, &evt, sizeof(evt));
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void obx_rfc_cback(UINT32 code, UINT16 port_handle) {
    tOBX_TRANSPORT* p_tb = obx_port_handle_2cb(port_handle);
    if (p_tb == NULL) {
        OBX_TRACE_WARNING("Can not find control block");
        return;
    }
    obx_post(p_tb, code);
}

void obx_rfc_mgmt_cback(UINT32 code, UINT16 port_handle) {
    // Any code other than success is reported as a closed port.
    UINT32 evt = code == PORT_SUCCESS ? OBX_RFC_EVT_CONNECTED : OBX_RFC_EVT_CLOSED;
    tOBX_TRANSPORT* p_tb = obx_port_handle_2cb(port_handle);
    // Only a failure may fall back on the transport being opened, and clearing the pointer makes
    // that happen once at most.
    if (p_tb == NULL && code != PORT_SUCCESS && obx_cb.p_temp_tb != NULL) {
        p_tb = obx_cb.p_temp_tb;
        obx_cb.p_temp_tb = NULL;
    }
    if (p_tb == NULL) {
        OBX_TRACE_WARNING("mgmt cback: Can not find control block");
        return;
    }
    obx_post(p_tb, evt);
}

static UINT16 obx_be16(const UINT8* p) {
    return (UINT16)((p[0] << 8) | p[1]);
}

/* Reads up to want bytes at the end of the packet; FALSE when nothing came. */
static BOOLEAN obx_port_read(tOBX_TRANSPORT* p_tb, BT_HDR* p_pkt, UINT16 want) {
    UINT16 got = 0;
    // During reassembly layer_specific is the room left behind the data, so a read cannot run past
    // the buffer.
    if (want > p_pkt->layer_specific) want = p_pkt->layer_specific;
    if (want == 0) return FALSE;
    int rc = PORT_ReadData(p_tb->port_handle, (char*)(p_pkt + 1) + p_pkt->offset + p_pkt->len, want, &got);
    if (rc != PORT_SUCCESS) OBX_TRACE_WARNING("Error %d returned from PORT_Read_Data, len:%d", rc, got);
    OBX_TRACE_DEBUG("ask_len: %d, got_len:%d", want, got);
    if (got > want) got = want;
    p_pkt->len = (UINT16)(p_pkt->len + got);
    p_pkt->layer_specific = (UINT16)(p_pkt->layer_specific - got);
    return got > 0;
}

/* A broken packet is dropped at once: left in reassembly, it would later pass for a
 * whole one. */
static void obx_rfc_drop_partial(tOBX_TRANSPORT* p_tb) {
    if (p_tb->p_rxmsg) GKI_freebuf(p_tb->p_rxmsg);
    p_tb->p_rxmsg = NULL;
}

// Reads the first byte, then the two length bytes, then the rest, asking only for what is missing
// so that the next packet's bytes stay in the port. NULL means either that more data is needed,
// with the part kept in p_rxmsg, or that a broken packet closed the port.
BT_HDR* obx_read_data(tOBX_TRANSPORT* p_tb, tOBX_VERIFY_OPCODE* p_verify) {
    if (p_tb->p_rxmsg == NULL) {
        p_tb->p_rxmsg = OBX_HdrInit((tOBX_HANDLE)(p_tb->handle | OBX_HANDLE_RX_MTU_MASK), 0xC000);
        if (p_tb->p_rxmsg == NULL) return NULL;
        memset(p_tb->p_rxmsg + 1, 0, 4);
        /* a received packet may fill the buffer up to the receive MTU: the room kept for
         * headers prepended later is not needed here */
        p_tb->p_rxmsg->layer_specific =
            (UINT16)(GKI_get_buf_size(p_tb->p_rxmsg) - sizeof(BT_HDR) - p_tb->p_rxmsg->offset);
        OBX_TRACE_DEBUG("obx_read_data port_handle:%d", p_tb->port_handle);
    }
    BT_HDR* p_pkt = p_tb->p_rxmsg;
    UINT8* p_prefix = (UINT8*)(p_pkt + 1);
    UINT8* p = p_prefix + p_pkt->offset;
    UINT16 rx_mtu = p_tb->rx_mtu < OBX_MIN_MTU ? OBX_MIN_MTU : p_tb->rx_mtu;
    for (;;) {
        if (p_pkt->len == 0) {
            if (!obx_port_read(p_tb, p_pkt, 1)) return NULL;
            // The first byte is judged before any length is known; p_verify also leaves the code
            // and its event in the prefix for the later processing.
            if (p_verify(p[0], p_prefix) == OBX_BAD_SM_EVT) {
                OBX_TRACE_WARNING("bad opcode:0x%x - Disconnecting", p[0]);
                obx_rfc_drop_partial(p_tb);
                obx_rfc_bad_packet(p_tb);
                return NULL;
            }
            continue;
        }
        if (p_pkt->len < 3) {
            if (!obx_port_read(p_tb, p_pkt, (UINT16)(3 - p_pkt->len))) return NULL;
            if (p_pkt->len < 3) continue;
            // The length includes the three bytes already read: 0xA0 0x00 0x10 declares 16 bytes,
            // of which 13 are still to come.
            UINT16 pkt_len = obx_be16(p + 1);
            /* 3 and 5 are the smallest packets; nothing between 3 and 5 exists */
            if (pkt_len < 3 || pkt_len == 4 || pkt_len > rx_mtu ||
                pkt_len > p_pkt->len + p_pkt->layer_specific) {
                OBX_TRACE_WARNING("Received bad packet len -Disconnecting: %d RX MTU: %x", pkt_len, rx_mtu);
                obx_rfc_drop_partial(p_tb);
                obx_rfc_bad_packet(p_tb);
                return NULL;
            }
            // The length is kept in the prefix, where a later call finds it when the packet
            // arrives in several events.
            p_prefix[0] = (UINT8)(pkt_len >> 8);
            p_prefix[1] = (UINT8)pkt_len;
            continue;
        }
        UINT16 pkt_len = obx_be16(p_prefix);
        if (p_pkt->len < pkt_len) {
            if (!obx_port_read(p_tb, p_pkt, (UINT16)(pkt_len - p_pkt->len))) return NULL;
            continue;
        }
        OBX_TRACE_DEBUG("got a packet. opcode:0x%x", p[0]);
        // From here the caller owns the packet; with the pointer cleared the next call starts a
        // new one.
        p_tb->p_rxmsg = NULL;
        return p_pkt;
    }
}

void obx_rfc_bad_packet(tOBX_TRANSPORT* p_tb) {
    /* what was read is dropped with the transport's buffers; RFCOMM's close report then
     * reaches the block's state machine */
    obx_close_port(p_tb->port_handle);
}
