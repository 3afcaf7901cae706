/* AVDTP internals: the parsed message record, the stream and channel blocks as the message
 * and packet code sees them, and the traces. */
#ifndef AVDT_INT_H
#define AVDT_INT_H

#include "avdt_api.h"
#include "bt_trace.h"
#include "gki.h"

/* packet header: label (7-4), packet type (3-2), message type (1-0) */
#define AVDT_PKT_TYPE_SINGLE 0
#define AVDT_PKT_TYPE_START 1
#define AVDT_PKT_TYPE_CONT 2
#define AVDT_PKT_TYPE_END 3

#define AVDT_MSG_TYPE_CMD 0
#define AVDT_MSG_TYPE_GRJ 1
#define AVDT_MSG_TYPE_RSP 2
#define AVDT_MSG_TYPE_REJ 3

#define AVDT_LAYERSPEC_LABEL(u16) ((UINT8)((u16) >> 4))
#define AVDT_LAYERSPEC_MSG(u16) ((UINT8)((u16)&0x03))

/* room in front of a message being built for the largest header */
#define AVDT_MSG_OFFSET 21

#define AVDT_NUM_SCB 6
#define AVDT_NUM_LINKS 2

/* A parsed signal: the common head and the body of whichever signal it is. */
typedef struct {
    UINT8 err_code;
    UINT8 err_param;
    UINT8 label;
    UINT8 seid;
    UINT8 sig_id;
    UINT8 ccb_idx;
    /* configuration signals */
    tAVDT_CFG* p_cfg;
    UINT8 int_seid;
    /* START and SUSPEND */
    UINT8 seid_list[AVDT_NUM_SEPS];
    UINT8 num_seps;
    /* DISCOVER answer */
    tAVDT_SEP_INFO* p_sep_info;
    UINT8 num_sep_info;
    /* SECURITY_CONTROL */
    UINT8* p_data;
    UINT16 data_len;
    /* DELAYREPORT, 1/10 ms */
    UINT16 delay;
} tAVDT_MSG;

/* The parts of a stream block that the message code reads. */
typedef struct {
    BOOLEAN allocated;
    UINT8 tsep;
    UINT8 media_type;
    BOOLEAN in_use;
    tAVDT_CFG cfg; /* the registered capabilities */
    tAVDT_CFG curr_cfg;
} tAVDT_SCB;

typedef struct {
    tAVDT_SCB scb[AVDT_NUM_SCB];
    UINT8 trace_level;
} tAVDT_CB;

extern tAVDT_CB avdt_cb;

#define AVDT_TRACE(sev, min, ...)                                                          \
    do {                                                                                   \
        if (avdt_cb.trace_level > (min))                                                   \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_AVDT, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define AVDT_TRACE_ERROR(...) AVDT_TRACE(LOGMSG_SEV_ERROR, BT_TRACE_LEVEL_NONE, __VA_ARGS__)
#define AVDT_TRACE_WARNING(...) AVDT_TRACE(LOGMSG_SEV_WARNING, BT_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define AVDT_TRACE_API(...) AVDT_TRACE(LOGMSG_SEV_API, BT_TRACE_LEVEL_WARNING, __VA_ARGS__)
#define AVDT_TRACE_EVENT(...) AVDT_TRACE(LOGMSG_SEV_EVENT, BT_TRACE_LEVEL_API, __VA_ARGS__)
#define AVDT_TRACE_DEBUG(...) AVDT_TRACE(LOGMSG_SEV_DEBUG, BT_TRACE_LEVEL_EVENT, __VA_ARGS__)

/* stream handles are the local SEIDs, 1..AVDT_NUM_SCB */
tAVDT_SCB* avdt_scb_by_hdl(UINT8 hdl);

/* messages (avdt_msg) */
void avdt_msg_bld_cfg(UINT8** p, const tAVDT_CFG* p_cfg);
UINT8 avdt_msg_prs_cfg(tAVDT_CFG* p_cfg, const UINT8* p, UINT16 len, UINT8* p_elem, UINT8 sig_id);
/* Appends the body of a command or response for sig_id at *p; false for an unknown id. */
BOOLEAN avdt_msg_bld_cmd(UINT8 sig_id, UINT8** p, const tAVDT_MSG* p_msg);
BOOLEAN avdt_msg_bld_rsp(UINT8 sig_id, UINT8** p, const tAVDT_MSG* p_msg);
/* Parse a body; 0 or a wire error code (with the error parameter in p_msg). */
UINT8 avdt_msg_prs_cmd(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len, UINT8 sig_id);
UINT8 avdt_msg_prs_rsp(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len, UINT8 sig_id);
/* Reject bodies. */
void avdt_msg_bld_rej(UINT8 sig_id, UINT8** p, UINT8 err_code, UINT8 err_param);
BOOLEAN avdt_msg_prs_rej(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len, UINT8 sig_id);
/* Reassembly: returns a whole message (reading like a single packet) or NULL. */
BT_HDR* avdt_msg_asmbl(BT_HDR** pp_rx_msg, BT_HDR* p_buf);

/* media and report packets (avdt_pkt) */
typedef struct {
    UINT16 seq;
    UINT32 time_stamp;
    UINT32 ssrc;
    UINT8 m_pt;
} tAVDT_MEDIA_HDR;

UINT32 avdt_pkt_ssrc(const UINT8* codec_info);
BOOLEAN avdt_pkt_bld_media_hdr(BT_HDR* p_buf, UINT8 m_pt, UINT32 time_stamp, UINT16 seq, UINT32 ssrc);
BOOLEAN avdt_pkt_prs_media(BT_HDR* p_buf, tAVDT_MEDIA_HDR* p_hdr);
BOOLEAN avdt_pkt_prs_report(const UINT8* p, UINT16 len, UINT8* p_pt, tAVDT_REPORT_DATA* p_data);
UINT16 avdt_pkt_bld_report(UINT8* p, UINT16 size, UINT8 pt, UINT32 ssrc, const tAVDT_REPORT_DATA* p_data);

/* Adaptation headers of multiplexed framing: walks one packet, calling back per piece.
 * Returns false when the walk ended at a malformed header. */
typedef struct {
    UINT8 tsid;
    BOOLEAN frag;
    UINT16 al_len; /* announced length; 0 when the piece carries no length field */
    const UINT8* p;
    UINT16 len;    /* bytes of this piece in the packet */
} tAVDT_AL_PIECE;
typedef BOOLEAN(tAVDT_AL_CBACK)(const tAVDT_AL_PIECE* p_piece, void* ctx);
BOOLEAN avdt_pkt_walk_al(const UINT8* p, UINT16 len, tAVDT_AL_CBACK* p_cback, void* ctx);

#endif
