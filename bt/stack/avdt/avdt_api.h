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

UINT8 AVDT_SetTraceLevel(UINT8 level);

#endif
