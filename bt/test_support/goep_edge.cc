// The recorded stand-in for GOEP's service registration (see goep_edge.h).
#include "goep_edge.h"

#include "gki.h"

namespace bt_edge {

GoepRecord goep;

void goep_reset() {
    goep = GoepRecord();
}

}  // namespace bt_edge

using bt_edge::goep;

tGOEP_ERRORS GOEP_Register(const char* p_name, UINT32* p_sdp_handle, UINT8, UINT8, UINT16*, UINT16, UINT16) {
    goep.names.push_back(p_name ? p_name : "");
    *p_sdp_handle = goep.sdp_handle;
    return GOEP_SUCCESS;
}
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN, const char*, UINT8 service_id, UINT8, UINT8) {
    goep.sec_services.push_back(service_id);
    return TRUE;
}
void GOEP_FreeBuf(void** p_buf) {
    if (p_buf && *p_buf) {
        GKI_freebuf(*p_buf);
        *p_buf = NULL;
    }
}
