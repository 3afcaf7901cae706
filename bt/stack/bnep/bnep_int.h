/* BNEP's control block, wire constants and the helpers its files share. */
#ifndef BNEP_INT_H
#define BNEP_INT_H

#include "bnep_api.h"
#include "bt_trace.h"
#include "gki.h"
#include "l2c_api.h"

/* packet types (bits 0-6 of the first byte; bit 7: extension headers follow) */
#define BNEP_FRAME_GENERAL_ETHERNET 0x00
#define BNEP_FRAME_CONTROL 0x01
#define BNEP_FRAME_COMPRESSED_ETHERNET 0x02
#define BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY 0x03
#define BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY 0x04
#define BNEP_EXTENSION_FILTER_CONTROL 0x00

/* control types */
#define BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD 0x00
#define BNEP_SETUP_CONNECTION_REQUEST_MSG 0x01
#define BNEP_SETUP_CONNECTION_RESPONSE_MSG 0x02
#define BNEP_FILTER_NET_TYPE_SET_MSG 0x03
#define BNEP_FILTER_NET_TYPE_RESPONSE_MSG 0x04
#define BNEP_FILTER_MULTI_ADDR_SET_MSG 0x05
#define BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG 0x06

/* setup responses */
#define BNEP_SETUP_CONN_OK 0x0000
#define BNEP_SETUP_INVALID_DEST_UUID 0x0001
#define BNEP_SETUP_INVALID_SRC_UUID 0x0002
#define BNEP_SETUP_INVALID_UUID_SIZE 0x0003
#define BNEP_SETUP_CONN_NOT_ALLOWED 0x0004

/* filter responses */
#define BNEP_FILTER_CRL_OK 0x0000
#define BNEP_FILTER_CRL_BAD_RANGE 0x0002
#define BNEP_FILTER_CRL_MAX_REACHED 0x0003

#define BNEP_802_1_P_PROTOCOL 0x8100

/* connection states */
#define BNEP_STATE_IDLE 0
#define BNEP_STATE_CONN_START 1
#define BNEP_STATE_CFG_SETUP 2
#define BNEP_STATE_CONN_SETUP 3
#define BNEP_STATE_SEC_CHECKING 4
#define BNEP_STATE_CONNECTED 6

/* connection flags */
#define BNEP_FLAGS_IS_ORIG 0x01
#define BNEP_FLAGS_HIS_CFG_DONE 0x02
#define BNEP_FLAGS_MY_CFG_DONE 0x04
#define BNEP_FLAGS_L2CAP_CONGESTED 0x08
#define BNEP_FLAGS_FILTER_RESP_PEND 0x10
#define BNEP_FLAGS_MULTI_RESP_PEND 0x20
#define BNEP_FLAGS_SETUP_RCVD 0x40
#define BNEP_FLAGS_CONN_COMPLETED 0x80

/* timeouts, seconds */
#define BNEP_CONN_TIMEOUT 20
#define BNEP_HOST_TIMEOUT 200
#define BNEP_FILTER_SET_TIMEOUT 10
#define BNEP_ADDR_POLL_TIMEOUT 2
#define BNEP_MAX_RETRANSMITS 3

#define BNEP_SEC_PROTO_ID 5 /* the device manager's protocol id for BNEP */

typedef struct {
    UINT8 con_state;
    UINT8 con_flags;
    BT_HDR* pending_buf;
    UINT16 l2cap_cid;
    BD_ADDR rem_bda;
    UINT16 rem_mtu_size;
    tGKI_TIMER_LIST_ENTRY conn_tle;
    tGKI_QUEUE xmit_q;

    UINT16 sent_num_filters;
    UINT16 sent_prot_filter_start[BNEP_MAX_PROT_FILTERS];
    UINT16 sent_prot_filter_end[BNEP_MAX_PROT_FILTERS];
    UINT16 sent_mcast_filters;
    BD_ADDR sent_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
    BD_ADDR sent_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];

    UINT16 rcvd_num_filters;
    UINT16 rcvd_prot_filter_start[BNEP_MAX_PROT_FILTERS];
    UINT16 rcvd_prot_filter_end[BNEP_MAX_PROT_FILTERS];
    UINT16 rcvd_mcast_filters;
    BD_ADDR rcvd_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
    BD_ADDR rcvd_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];

    UINT8 re_transmits;
    UINT16 handle;
    tBT_UUID prv_src_uuid, prv_dst_uuid;
    tBT_UUID src_uuid, dst_uuid;
} tBNEP_CONN;

