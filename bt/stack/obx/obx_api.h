/*
 * OBEX: handles, events, status and response codes, header ids, and the functions that
 * build and read OBEX packets. Everything here runs in the stack task.
 */
#ifndef OBX_API_H
#define OBX_API_H

#include "bt_types.h"
#include "gki.h"

typedef UINT16 tOBX_HANDLE;
/* Zero means success here, the reverse of the BOOLEAN functions below, so a result of this type
   has to be compared with OBX_SUCCESS and not tested as a truth value. */
typedef UINT8 tOBX_STATUS;

#define OBX_SUCCESS 0
#define OBX_ERROR 1
#define OBX_RESOURCES 2
#define OBX_BAD_HANDLE 3

/* handle forms */
#define OBX_CL_HANDLE_MASK 0x80
#define OBX_HANDLE_RX_MTU_MASK 0x40

/* API events */
#define OBX_CONNECT_REQ_EVT 1
#define OBX_SESSION_REQ_EVT 2
#define OBX_DISCONNECT_REQ_EVT 3
#define OBX_PUT_REQ_EVT 4
#define OBX_GET_REQ_EVT 5
#define OBX_SETPATH_REQ_EVT 6
#define OBX_ABORT_REQ_EVT 7
#define OBX_ACTION_REQ_EVT 8
/* A response event is its request event plus 8, in the same order: PUT is 4 and 12, ACTION is 8
   and 16. Inserting a request event in the middle breaks that pattern. */
#define OBX_CONNECT_RSP_EVT 9
#define OBX_SESSION_RSP_EVT 10
#define OBX_DISCONNECT_RSP_EVT 11
#define OBX_PUT_RSP_EVT 12
#define OBX_GET_RSP_EVT 13
#define OBX_SETPATH_RSP_EVT 14
#define OBX_ABORT_RSP_EVT 15
#define OBX_ACTION_RSP_EVT 16
/* No request event pairs with the values from here on. When a link drops during an active session,
   the client code reports OBX_SESSION_INFO_EVT first and OBX_CLOSE_IND_EVT after it. */
#define OBX_SESSION_INFO_EVT 17
#define OBX_CLOSE_IND_EVT 18
#define OBX_TIMEOUT_EVT 19
/* The client code picks this event for an unauthorized response that carries a challenge header;
   without that header the response is reported as an ordinary failure. */
#define OBX_PASSWORD_EVT 20
#define OBX_MOVE_CH_EVT 21

/* request opcodes (final bit clear) */
#define OBX_FINAL 0x80
/* The byte on the wire is the opcode with OBX_FINAL added when the request is complete: a PUT goes
   out as 0x02 while more packets follow and as 0x82 in the last one. */
#define OBX_REQ_CONNECT 0x00
#define OBX_REQ_DISCONNECT 0x01
#define OBX_REQ_PUT 0x02
#define OBX_REQ_GET 0x03
#define OBX_REQ_SETPATH 0x05
#define OBX_REQ_ACTION 0x06
#define OBX_REQ_SESSION 0x07
#define OBX_REQ_ABORT 0x7F

/* response codes, sent with the final bit */
#define OBX_RSP_CONTINUE 0x10
/* The high digit is the hundreds of the matching HTTP status and the low digit the rest, in hex:
   0x44 is 404 and 0x4F is 415. With the final bit set, OK is 0xA0 on the wire; the client clears
   that bit before it compares. */
