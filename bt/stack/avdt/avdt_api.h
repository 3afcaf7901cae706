/* AVDTP: the stream configuration record, signal ids, error codes and the media and
 * report records that the protocol core shares with its users. */
#ifndef AVDT_API_H
#define AVDT_API_H

#include "bt_types.h"

#define AVDT_PSM 0x0019

/* signal ids */
#define AVDT_SIG_DISCOVER 1
#define AVDT_SIG_GETCAP 2
#define AVDT_SIG_SETCONFIG 3
#define AVDT_SIG_GETCONFIG 4
#define AVDT_SIG_RECONFIG 5
#define AVDT_SIG_OPEN 6
#define AVDT_SIG_START 7
#define AVDT_SIG_CLOSE 8
#define AVDT_SIG_SUSPEND 9
#define AVDT_SIG_ABORT 10
#define AVDT_SIG_SECURITY 11
#define AVDT_SIG_GET_ALLCAP 12
#define AVDT_SIG_DELAY_RPT 13
#define AVDT_SIG_MAX AVDT_SIG_DELAY_RPT

/* service categories and their psc_mask bits */
#define AVDT_CAT_TRANS 1
#define AVDT_CAT_REPORT 2
#define AVDT_CAT_RECOV 3
#define AVDT_CAT_PROTECT 4
#define AVDT_CAT_HDRCMP 5
#define AVDT_CAT_MUX 6
#define AVDT_CAT_CODEC 7
#define AVDT_CAT_DSP_CP AVDT_CAT_PROTECT
#define AVDT_CAT_DELAY_RPT 8
#define AVDT_CAT_MAX_CUR AVDT_CAT_DELAY_RPT

#define AVDT_PSC_TRANS (1 << AVDT_CAT_TRANS)
#define AVDT_PSC_REPORT (1 << AVDT_CAT_REPORT)
#define AVDT_PSC_RECOV (1 << AVDT_CAT_RECOV)
#define AVDT_PSC_HDRCMP (1 << AVDT_CAT_HDRCMP)
#define AVDT_PSC_MUX (1 << AVDT_CAT_MUX)
#define AVDT_PSC_DELAY_RPT (1 << AVDT_CAT_DELAY_RPT)

#define AVDT_CODEC_SIZE 10
#define AVDT_PROTECT_SIZE 90
#define AVDT_NUM_SEPS 3 /* SEIDs in one START or SUSPEND */
#define AVDT_SEID_MIN 1
#define AVDT_SEID_MAX 62

/* error codes; 7 and 8 are local and never go on the wire */
#define AVDT_ERR_CONNECT 7
#define AVDT_ERR_TIMEOUT 8
#define AVDT_ERR_HEADER 0x01
#define AVDT_ERR_LENGTH 0x11
#define AVDT_ERR_SEID 0x12
#define AVDT_ERR_IN_USE 0x13
#define AVDT_ERR_NOT_IN_USE 0x14
#define AVDT_ERR_CATEGORY 0x17
#define AVDT_ERR_PAYLOAD 0x18
#define AVDT_ERR_NSC 0x19
#define AVDT_ERR_INVALID_CAP 0x1A
#define AVDT_ERR_RECOV_TYPE 0x22
#define AVDT_ERR_MEDIA_TRANS 0x23
#define AVDT_ERR_RECOV_FMT 0x25
#define AVDT_ERR_ROHC_FMT 0x26
#define AVDT_ERR_CP_FMT 0x27
#define AVDT_ERR_MUX_FMT 0x28
#define AVDT_ERR_UNSUP_CFG 0x29
#define AVDT_ERR_BAD_STATE 0x31
#define AVDT_ERR_CODEC_LEN 0x80

#define AVDT_MEDIA_HDR_SIZE 12

/* SEP types */
#define AVDT_TSEP_SRC 0
#define AVDT_TSEP_SNK 1

