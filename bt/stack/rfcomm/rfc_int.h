/*
 * RFCOMM internals: the frame codec's records. The multiplexer control block carries only
 * what the codec reads of it.
 */
#ifndef RFC_INT_H
#define RFC_INT_H

#include "bt_trace.h"
#include "bt_types.h"
#include "gki.h"

#define RFCOMM_SABME 0x2F
#define RFCOMM_UA 0x63
#define RFCOMM_DM 0x0F
#define RFCOMM_DISC 0x43
#define RFCOMM_UIH 0xEF
#define RFCOMM_PF 0x10

#define RFC_EVENT_SABME 0
#define RFC_EVENT_UA 1
#define RFC_EVENT_DM 2
#define RFC_EVENT_DISC 3
#define RFC_EVENT_UIH 4
#define RFC_EVENT_BAD_FRAME 50

#define RFCOMM_MX_PN 0x20
#define RFCOMM_MX_TEST 0x08
#define RFCOMM_MX_FCON 0x28
#define RFCOMM_MX_FCOFF 0x18
#define RFCOMM_MX_MSC 0x38
#define RFCOMM_MX_NSC 0x04
#define RFCOMM_MX_RPN 0x24
#define RFCOMM_MX_RLS 0x14

#define RFCOMM_MX_DLCI 0
#define RFCOMM_MAX_DLCI 61
#define RFCOMM_MIN_MTU 23
#define RFCOMM_MAX_MTU 32767
#define RFCOMM_RPN_PM_MASK 0x3F7F

#define RFC_FCS_GOOD 0xCF

#define RFC_MCB_FLOW_FC 0     /* TS 07.10 flow control */
#define RFC_MCB_FLOW_CREDIT 1 /* credit-based */

typedef struct {
    BOOLEAN is_initiator;
    UINT8 flow;
} tRFC_MCB;

typedef struct {
    UINT8 dlci;
    UINT8 type;
    UINT8 cr;
    UINT8 ea;
    UINT8 pf;
    UINT8 credit;
    union {
        struct {
            UINT8 dlci;
            UINT8 frame_type;
            UINT8 conv_layer;
            UINT8 priority;
            UINT8 t1;
            UINT16 mtu;
            UINT8 n2;
            UINT8 k;
        } pn;
        struct {
            UINT8* p_data;
            UINT16 data_len;
        } test;
        struct {
            UINT8 dlci;
            UINT8 signals;
            UINT8 break_present;
            UINT8 break_duration;
        } msc;
        struct {
            UINT8 ea;
            UINT8 cr;
            UINT8 type;
        } nsc;
        struct {
            UINT8 dlci;
            UINT8 is_request;
            UINT8 baud_rate;
            UINT8 byte_size;
            UINT8 stop_bits;
            UINT8 parity;
            UINT8 parity_type;
            UINT8 fc_type;
            UINT8 xon_char;
            UINT8 xoff_char;
            UINT16 param_mask;
        } rpn;
        struct {
            UINT8 dlci;
            UINT8 line_status;
        } rls;
    } u;
} tRFC_FRAME;

UINT8 rfc_calc_fcs(UINT16 len, const UINT8* p);
BOOLEAN rfc_check_fcs(UINT16 len, const UINT8* p, UINT8 received_fcs);
/* The frame event of a received frame; on success the buffer is left holding only the
 * information field. */
UINT8 rfc_parse_data(tRFC_MCB* p_mcb, tRFC_FRAME* p_frame, BT_HDR* p_buf);
/* Parses one multiplexer control message into p_frame: its type (RFCOMM_MX_*) when it is
 * well formed, 0 when not; *p_cr gets its C/R bit and *p_type_byte its type byte. */
UINT8 rfc_parse_mx_message(tRFC_FRAME* p_frame, const UINT8* p, UINT16 len, UINT8* p_cr, UINT8* p_type_byte);

/* Frame builders into a caller's bytes; the number of bytes written. */
UINT16 rfc_build_ctrl_frame(const tRFC_MCB* p_mcb, UINT8* p_out, UINT8 dlci, UINT8 control, BOOLEAN is_cmd);
UINT16 rfc_build_uih_header(const tRFC_MCB* p_mcb, UINT8* p_out, UINT8 dlci, UINT16 len, BOOLEAN with_credit,
                            UINT8 credits);

extern UINT8 rfc_trace_level;
#define RFCOMM_TRACE_ERROR(...)                                                                        \
    do {                                                                                               \
        if (rfc_trace_level > 0)                                                                       \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_RFCOMM, LOGMSG_ORG_STACK, LOGMSG_SEV_ERROR), __VA_ARGS__); \
    } while (0)

#endif
