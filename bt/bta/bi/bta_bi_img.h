/* What an image file says of itself, for an image descriptor. */
#ifndef BTA_BI_IMG_H
#define BTA_BI_IMG_H

#include "bt_types.h"

/* From the first len bytes of a JPEG or PNG file: its encoding ("JPEG", "PNG") into p_enc
 * and its width and height. FALSE for anything else, or a size not found in those bytes. */
BOOLEAN bta_bi_image_info(const UINT8* p, UINT32 len, char* p_enc, UINT16 enc_len, UINT16* p_w, UINT16* p_h);

#endif
