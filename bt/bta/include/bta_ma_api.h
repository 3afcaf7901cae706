/*
 * Message access objects: the bMessage model with its builder and parser, the memory and
 * file streams both use, and the small vocabularies of the message access XML objects.
 *
 * Ground rules
 * - Plain functions run in the caller's task; no state lives outside the objects and
 *   streams the caller owns.
 * - Every record and every text copy is its own pool buffer (GKI_getbuf); a bMessage owns
 *   all that is reachable from it and BTA_MaBmsgFree returns it all. Texts are copied in.
 * - A failed allocation gives NULL (or drops the piece); the object stays consistent.
 * - The parser reads in constant memory: one 100-byte tag/value buffer per level, envelope
 *   nesting bounded at BTA_MA_BMSG_MAX_ENV_DEPTH, one 100-character text work buffer.
 */
#ifndef BTA_MA_API_H
#define BTA_MA_API_H

#include "bt_types.h"

typedef UINT8 tBTA_MA_STATUS;
#define BTA_MA_STATUS_OK 0
#define BTA_MA_STATUS_FAIL 1
#define BTA_MA_STATUS_NO_RESOURCE 3
#define BTA_MA_STATUS_EOL 7
#define BTA_MA_STATUS_DUPLICATE_ID 9

/* message types (bit values) */
#define BTA_MA_MSG_TYPE_EMAIL 0x01
#define BTA_MA_MSG_TYPE_SMS_GSM 0x02
#define BTA_MA_MSG_TYPE_SMS_CDMA 0x04
#define BTA_MA_MSG_TYPE_MMS 0x08
typedef UINT8 tBTA_MA_MSG_TYPE;

/* event types of the event report */
#define BTA_MA_EVT_NEW_MSG 0
#define BTA_MA_EVT_DELIVERY_SUCCESS 1
#define BTA_MA_EVT_SENDING_SUCCESS 2
#define BTA_MA_EVT_DELIVERY_FAILURE 3
#define BTA_MA_EVT_SENDING_FAILURE 4
#define BTA_MA_EVT_MEMORY_FULL 5
#define BTA_MA_EVT_MEMORY_AVAILABLE 6
#define BTA_MA_EVT_MSG_DELETED 7
#define BTA_MA_EVT_MSG_SHIFT 8
typedef UINT8 tBTA_MA_NOTIF_TYPE;

/* reception status */
#define BTA_MA_RS_COMPLETE 0
#define BTA_MA_RS_FRACTIONED 1
#define BTA_MA_RS_NOTIFICATION 2

#define BTA_MA_HANDLE_SIZE 8
typedef UINT8 tBTA_MA_MSG_HANDLE[BTA_MA_HANDLE_SIZE];

/* body charset */
#define BTA_MA_CHARSET_NATIVE 0
#define BTA_MA_CHARSET_UTF_8 1
#define BTA_MA_CHARSET_UNKNOWN 2

/* vCard versions and property lists */
#define BTA_MA_VCARD_VERSION_21 0
#define BTA_MA_VCARD_VERSION_30 1
#define BTA_MA_VCARD_PROP_N 0
#define BTA_MA_VCARD_PROP_FN 1
#define BTA_MA_VCARD_PROP_TEL 2
#define BTA_MA_VCARD_PROP_EMAIL 3
#define BTA_MA_VCARD_PROP_MAX 4

/* MAP itself nests envelopes three deep (the message and up to two forwards) */
#define BTA_MA_BMSG_MAX_ENV_DEPTH 3

typedef struct tBTA_MA_VCARD_PROP {
    char* p_param;
    char* p_value;
    struct tBTA_MA_VCARD_PROP* p_next;
} tBTA_MA_VCARD_PROP;

typedef struct tBTA_MA_BMSG_VCARD {
    UINT8 version;
    tBTA_MA_VCARD_PROP* p_prop[BTA_MA_VCARD_PROP_MAX];
    struct tBTA_MA_BMSG_VCARD* p_next;
} tBTA_MA_BMSG_VCARD;

typedef struct tBTA_MA_BMSG_MESSAGE {
    char* p_text;
    struct tBTA_MA_BMSG_MESSAGE* p_next;
} tBTA_MA_BMSG_MESSAGE;

typedef struct tBTA_MA_BMSG_CONTENT {
    tBTA_MA_BMSG_MESSAGE* p_message;
    tBTA_MA_BMSG_MESSAGE* p_last; /* the cursor */
    struct tBTA_MA_BMSG_CONTENT* p_next;
} tBTA_MA_BMSG_CONTENT;

