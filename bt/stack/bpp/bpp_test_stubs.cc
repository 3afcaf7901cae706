// The layers around the printing core, for its fuzz targets and tests; the device manager
// is the shared recorded edge.
#include "bpp_test_stubs.h"

#include <string.h>

#include "bpp_int.h"
#include "btu.h"
#include "goep_api.h"

std::deque<BT_HDR*> bpp_test_q;

void bpp_test_start_obj_service(const void* p_co, const BD_ADDR printer_addr) {
    bpp_snd_cb.co = *(const tBPP_FS_CO*)p_co;
    bpp_snd_cb.job.state = BPP_ST_CONN;
    memcpy(bpp_snd_cb.job.peer, printer_addr, BD_ADDR_LEN);
    tBPP_SR_CB* s = &bpp_snd_cb.obj_srv;
    s->fd = -1;
    s->p_co = &bpp_snd_cb.co;
    tBPP_MSG* st = bpp_msg_alloc(BPP_SR_API_START_EVT, BPP_OBJ_CHNL, 1, 0);
    st->start.scn = 9;
    bpp_test_q.push_back(&st->hdr);
}

int bpp_test_drain(int max) {
    int n = 0;
    for (; n < max && !bpp_test_q.empty(); n++) {
        BT_HDR* p = bpp_test_q.front();
        bpp_test_q.pop_front();
        if ((p->event & 0xFF00) == 0x6100)
            bpp_pr_proc_event(p);
        else
            bpp_snd_proc_event(p);
        GKI_freebuf(p);
    }
    return n;
}

void GOEP_SendMsg(void* p) {
    if (p) bpp_test_q.push_back((BT_HDR*)p);
}
tGOEP_ERRORS GOEP_Register(const char*, UINT32* p_sdp_handle, UINT8, UINT8, UINT16*, UINT16, UINT16) {
    *p_sdp_handle = 0x10000;
    return GOEP_SUCCESS;
}
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT8, UINT8) {
    return TRUE;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
    return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB*, UINT32, UINT16, tSDP_UUID*, UINT16, UINT16*) {
    return FALSE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB*) {
    return FALSE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB*, UINT16, tSDP_DISC_REC*) {
    return NULL;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16, tSDP_PROTOCOL_ELEM*) {
    return FALSE;
}
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC*, UINT16, tSDP_PROTOCOL_ELEM*) {
    return FALSE;
}
