/*
 * The RDS decoder: turns the block triples the FM receiver reads from its RDS buffer into
 * programme identification, type and name, radiotext, clock time, programme item numbers
 * and reception statistics, reported to one registered client as numbered events.
 *
 * Ground rules
 * - A passive library: every entry point runs on its caller's thread under one lock, so a
 *   reset or a registration never runs inside a decode. The callback runs inside the call
 *   that decoded the group, on that thread, with the lock held: it must not block.
 * - A triple is {status, value high, value low}; status bits 4-7 are the block identity
 *   (0 A, 1 B, 2 C, 3 D, 4 C'), bits 2-3 the correction descriptor (0 clean, 1 up to two
 *   bits corrected, 2 more corrected, 3 uncorrectable).
 * - Only whole groups (A then three other blocks) are decoded; a group cut between two
 *   calls is kept and completed by the next one.
 */
#ifndef BTA_RDS_API_H
#define BTA_RDS_API_H

#include "bt_types.h"

/* events and the mask bits a client asks for (0, 16 and 20 always come) */
#define BTA_RDS_REG_EVT 0
#define BTA_RDS_PI_EVT 1
#define BTA_RDS_TPY_EVT 2
#define BTA_RDS_TP_EVT 3
#define BTA_RDS_DI_EVT 4
#define BTA_RDS_MS_EVT 5
#define BTA_RDS_AF_EVT 6
#define BTA_RDS_PS_EVT 7
#define BTA_RDS_TPYN_EVT 8
#define BTA_RDS_RT_EVT 9
#define BTA_RDS_PIN_EVT 10
#define BTA_RDS_CT_EVT 11
#define BTA_RDS_ODA_EVT 12
#define BTA_RDS_TDC_EVT 13
#define BTA_RDS_EWS_EVT 14
#define BTA_RDS_SLC_EVT 15
#define BTA_RDS_CODE_TABLE_EVT 16
#define BTA_RDS_EON_EVT 17
#define BTA_RDS_TMC_EVT 18
#define BTA_RDS_RTP_EVT 19
#define BTA_RDS_STATS_EVT 20

/* results */
#define BTA_RDS_OK 0
#define BTA_RDS_REFUSED 1
#define BTA_RDS_WRONG_APP 4

/* the AF list layout (96 bytes) */
#define BTA_RDS_MAX_AF 25
typedef struct {
    UINT16 num_af;
    UINT8 type[BTA_RDS_MAX_AF];
    UINT16 freq[BTA_RDS_MAX_AF];
    UINT8 method;
    UINT16 tn_freq;
    UINT16 expected;
    UINT16 sample_len;
    UINT8 af_ready;
    UINT8 method_chg;
    UINT8 sample[4];
    UINT8 cur_idx;
    UINT8 lfmf_follows;
    UINT8 pre_mature;
} tBTA_RDS_AF_LIST;

/* event data */
typedef struct {
    UINT8 pty;
    const char* p_name; /* 8 characters and a zero */
} tBTA_RDS_PTY;
typedef struct {
    const char* p_text; /* 64 characters and a zero */
    UINT8 g_type;       /* 0x2A or 0x2B */
    UINT8 complete;
} tBTA_RDS_RT;
typedef struct {
    UINT8 day, hour, minute;
} tBTA_RDS_PIN;
typedef struct {
    UINT32 mjd;
    UINT8 hour, minute;
    UINT8 offset_sign;
    UINT8 offset; /* half hours */
} tBTA_RDS_CT;
typedef struct {
    UINT16 variant;
    UINT16 data;
} tBTA_RDS_SLC;

/* segment record (emergency warning, and the payload of an ODA record) */
typedef struct {
    UINT8 b_low; /* block B bits 4-0 */
    UINT8 spare;
    UINT16 c, d;
} tBTA_RDS_SEG;
/* ODA record; an announcement carries {AID, 0x3A, spare, block C in seg.c} */
typedef struct {
    UINT16 aid;
    UINT8 g_type;
    UINT8 spare;
    tBTA_RDS_SEG seg;
} tBTA_RDS_ODA;
typedef struct {
    UINT8 channel, length;
    UINT8 data[4];
} tBTA_RDS_TDC;
/* EON record types */
#define BTA_RDS_EON_PS 0
#define BTA_RDS_EON_AF 1
#define BTA_RDS_EON_MAPPED 2
#define BTA_RDS_EON_PIN 3
#define BTA_RDS_EON_PTY 4
#define BTA_RDS_EON_TA 5
#define BTA_RDS_EON_TATP 6
#define BTA_RDS_EON_LINKAGE 7
typedef struct {
    UINT16 pi;
    UINT16 type;
    union {
        const char* p_ps; /* 8 characters and a zero */
        UINT8 af[80];     /* the first 80 bytes of the other network's AF list */
        struct {
            UINT16 tuned, mapped; /* 875 + code, 100 kHz units */
        } mapped;
        tBTA_RDS_PIN pin;
        const char* p_pty; /* 8 characters and a zero */
        UINT8 ta;
        UINT8 ta_tp; /* bit 0 TP, bit 4 TA */
        struct {
            UINT8 la, eg, ils, lsn_high, lsn_low;
        } linkage;
    } u;
} tBTA_RDS_EON;
/* radiotext plus: up to 6 tags */
#define BTA_RDS_RTP_MAX 6
typedef struct {
    UINT8 content_type, start, length;
} tBTA_RDS_RTP_TAG;
typedef struct {
    UINT8 count;
    tBTA_RDS_RTP_TAG tag[BTA_RDS_RTP_MAX];
} tBTA_RDS_RTP;

/* (event, data, application id) */
typedef void(tBTA_RDS_CBACK)(UINT8 event, void* p_data, UINT8 app_id);

void BTA_FmRDSInitDecoder(void);
/* 0 registered, 1 refused (another id holds it, or no callback) */
UINT8 BTA_FmRDSRegister(UINT8 rds_mode, UINT32 event_mask, tBTA_RDS_CBACK* p_cback, UINT8 app_id);
UINT8 BTA_FmRDSResetDecoder(UINT8 app_id);
UINT8 BTA_FmRDSDecode(UINT8 app_id, UINT8* p_data, UINT16 length);
/* the AF list's ready flag, for the receiver's log */
UINT8 BTA_FMPrintAFstatus(void);

/* the programme type name of a code in RDS (mode 0) or RBDS (mode 1), 8 characters */
const char* bta_rds_pty_name(UINT8 rds_mode, UINT8 pty);

#endif