typedef struct {
    UINT16 part_id;
    UINT8 is_multipart;
    UINT8 encoding;
    UINT8 language;
    UINT8 charset;
    tBTA_MA_BMSG_CONTENT* p_content;
} tBTA_MA_BMSG_BODY;

typedef struct tBTA_MA_BMSG_ENVELOPE {
    tBTA_MA_BMSG_VCARD* p_recip;
    struct tBTA_MA_BMSG_ENVELOPE* p_next_env;
    tBTA_MA_BMSG_BODY* p_body;
} tBTA_MA_BMSG_ENVELOPE;

typedef struct {
    UINT8 read_sts;
    UINT8 msg_type;
    char* p_folder;
    tBTA_MA_BMSG_VCARD* p_orig;
    tBTA_MA_BMSG_ENVELOPE* p_envelope;
} tBTA_MA_BMSG;

#define BTA_MA_STREAM_TYPE_MEM 0
#define BTA_MA_STREAM_TYPE_FILE 1
#define BTA_MA_STREAM_STATUS_OK 0
#define BTA_MA_STREAM_STATUS_FULL 1
#define BTA_MA_STREAM_STATUS_FAIL 2

typedef struct {
    UINT8 type;
    UINT8 status;
    union {
        UINT16 size;  /* memory: buffer size */
        void* p_file; /* file: the open stream, NULL after close */
    } u;
    UINT8* p_buffer;
    UINT8* p_next;
} tBTA_MA_STREAM;

/* ---- building --------------------------------------------------------------------------- */
tBTA_MA_BMSG* BTA_MaBmsgCreate(void);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddOrigToBmsg(tBTA_MA_BMSG* p_msg);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToBmsg(tBTA_MA_BMSG* p_msg);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddRecipToEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_BODY* BTA_MaBmsgAddBodyToEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgAddContentToBody(tBTA_MA_BMSG_BODY* p_body);
void BTA_MaBmsgAddMsgContent(tBTA_MA_BMSG_CONTENT* p_content, const char* p_text);
tBTA_MA_VCARD_PROP* BTA_MaBmsgAddVcardProp(tBTA_MA_BMSG_VCARD* p_vcard, UINT8 prop, const char* p_value,
                                           const char* p_param);
void BTA_MaBmsgSetReadSts(tBTA_MA_BMSG* p_msg, UINT8 read_sts);
void BTA_MaBmsgSetMsgType(tBTA_MA_BMSG* p_msg, UINT8 msg_type);
void BTA_MaBmsgSetFolder(tBTA_MA_BMSG* p_msg, const char* p_folder);
void BTA_MaBmsgSetBodyEncoding(tBTA_MA_BMSG_BODY* p_body, UINT8 encoding);
void BTA_MaBmsgSetBodyPartid(tBTA_MA_BMSG_BODY* p_body, UINT16 part_id);
void BTA_MaBmsgSetBodyCharset(tBTA_MA_BMSG_BODY* p_body, UINT8 charset);
void BTA_MaBmsgSetBodyLanguage(tBTA_MA_BMSG_BODY* p_body, UINT8 language);
void BTA_MaBmsgSetVcardVersion(tBTA_MA_BMSG_VCARD* p_vcard, UINT8 version);
void BTA_MaBmsgFree(tBTA_MA_BMSG* p_msg);

/* ---- reading ---------------------------------------------------------------------------- */
UINT8 BTA_MaBmsgGetReadSts(tBTA_MA_BMSG* p_msg);
UINT8 BTA_MaBmsgGetMsgType(tBTA_MA_BMSG* p_msg);
const char* BTA_MaBmsgGetFolder(tBTA_MA_BMSG* p_msg);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetOrigFromBmsg(tBTA_MA_BMSG* p_msg);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetEnv(tBTA_MA_BMSG* p_msg);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetNextEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetRecipFromEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_BODY* BTA_MaBmsgGetBodyFromEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
UINT8 BTA_MaBmsgGetBodyEncoding(tBTA_MA_BMSG_BODY* p_body);
UINT16 BTA_MaBmsgGetBodyPartid(tBTA_MA_BMSG_BODY* p_body);
BOOLEAN BTA_MaBmsgIsBodyMultiPart(tBTA_MA_BMSG_BODY* p_body);
UINT8 BTA_MaBmsgGetBodyCharset(tBTA_MA_BMSG_BODY* p_body);
UINT8 BTA_MaBmsgGetBodyLanguage(tBTA_MA_BMSG_BODY* p_body);
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetContentFromBody(tBTA_MA_BMSG_BODY* p_body);
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetNextContent(tBTA_MA_BMSG_CONTENT* p_content);
const char* BTA_MaBmsgGetMsgContent(tBTA_MA_BMSG_CONTENT* p_content);
const char* BTA_MaBmsgGetNextMsgContent(tBTA_MA_BMSG_CONTENT* p_content);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetNextVcard(tBTA_MA_BMSG_VCARD* p_vcard);
UINT8 BTA_MaBmsgGetVcardVersion(tBTA_MA_BMSG_VCARD* p_vcard);
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetVcardProp(tBTA_MA_BMSG_VCARD* p_vcard, UINT8 prop);
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetNextVcardProp(tBTA_MA_VCARD_PROP* p_prop);
const char* BTA_MaBmsgGetVcardPropValue(tBTA_MA_VCARD_PROP* p_prop);
const char* BTA_MaBmsgGetVcardPropParam(tBTA_MA_VCARD_PROP* p_prop);

