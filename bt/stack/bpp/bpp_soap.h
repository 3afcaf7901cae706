/* The printing profile's SOAP vocabulary, the builders of the sender's requests and the
 * printer's answers, and the incremental parser of both. Runs in "BTU". */
#ifndef BPP_SOAP_H
#define BPP_SOAP_H

#include <string>
#include <vector>

#include "bt_types.h"
#include "xml_api.h"

/* operations (request number; the application events carry the same numbers) */
#define BPP_OP_GET_PR_ATTRS 7
#define BPP_OP_CREATE_JOB 8
#define BPP_OP_GET_JOB_ATTRS 9
#define BPP_OP_CANCEL_JOB 10
#define BPP_OP_GET_EVENT 11
#define BPP_OP_CREATE_PRECISE_JOB 12
#define BPP_OP_GET_MARGINS 13

/* item types */
#define BPP_IT_INT 1
#define BPP_IT_BOOL 2
#define BPP_IT_TEXT 3
#define BPP_IT_SIDES_BITS 4
#define BPP_IT_ORIEN_BITS 5
#define BPP_IT_QUAL_BITS 6
#define BPP_IT_PR_STATE 7
#define BPP_IT_SIDES 8
#define BPP_IT_ORIEN 9
#define BPP_IT_QUALITY 10
#define BPP_IT_MEDIA_TYPE 11
#define BPP_IT_JOB_STATE 12
#define BPP_IT_LOADED_MEDIA 13
#define BPP_IT_PR_STATE_RSN 18

#define BPP_PR_ATTR_MASK 0x7FFFF0u
#define BPP_JOB_ATTR_MASK 0x3F0u
#define BPP_MAX_LOADED_MEDIA 8
#define BPP_TEXT_MAX 63
#define BPP_NO_STATUS 0xFFFF

extern const char bpp_int_soap_ns[];
extern const char bpp_int_enc_ns[];
extern const char bpp_int_bpp_ns[];
extern const char* const bpp_soap_op_str[14];
extern const char* const bpp_isb_attr_str[38];

/* a value table of an item type (index 0 is the empty string: none) */
const char* const* bpp_enum_table(UINT8 type, UINT8* p_size);
/* the index of text in the type's table, 0 when it is not there (exact, case-sensitive) */
UINT16 bpp_enum_lookup(UINT8 type, const char* text, size_t len);

typedef struct {
    char size[35]; /* terminated */
    UINT16 type;
} tBPP_LD_MEDIUM;

typedef struct {
    UINT32 num;                        /* integer, boolean, enumerated value or bit list */
    std::string text;                  /* type 3 */
    std::vector<tBPP_LD_MEDIUM> media; /* type 13 */
    UINT8 type;
    UINT8 attr;
} tBPP_ATTR_ITEM;

typedef std::vector<tBPP_ATTR_ITEM> tBPP_ATTR_LIST;

typedef struct {
    const char* job_name;
    const char* user_name;
    const char* doc_format;
    const char* media_size;
    UINT32 copies;
    UINT32 number_up;
    UINT16 sides, orientation, quality, media_type;
    UINT8 cancel_on_lost_link; /* 2: not given */
} tBPP_JOB_ATTR;

/* the CreateJob list: one item per given field */
tBPP_ATTR_LIST bpp_build_soap_req(const tBPP_JOB_ATTR* p_job);

/* what a request or answer carries */
typedef struct {
    UINT16 op;
    UINT32 attr_mask; /* GetPrinterAttributes, GetJobAttributes requests */
    UINT32 job_id;
    const char* media_size; /* GetMargins request */
    UINT16 media_type;      /* GetMargins request */
    const char* margins;    /* GetMargins answer */
    UINT16 op_status;       /* answers; BPP_NO_STATUS for none */
    tBPP_ATTR_LIST attrs;   /* CreateJob requests, attribute answers */
} tBPP_SOAP_MSG;

/* The whole text of a request (response FALSE) or answer: header lines and envelope.
 * 0 built, 3 or 7 the request cannot be built. */
UINT8 bpp_soap_build(const tBPP_SOAP_MSG* p_msg, BOOLEAN response, std::string* p_out);

