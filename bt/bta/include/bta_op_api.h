/*
 * vCard objects of the object exchange profiles: a builder that writes property records out
 * as a vCard 2.1 or 3.0 text and a parser that splits a vCard text into property records,
 * with the name splitter and the Base64 and quoted-printable codecs the phonebook and the
 * object push paths share.
 *
 * Ground rules
 * - Records hold pointers into the caller's buffers; nothing here allocates.
 * - The parser unfolds the card in place, so the card buffer must be writable.
 */
#ifndef BTA_OP_API_H
#define BTA_OP_API_H

#include <stddef.h>

#include "bt_types.h"

/* property ids (index into the vocabulary table) */
#define BTA_OP_ADR 1
#define BTA_OP_EMAIL 2
#define BTA_OP_FN 3
#define BTA_OP_NOTE 4
#define BTA_OP_NICKNAME 5
#define BTA_OP_N 6
#define BTA_OP_ORG 7
#define BTA_OP_TEL 8
#define BTA_OP_TITLE 9
#define BTA_OP_URL 10
#define BTA_OP_LUID 11
#define BTA_OP_BDAY 12
#define BTA_OP_PHOTO 13
#define BTA_OP_SOUND 14
#define BTA_OP_CALL_DATETIME 15
#define BTA_OP_NUM_PROPS 15

/* parameter word: bits 0-2 encoding, bits 3-7 character set, bits 8 and up types */
#define BTA_OP_ENC_QP 1
#define BTA_OP_ENC_8BIT 2
#define BTA_OP_ENC_B 3
#define BTA_OP_ENC_BASE64 4
#define BTA_OP_ENC_MASK 0x07
#define BTA_OP_CHAR_MASK 0xF8
#define BTA_OP_CHAR_UTF8 0x80

/* type parameters, bit 8 being the first of each property */
#define BTA_OP_ADR_DOM 0x0100
#define BTA_OP_ADR_INTL 0x0200
#define BTA_OP_ADR_POSTAL 0x0400
#define BTA_OP_ADR_PARCEL 0x0800
#define BTA_OP_ADR_HOME 0x1000
#define BTA_OP_ADR_WORK 0x2000
#define BTA_OP_EMAIL_PREF 0x0100
#define BTA_OP_EMAIL_INTERNET 0x0200
#define BTA_OP_EMAIL_X400 0x0400
#define BTA_OP_TEL_PREF 0x0100
#define BTA_OP_TEL_WORK 0x0200
#define BTA_OP_TEL_HOME 0x0400
#define BTA_OP_TEL_VOICE 0x0800
#define BTA_OP_TEL_FAX 0x1000
#define BTA_OP_TEL_MSG 0x2000
#define BTA_OP_TEL_CELL 0x4000
#define BTA_OP_TEL_PAGER 0x8000
#define BTA_OP_PHOTO_VALUE_URI 0x0100
#define BTA_OP_PHOTO_VALUE_URL 0x0200
#define BTA_OP_PHOTO_JPEG 0x0400
#define BTA_OP_PHOTO_GIF 0x0800

/* card formats */
#define BTA_OP_VCARD21 1
#define BTA_OP_VCARD30 2

/* results */
#define BTA_OP_OK 0
#define BTA_OP_FAIL 1
#define BTA_OP_MEM 2

#define BTA_OP_MAX_PROPS 25

typedef struct {
    UINT8* p_data;
    UINT32 parameters;
    UINT16 name;
    UINT16 len;
    UINT8* p_param; /* raw parameter text (parser), used by the builder when parameters is 0 */
    UINT16 param_len;
} tBTA_OP_PROP;

UINT8 BTA_OpBuildCard(UINT8* p_card, UINT16* p_len, UINT8 fmt, const tBTA_OP_PROP* p_prop, UINT8 num_prop);
UINT8 BTA_OpParseCard(tBTA_OP_PROP* p_prop, UINT8* p_num_prop, UINT8* p_card, UINT16 len);
UINT8 BTA_OpGetCardProperty(UINT8* p_value, UINT16* p_len, const tBTA_OP_PROP* p_prop, UINT8 num_prop,
                            const char* p_name);
void BTA_OpSetCardPropFilterMask(UINT32 mask);

/* the vocabulary: name of a property id, NULL outside the table */
const char* bta_op_prop_name(UINT16 id);
/* pointer behind `text` found at the start of an unfolded line in [p_start, p_end), else NULL */
const UINT8* bta_op_scanstr(const UINT8* p_start, const UINT8* p_end, const char* text);

/* Splits a display name at runs of spaces into at most five words and writes the N value
 * (family;given;middle;prefix;suffix as the word count orders them). Words longer than
 * max_word are cut. Returns the number of words. */
int bta_op_build_n(const char* p_name, char* p_out, size_t out_size, size_t max_word);

/* Base64 (RFC 4648). The encoder writes lines of line_len characters, each followed by
 * CR LF space, after a leading CR LF space (the folded form of a vCard PHOTO); it returns the
 * length written or 0 when out_size is too small. The decoder skips characters outside the
 * alphabet and returns the bytes written (at most out_size). */
size_t bta_op_base64_encoded_size(size_t len, size_t line_len);
size_t bta_op_base64_encode(const UINT8* p_in, size_t len, char* p_out, size_t out_size, size_t line_len);
size_t bta_op_base64_decode(const char* p_in, size_t len, UINT8* p_out, size_t out_size);
/* Quoted-printable in place: "=" CR LF goes, "=" and two hexadecimal digits become a byte.
 * Returns the new length. */
size_t bta_op_qp_decode(char* p_text, size_t len);

/* A text value made safe for a property line: vCard 3.0 escapes '\\', ',' and line breaks
 * (and ';' unless the value is structured); vCard 2.1 keeps the text and turns a value with
 * line breaks into quoted-printable, setting BTA_OP_ENC_QP in *p_enc. Returns the length
 * written (the output is cut at out_size). */
size_t bta_op_text_value(UINT8 fmt, BOOLEAN structured, const char* p_in, size_t len, char* p_out,
                         size_t out_size, UINT32* p_enc);

#endif