typedef struct {
    UINT8 codec_info[AVDT_CODEC_SIZE];     /* [LOSC][media type][codec type][codec bytes] */
    UINT8 protect_info[AVDT_PROTECT_SIZE]; /* [LOSC][bytes] elements one after another */
    UINT8 num_codec;
    UINT8 num_protect;
    UINT16 psc_mask;
    UINT8 recov_type;
    UINT8 recov_mrws;
    UINT8 recov_mnmp;
    UINT8 hdr_cmp;
    UINT8 mux_mask;
    UINT8 mux_tsid_media;
    UINT8 mux_tcid_media;
    UINT8 mux_tsid_report;
    UINT8 mux_tcid_report;
    UINT8 mux_tsid_recov;
    UINT8 mux_tcid_recov;
} tAVDT_CFG;

/* one entry of a DISCOVER answer */
typedef struct {
    BOOLEAN in_use;
    UINT8 seid;
    UINT8 media_type;
    UINT8 tsep;
} tAVDT_SEP_INFO;

/* report packet types */
#define AVDT_RTCP_PT_SR 200
#define AVDT_RTCP_PT_RR 201
#define AVDT_RTCP_PT_SDES 202
#define AVDT_RTCP_SDES_CNAME 1
#define AVDT_MAX_CNAME_SIZE 28

typedef struct {
    UINT32 ntp_sec;
    UINT32 ntp_frac;
    UINT32 rtp_time;
    UINT32 pkt_count;
    UINT32 octet_count;
} tAVDT_SENDER_INFO;

typedef struct {
    UINT8 frag_lost;
    UINT32 packet_lost;
    UINT32 seq_num_rcvd;
    UINT32 jitter;
    UINT32 lsr;
    UINT32 dlsr;
} tAVDT_REPORT_BLK;

typedef union {
    tAVDT_SENDER_INFO sr;
    tAVDT_REPORT_BLK rr;
    UINT8 cname[AVDT_MAX_CNAME_SIZE + 1];
} tAVDT_REPORT_DATA;

typedef void(tAVDT_REPORT_CBACK)(UINT8 handle, UINT8 packet_type, tAVDT_REPORT_DATA* p_data);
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

/* commands a stream end point does not support (its nsc_mask) */
#define AVDT_NSC_SUSPEND 0x01
#define AVDT_NSC_RECONFIG 0x02
#define AVDT_NSC_SECURITY 0x04

/* callback events: 0, 1, 16 and 17 come to the channel (procedure and connection)
 * callbacks, the others to a stream's */
#define AVDT_DISCOVER_CFM_EVT 0
#define AVDT_GETCAP_CFM_EVT 1
#define AVDT_OPEN_CFM_EVT 2
#define AVDT_OPEN_IND_EVT 3
#define AVDT_CONFIG_IND_EVT 4
#define AVDT_START_CFM_EVT 5
#define AVDT_START_IND_EVT 6
#define AVDT_SUSPEND_CFM_EVT 7
#define AVDT_SUSPEND_IND_EVT 8
#define AVDT_CLOSE_CFM_EVT 9
#define AVDT_CLOSE_IND_EVT 10
#define AVDT_RECONFIG_CFM_EVT 11
#define AVDT_RECONFIG_IND_EVT 12
#define AVDT_SECURITY_CFM_EVT 13
#define AVDT_SECURITY_IND_EVT 14
#define AVDT_WRITE_CFM_EVT 15
#define AVDT_CONNECT_IND_EVT 16
#define AVDT_DISCONNECT_IND_EVT 17
#define AVDT_REPORT_CONN_EVT 18
#define AVDT_REPORT_DISCONN_EVT 19
#define AVDT_DELAY_REPORT_EVT 20
#define AVDT_DELAY_REPORT_CFM_EVT 21

/* data of the open confirm and indication */
typedef struct {
    UINT8 err_code;
    UINT16 peer_mtu;
    UINT16 lcid;
} tAVDT_OPEN;