typedef struct {
    l2c_cfg_info l2cap_cfg;
    tBNEP_CONN bcb[BNEP_MAX_CONNS];
    tBNEP_REGISTER cbs;
    l2c_appl_info reg_info;
    tGKI_TIMER_LIST_ENTRY bnep_tle;
    BOOLEAN profile_registered;
    UINT8 trace_level;
    BOOLEAN got_my_bd_addr;
    BD_ADDR my_bda;
} tBNEP_CB;

extern tBNEP_CB bnep_cb;

#define BNEP_TRACE(sev, min, ...)                                                         \
    do {                                                                                  \
        if (bnep_cb.trace_level > (min))                                                  \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_BNEP, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define BNEP_TRACE_ERROR(...) BNEP_TRACE(LOGMSG_SEV_ERROR, BT_TRACE_LEVEL_NONE, __VA_ARGS__)
#define BNEP_TRACE_WARNING(...) BNEP_TRACE(LOGMSG_SEV_WARNING, BT_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define BNEP_TRACE_API(...) BNEP_TRACE(LOGMSG_SEV_API, BT_TRACE_LEVEL_WARNING, __VA_ARGS__)
#define BNEP_TRACE_EVENT(...) BNEP_TRACE(LOGMSG_SEV_EVENT, BT_TRACE_LEVEL_API, __VA_ARGS__)
#define BNEP_TRACE_DEBUG(...) BNEP_TRACE(LOGMSG_SEV_DEBUG, BT_TRACE_LEVEL_EVENT, __VA_ARGS__)

/* bnep_main.cc */
tBNEP_RESULT bnep_register_with_l2cap(void);
void bnep_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
void bnep_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void bnep_connected(tBNEP_CONN* p_bcb);
void bnep_data_ind(UINT16 l2cap_cid, BT_HDR* p_buf);
const l2c_appl_info* bnep_l2c_appl_info(void);

/* bnep_utils.cc */
tBNEP_CONN* bnepu_find_bcb_by_cid(UINT16 cid);
tBNEP_CONN* bnepu_find_bcb_by_bd_addr(const UINT8* p_bda);
tBNEP_CONN* bnepu_allocate_bcb(const BD_ADDR p_rem_bda);
void bnepu_release_bcb(tBNEP_CONN* p_bcb);
void bnepu_send_peer_our_filters(tBNEP_CONN* p_bcb);
void bnepu_send_peer_our_multi_filters(tBNEP_CONN* p_bcb);
void bnep_send_conn_req(tBNEP_CONN* p_bcb);
void bnep_send_conn_responce(tBNEP_CONN* p_bcb, UINT16 resp_code);
void bnep_send_command_not_understood(tBNEP_CONN* p_bcb, UINT8 cmd_code);
void bnep_process_setup_conn_req(tBNEP_CONN* p_bcb, UINT8* p_setup, UINT8 len);
void bnep_process_setup_conn_responce(tBNEP_CONN* p_bcb, UINT8* p_setup);
/* One control message (a whole packet or one extension header) of *rem_len bytes at p;
 * returns the byte after it and lowers *rem_len, or NULL (and *rem_len 0) for a bad one. */
UINT8* bnep_process_control_packet(tBNEP_CONN* p_bcb, UINT8* p, UINT16* rem_len, BOOLEAN is_ext);
void bnep_sec_check_complete(BD_ADDR bd_addr, void* p_ref_data, UINT8 result);
/* The header in front of the payload at p_buf's offset (moved up when the room is short;
 * the buffer must hold BNEP_DATA_OFFSET + its length) */
void bnepu_build_bnep_hdr(tBNEP_CONN* p_bcb, BT_HDR* p_buf, UINT16 protocol, UINT8* p_src_addr,
                          UINT8* p_dest_addr, BOOLEAN fw_ext_present);
void bnepu_check_send_packet(tBNEP_CONN* p_bcb, BT_HDR* p_buf);
/* The peer's filters on a write: BNEP_IGNORE_CMD drops it; a blocked one with extension
 * headers keeps only those (*p_len and *p_protocol lowered to them). */
tBNEP_RESULT bnep_is_packet_allowed(tBNEP_CONN* p_bcb, const UINT8* p_dest_addr, UINT16* p_protocol,
                                    BOOLEAN fw_ext_present, UINT8* p_data, UINT16* p_len);
UINT16 bnep_get_uuid32(const tBT_UUID* src_uuid);
void bnep_sec_start(tBNEP_CONN* p_bcb, BOOLEAN is_originator);
void bnep_dump_status(void);

extern const UINT16 bnep_frame_hdr_sizes[];

#endif
