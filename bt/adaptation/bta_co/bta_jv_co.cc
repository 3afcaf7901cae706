/* The Java socket layer's call-out: received RFCOMM data for a socket that asked to take it
 * directly. No Java socket here does, so the data is only noted. */
#include <stdio.h>

#include "bta_jv_api.h"

int bta_jv_co_rfc_data(UINT32 handle, void* p_data, UINT16 len) {
    (void)handle;
    (void)p_data;
    (void)len;
    printf("bta_jv_co_rfc_data FIXME\n");
    return 0;
}