typedef void(tAVDT_CTRL_CBACK)(UINT8 handle, BD_ADDR bd_addr, UINT8 event, void* p_data);
typedef void(tAVDT_STREAM_CBACK)(UINT8 handle, BD_ADDR bd_addr, UINT8 event, void* p_data);
typedef void(tAVDT_DATA_CBACK)(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
typedef void(tAVDT_MEDIA_CBACK)(UINT8 handle, UINT8* p_payload, UINT32 payload_len, UINT32 time_stamp,
                                UINT16 seq_num, UINT8 m_pt, UINT8 marker);

/* what an upper layer gives to create a stream end point */
typedef struct {
    tAVDT_CFG cfg;
    tAVDT_STREAM_CBACK* p_ctrl_cback;
    tAVDT_DATA_CBACK* p_data_cback;
    tAVDT_MEDIA_CBACK* p_media_cback;
    tAVDT_REPORT_CBACK* p_report_cback;
    UINT16 mtu;
    UINT16 flush_to;
    UINT8 tsep;
    UINT8 media_type;
    UINT16 nsc_mask;
} tAVDT_STREAM_CREATE;

/* what it registers with; the time-outs are in seconds */
typedef struct {
    UINT16 ctrl_mtu;
    UINT8 ret_tout;
    UINT8 sig_tout;
    UINT8 idle_tout;
    UINT8 sec_mask;
} tAVDT_REGISTRATION;

/* results of the interface */
#define AVDT_SUCCESS 0
#define AVDT_BAD_PARAMS 1
#define AVDT_NO_RESOURCES 2
#define AVDT_BAD_HANDLE 3
#define AVDT_BUSY 4
#define AVDT_WRITE_FAIL 0x81

#define AVDT_PSC_CODEC (1 << AVDT_CAT_CODEC)
#define AVDT_PSC_PROTECT (1 << AVDT_CAT_PROTECT)
/* the categories a stream end point may be created with */
#define AVDT_LEGAL_PSC (AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT)

void AVDT_Register(const tAVDT_REGISTRATION* p_reg, tAVDT_CTRL_CBACK* p_cback);
void AVDT_Deregister(void);
UINT8 AVDT_SetTraceLevel(UINT8 level);
UINT16 AVDT_CreateStream(UINT8* p_handle, const tAVDT_STREAM_CREATE* p_cs);
UINT16 AVDT_RemoveStream(UINT8 handle);
UINT16 AVDT_DiscoverReq(BD_ADDR bd_addr, tAVDT_SEP_INFO* p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_GetCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_GetAllCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_OpenReq(UINT8 handle, BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg);
UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
UINT16 AVDT_StartReq(UINT8* p_handles, UINT8 num_handles);
UINT16 AVDT_SuspendReq(UINT8* p_handles, UINT8 num_handles);
UINT16 AVDT_CloseReq(UINT8 handle);
UINT16 AVDT_AbortReq(UINT8 handle);
UINT16 AVDT_GetConfigReq(UINT8 handle);
UINT16 AVDT_ReconfigReq(UINT8 handle, tAVDT_CFG* p_cfg);
UINT16 AVDT_ReconfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category);
UINT16 AVDT_SecurityReq(UINT8 handle, UINT8* p_data, UINT16 len);
UINT16 AVDT_SecurityRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8* p_data, UINT16 len);
UINT16 AVDT_DelayReport(UINT8 handle, UINT8 seid, UINT16 delay);
UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
UINT16 AVDT_WriteDataReq(UINT8 handle, UINT8* p_data, UINT32 data_len, UINT32 time_stamp, UINT8 m_pt,
                         UINT8 marker);
UINT16 AVDT_SetMediaBuf(UINT8 handle, UINT8* p_buf, UINT32 buf_len);
UINT16 AVDT_SendReport(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA* p_data);
UINT16 AVDT_ConnectReq(BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_DisconnectReq(BD_ADDR bd_addr, tAVDT_CTRL_CBACK* p_cback);
UINT16 AVDT_GetL2CapChannel(UINT8 handle);
UINT16 AVDT_GetSignalChannel(UINT8 handle, BD_ADDR bd_addr);

#endif