#define OBX_RSP_OK 0x20
#define OBX_RSP_CREATED 0x21
#define OBX_RSP_ACCEPTED 0x22
#define OBX_RSP_NON_AUTHORITATIVE_INFO 0x23
#define OBX_RSP_NO_CONTENT 0x24
#define OBX_RSP_RESET_CONTENT 0x25
#define OBX_RSP_PARTIAL_CONTENT 0x26
#define OBX_RSP_MULTIPLE_CHOICES 0x30
#define OBX_RSP_MOVED_PERMANENTLY 0x31
#define OBX_RSP_MOVED_TEMPORARILY 0x32
#define OBX_RSP_SEE_OTHER 0x33
#define OBX_RSP_NOT_MODIFIED 0x34
#define OBX_RSP_USE_PROXY 0x35
#define OBX_RSP_BAD_REQUEST 0x40
#define OBX_RSP_UNAUTHORIZED 0x41
#define OBX_RSP_PAYMENT_REQUIRED 0x42
#define OBX_RSP_FORBIDDEN 0x43
#define OBX_RSP_NOT_FOUND 0x44
#define OBX_RSP_METHOD_NOT_ALLOWED 0x45
#define OBX_RSP_NOT_ACCEPTABLE 0x46
#define OBX_RSP_PROXY_AUTHENTICATION_REQUIRED 0x47
#define OBX_RSP_REQUEST_TIME_OUT 0x48
#define OBX_RSP_CONFLICT 0x49
#define OBX_RSP_GONE 0x4A
#define OBX_RSP_LENGTH_REQUIRED 0x4B
#define OBX_RSP_PRECONDITION_FAILED 0x4C
#define OBX_RSP_REQUESTED_ENTITY_TOO_LARGE 0x4D
#define OBX_RSP_REQUEST_URL_TOO_LARGE 0x4E
#define OBX_RSP_UNSUPPORTED_MEDIA_TYPE 0x4F
#define OBX_RSP_INTERNAL_SERVER_ERROR 0x50
#define OBX_RSP_NOT_IMPLEMENTED 0x51
#define OBX_RSP_BAD_GATEWAY 0x52
#define OBX_RSP_SERVICE_UNAVAILABLE 0x53
#define OBX_RSP_GATEWAY_TIMEOUT 0x54
#define OBX_RSP_HTTP_VERSION_NOT_SUPPORTED 0x55
#define OBX_RSP_DATABASE_FULL 0x60
#define OBX_RSP_DATABASE_LOCKED 0x61

/* header ids */
#define OBX_HI_NAME 0x01
#define OBX_HI_DESCRIPTION 0x05
#define OBX_HI_DEST_NAME 0x15
#define OBX_HI_TYPE 0x42
#define OBX_HI_TARGET 0x46
#define OBX_HI_BODY 0x48
#define OBX_HI_BODY_END 0x49
#define OBX_HI_WHO 0x4A
#define OBX_HI_APP_PARMS 0x4C
#define OBX_HI_CHALLENGE 0x4D
#define OBX_HI_AUTH_RSP 0x4E
#define OBX_HI_SESSION_PARAM 0x52
#define OBX_HI_SESSION_SN 0x93
#define OBX_HI_ACTION_ID 0x94
#define OBX_HI_SRM 0x97
#define OBX_HI_SRM_PARAM 0x98
#define OBX_HI_LENGTH 0xC3
/* The client stores the value from the CONNECT response and puts it into its own DISCONNECT
   request, except when it is 0xFFFFFFFF, which stands for no connection id. */
#define OBX_HI_CONN_ID 0xCB
#define OBX_HI_PERMISSION 0xD6

/* The top two bits of an id fix how its value is coded, so a reader can step over a header it does
   not know. For 0x46 the mask gives 0x40: a two-byte length follows that counts the id and itself,
   so two data bytes make a length of 5. For 0xCB it gives 0xC0, a four-byte value and five bytes
   in all. */
#define OBX_HI_TYPE_MASK 0xC0
#define OBX_HI_TYPE_UNIC 0x00
#define OBX_HI_TYPE_ARRAY 0x40
#define OBX_HI_TYPE_BYTE 0x80
#define OBX_HI_TYPE_INT 0xC0

