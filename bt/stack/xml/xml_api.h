/* The incremental XML parser (fed buffer after buffer, events through one callback) and the
 * builder that appends tags, attributes and text to a buffer. Both run in "BTU"; a parser
 * state belongs to one caller. */
#ifndef XML_API_H
#define XML_API_H

#include "bt_types.h"

/* events */
#define XML_TAG 1       /* a start tag's name: prefix and name */
#define XML_TAG_END 2   /* the '>' of a start tag; flag TRUE for "/>" */
#define XML_ATTRIBUTE 3 /* prefix, name and value */
#define XML_CHARDATA 4  /* text between tags, trimmed, references resolved (in first) */
#define XML_ETAG 5      /* an end tag's name */
#define XML_PARTIAL 6   /* the call stopped: flag the result, first.p where it goes on */
#define XML_COPY 7      /* a kept rest is back in the carry buffer: first.p the new buffer, */
                        /* name.p the carry buffer, name.len the carried characters (the */
                        /* parser itself appends what follows from the new buffer) */
#define XML_QUERY 8     /* the call ends: TRUE this is the document's end, FALSE more follows */
#define XML_TOP 9       /* a start tag, end tag or text run is complete: first.p after it */

/* parse results */
#define XML_SUCCESS 0
#define XML_WARNING 1      /* a declaration, comment or CDATA section was skipped */
#define XML_CARRY_UNREAD 3 /* carried characters of an earlier call are still unread */
#define XML_STOPPED 4      /* the callback stopped: call again with the same buffer */
#define XML_ERR 5          /* malformed or incomplete at the document's end, or broken */
#define XML_NO_END 6       /* the data ended inside a construct: call with the next buffer */

#define XML_PARTIAL_MAX 514 /* the longest cut construct kept between two calls */
/* a text or value longer than this that needs changing (references, line ends) is changed
 * in place in the caller's buffer (a callback stopping on it ends the parse with XML_ERR);
 * shorter ones go through the state's own buffer. The callback's pointers hold during the
 * call only. */
#define XML_COOK_MAX 1024

typedef struct {
    UINT8* p;
    UINT16 len;
} tXML_STR;

typedef struct {
    UINT8 cb_data[10]; /* the callback's own (element stack, depth...) */
    UINT16 flag;       /* empty element (XML_TAG_END), the result (XML_PARTIAL, XML_COPY) */
    tXML_STR first;    /* prefix; the text of XML_CHARDATA; positions of 6, 7 and 9 */
    tXML_STR name;
    tXML_STR value;
} tXML_EVENT_DATA;

/* FALSE stops the parse (events 1-5) or, for XML_QUERY, says that more data will follow */
typedef BOOLEAN(tXML_EVENT_CBACK)(UINT8 event, tXML_EVENT_DATA* p_data, void* p_usr_data);

typedef struct {
    UINT32 user;  /* copied into the state at every call */
    UINT8* p_bfr; /* the first byte */
    UINT8* p_end; /* after the last */
} tXML_MBUF;

typedef struct {
    UINT8* p;
    UINT16 size;
} tXML_LAST_BFR;

typedef struct {
    UINT32 user;
    UINT8* p_begin;
    UINT8* p_end;
    UINT8* p_cur; /* where a stopped call goes on, in the buffer it stopped in */
    UINT8* stop_begin;
    UINT8* stop_end;
    tXML_EVENT_CBACK* p_cback;
    void* p_usr_data;
    tXML_EVENT_DATA event_data;
    tXML_LAST_BFR last_bfr; /* the carry buffer, set by the caller after XML_InitPars */
    UINT16 used_last_bfr;   /* carried characters still to be read */
    UINT16 pars_res;
    UINT8 status; /* 0 before the root, 1 at its start tag, 2 inside, 3 complete */
    UINT8 broken; /* a cut construct did not fit the carry buffer: the object is lost */
    /* the carry buffer's content while it is read: the kept rest, then a copy of the
     * beginning of the new buffer */
    UINT16 carry_fill, carry_rest, carry_copied;
    UINT8 in_carry; /* p_cur lies in the carry buffer */
    /* a cut construct kept for the next call */
    UINT8 partial[XML_PARTIAL_MAX];
    UINT16 partial_len;
    UINT16 partial_res;
    UINT8 has_partial;
    /* the current construct was changed in place: a stop on it cannot be resumed */
    UINT8 cooked_in_place;
    UINT8 cook[XML_COOK_MAX];
} tXML_PARSE_STATE;

void XML_InitPars(tXML_PARSE_STATE* p_st, tXML_EVENT_CBACK* p_cback, void* p_usr_data);
UINT16 XML_MulParse(tXML_PARSE_STATE* p_st, tXML_MBUF* p_bfr);

/* The builder: each writes at *pp (and advances it) only when all it writes, escaped, and a
 * terminating NUL fit before p_end; 0 done, 1 refused (nothing written). Names, values and
 * text are escaped. */
UINT8 XML_BufAddTag(UINT8** pp, UINT8* p_end, const char* prefix, const char* name, BOOLEAN start_tag,
                    BOOLEAN leave_open);
UINT8 XML_BufAddAttribute(UINT8** pp, UINT8* p_end, const char* prefix, const char* name, const char* value,
                          UINT8 ending);
UINT8 XML_BufAddCharData(UINT8** pp, UINT8* p_end, const char* text);

#define XML_ATTR_CONT 0  /* the tag stays open */
#define XML_ATTR_CLOSE 1 /* '>' and a newline */
#define XML_ATTR_EMPTY 2 /* "/>" and a newline */

/* the trace level of the parser and builder (set with GOEP's) */
extern UINT8 xml_trace_level;

#endif