/* ---- streams ---------------------------------------------------------------------------- */
BOOLEAN BTA_MaInitMemStream(tBTA_MA_STREAM* p_stream, UINT8* p_buffer, UINT16 size);
BOOLEAN BTA_MaInitFileStream(tBTA_MA_STREAM* p_stream, const char* p_path, int oflags);
void BTA_MaCloseStream(tBTA_MA_STREAM* p_stream);
BOOLEAN bta_ma_stream_str(tBTA_MA_STREAM* p_stream, const char* p_str);
BOOLEAN bta_ma_stream_buf(tBTA_MA_STREAM* p_stream, UINT16 len, const UINT8* p_buf);
BOOLEAN bta_ma_stream_value(tBTA_MA_STREAM* p_stream, UINT32 value);
BOOLEAN bta_ma_stream_boolean_yes_no(tBTA_MA_STREAM* p_stream, UINT8 flag);
BOOLEAN bta_ma_stream_handle(tBTA_MA_STREAM* p_stream, const tBTA_MA_MSG_HANDLE handle);
/* writes the text with the five XML escapes (", &, ', <, >) */
BOOLEAN bta_ma_stream_xml_text(tBTA_MA_STREAM* p_stream, const char* p_str);
UINT16 bta_ma_stream_used_size(tBTA_MA_STREAM* p_stream);
BOOLEAN bta_ma_stream_ok(tBTA_MA_STREAM* p_stream);

/* ---- file primitives of the file streams (message store call-outs) ----------------------- */
#define BTA_MA_O_ACCESS_MASK 0x0003
#define BTA_MA_O_RDONLY 0
#define BTA_MA_O_WRONLY 1
#define BTA_MA_O_RDWR 2
#define BTA_MA_O_TRUNC 0x1000
void* bta_ma_co_open(const char* p_path, int oflags);
int bta_ma_co_read(void* p_file, void* p_buf, int len);
int bta_ma_co_write(void* p_file, const void* p_buf, int len);
void bta_ma_co_close(void* p_file);

/* ---- texts and names -------------------------------------------------------------------- */
const char* bta_ma_msg_typ_to_string(UINT8 msg_typ);
const char* bta_ma_evt_typ_to_string(UINT8 evt_typ);
const char* bta_ma_rcv_status_to_string(UINT8 rcv_sts);
BOOLEAN bta_ma_str_to_msg_typ(const char* p_str, UINT8* p_typ);
BOOLEAN bta_ma_str_to_encoding(const char* p_str, UINT8* p_encoding);
BOOLEAN bta_ma_str_to_language(const char* p_str, UINT8* p_language);
BOOLEAN bta_ma_str_to_charset(const char* p_str, UINT8* p_charset);
/* Reads a hexadecimal handle text into 8 bytes. False (and an all-zero handle) for a text
 * of more than 16 characters, which no handle can be. */
BOOLEAN bta_ma_convert_hex_str_to_64bit_handle(const char* p_str, tBTA_MA_MSG_HANDLE handle);
UINT32 bta_ma_get_body_length(tBTA_MA_BMSG_BODY* p_body);

/* ---- whole objects ---------------------------------------------------------------------- */
tBTA_MA_STATUS BTA_MaBuildMapBmsgObj(tBTA_MA_BMSG* p_msg, tBTA_MA_STREAM* p_stream);
tBTA_MA_STATUS BTA_MaParseMapBmsgObj(tBTA_MA_BMSG* p_msg, tBTA_MA_STREAM* p_stream);
/* The same parse as a check of a received object: folder, status, type and envelopes are
 * kept, message texts and vCards are read and dropped, so an object of any size holds only
 * a few buffers while it is checked. */
tBTA_MA_STATUS bta_ma_check_map_bmsg_obj(tBTA_MA_BMSG* p_msg, tBTA_MA_STREAM* p_stream);

#endif
