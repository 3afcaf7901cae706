/* AVRCP core: AV/C frames over AVCTP, the automatic answers and the message records. */
#ifndef AVRC_API_H
#define AVRC_API_H

#include "bt_types.h"

/* Declares what users of the AVRCP core work with: result codes, AV/C frame constants, the message
   records and the calls. A user opens a connection with a tAVRC_CONN_CB that names its two
   callbacks, then sends commands and responses on the returned handle. Connection changes come
   back through the control callback and received frames through the message callback. Service
   searches run apart from connections and report through their own callback. */
#define AVRC_SUCCESS 0
#define AVRC_NO_RESOURCES 1
#define AVRC_FAIL 0x10
#define AVRC_BAD_PARAM 0x11

#define AVRC_CMD_CTRL 0
#define AVRC_CMD_STATUS 1
#define AVRC_RSP_REJ 0x0A
#define AVRC_RSP_IMPL_STBL 0x0C

#define AVRC_OP_VENDOR 0x00
#define AVRC_OP_UNIT_INFO 0x30
#define AVRC_OP_SUB_INFO 0x31
#define AVRC_OP_PASS_THRU 0x7C

#define AVRC_ID_VENDOR 0x7E
/* Kept unshifted in tAVRC_HDR; in the frame it sits above the three id bits, so panel 9 with id 0
   is sent as 9 << 3 = 0x48. */
#define AVRC_SUB_PANEL 9
#define AVRC_CT_TARGET 0x01
#define AVRC_CT_CONTROL 0x02

typedef void(tAVRC_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr);

typedef struct {
    UINT8 ctype;
    UINT8 subunit_type;
    UINT8 subunit_id;
    UINT8 opcode;
} tAVRC_HDR;

typedef struct {
    tAVRC_HDR hdr;
    UINT32 company_id;
    UINT8 unit_type;
    UINT8 unit;
} tAVRC_MSG_UNIT;

typedef struct {
    tAVRC_HDR hdr;
    UINT8 subunit_type[4];
    BOOLEAN panel;
    UINT8 page;
} tAVRC_MSG_SUB;

typedef struct {
    tAVRC_HDR hdr;
    UINT8 op_id;
    UINT8 state;
    UINT8 pass_len;
    UINT8* p_pass_data;
} tAVRC_MSG_PASS;

typedef struct {
    tAVRC_HDR hdr;
    UINT32 company_id;
    UINT8* p_vendor_data;
    UINT16 vendor_len;
} tAVRC_MSG_VENDOR;

/* Each member starts with the same tAVRC_HDR, so hdr can be read whichever member is filled; the
   opcode tells which one that is. */
typedef union {
    tAVRC_HDR hdr;
    tAVRC_MSG_UNIT unit;
    tAVRC_MSG_SUB sub;
    tAVRC_MSG_PASS pass;
    tAVRC_MSG_VENDOR vendor;
} tAVRC_MSG;

typedef void(tAVRC_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg);

typedef struct {
    tAVRC_CTRL_CBACK* p_ctrl_cback;
    tAVRC_MSG_CBACK* p_msg_cback;
    UINT32 company_id;
    UINT8 conn;
    UINT8 control;
} tAVRC_CONN_CB;

/* control events */
#define AVRC_OPEN_IND_EVT 0
/* Also reported when an outgoing connection fails, with the non-zero result. */
#define AVRC_CLOSE_IND_EVT 1
#define AVRC_CONG_IND_EVT 2
#define AVRC_UNCONG_IND_EVT 3
#define AVRC_BROWSE_OPEN_IND_EVT 4
#define AVRC_BROWSE_CLOSE_IND_EVT 5
#define AVRC_BROWSE_CONG_IND_EVT 6
#define AVRC_BROWSE_UNCONG_IND_EVT 7

typedef void(tAVRC_FIND_CBACK)(UINT16 status);
typedef struct {
    UINT32 db_len;
    void* p_db; /* an SDP discovery database */
    /* With 0 here or a NULL p_attrs, AVRC_FindService puts its default list of six attributes in
       both fields. */
    UINT16 num_attr;
    UINT16* p_attrs;
} tAVRC_SDP_DB_PARAMS;

void AVRC_Init(void);
UINT16 AVRC_Open(UINT8* p_handle, tAVRC_CONN_CB* p_ccb, BD_ADDR peer_addr);
UINT16 AVRC_Close(UINT8 handle);
UINT16 AVRC_AddRecord(UINT16 service_uuid, char* p_service_name, char* p_provider_name, UINT16 categories,
                      UINT32 sdp_handle);
UINT16 AVRC_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tAVRC_SDP_DB_PARAMS* p_db,
                        tAVRC_FIND_CBACK* p_cback);
UINT8 AVRC_SetTraceLevel(UINT8 level);
UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg);
UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg);
UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg);
UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg);
UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label);
UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page);
/* Not supported: the buffer is released and nothing is sent. */
UINT16 AVRC_MsgReq(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR* p_pkt);

#endif
