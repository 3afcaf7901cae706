/* UTF-16 <-> UTF-8 conversion for the Unicode headers and the vCard bridge. */
#ifndef UTFC_H
#define UTFC_H

#include "bt_types.h"

/* Writes at most dest_size - 1 bytes and a NUL; returns the bytes written without it. */
UINT16 utfc_16_to_8(UINT8* p_utf8, UINT16 dest_size, const UINT16* p_ucs2, UINT16 src_len);
/* Writes at most dest_size units including the terminating 0; returns the units written
 * including it. */
UINT16 utfc_8_to_16(UINT16* p_ucs2, UINT16 dest_size, const UINT8* p_utf8);

#endif