/* The same text in a buffer of its own (free() it); the status as above. Callers that
 * keep the text in plain C blocks use this one. */
UINT8 bpp_soap_build_buf(const tBPP_SOAP_MSG* p_msg, BOOLEAN response, UINT8** pp_text, UINT32* p_len);

/* ---- parser ---- */
#define BPP_SIDE_PRINTER 1
#define BPP_SIDE_SENDER 2

#define BPP_REQ_MAX_ITEMS 12
#define BPP_REQ_MAX_PR_ATTRS 19
#define BPP_REQ_MAX_JOB_ATTRS 6

/* what the sender gets (every operation's fields in one record) */
typedef struct {
    UINT32 max_copies, number_up, queued_jobs, text_width, text_height;
    UINT32 num_loaded;
    UINT32 media_types[2];
    UINT16 op_status;
    char printer_name[BPP_TEXT_MAX + 1];
    char location[BPP_TEXT_MAX + 1];
    tBPP_LD_MEDIUM loaded[BPP_MAX_LOADED_MEDIA];
    UINT16 printer_state, state_reasons;
    UINT16 sides, qualities, orientations;
    UINT8 color;
    std::vector<std::string> doc_formats, media_sizes, image_formats;
    UINT32 job_id;
    UINT16 job_state;
    char job_name[BPP_TEXT_MAX + 1];
    char user_name[BPP_TEXT_MAX + 1];
    UINT32 sheets_completed, intervening_jobs;
    char margins[BPP_TEXT_MAX + 1];
} tBPP_SND_RESULT;

/* what the printer gets */
typedef struct {
    UINT8 pr_attrs[BPP_REQ_MAX_PR_ATTRS];
    UINT8 num_pr_attrs;
    UINT8 job_attrs[BPP_REQ_MAX_JOB_ATTRS];
    UINT8 num_job_attrs;
    UINT32 job_id;
    tBPP_ATTR_ITEM items[BPP_REQ_MAX_ITEMS];
    UINT8 num_items;
    UINT8 dropped; /* elements past the record's room */
} tBPP_PR_REQUEST;

#define BPP_PARSE_STACK 16

typedef struct {
    UINT8 side;
    UINT16 op;     /* 0 until the operation element is seen */
    UINT16 level;  /* 1 tolerated irregularity, 5 error */
    UINT8 mand[2]; /* the first two mandatory elements seen */
    UINT8 ended;   /* the envelope is closed */
    UINT16 skip;   /* depth inside an element outside the grammar */
    UINT8 stack[BPP_PARSE_STACK];
    char stack_pfx[BPP_PARSE_STACK][3];
    UINT8 depth;
    char ns_pfx[2][3];
    INT8 ns_depth;    /* -1 none declared */
    UINT8 ns_pending; /* tag id waiting for its xmlns attribute, 0 none */
    UINT8 ns_pending_pfx[3];
    std::string chardata;
    BOOLEAN have_chardata;
    tBPP_SND_RESULT snd;
    tBPP_PR_REQUEST req;
    UINT8 ld_open;     /* a loaded-medium entry is being filled */
    UINT8 seen_lt;     /* the header lines are behind */
    BOOLEAN last;      /* the message's last packet is in hand */
    BOOLEAN deliver;   /* the record is complete: hand it to the application */
    BOOLEAN delivered; /* it went over: a later packet does not repeat it */
    std::vector<UINT8> packet;
    tXML_PARSE_STATE xml;
    UINT8 carry[200];
} tBPP_SOAP_PARSER;

void bpp_soap_parse_init(tBPP_SOAP_PARSER* p, UINT8 side);
/* a parse state of its own, started for the side; NULL when there is no memory */
tBPP_SOAP_PARSER* bpp_soap_parser_new(UINT8 side);
void bpp_soap_parser_free(tBPP_SOAP_PARSER* p);
/* One packet's text (header lines and all). last: the message's last packet.
 * 0x20 the message is complete, 0x10 more text needed, 0x40 error. deliver is set when the
 * record (snd or req) goes to the application: with 0x20, and on the sender's side also for
 * an answer without its mandatory element (0x40). */
UINT8 bpp_soap_parse(tBPP_SOAP_PARSER* p, const UINT8* data, size_t len, BOOLEAN last);

#endif
