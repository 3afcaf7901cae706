/* Helpers shared by the message access object files. */
#ifndef BTA_MA_INT_H
#define BTA_MA_INT_H

#include "bta_ma_api.h"

/* a zeroed pool buffer, or NULL (logged) */
void* bta_ma_bmsg_alloc(UINT16 size);
/* the next character of the stream; false at end of input */
BOOLEAN bta_ma_get_char(tBTA_MA_STREAM* p_stream, char* p_c);
const char* bta_ma_encoding_name(UINT8 encoding);
const char* bta_ma_language_name(UINT8 language);

#endif