/* authentication items */
#define OBX_NONCE_SIZE 16
#define OBX_DIGEST_SIZE 16
#define OBX_CHLNG_TAG_NONCE 0
#define OBX_CHLNG_TAG_OPTIONS 1
#define OBX_CHLNG_TAG_REALM 2
/* Tag numbers are per header: 0 is the nonce in a challenge but the digest in an authentication
   response, so the header id must be known before a tag is read. */
#define OBX_RSP_TAG_DIGEST 0
#define OBX_RSP_TAG_USERID 1
#define OBX_AO_USR_ID 0x01
#define OBX_MAX_REALM_LEN 30

/* packet sizes */
#define OBX_MIN_MTU 255
/* The client cuts a larger MTU in a CONNECT response down to this value, and reads a missing or
   zero one as OBX_MIN_MTU. */
#define OBX_MAX_MTU 49111
#define OBX_LRG_DATA_POOL_SIZE 1712
#define OBX_LRG_DATA_POOL_ID GKI_POOL_ID_4
#define OBX_HDR_OFFSET 33
#define OBX_CMD_POOL_SIZE 255

/* one item of a tag-length-value list */
typedef struct {
    UINT8 tag;
    UINT8 len;
    UINT8* p_data;
} tOBX_TLV_ITEM;
typedef tOBX_TLV_ITEM tOBX_TRIPLET;

UINT8 OBX_SetTraceLevel(UINT8 level);
void OBX_Init(void);
UINT16 OBX_HandleToMtu(tOBX_HANDLE handle);
/* The peer's address into bd_addr; the port handle (client over RFCOMM), the channel RFCOMM
 * runs on (server session over RFCOMM) or the L2CAP channel id; 0 when nothing is open. */
UINT16 OBX_GetPeerAddr(tOBX_HANDLE handle, BD_ADDR bd_addr);
/* 0 for BR/EDR (or an unknown handle), else the AMP controller that carries the link. */
UINT8 OBX_GetControllerId(tOBX_HANDLE handle);
/* New AMP switch criteria of a link over L2CAP. */
void OBX_ChangeCriteria(tOBX_HANDLE handle, UINT32 criteria);
tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, UINT16* p_port_handle);

/* allocation */
BT_HDR* OBX_HdrInit(tOBX_HANDLE handle, UINT16 pkt_size);

/* appending headers */
BOOLEAN OBX_Add1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8 data);
BOOLEAN OBX_Add4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32 data);
BOOLEAN OBX_AddByteStrHdr(BT_HDR* p_pkt, UINT8 id, const UINT8* p_data, UINT16 len);
BOOLEAN OBX_AddUnicodeHdr(BT_HDR* p_pkt, UINT8 id, const UINT16* p_data, UINT16 len);
BOOLEAN OBX_AddTriplet(BT_HDR* p_pkt, UINT8 id, const tOBX_TLV_ITEM* p_triplet, UINT8 num);
BOOLEAN OBX_AddTypeHdr(BT_HDR* p_pkt, const char* p_type);
BOOLEAN OBX_AddTargetHdr(BT_HDR* p_pkt, const UINT8* p_target, UINT16 len);
BOOLEAN OBX_AddWhoHdr(BT_HDR* p_pkt, const UINT8* p_who, UINT16 len);
BOOLEAN OBX_AddBodyHdr(BT_HDR* p_pkt, const UINT8* p_body, UINT16 len, BOOLEAN end);
BOOLEAN OBX_AddAppParamHdr(BT_HDR* p_pkt, const tOBX_TLV_ITEM* p_app_param, UINT8 num);
BOOLEAN OBX_AddLengthHdr(BT_HDR* p_pkt, UINT32 len);
BOOLEAN OBX_AddPermissionHdr(BT_HDR* p_pkt, UINT8 user, UINT8 group, UINT8 other);
BOOLEAN OBX_AddUtf8NameHdr(BT_HDR* p_pkt, const char* p_name);
BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR* p_pkt, const char* p_descr);
BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR* p_pkt, const char* p_dest);
UINT8* OBX_AddBodyStart(BT_HDR* p_pkt, UINT16* p_len);
UINT8* OBX_AddByteStrStart(BT_HDR* p_pkt, UINT16* p_len);
BOOLEAN OBX_AddBodyEnd(BT_HDR* p_pkt, UINT8* p, UINT16 len, BOOLEAN end);

/* finding and reading headers */
UINT8* OBX_CheckHdr(BT_HDR* p_pkt, UINT8 id);
UINT8* OBX_CheckNext(BT_HDR* p_pkt, UINT8* p_start, UINT8 id);
UINT8 OBX_ReadNumHdrs(BT_HDR* p_pkt, UINT8* p_num_body);
UINT16 OBX_ReadHdrLen(BT_HDR* p_pkt, UINT8 id);
BOOLEAN OBX_Read1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8* p_data);
BOOLEAN OBX_Read4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32* p_data);
BOOLEAN OBX_ReadLengthHdr(BT_HDR* p_pkt, UINT32* p_len);
BOOLEAN OBX_ReadPermissionHdr(BT_HDR* p_pkt, UINT8* p_user, UINT8* p_group, UINT8* p_other);
BOOLEAN OBX_ReadActionIdHdr(BT_HDR* p_pkt, UINT8* p_action);
BOOLEAN OBX_ReadByteStrHdr(BT_HDR* p_pkt, UINT8 id, UINT8** p_data, UINT16* p_len, UINT8 next);
BOOLEAN OBX_ReadTypeHdr(BT_HDR* p_pkt, UINT8** p_type, UINT16* p_len);
BOOLEAN OBX_ReadTargetHdr(BT_HDR* p_pkt, UINT8** p_target, UINT16* p_len, UINT8 next);
BOOLEAN OBX_ReadWhoHdr(BT_HDR* p_pkt, UINT8** p_who, UINT16* p_len);
UINT8 OBX_ReadBodyHdr(BT_HDR* p_pkt, UINT8** p_body, UINT16* p_len, BOOLEAN* p_end);
BOOLEAN OBX_ReadUnicodeHdr(BT_HDR* p_pkt, UINT8 id, UINT16* p_data, UINT16* p_len);
BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR* p_pkt, UINT8* p_name, UINT16 max_len);
BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR* p_pkt, UINT8* p_descr, UINT16 max_len);
BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR* p_pkt, UINT8* p_dest, UINT16 max_len);
/* *p_num goes in as the number of items the array can take and comes back as the number to read;
   the client passes 3 with an array of three. */
BOOLEAN OBX_ReadTriplet(BT_HDR* p_pkt, UINT8 id, tOBX_TLV_ITEM* p_triplet, UINT8* p_num);
BOOLEAN OBX_ReadAppParamHdr(BT_HDR* p_pkt, UINT8* p_tag, UINT8** p_app_param, UINT8* p_len, UINT8 next);
BOOLEAN OBX_ReadChallenge(BT_HDR* p_pkt, UINT8* p_charset, UINT8** p_realm, UINT8* p_len, UINT8* p_option);
BOOLEAN OBX_ReadAuthParams(BT_HDR* p_pkt, UINT8** p_userid, UINT8* p_len, BOOLEAN* is_challenged,
                           UINT8* p_option);

/* byte-to-unit widening for the imaging handle header */
UINT16 OBX_CharToWchar(UINT16* w_str, const char* a_str, UINT16 w_size);
void OBX_WcharToChar(char* a_str, const UINT16* w_str, UINT16 a_size);

/* authentication */
void OBX_MD5(UINT8* digest, const UINT8* nonce, const UINT8* password, UINT32 password_len);
/* The number is compared as the 16 decimal digits it prints to, with leading zeros: 5 stands for
   the nonce 0000000000000005. A null password or a zero password length gives FALSE. */
BOOLEAN OBX_VerifyResponse(UINT32 nonce_u32, const UINT8* p_password, UINT8 password_len,
                           const UINT8* p_digest);

#endif
